// The boot sequence and the routines it owns.
#pragma once

#include <stdint.h>

// The second banner line, printed right after the loader's name.
inline constexpr const char BANNER_SECOND_LINE[] = "Built for MIPS32r2 big-endian boards\n";

// Entered once from startup, at the link address, with the firmware's a0 to a3.
extern "C" [[noreturn]] void boot_main(uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3);

// Prints "\nSystem halted!\n" and spins; only a board reset ends it.
[[noreturn]] void halt_system();

// Writes back and invalidates, data cache first, every cache line that holds a byte of
// [start, start + length); nothing for length 0. No barrier follows.
void writeback_invalidate_range(uint32_t start, uint32_t length);
