// How a run ends: the hand-off, an idle loop, the instruction budget, a fault; and the state
// the firmware leaves at entry.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "tests/board-emu/support/programs.hpp"
#include "tools/board-emu/board_hardware.hpp"

namespace {

using board::Stop;
using board_test::run_program;
using board_test::with_a0;

constexpr uint32_t handoff_sp = 0x81be0cb0;  // what handoff.S sets before its jump

// The board is big-endian, so the byte at the lowest address becomes the top one. The casts to
// uint32_t keep the shift by 24 from running into the sign bit of an int.
uint32_t word_at(const board::Board& board, uint32_t address) {
  const std::vector<uint8_t> bytes = board.read_memory(address, 4);
  return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
}

// The image is loaded at the kernel's own address, so the start of the program is a first arrival
// there and must not count as the hand-off. The jump back to that address is the second arrival,
// and that one stops the run.
TEST(Handoff, ArrivingAtTheKernelAddressAgainStopsWithTheKernelsFirstRegisters) {
  const std::array<uint32_t, 4> firmware_values[] = {
      {0x12345678, 0x87654321, 0xA5C3E1F0, 0x0BADF00D},
      {0, 0xFFFFFFFF, 0x80000000, 0x7FFFFFFF},
  };
  // The second set holds zero, all ones and the two values either side of the sign change, which
  // would show a register that was truncated or wrongly extended on its way through.
  for (const auto& values : firmware_values) {
    board::Options options;
    options.a = values;
    const auto run = run_program("handoff", options);
    const board::Report& report = run.report;
    ASSERT_EQ(report.stop, Stop::kernel_handoff) << report.stop_name() << " " << report.fault;
    EXPECT_EQ(report.pc, uint32_t{BOARD_LOAD_ADDRESS});
    EXPECT_EQ(report.sp, handoff_sp);
    // The arguments are checked twice: in the registers at the stop, and below in the record taken
    // at the hand-off. With this stop the two must agree.
    EXPECT_EQ(report.a, values);
    ASSERT_TRUE(report.handoff.has_value());
    EXPECT_EQ(report.handoff->pc, uint32_t{BOARD_LOAD_ADDRESS});
    EXPECT_EQ(report.handoff->a, values);
    EXPECT_EQ(report.stop_name(), "kernel_handoff");
  }
}

TEST(Handoff, WithRunKernelTheKernelRunsOnUntilItIdles) {
  board::Options options;
  options.run_kernel = true;
  const auto run = run_program("handoff", options);
  // The same kind of idle loop is reported as kernel_idle here and not as loader_idle, because the
  // hand-off came before it. The hand-off record must survive the rest of the run.
  ASSERT_EQ(run.report.stop, Stop::kernel_idle) << run.report.fault;
  ASSERT_TRUE(run.report.handoff.has_value());
  EXPECT_EQ(run.report.handoff->pc, uint32_t{BOARD_LOAD_ADDRESS});
  EXPECT_EQ(run.report.handoff->sp, handoff_sp);
  EXPECT_NE(run.report.pc, uint32_t{BOARD_LOAD_ADDRESS}) << "stopped at the idle loop instead";
}

TEST(Handoff, LoadedElsewhereTheFirstArrivalIsTheHandoff) {
  board::Options options;
  // With the image at the loader's copy address, the run does not begin at the kernel's address,
  // so there is no first arrival to let pass.
  options.load_at = BOARD_LOADER_COPY_ADDRESS;
  const auto run = run_program("handoff", options);
  EXPECT_EQ(run.report.entry, uint32_t{BOARD_LOADER_COPY_ADDRESS});
  EXPECT_EQ(run.report.load_address, uint32_t{BOARD_LOADER_COPY_ADDRESS});
  ASSERT_EQ(run.report.stop, Stop::kernel_handoff) << run.report.fault;
  EXPECT_EQ(run.report.pc, uint32_t{BOARD_LOAD_ADDRESS});
  // RAM that nothing has written reads as the fill byte, so four of them at the kernel's address
  // show that neither the board nor the program put anything there.
  EXPECT_EQ(run.board->read_memory(BOARD_LOAD_ADDRESS, 4), std::vector<uint8_t>(4, options.fill))
      << "the firmware placed the image elsewhere, so nothing was loaded here";
}

TEST(IdleLoops, ABranchOrJumpToItselfIsTheLoadersHalt) {
  struct Case {
    const char* name;
    uint32_t a0;
    uint32_t opcode;  // of the word at the stop
  };
  const Case cases[] = {{"b .", 0, 0x04}, {"j .", 1, 0x02}};
  for (const Case& c : cases) {
    const auto run = run_program("spin", with_a0(c.a0));
    ASSERT_EQ(run.report.stop, Stop::loader_idle) << c.name << ": " << run.report.fault;
    // The top six bits of a MIPS instruction are its major opcode. The assembler writes "b ." as a
    // beq of a register with itself, hence 0x04; "j ." is 0x02.
    EXPECT_EQ(word_at(*run.board, run.report.pc) >> 26, c.opcode) << c.name;
    EXPECT_FALSE(run.report.handoff.has_value());
  }
}

TEST(InstructionBudget, StopsALoopThatIsNotAnIdleLoopWithinOneBlockOfTheBudget) {
  for (uint64_t budget : {0ull, 1000ull, 123457ull}) {
    board::Options options = with_a0(3);
    options.max_instructions = budget;
    const auto run = run_program("spin", options);
    EXPECT_EQ(run.report.stop, Stop::instruction_budget) << run.report.fault;
    EXPECT_LE(run.report.instructions, budget);
    // The 8 is added on the left because the values are unsigned: budget - 8 would wrap round for
    // the budget of 0. For 1000 the two checks together accept 993 to 1000.
    EXPECT_GT(run.report.instructions + 8, budget) << "the budget is checked before each block";
  }
}

TEST(InstructionCount, CountsEveryInstructionOfEachBlockRun) {
  auto count_down = [](uint32_t turns) {
    board::Options options = with_a0(2);
    options.a[1] = turns;
    const auto run = run_program("spin", options);
    EXPECT_EQ(run.report.stop, Stop::loader_idle) << run.report.fault;
    EXPECT_TRUE(run.report.instructions_counted);
    return run.report.instructions;
  };
  // Four instructions a turn (addiu, sw, bnez and its delay slot); the rest is the same.
  EXPECT_EQ(count_down(2000) - count_down(1000), 4000u);
}

TEST(InstructionCount, CanBeSwitchedOffButNotUnderABudget) {
  board::Options options = with_a0(2);
  options.a[1] = 1000;
  options.count_instructions = false;
  const auto run = run_program("spin", options);
  EXPECT_EQ(run.report.stop, Stop::loader_idle);
  EXPECT_FALSE(run.report.instructions_counted);
  EXPECT_EQ(run.report.instructions, 0u);

  // A budget can't be kept without the count, so the constructor refuses the pair.
  // count_instructions is still false from above.
  options.max_instructions = 100;
  EXPECT_THROW(board::Board{options}, std::invalid_argument);
}

TEST(Faults, EachUnmappedAccessUartMisuseAndExceptionStopsTheRunAndIsNamed) {
  struct Case {
    uint32_t a0;  // the case in faults.S
    const char* fault_mentions;
  };
  // Each text is matched as a part of the fault message, so an entry holds just what identifies
  // its case. Cases 8 to 12 are the UART's refusals: narrow accesses first, then registers it does
  // not model. Offset 0x17 is the low byte of the big-endian word at 0x14.
  const Case cases[] = {
      {0, "read of 4 bytes at 0x90000000: nothing is mapped there"},
      {1, "write of 4 bytes at 0x90000000: nothing is mapped there"},
      {2, "instruction fetch of"},
      {3, "processor exception: SYSCALL"},
      {4, "processor exception: BREAK"},
      {5, "processor exception: reserved instruction"},
      {6, "processor exception: address error on load or fetch (AdEL)"},
      {7, "processor exception: trap"},
      {8, "1-byte UART write at offset 0x00"},
      {9, "2-byte UART read at offset 0x14"},
      {10, "1-byte UART read at offset 0x17"},
      {11, "UART read at offset 0x08"},
      {12, "UART write at offset 0x0c"},
      {13, "write of 4 bytes at 0xbfc00000: the boot ROM is read-only"},
  };
  for (const Case& c : cases) {
    // A fault ends the run and a board runs once, so each case gets a board of its own.
    const auto run = run_program("faults", with_a0(c.a0));
    EXPECT_EQ(run.report.stop, Stop::fault) << "case " << c.a0 << ": " << run.report.stop_name();
    EXPECT_NE(run.report.fault.find(c.fault_mentions), std::string::npos)
        << "case " << c.a0 << ": " << run.report.fault;
  }
}

TEST(Entry, TheFirmwareLeavesItsArgumentsStatusAndAStackPointerBelowTheTopOfRam) {
  for (uint32_t ram_mib : {8u, 64u}) {
    board::Options options = with_a0(0);
    options.a[1] = 0xFFFFFFFF;
    options.ram_mib = ram_mib;
    // IE is set and the KSU, EXL and ERL bits are clear, so the image starts in kernel mode and
    // its first fetch succeeds.
    options.status = 0x0040A501;
    const auto run = run_program("spin", options);
    const board::Report& report = run.report;
    ASSERT_EQ(report.stop, Stop::loader_idle) << report.fault;
    // The stack pointer follows the RAM size: 8 MiB ends at 0x80800000 and gives 0x807FFFF0, 64
    // MiB gives 0x83FFFFF0.
    EXPECT_EQ(report.sp, 0x80000000u + (ram_mib << 20) - 16) << ram_mib << " MiB";
    EXPECT_EQ(report.a[1], 0xFFFFFFFFu);
    EXPECT_EQ(report.a[2], options.a[2]);
    EXPECT_EQ(report.cp0_status, options.status);
    EXPECT_EQ(report.ra, 0u);
    EXPECT_EQ(report.gpr[8], 2u) << "t0, which the program counts up";
    EXPECT_EQ(report.gpr[16], 0u) << "s0, which nothing sets";
  }
}

TEST(Entry, InterruptsEnabledAtEntryStillRaiseNothing) {
  // IE and every interrupt-mask bit set, with the software interrupts the firmware requested
  // pending: this Unicorn takes none, the board's Count raises nothing when it reaches
  // Compare, and no device interrupts.
  board::Options options = with_a0(2);
  // At four instructions a turn this is about 400000 instructions, or 200000 counts, in which an
  // interrupt would have time to show itself as a fault.
  options.a[1] = 100000;
  options.status = 0x0000FF01;
  const auto run = run_program("spin", options);
  EXPECT_EQ(run.report.stop, Stop::loader_idle) << run.report.fault;
}

// run() throws both when no image was loaded and when the board has already run. The second board
// has been run once inside run_program.
TEST(Runs, OnlyOnceAndOnlyWithAnImage) {
  board::Board empty{board::Options{}};
  EXPECT_THROW(empty.run(), std::logic_error);
  auto run = run_program("spin", with_a0(0));
  EXPECT_THROW(run.board->run(), std::logic_error);
}

}  // namespace
