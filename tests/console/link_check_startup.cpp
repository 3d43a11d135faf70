// The entry of the console's link check: console_printf alone, linked as the loader is, so
// that any helper the compiler would call (memcpy, memset, a division routine) is missing.
#include "boot/memory_map.hpp"
#include "console/console.hpp"
#include "platform/platform.hpp"

extern "C" [[noreturn, gnu::section(".text.startup_entry")]] void startup() {
  console_printf("Starting kernel at %08x...\n\n", KERNEL_LOAD_ADDRESS);
  platform::idle_forever();
}
