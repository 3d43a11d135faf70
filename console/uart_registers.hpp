// The two registers of the SoC's 16550-compatible UART that the console uses. Register n is
// the 32-bit word at UART_BASE + 4n; the character or status sits in bits 0 to 7. Plain
// macros, so that assembly can share them with the C++ code.
#pragma once

#include "boot/memory_map.hpp"

#define UART_TRANSMIT_HOLDING (UART_BASE + 0x00)  // THR, register 0
#define UART_LINE_STATUS (UART_BASE + 0x14)       // LSR, register 5
// LSR bit 5: the holding register is empty and takes the next character.
#define LINE_STATUS_HOLDING_EMPTY 0x20
