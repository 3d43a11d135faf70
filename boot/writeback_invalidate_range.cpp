#include "boot/boot.hpp"
#include "boot/memory_map.hpp"
#include "platform/platform.hpp"

void writeback_invalidate_range(uint32_t start, uint32_t length) {
  if (length == 0) {
    return;
  }
  const uint32_t line_mask = ~uint32_t{CACHE_LINE_SIZE - 1};
  const uint32_t last_line = (start + length - 1) & line_mask;
  // Both operations on a line before the next: the kernel's bytes must be in RAM before its
  // stale instruction lines go.
  for (uint32_t line = start & line_mask;; line += CACHE_LINE_SIZE) {
    platform::cache_writeback_invalidate_d(line);
    platform::cache_invalidate_i(line);
    if (line == last_line) {
      break;
    }
  }
}
