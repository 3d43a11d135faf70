#include "boot/boot.hpp"
#include "boot/memory_map.hpp"
#include "console/console.hpp"
#include "lzma/lzma_decode.hpp"
#include "platform/platform.hpp"

extern "C" void boot_main(uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3) {
  console_printf("\n\nVostrel kernel loader for AR7XXX/AR9XXX\n");
  console_printf(BANNER_SECOND_LINE);

  LoaderState& loader = loader_state();
  loader.kernel_load_address = KERNEL_LOAD_ADDRESS;
  loader.payload_cursor = memory_map::payload_start();
  loader.payload_remaining = memory_map::image_end() - memory_map::payload_start();

  if (lzma_read_header() != DECODE_OK) {
    console_printf("Incorrect LZMA stream properties!\n");
    halt_system();
  }

  // Completed on the same line by "done!" or by "failed, " and the reason.
  console_printf("Decompressing kernel... ");
  const DecodeResult decoded = lzma_decode();
  if (decoded.status != DECODE_OK) {
    console_printf("failed, ");
    console_printf("data error!\n");
    halt_system();
  }
  console_printf("done!\n");

  const uint32_t entry = loader.kernel_load_address;
  writeback_invalidate_range(entry, decoded.bytes_written);
  console_printf("Starting kernel at %08x...\n\n", entry);

  // The kernel gets the stack pointer startup gave us, so this frame is gone.
  platform::jump_to_kernel(entry, memory_map::stack_top() - STACK_TOP_RESERVE, a0, a1, a2, a3);
}
