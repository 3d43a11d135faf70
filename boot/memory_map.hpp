// The loader's memory map: the ground the boot sequence, the decoder and the console stand
// on, so it includes nothing of theirs nor of the platform. Fixed addresses and sizes are
// defined here once, as plain macros, so that the start-up assembly and the linker script
// share them with the C++ code. The addresses that move with the image size (IMAGE_END,
// STATE_AREA, STACK_TOP, PROBABILITY_WORKSPACE, and the payload's first byte) are made by the
// link (boot/loader.ld); C++ reads them through the platform's memory_map functions
// (platform/platform.hpp).
#pragma once

// Where the firmware places and enters the image, and where the kernel is unpacked and entered.
#define KERNEL_LOAD_ADDRESS 0x80060000
// Where the loader is linked to run, and where start-up copies it.
#define LOADER_LINK_ADDRESS 0x81800000
// The console UART's registers, uncached through KSEG1.
#define UART_BASE 0xB8020000
// The step of both cache-maintenance loops: a line's address has its low CACHE_LINE_SHIFT
// bits clear.
#define CACHE_LINE_SHIFT 5
#define CACHE_LINE_SIZE (1 << CACHE_LINE_SHIFT)
// LoaderState's eight 32-bit words.
#define STATE_AREA_SIZE 32
// The only stack, directly above STATE_AREA.
#define STACK_SIZE 8192
// The first stack pointer sits this far below STACK_TOP.
#define STACK_TOP_RESERVE 16

#if !defined(__ASSEMBLER__) && !defined(LOADER_LINKER_SCRIPT)

#include <stdint.h>

// The kernel must end at or below the loader's own copy.
inline constexpr uint32_t KERNEL_REGION_SIZE = LOADER_LINK_ADDRESS - KERNEL_LOAD_ADDRESS;

// The loader's only variables, in STATE_AREA. startup clears all eight words.
struct LoaderState {
  uint32_t payload_remaining;    // payload bytes not yet taken by payload_read_byte
  uint32_t payload_cursor;       // link address of the next payload byte
  uint32_t lc;                   // literal context bits, 0 to 8
  uint32_t lp;                   // literal position bits, 0 to 4
  uint32_t pb;                   // position bits, 0 to 4
  uint32_t probabilities;        // address of the probability table
  uint32_t unpacked_size;        // bytes to produce: low half of the header's size
  uint32_t kernel_load_address;  // where the kernel is unpacked and entered
};
static_assert(sizeof(LoaderState) == STATE_AREA_SIZE);

#endif
