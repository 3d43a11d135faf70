// The firmware's boot ROM and what the board keeps for Unicorn: the state the processor is in
// when the image starts, Count and Compare, and the probes and store watches tests look
// through.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/board-emu/support/programs.hpp"
#include "tests/support/elf_symbols.hpp"
#include "tools/board-emu/board_hardware.hpp"
#include "tools/board-emu/boot_rom.hpp"

namespace {

using board::Stop;
using board_test::run_program;
using board_test::with_a0;

// MIPS register numbers, used as indexes into report.gpr and CpuState::gpr.
constexpr int k0 = 26, k1 = 27;
constexpr int s0 = 16, s1 = 17, s2 = 18, s3 = 19, s4 = 20, s5 = 21;

// The timer program takes its turn count from a1 and the value it writes to Compare from a2. The
// other arguments keep the defaults of board::Options.
board::Options timer_options(uint32_t turns, uint32_t compare) {
  board::Options options;
  options.a[1] = turns;
  options.a[2] = compare;
  return options;
}

TEST(BootRom, TheImageStartsWithTheFirmwaresArgumentsAndNothingOfTheRomInItsRegisters) {
  board::Options options = with_a0(0);
  options.a[1] = 0xFFFFFFFF;
  // A budget of zero stops the run before the image's first block, so the registers read below are
  // what the boot ROM left and not something the program changed.
  options.max_instructions = 0;
  const auto run = run_program("spin", options);
  const board::Report& report = run.report;
  ASSERT_EQ(report.stop, Stop::instruction_budget) << report.fault;
  EXPECT_EQ(report.pc, uint32_t{BOARD_LOAD_ADDRESS})
      << "with no budget at all the ROM still ran and jumped to the entry: it is not counted";
  EXPECT_EQ(report.instructions, 0u);
  EXPECT_EQ(report.a, options.a);
  EXPECT_EQ(report.cp0_status, options.status);
  EXPECT_EQ(report.cp0_count, board::firmware::count);
  EXPECT_EQ(report.cp0_compare, board::firmware::compare);
  // The exceptions are the registers the firmware sets for the image: its four arguments and the
  // stack pointer. A ROM that left an address or a loop counter behind in another register would
  // show up here.
  for (int index = 0; index < 32; ++index) {
    if (index >= 4 && index <= 7) continue;  // a0 to a3
    if (index == 29) continue;               // sp
    EXPECT_EQ(report.gpr[index], 0u) << "register " << index;
  }
  EXPECT_EQ(report.gpr[k0], 0u) << "the ROM's scratch registers are cleared";
  EXPECT_EQ(report.gpr[k1], 0u);
}

TEST(BootRom, AStatusOutsideKernelModeFaultsOnTheFirstFetchAtTheEntry) {
  // KSU user with EXL and ERL clear: the entry's fetch from KSEG0 is an address error. The
  // fault is placed there, not in the ROM, and not at pc 0 where Unicorn leaves it.
  for (uint32_t status : {0x00000010u, 0x0040FF10u}) {
    // Both values have 0x10 in their low five bits. The second also sets BEV (bit 22) and the
    // eight interrupt mask bits, so the fault must not depend on the upper bits being clear.
    board::Options options;
    options.status = status;
    const auto run = run_program("spin", options);
    const board::Report& report = run.report;
    ASSERT_EQ(report.stop, Stop::fault) << report.stop_name();
    EXPECT_EQ(report.pc, uint32_t{BOARD_LOAD_ADDRESS});
    EXPECT_NE(report.fault.find("address error on load or fetch (AdEL)"), std::string::npos)
        << report.fault;
    EXPECT_NE(report.fault.find("at 0x80060000, the image's entry"), std::string::npos)
        << report.fault;
    // The low five bits are KSU, ERL, EXL and IE. Taking an exception in the processor would set
    // EXL, so finding exactly what was asked for, 0x10, shows that the report gives the state at
    // entry.
    EXPECT_EQ(report.cp0_status & 0x1F, status & 0x1F) << "entered with ERET: EXL is clear";
    EXPECT_EQ(report.instructions, 0u);
  }
}

TEST(BoardTimer, CountRunsAtHalfTheInstructionRateFromWhatWasWrittenAndComparePersists) {
  auto run_timer = [](uint32_t turns) {
    auto run = run_program("timer", timer_options(turns, 0x00C0FFEE));
    EXPECT_EQ(run.report.stop, Stop::loader_idle) << run.report.fault;
    return run;
  };
  // Two runs that differ only in their turns: subtracting one from the other cancels the
  // instructions before and after the loop, whose number then need not be known here.
  const auto short_run = run_timer(1000);
  const auto long_run = run_timer(2000);
  const board::Report& report = long_run.report;

  EXPECT_GE(report.gpr[s0], board::firmware::count) << "Count runs on from the firmware's value";
  // Eight counts are sixteen instructions at half the rate, which leaves room for the few that run
  // before the first read of Count.
  EXPECT_LT(report.gpr[s0], board::firmware::count + 8);
  // Restarted from 0, then four instructions a turn: two counts a turn.
  EXPECT_EQ(long_run.report.gpr[s1] - short_run.report.gpr[s1], 2000u);
  // An absolute check beside the difference: 2000 turns give 4000 counts, and the margin of 4
  // either way covers the instructions around the loop.
  EXPECT_GE(report.gpr[s1], 2 * 2000u - 4);
  EXPECT_LE(report.gpr[s1], 2 * 2000u + 4);
  EXPECT_EQ(report.gpr[s2], 0x00C0FFEEu) << "Compare reads what was written";
  EXPECT_EQ(report.gpr[s3], 0x00C0FFEFu) << "the read's value is there for the next instruction";
  // s4 is a later read of Count than s1, so it may not be smaller, and only a few instructions lie
  // between the two.
  EXPECT_GE(report.gpr[s4], report.gpr[s1]);
  EXPECT_LT(report.gpr[s4], report.gpr[s1] + 8);
  EXPECT_EQ(report.gpr[s5], report.gpr[s4]) << "a read in a delay slot reaches the target";
  EXPECT_EQ(report.cp0_compare, 0x00C0FFEEu);
  EXPECT_GE(report.cp0_count, report.gpr[s4]);
}

// Count is derived from the number of instructions run. With counting off it keeps the firmware's
// value until the program writes 0, and then reads 0 despite the 1000 turns. Compare does not
// depend on counting and still takes the 5.
TEST(BoardTimer, CountStandsStillWhenInstructionsAreNotCounted) {
  board::Options options = timer_options(1000, 5);
  options.count_instructions = false;
  const auto run = run_program("timer", options);
  ASSERT_EQ(run.report.stop, Stop::loader_idle) << run.report.fault;
  EXPECT_EQ(run.report.gpr[s0], board::firmware::count);
  EXPECT_EQ(run.report.gpr[s1], 0u);
  EXPECT_EQ(run.report.gpr[s2], 5u);
}

TEST(Probes, SeeTheRegistersJustBeforeTheInstructionRunsEachTimeItDoes) {
  // The address is looked up in the ELF file, so the probe follows its label when the program
  // changes.
  const auto probe_point = test_support::elf_symbol(board_test::program_path("timer"), "probe_point");
  ASSERT_TRUE(probe_point.has_value());
  std::vector<board::CpuState> seen;
  board::Options options = timer_options(10, 77);
  options.probes.push_back(
      {*probe_point, [&](const board::CpuState& cpu) { seen.push_back(cpu); }});
  const auto run = run_program("timer", options);
  ASSERT_EQ(run.report.stop, Stop::loader_idle) << run.report.fault;
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].pc, *probe_point);
  // s5 already holds its final value at the probe, and s3 is Compare plus one: 77 + 1 = 78.
  EXPECT_EQ(seen[0].gpr[s5], run.report.gpr[s5]);
  EXPECT_EQ(seen[0].gpr[s3], 78u);
  EXPECT_EQ(seen[0].cp0_compare, 77u);

  // The count-down's loop body runs once a turn.
  std::vector<uint32_t> turns;
  board::Options spin = with_a0(2);
  spin.a[1] = 5;
  const auto turn = test_support::elf_symbol(board_test::program_path("spin"), "count_down_turn");
  ASSERT_TRUE(turn.has_value());
  spin.probes.push_back({*turn, [&](const board::CpuState& cpu) { turns.push_back(cpu.a[1]); }});
  run_program("spin", spin);
  // The probe runs before the turn's decrement, so it sees 5 first and 1 last, not 4 down to 0.
  // The first turn is reached in the middle of a block, by falling through from the set-up, and
  // must be seen as well.
  EXPECT_EQ(turns, (std::vector<uint32_t>{5, 4, 3, 2, 1}));
}

TEST(StoreWatches, SeeEveryStoreIntoTheirRangeWithItsValueAndNothingElse) {
  board::Options options = with_a0(2);
  options.a[1] = 4;
  std::vector<board::Store> watched, elsewhere;
  options.store_watches.push_back(
      {0x80100000, 4, [&](const board::Store& store) { watched.push_back(store); }});
  // This range starts at the byte where the first one ends, so a watch that reached one byte too
  // far down would catch the count-down's stores.
  options.store_watches.push_back(
      {0x80100004, 0x1000, [&](const board::Store& store) { elsewhere.push_back(store); }});
  const auto run = run_program("spin", options);
  ASSERT_EQ(run.report.stop, Stop::loader_idle) << run.report.fault;
  ASSERT_EQ(watched.size(), 4u);
  for (uint32_t index = 0; index < 4; ++index) {
    EXPECT_EQ(watched[index].address, 0x80100000u);
    EXPECT_EQ(watched[index].size, 4u);
    // The program decrements before it stores: starting from 4, the values are 3, 2, 1, 0.
    EXPECT_EQ(watched[index].value, 3 - index);
  }
  EXPECT_TRUE(elsewhere.empty());
}

}  // namespace
