// The console UART as the board models it: a 16550-compatible register file at BOARD_UART_BASE,
// one register per 32-bit word. Only the transmit path exists: THR (offset 0x00) takes a
// character in bits 0 to 7, LSR (offset 0x14) reports THRE (0x20) following a busy pattern.
// Every other register, and any access narrower than 32 bits, is a fault: nothing of the
// system should touch them.
#pragma once

#include <stdint.h>

#include <functional>
#include <optional>
#include <string>

#include "tools/board-emu/board.hpp"

namespace board {

class Uart {
 public:
  static constexpr uint32_t thr_offset = BOARD_UART_THR;
  static constexpr uint32_t lsr_offset = BOARD_UART_LSR;
  static constexpr uint32_t lsr_thre = BOARD_UART_LSR_THRE;

  // busy_reads: LSR reads that report "not ready" before each read that reports THRE; 0 is
  // always ready.
  Uart(uint32_t busy_reads, std::function<void(char)> sink);

  // A device access of size bytes at offset from BOARD_UART_BASE. Returns the fault, if the board
  // does not model the access (the access then has no effect and reads as 0).
  std::optional<std::string> read(uint32_t offset, unsigned size, uint32_t* value);
  std::optional<std::string> write(uint32_t offset, unsigned size, uint32_t value);

  const std::string& console() const { return console_; }
  const UartCounts& counts() const { return counts_; }

 private:
  std::optional<std::string> check(const char* access, uint32_t offset, unsigned size) const;

  uint32_t busy_reads_;
  uint32_t reads_until_ready_;
  bool holding_full_ = false;  // a character was written and no LSR read has shown THRE since
  std::function<void(char)> sink_;
  std::string console_;
  UartCounts counts_;
};

}  // namespace board
