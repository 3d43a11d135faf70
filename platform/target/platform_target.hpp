// Target side of the platform layer: each function is the bare instruction or access.
#pragma once

#include <stdint.h>

#include "boot/memory_map.hpp"
#include "platform/cache_operations.hpp"

namespace platform {

[[gnu::always_inline]] inline uint32_t mmio_read32(uint32_t address) {
  return *reinterpret_cast<volatile uint32_t*>(address);
}

[[gnu::always_inline]] inline void mmio_write32(uint32_t address, uint32_t value) {
  *reinterpret_cast<volatile uint32_t*>(address) = value;
}

[[gnu::always_inline]] inline void cache_writeback_invalidate_d(uint32_t address) {
  asm volatile("cache %1, 0(%0)" : : "r"(address), "i"(HIT_WRITEBACK_INV_D) : "memory");
}

[[gnu::always_inline]] inline void cache_invalidate_i(uint32_t address) {
  asm volatile("cache %1, 0(%0)" : : "r"(address), "i"(HIT_INVALIDATE_I) : "memory");
}

// A branch to itself: the board's idle loop. The assembler fills the delay slot.
[[noreturn, gnu::always_inline]] inline void idle_forever() {
  asm volatile("1: b 1b" : : : "memory");
  __builtin_unreachable();
}

// Sets sp, puts the four firmware values back into a0 to a3 and jumps, without link, to entry.
[[noreturn, gnu::always_inline]] inline void jump_to_kernel(uint32_t entry, uint32_t stack_pointer,
                                                           uint32_t a0, uint32_t a1, uint32_t a2,
                                                           uint32_t a3) {
  register uint32_t arg0 asm("a0") = a0;
  register uint32_t arg1 asm("a1") = a1;
  register uint32_t arg2 asm("a2") = a2;
  register uint32_t arg3 asm("a3") = a3;
  asm volatile(
      "move $sp, %[stack]\n\t"
      "jr %[entry]"
      :
      : [stack] "r"(stack_pointer), [entry] "r"(entry), "r"(arg0), "r"(arg1), "r"(arg2),
        "r"(arg3)
      : "memory");
  __builtin_unreachable();
}

template <typename T>
[[gnu::always_inline]] inline T* target_pointer(uint32_t address) {
  return reinterpret_cast<T*>(address);
}

}  // namespace platform

// Symbols defined by boot/loader.ld, with the alignment the link gives them: the compiler
// takes a char array's own alignment, 1, for every access through it, and would read each
// LoaderState word as two unaligned halves.
extern "C" char IMAGE_END[];
extern "C" alignas(CACHE_LINE_SIZE) char STATE_AREA[];
extern "C" alignas(CACHE_LINE_SIZE) char STACK_TOP[];
extern "C" alignas(CACHE_LINE_SIZE) char PROBABILITY_WORKSPACE[];
extern "C" alignas(4) char PAYLOAD_START[];

// The addresses the link derives.
namespace memory_map {
inline uint32_t image_end() { return reinterpret_cast<uint32_t>(IMAGE_END); }
inline uint32_t state_area() { return reinterpret_cast<uint32_t>(STATE_AREA); }
inline uint32_t stack_top() { return reinterpret_cast<uint32_t>(STACK_TOP); }
inline uint32_t probability_workspace() {
  return reinterpret_cast<uint32_t>(PROBABILITY_WORKSPACE);
}
inline uint32_t payload_start() { return reinterpret_cast<uint32_t>(PAYLOAD_START); }
}  // namespace memory_map
