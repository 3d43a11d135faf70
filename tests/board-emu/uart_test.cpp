// The console UART: the register model on its own, then programs that print through it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/board-emu/support/programs.hpp"
#include "tools/board-emu/uart.hpp"

namespace {

using board::Uart;

// Polls LSR count times and returns what was read. The value starts as 0xDEAD, so a read that
// succeeded without storing a result would show in the comparison.
std::vector<uint32_t> lsr_reads(Uart& uart, int count) {
  std::vector<uint32_t> values;
  for (int i = 0; i < count; ++i) {
    uint32_t value = 0xDEAD;
    EXPECT_FALSE(uart.read(Uart::lsr_offset, 4, &value).has_value());
    values.push_back(value);
  }
  return values;
}

TEST(UartModel, LsrReportsThreAfterTheChosenNumberOfBusyReads) {
  struct Case {
    uint32_t busy_reads;
    std::vector<uint32_t> expected;
  };
  // 0x20 is the THRE bit. The pattern repeats with no write in between: once a read has shown
  // THRE, the busy reads start again, so 3 gives three zeros, one 0x20, and three zeros more.
  const Case cases[] = {
      {0, {0x20, 0x20, 0x20, 0x20}},
      {1, {0, 0x20, 0, 0x20, 0, 0x20}},
      {3, {0, 0, 0, 0x20, 0, 0, 0, 0x20}},
  };
  for (const Case& c : cases) {
    Uart uart(c.busy_reads, nullptr);
    EXPECT_EQ(lsr_reads(uart, static_cast<int>(c.expected.size())), c.expected)
        << "busy reads " << c.busy_reads;
    EXPECT_EQ(uart.counts().lsr_reads, c.expected.size());
  }
}

TEST(UartModel, TakesTheLowByteOfEachThrWordAndPassesItOn) {
  std::string sink;
  Uart uart(0, [&](char c) { sink += c; });
  // The upper 24 bits are set in two of the words and must be dropped: 0xFFFFFF0A sends a newline
  // and 0x12345600 a zero byte.
  for (uint32_t word : {0x00000041u, 0xFFFFFF0Au, 0x12345600u, 0x000000E9u}) {
    EXPECT_FALSE(uart.write(Uart::thr_offset, 4, word).has_value());
  }
  // The length is given because the text holds a zero byte, at which a plain literal would end
  // after two characters.
  EXPECT_EQ(uart.console(), std::string("A\n\0\xE9", 4));
  EXPECT_EQ(sink, uart.console());
  EXPECT_EQ(uart.counts().thr_writes, 4u);
}

TEST(UartModel, CountsAWriteWithoutThreSinceThePreviousOneAsAnOverrun) {
  struct Case {
    const char* name;
    uint32_t busy_reads;
    std::string steps;  // w: THR write, r: LSR read
    uint64_t overruns;
  };
  // The first write has no previous one and is exempt, so "www" gives 2. In "wrrw" both reads are
  // busy, and the second write is an overrun. In the last case the reads give 0 and then 0x20, so
  // the second write overruns and the third does not: a write does not restart the busy pattern.
  const Case cases[] = {
      {"polled before each write", 0, "rwrwrw", 0},
      {"polled until ready", 2, "rrrwrrrw", 0},
      {"first write into an idle UART", 2, "w", 0},
      {"never polled", 0, "www", 2},
      {"polled, but not until ready", 2, "wrrw", 1},
      {"busy 1: every second read shows THRE", 1, "wrwrw", 1},
  };
  for (const Case& c : cases) {
    Uart uart(c.busy_reads, nullptr);
    uint32_t value;
    for (char step : c.steps) {
      if (step == 'w') {
        uart.write(Uart::thr_offset, 4, 'x');
      } else {
        uart.read(Uart::lsr_offset, 4, &value);
      }
    }
    EXPECT_EQ(uart.counts().overruns, c.overruns) << c.name << ": " << c.steps;
    EXPECT_EQ(uart.console().size(), static_cast<size_t>(std::count(c.steps.begin(), c.steps.end(), 'w')))
        << c.name << ": an overrun keeps the byte on the console";
  }
}

TEST(UartModel, RefusesNarrowAccessesAndOtherRegisters) {
  struct Case {
    bool write;
    uint32_t offset;
    unsigned size;
    const char* fault_mentions;
  };
  // The first four have a wrong size at or inside a modelled register, the last three a full word
  // at a register that is not modelled. On this big-endian bus 0x02 and 0x17 are where the low
  // half of THR and the low byte of LSR lie, and even those are refused.
  const Case cases[] = {
      {true, 0x00, 1, "1-byte UART write at offset 0x00"},
      {true, 0x02, 2, "2-byte UART write at offset 0x02"},
      {false, 0x17, 1, "1-byte UART read at offset 0x17"},
      {false, 0x14, 2, "2-byte UART read at offset 0x14"},
      {false, 0x08, 4, "UART read at offset 0x08: only THR (0x00) and LSR (0x14)"},
      {true, 0x0C, 4, "UART write at offset 0x0c"},
      {true, 0x04, 4, "UART write at offset 0x04"},
  };
  for (const Case& c : cases) {
    Uart uart(0, nullptr);
    uint32_t value = 0xDEAD;
    const auto fault = c.write ? uart.write(c.offset, c.size, 0x41) : uart.read(c.offset, c.size, &value);
    ASSERT_TRUE(fault.has_value()) << c.fault_mentions;
    EXPECT_NE(fault->find(c.fault_mentions), std::string::npos) << *fault;
    EXPECT_EQ(uart.console(), "") << c.fault_mentions;
    // A refused access leaves no trace: it is not counted, and its byte does not reach the
    // console.
    EXPECT_EQ(uart.counts().thr_writes + uart.counts().lsr_reads, 0u) << c.fault_mentions;
  }
}

TEST(UartModel, ThrReadsAndLsrWritesAreCountedAndChangeNothing) {
  Uart uart(0, nullptr);
  uint32_t value = 0xDEAD;
  // Reading THR gives 0 and not the last byte sent.
  EXPECT_FALSE(uart.read(Uart::thr_offset, 4, &value).has_value());
  EXPECT_EQ(value, 0u);
  EXPECT_FALSE(uart.write(Uart::lsr_offset, 4, 0).has_value());
  // The 0 written to LSR must not have cleared THRE. With no busy reads the next read shows 0x20
  // at once.
  EXPECT_EQ(lsr_reads(uart, 1), std::vector<uint32_t>{0x20});
  EXPECT_EQ(uart.counts().thr_reads, 1u);
  EXPECT_EQ(uart.counts().lsr_writes, 1u);
  EXPECT_EQ(uart.console(), "");
}

// What tests/board-emu/programs/uart_print.S sends.
const std::string message =
    std::string("Hello, board!\r\n") + std::string("\x0A\x0D\x00\xE9\xFF\x80", 6) + "end\n";

TEST(UartPrinting, APolledProgramLosesNoByteWhateverTheBusyPattern) {
  for (uint32_t busy : {0u, 1u, 7u}) {
    board::Options options = board_test::with_a0(0);
    options.uart_busy = busy;
    const auto run = board_test::run_program("uart_print", options);
    const board::Report& report = run.report;
    EXPECT_EQ(report.stop, board::Stop::loader_idle) << report.fault;
    EXPECT_EQ(report.console, message) << "busy " << busy;
    // The message is 15 + 6 + 4 = 25 bytes, among them a zero byte and bytes above 0x7F, which
    // must pass unchanged.
    EXPECT_EQ(report.uart.thr_writes, message.size());
    // A wait before and after each character, each busy reads long, then ready.
    EXPECT_EQ(report.uart.lsr_reads, 2 * (busy + 1) * message.size()) << "busy " << busy;
    EXPECT_EQ(report.uart.overruns, 0u) << "busy " << busy;
  }
}

TEST(UartPrinting, AProgramThatNeverPollsShowsOverrunsButKeepsItsBytes) {
  for (uint32_t busy : {0u, 3u}) {
    board::Options options = board_test::with_a0(1);
    options.uart_busy = busy;
    const auto run = board_test::run_program("uart_print", options);
    EXPECT_EQ(run.report.console, message) << "busy " << busy;
    EXPECT_EQ(run.report.uart.lsr_reads, 0u);
    // The first byte finds the UART idle, and the other 24 follow without a poll. The busy setting
    // makes no difference, as it acts through LSR reads and there are none.
    EXPECT_EQ(run.report.uart.overruns, message.size() - 1) << "busy " << busy;
  }
}

TEST(UartPrinting, TheConsoleSinkSeesEachByteAsItIsWritten) {
  std::string seen;
  board::Options options = board_test::with_a0(0);
  // The sink is handed one character at a time, so equality with the message checks the order as
  // well as the bytes.
  options.console_sink = [&](char c) { seen += c; };
  const auto run = board_test::run_program("uart_print", options);
  EXPECT_EQ(seen, message);
}

}  // namespace
