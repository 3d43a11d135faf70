// The payload's byte reader and its 13-byte LZMA-alone header.
#include "boot/memory_map.hpp"
#include "lzma/lzma_decode.hpp"
#include "platform/platform.hpp"

namespace {

constexpr uint32_t PROPERTIES_BUFFER_SIZE = 5;    // properties byte and dictionary size
constexpr uint32_t PROPERTIES_LIMIT = 9 * 5 * 5;  // lc below 9, lp below 5, pb below 5

}  // namespace

uint32_t payload_read_byte() {
  LoaderState& loader = loader_state();
  loader.payload_remaining -= 1;
  const uint8_t byte = *platform::target_pointer<const uint8_t>(loader.payload_cursor);
  loader.payload_cursor += 1;
  return byte;
}

DecodeStatus lzma_read_header() {
  LoaderState& loader = loader_state();

  // The dictionary size is read with the properties and never used: the output area is the
  // whole dictionary.
  uint8_t properties[PROPERTIES_BUFFER_SIZE];
  for (uint8_t& byte : properties) {
    byte = static_cast<uint8_t>(payload_read_byte());
  }

  uint32_t size = 0;
  for (uint32_t shift = 0; shift < 32; shift += 8) {
    size |= payload_read_byte() << shift;
  }
  loader.unpacked_size = size;
  // The high half of the size: any value is taken as the low half alone.
  for (int i = 0; i < 4; ++i) {
    payload_read_byte();
  }

  uint8_t rest = properties[0];
  if (rest >= PROPERTIES_LIMIT) {
    return DECODE_BAD_PROPERTIES;
  }
  // p = lc + 9 lp + 45 pb, taken apart by repeated subtraction on the byte itself.
  uint32_t pb = 0;
  while (rest >= 45) {
    rest -= 45;
    ++pb;
  }
  uint32_t lp = 0;
  while (rest >= 9) {
    rest -= 9;
    ++lp;
  }
  loader.pb = pb;
  loader.lp = lp;
  loader.lc = rest;
  return DECODE_OK;
}
