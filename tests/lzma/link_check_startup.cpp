// The entry of the decoder's link check: the header read and the decoder alone, linked as the
// loader is, so that any helper the compiler would call (memcpy, memset, a division or shift
// routine) is missing and fails the link.
#include "lzma/lzma_decode.hpp"
#include "platform/platform.hpp"

extern "C" [[noreturn, gnu::section(".text.startup_entry")]] void startup() {
  if (lzma_read_header() == DECODE_OK) lzma_decode();
  platform::idle_forever();
}
