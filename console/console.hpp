// The serial console: the only way the loader puts text on the board's serial line.
//
//   console_printf / lp_Print   printf-style formatting into pieces for the sink
//   lp_FormatNumber             one numeric field, written in place in a caller's buffer
//   console_write               the sink: one counted piece, a carriage return after each
//                               line feed
//   serial_putc                 one character on the UART, polled before and after
//
// Every argument of console_printf is one 32-bit word; an 's' word is the target address
// of a zero-terminated string. No piece is longer than FIELD_BUFFER_SIZE bytes: a longer
// literal run or field prints "fatal error in lp_Print!" and stops the system.
#pragma once

#include <stdarg.h>
#include <stdint.h>

// The field buffer in lp_Print's frame, and the longest literal run or field it sends.
inline constexpr int32_t FIELD_BUFFER_SIZE = 256;

// Waits until the UART's holding register is empty, writes the word to it (the UART takes
// bits 0 to 7), and waits until it is empty again. No time-out.
void serial_putc(uint32_t character);

// Sends buffer[0] to buffer[length - 1], each 0x0A followed by 0x0D. Nothing for a length of
// 0 or less, nor for a length of 1 whose byte is zero; buffer is read only within the piece.
void console_write(const char* buffer, int32_t length);

// Writes the field for value (base 2, 8, 10 or 16), with a '-' when negative is non-zero,
// padded to width (signed) and returns its length, at least 1. Writes exactly that many
// bytes at buffer and nothing else; no terminating zero.
int32_t lp_FormatNumber(char* buffer, uint32_t value, uint32_t base, uint32_t negative,
                        int32_t width, uint32_t left_adjust, uint32_t pad_char,
                        uint32_t upper_case);

// Formats format with one 32-bit word per conversion and sends it piece by piece to
// console_write, ending with a one-byte piece holding zero. Never returns after a literal
// run or field longer than FIELD_BUFFER_SIZE.
void lp_Print(const char* format, va_list arguments);

void console_printf(const char* format, ...);
