// A UART for host tests: logs every register access in order, answers line-status reads
// from a script, and keeps the bytes that went out on the wire.
#pragma once

#include <stdint.h>

#include <cstddef>
#include <vector>

#include "platform/platform.hpp"

namespace test_support {

// Thrown when the console polls a UART that never drains longer than a test allows.
struct UartStuck {};

class RecordingUart final : public platform::host::MmioDevice {
 public:
  // What an idle UART reports: holding register and shift register empty.
  static constexpr uint32_t IDLE_STATUS = 0x60;
  // Busy, with every other line-status bit set, so a poll that looks at more than the
  // holding-register-empty bit would be misled.
  static constexpr uint32_t BUSY_STATUS = 0xFFFFFFDF;

  struct Access {
    enum Kind { read, write } kind;
    uint32_t address;
    uint32_t value;  // returned by a read, written by a write
    bool operator==(const Access&) const = default;
  };

  // The line-status values to answer, one per read, in order; afterwards every read gets
  // IDLE_STATUS.
  void script_status(std::vector<uint32_t> statuses);
  // Once the scripted statuses are used up, every read reports BUSY_STATUS, and the read
  // after max_reads of them throws UartStuck.
  void stall(std::size_t max_reads);

  uint32_t read32(uint32_t address) override;
  void write32(uint32_t address, uint32_t value) override;

  const std::vector<Access>& accesses() const { return accesses_; }
  // Bits 0 to 7 of every THR write, in order.
  const std::vector<uint8_t>& wire() const { return wire_; }
  // THR writes made while the last status read had not reported an empty holding register.
  std::size_t writes_into_full_register() const { return writes_into_full_register_; }

 private:
  std::vector<uint32_t> statuses_;
  std::size_t next_status_ = 0;
  bool stalled_ = false;
  std::size_t max_stalled_reads_ = 0;
  std::size_t stalled_reads_ = 0;
  bool holding_empty_seen_ = false;
  std::size_t writes_into_full_register_ = 0;
  std::vector<Access> accesses_;
  std::vector<uint8_t> wire_;
};

}  // namespace test_support
