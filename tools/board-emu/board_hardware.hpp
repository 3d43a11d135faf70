// The emulated board's hardware, described by the board alone: the board, its test programs
// and the demo kernel include this header, never the loader's. The loader states the same
// facts in headers of its own (boot/memory_map.hpp, console/uart_registers.hpp,
// platform/cache_operations.hpp), so that a wrong number on either side shows as a failed
// boot instead of agreeing with itself. Plain macros, for assembly and linker scripts too.
#pragma once

// RAM from physical 0, seen through KSEG0 (and uncached through KSEG1).
#define BOARD_RAM_BASE 0x80000000
// The most RAM the board maps: physical RAM must stay below the UART at physical 0x18020000.
#define BOARD_RAM_MAX_MIB 384

// The console UART, a 16550-compatible register file of 32-bit words, seen uncached.
#define BOARD_UART_BASE 0xB8020000
#define BOARD_UART_THR 0x00       // transmit holding register: a character in bits 0 to 7
#define BOARD_UART_LSR 0x14       // line status register
#define BOARD_UART_LSR_THRE 0x20  // LSR: the holding register takes the next character

// The CACHE operations the board names in its trace.
#define BOARD_CACHE_HIT_INVALIDATE_I 0x10
#define BOARD_CACHE_HIT_WRITEBACK_INV_D 0x15
#define BOARD_CACHE_LINE_SIZE 32

// Where the firmware places an image and enters it; execution arriving here again after the
// start is the hand-off to the kernel.
#define BOARD_LOAD_ADDRESS 0x80060000
// Where a loader that moves itself runs its copy: the board watches the image's CACHE and
// SYNC instructions there as well as where it loaded them.
#define BOARD_LOADER_COPY_ADDRESS 0x81800000
