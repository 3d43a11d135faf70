// The two registers of the SoC's 16550-compatible UART that the console uses. Each register
// is a 32-bit word, 4 bytes apart; the character or status sits in bits 0 to 7.
#pragma once

#include <stdint.h>

#include "boot/memory_map.hpp"

inline constexpr uint32_t UART_TRANSMIT_HOLDING = UART_BASE + 0x00;  // THR, register 0
inline constexpr uint32_t UART_LINE_STATUS = UART_BASE + 0x14;       // LSR, register 5
// LSR bit 5: the holding register is empty and takes the next character.
inline constexpr uint32_t LINE_STATUS_HOLDING_EMPTY = 0x20;
