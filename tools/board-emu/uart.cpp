/*
 * Models the transmit side of the UART and gathers what the guest prints. Both read and write pass
 * through check first, so a faulting access changes no count or state. The two share
 * holding_full_: a THR write sets it, and an LSR read that reports THRE clears it.
 */
#include "tools/board-emu/uart.hpp"

#include <cstdio>
#include <utility>

namespace board {

Uart::Uart(uint32_t busy_reads, std::function<void(char)> sink)
    : busy_reads_(busy_reads), reads_until_ready_(busy_reads), sink_(std::move(sink)) {}

std::optional<std::string> Uart::check(const char* access, uint32_t offset,
                                       unsigned size) const {
  char text[160];
  if (size != 4) {
    std::snprintf(text, sizeof text,
                  "%u-byte UART %s at offset 0x%02x: the registers are 32-bit words", size,
                  access, offset);
    return text;
  }
  if (offset != thr_offset && offset != lsr_offset) {
    std::snprintf(text, sizeof text,
                  "UART %s at offset 0x%02x: only THR (0x00) and LSR (0x14) exist on this "
                  "board",
                  access, offset);
    return text;
  }
  return std::nullopt;
}

// LSR reads alone advance the busy pattern; THR writes do not restart it. With busy_reads 2,
// successive LSR reads give 0, 0, THRE, 0, 0, THRE.
std::optional<std::string> Uart::read(uint32_t offset, unsigned size, uint32_t* value) {
  *value = 0;
  if (auto fault = check("read", offset, size)) return fault;
  if (offset == thr_offset) {
    ++counts_.thr_reads;  // the receive buffer: nothing ever arrives
    return std::nullopt;
  }
  ++counts_.lsr_reads;
  if (reads_until_ready_ > 0) {
    --reads_until_ready_;
    return std::nullopt;
  }
  reads_until_ready_ = busy_reads_;
  holding_full_ = false;
  *value = lsr_thre;
  return std::nullopt;
}

std::optional<std::string> Uart::write(uint32_t offset, unsigned size, uint32_t value) {
  if (auto fault = check("write", offset, size)) return fault;
  if (offset == lsr_offset) {
    ++counts_.lsr_writes;  // read-only on a 16550; the write changes nothing
    return std::nullopt;
  }
  ++counts_.thr_writes;
  // An overrun is only counted: the character still reaches the console and the sink.
  if (holding_full_) ++counts_.overruns;
  holding_full_ = true;
  const char character = static_cast<char>(value & 0xFF);
  console_.push_back(character);
  // An empty std::function would throw if called, so the sink is optional.
  if (sink_) sink_(character);
  return std::nullopt;
}

}  // namespace board
