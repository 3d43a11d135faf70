/*
 * Simulates the two UART registers the console uses, throwing on access to others. Status reads
 * are answered from the script first, then as busy if stalled, otherwise as idle. Each read also
 * records whether a write may follow, which the write path checks and then clears.
 */
#include "tests/support/recording_uart.hpp"

#include <string>

#include "console/uart_registers.hpp"

namespace test_support {

void RecordingUart::script_status(std::vector<uint32_t> statuses) {
  statuses_ = std::move(statuses);
  next_status_ = 0;
}

void RecordingUart::stall(std::size_t max_reads) {
  stalled_ = true;
  max_stalled_reads_ = max_reads;
  stalled_reads_ = 0;
}

uint32_t RecordingUart::read32(uint32_t address) {
  if (address != UART_LINE_STATUS) {
    throw platform::host::UnmappedAccess("console read a UART register other than LSR: " +
                                         std::to_string(address));
  }
  uint32_t status = IDLE_STATUS;
  if (next_status_ < statuses_.size()) {
    status = statuses_[next_status_++];
  } else if (stalled_) {
    // After stall(3), three reads report busy and the fourth throws, without being logged.
    if (stalled_reads_ == max_stalled_reads_) {
      throw UartStuck{};
    }
    ++stalled_reads_;
    status = BUSY_STATUS;
  }
  holding_empty_seen_ = (status & LINE_STATUS_HOLDING_EMPTY) != 0;
  accesses_.push_back({Access::read, address, status});
  return status;
}

void RecordingUart::write32(uint32_t address, uint32_t value) {
  if (address != UART_TRANSMIT_HOLDING) {
    throw platform::host::UnmappedAccess("console wrote a UART register other than THR: " +
                                         std::to_string(address));
  }
  if (!holding_empty_seen_) {
    ++writes_into_full_register_;
  }
  // One status read covers one write, so a second write without a new read counts as going into a
  // full register.
  holding_empty_seen_ = false;
  accesses_.push_back({Access::write, address, value});
  // The cast keeps the low eight bits: 0x141 goes out as 0x41.
  wire_.push_back(static_cast<uint8_t>(value));
}

}  // namespace test_support
