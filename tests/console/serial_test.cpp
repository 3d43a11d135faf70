// The UART transmit and the console sink: bytes in, bytes on the wire, and the register
// accesses behind each character.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "console/console.hpp"
#include "console/uart_registers.hpp"
#include "platform/platform.hpp"
#include "tests/support/recording_uart.hpp"

namespace {

using test_support::RecordingUart;
using Access = RecordingUart::Access;

std::string hex(const std::vector<uint8_t>& bytes) {
  std::string text;
  for (uint8_t byte : bytes) {
    char digits[4];
    std::snprintf(digits, sizeof digits, "%s%02X", text.empty() ? "" : " ", byte);
    text += digits;
  }
  return text.empty() ? "(none)" : text;
}

class SerialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::host::reset();
    platform::host::set_mmio_device(&uart);
  }
  void TearDown() override { platform::host::reset(); }

  RecordingUart uart;
};

struct WireCase {
  const char* name;
  std::vector<uint8_t> bytes;  // what lies at buffer
  int32_t length;
  std::vector<uint8_t> wire;
};

// The piece is copied into a heap block of exactly the bytes the sink may read (none for a
// length of 0 or less), so a read outside the piece is an AddressSanitizer error.
TEST_F(SerialTest, PiecesGoOutWithACarriageReturnAfterEachLineFeed) {
  const WireCase cases[] = {
      {"closing piece", {0x00}, 1, {}},
      {"NUL then more, length 1", {0x00, 0x41}, 1, {}},
      {"one character", {0x41}, 1, {0x41}},
      {"lone line feed", {0x0A}, 1, {0x0A, 0x0D}},
      {"length 0", {0x41, 0x42}, 0, {}},
      {"length -1", {0x41, 0x42}, -1, {}},
      {"length 0x80000000", {0x41, 0x42}, INT32_MIN, {}},
      {"line feed inside", {0x61, 0x0A, 0x62}, 3, {0x61, 0x0A, 0x0D, 0x62}},
      {"carriage return gets nothing", {0x0D, 0x0A}, 2, {0x0D, 0x0A, 0x0D}},
      {"two line feeds", {0x0A, 0x0A}, 2, {0x0A, 0x0D, 0x0A, 0x0D}},
      {"two NULs", {0x00, 0x00}, 2, {0x00, 0x00}},
      {"NUL does not end a piece", {0x41, 0x00}, 2, {0x41, 0x00}},
      {"shorter than the text", {0x61, 0x62, 0x63}, 2, {0x61, 0x62}},
      {"high bytes unchanged; 0x8A is no line feed", {0xE9, 0x0A, 0x8A}, 3,
       {0xE9, 0x0A, 0x0D, 0x8A}},
      {"ends with a line feed", {0x61, 0x0A}, 2, {0x61, 0x0A, 0x0D}},
  };
  for (const WireCase& c : cases) {
    RecordingUart fresh_uart;
    platform::host::set_mmio_device(&fresh_uart);
    const std::size_t readable =
        c.length > 0 ? std::min<std::size_t>(c.bytes.size(), c.length) : 0;
    auto piece = std::make_unique<char[]>(readable);
    std::copy_n(c.bytes.begin(), readable, piece.get());

    console_write(piece.get(), c.length);

    EXPECT_EQ(hex(fresh_uart.wire()), hex(c.wire))
        << c.name << ": bytes " << hex(c.bytes) << ", length " << c.length;
    EXPECT_EQ(fresh_uart.writes_into_full_register(), 0u) << c.name;
    if (c.wire.empty()) {
      EXPECT_TRUE(fresh_uart.accesses().empty()) << c.name << ": the UART was touched";
    }
  }
}

TEST_F(SerialTest, IdleUartTakesOneStatusReadBeforeAndOneAfterTheWrite) {
  serial_putc('A');
  const std::vector<Access> expected = {
      {Access::read, UART_LINE_STATUS, RecordingUart::IDLE_STATUS},
      {Access::write, UART_TRANSMIT_HOLDING, 'A'},
      {Access::read, UART_LINE_STATUS, RecordingUart::IDLE_STATUS},
  };
  EXPECT_EQ(uart.accesses(), expected);
}

// Only bit 5 counts: statuses with every other bit set are busy, and a bare 0x20 is ready.
TEST_F(SerialTest, BusyUartIsPolledUntilEmptyBeforeAndAfterTheWrite) {
  constexpr uint32_t busy = RecordingUart::BUSY_STATUS;
  uart.script_status({busy, busy, 0x20, busy, busy, busy, 0x20});
  serial_putc('A');
  const std::vector<Access> expected = {
      {Access::read, UART_LINE_STATUS, busy},
      {Access::read, UART_LINE_STATUS, busy},
      {Access::read, UART_LINE_STATUS, 0x20},
      {Access::write, UART_TRANSMIT_HOLDING, 'A'},
      {Access::read, UART_LINE_STATUS, busy},
      {Access::read, UART_LINE_STATUS, busy},
      {Access::read, UART_LINE_STATUS, busy},
      {Access::read, UART_LINE_STATUS, 0x20},
  };
  EXPECT_EQ(uart.accesses(), expected);
}

TEST_F(SerialTest, TheWholeWordGoesToTheHoldingRegister) {
  serial_putc(0x141);
  ASSERT_EQ(uart.accesses().size(), 3u);
  EXPECT_EQ(uart.accesses()[1], (Access{Access::write, UART_TRANSMIT_HOLDING, 0x141}));
  EXPECT_EQ(hex(uart.wire()), "41");
}

TEST_F(SerialTest, LineFeedIsFollowedByItsCarriageReturnAfterItsOwnWait) {
  constexpr uint32_t busy = RecordingUart::BUSY_STATUS;
  // The line feed drains only on the second poll after its write.
  uart.script_status({0x20, busy, 0x20});
  console_write("\n", 1);
  const std::vector<Access> expected = {
      {Access::read, UART_LINE_STATUS, 0x20},
      {Access::write, UART_TRANSMIT_HOLDING, '\n'},
      {Access::read, UART_LINE_STATUS, busy},
      {Access::read, UART_LINE_STATUS, 0x20},
      {Access::read, UART_LINE_STATUS, RecordingUart::IDLE_STATUS},
      {Access::write, UART_TRANSMIT_HOLDING, '\r'},
      {Access::read, UART_LINE_STATUS, RecordingUart::IDLE_STATUS},
  };
  EXPECT_EQ(uart.accesses(), expected);
}

// The waits have no time-out: a UART that never drains is polled for as long as the test
// lets it, and nothing is written meanwhile.
TEST_F(SerialTest, UartThatNeverDrainsHoldsTheWaitBeforeTheWrite) {
  uart.stall(100000);
  EXPECT_THROW(serial_putc('A'), test_support::UartStuck);
  EXPECT_EQ(uart.accesses().size(), 100000u);
  EXPECT_TRUE(uart.wire().empty());
}

TEST_F(SerialTest, UartThatNeverDrainsHoldsTheWaitAfterTheWrite) {
  uart.script_status({0x20});
  uart.stall(100000);
  EXPECT_THROW(serial_putc('A'), test_support::UartStuck);
  EXPECT_EQ(hex(uart.wire()), "41");
  EXPECT_EQ(uart.accesses().size(), 1u + 1u + 100000u);
}

}  // namespace
