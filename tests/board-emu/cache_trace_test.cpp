// The CACHE and SYNC trace: what is recorded and in which order, how the summary reads it,
// and the two things a relocating loader needs from the board: its operations are traced at
// the copy too, and code written over code that already ran is the code that runs next.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/board-emu/support/programs.hpp"
#include "tests/support/files.hpp"
#include "tools/board-emu/board_hardware.hpp"

namespace {

using board::Stop;
using board::TraceEvent;
using board::TraceOp;
using board_test::run_program;

using OpAndAddress = std::pair<TraceOp, uint32_t>;

// Drops the pc and the console position, which depend on how the test program was assembled, so
// that a trace can be compared with a list written by hand.
std::vector<OpAndAddress> without_pc(const std::vector<TraceEvent>& trace) {
  std::vector<OpAndAddress> events;
  for (const TraceEvent& event : trace) events.emplace_back(event.op, event.address);
  return events;
}

constexpr TraceOp D = TraceOp::hit_writeback_inv_d;
constexpr TraceOp I = TraceOp::hit_invalidate_i;
constexpr TraceOp SYNC = TraceOp::sync;

// The size of the first PT_LOAD segment of a program, from its ELF file.
uint32_t segment_size(std::string_view program) {
  const std::vector<uint8_t> elf = test_support::read_file(board_test::program_path(program));
  // A 32-bit ELF header is 52 bytes long and p_filesz lies 16 bytes into a program header. The sum
  // is right only while the program header directly follows the ELF header.
  const size_t field = 52 + 16;  // the one program header's p_filesz
  // The programs are big-endian, so the first byte is the most significant: 00 00 01 20 gives 288.
  // A file that ends too early makes at() throw.
  return uint32_t{elf.at(field)} << 24 | uint32_t{elf.at(field + 1)} << 16 |
         uint32_t{elf.at(field + 2)} << 8 | elf.at(field + 3);
}

TEST(CacheTrace, RecordsEachCacheAndSyncInOrderWithItsAddressAndPc) {
  const auto run = run_program("cache_sync");
  ASSERT_EQ(run.report.stop, Stop::loader_idle) << run.report.fault;
  // Three lines cleaned in a loop, then a SYNC, then single operations. The code 0x19 has no
  // constant here and is cast, which checks that the trace keeps the operation's number as it is.
  const std::vector<OpAndAddress> expected = {
      {D, 0x80100000}, {I, 0x80100000}, {D, 0x80100020}, {I, 0x80100020},
      {D, 0x80100040}, {I, 0x80100040}, {SYNC, 0},       {D, 0x80200040},
      {I, 0x801FFFE0}, {static_cast<TraceOp>(0x19), 0x80200000}, {SYNC, 0},
  };
  const std::vector<TraceEvent>& trace = run.report.trace;
  ASSERT_EQ(without_pc(trace), expected);
  // The pass ran the same two instructions three times.
  EXPECT_EQ(trace[0].pc, trace[2].pc);
  EXPECT_EQ(trace[0].pc, trace[4].pc);
  // Instructions are 4 bytes long, so the two CACHE instructions of the loop stand next to each
  // other.
  EXPECT_EQ(trace[1].pc, trace[0].pc + 4);
  for (const TraceEvent& event : trace) {
    EXPECT_GE(event.pc, uint32_t{BOARD_LOAD_ADDRESS});
    EXPECT_LT(event.pc, uint32_t{BOARD_LOAD_ADDRESS} + segment_size("cache_sync"));
  }
  EXPECT_LT(trace[6].pc, trace[7].pc);
}

TEST(CacheTrace, EachEventIsPlacedAmongTheConsoleBytes) {
  const auto run = run_program("console_trace");
  ASSERT_EQ(run.report.stop, Stop::loader_idle) << run.report.fault;
  EXPECT_EQ(run.report.console, "ABCD");
  const std::vector<TraceEvent>& trace = run.report.trace;
  ASSERT_EQ(trace.size(), 2u);
  EXPECT_EQ(trace[0].op, D);
  // The count is of bytes sent before the event, so it places the event between two characters: 1
  // lies between A and B, 3 between C and D.
  EXPECT_EQ(trace[0].console_bytes_before, 1u) << "after A";
  EXPECT_EQ(trace[1].op, SYNC);
  EXPECT_EQ(trace[1].console_bytes_before, 3u) << "after BC";
}

TEST(CacheTrace, ARunThatRecordsMoreThanItsLimitStopsWithAFault) {
  board::Options options;
  options.max_trace_events = 6;  // cache_sync.S makes 11
  const auto run = run_program("cache_sync", options);
  ASSERT_EQ(run.report.stop, Stop::fault) << run.report.stop_name();
  EXPECT_NE(run.report.fault.find("more than 6 CACHE and SYNC events"), std::string::npos)
      << run.report.fault;
  // The first six events are kept; the seventh stops the run and is not added.
  EXPECT_EQ(run.report.trace.size(), 6u);
}

TEST(CacheTraceSummary, CountsEachOperationWithItsFirstAndLastAddress) {
  const auto run = run_program("cache_sync");
  const board::TraceSummary summary = board::summarize_trace(run.report.trace);
  // Operations are listed in the order in which they first appear, not by their number, so SYNC
  // comes before 0x19.
  ASSERT_EQ(summary.ops.size(), 4u);
  EXPECT_EQ(summary.ops[0].op, D);
  EXPECT_EQ(summary.ops[0].count, 4u);
  EXPECT_EQ(summary.ops[0].first, 0x80100000u);
  EXPECT_EQ(summary.ops[0].last, 0x80200040u);
  EXPECT_EQ(summary.ops[1].op, I);
  EXPECT_EQ(summary.ops[1].last, 0x801FFFE0u);
  EXPECT_EQ(summary.ops[2].op, SYNC);
  EXPECT_EQ(summary.ops[2].count, 2u);
  EXPECT_EQ(summary.ops[2].first, run.report.trace[6].pc) << "SYNC is placed by its pc";
  EXPECT_EQ(summary.ops[3].op, static_cast<TraceOp>(0x19));
  // Events 7 and 8 name different lines, 0x80200040 and 0x801FFFE0, so each lacks its partner and
  // counts once. The index in the message starts at 0.
  EXPECT_EQ(summary.order_violations, 2u);
  EXPECT_NE(summary.first_violation.find("event 7"), std::string::npos) << summary.first_violation;
  EXPECT_EQ(summary.events_after_last_sync, 0u);
}

TEST(CacheTraceSummary, FindsBreaksOfTheMaintenanceOrder) {
  struct Case {
    const char* name;
    std::vector<OpAndAddress> events;
    uint64_t violations;
    uint64_t after_last_sync;
  };
  // A data cache operation must be followed at once by the instruction cache operation on the same
  // 32-byte line, and lines must ascend until a SYNC, which lets the addresses start again lower.
  // Each unpaired operation counts once, so a swapped pair gives 2. A complete pair on a repeated
  // or lower line gives only 1. A trace without a SYNC counts all its events as coming after the
  // last one.
  const Case cases[] = {
      {"the loader's two passes", {{D, 0x81800000}, {I, 0x81800000}, {D, 0x81800020},
                                   {I, 0x81800020}, {SYNC, 0}, {D, 0x80060000},
                                   {I, 0x80060000}, {D, 0x80060020}, {I, 0x80060020}}, 0, 4},
      {"addresses inside a line count as the line", {{D, 0x80060004}, {I, 0x8006001F}}, 0, 2},
      {"instruction cache first", {{I, 0x80060000}, {D, 0x80060000}}, 2, 2},
      {"no instruction cache", {{D, 0x80060000}, {D, 0x80060020}, {I, 0x80060020}}, 1, 3},
      {"pair split over two lines", {{D, 0x80060000}, {I, 0x80060020}}, 2, 2},
      {"a line twice in one pass", {{D, 0x80060000}, {I, 0x80060000}, {D, 0x80060000},
                                    {I, 0x80060000}}, 1, 4},
      {"descending without a SYNC", {{D, 0x80060020}, {I, 0x80060020}, {D, 0x80060000},
                                     {I, 0x80060000}}, 1, 4},
      {"nothing", {}, 0, 0},
      {"SYNC last", {{D, 0x80060000}, {I, 0x80060000}, {SYNC, 0}}, 0, 0},
  };
  for (const Case& c : cases) {
    std::vector<TraceEvent> trace;
    // One pc and a console count of 0 do for all events, since the checks below concern only the
    // order of operations and their addresses.
    for (const auto& [op, address] : c.events) trace.push_back({op, address, 0x81800100, 0});
    const board::TraceSummary summary = board::summarize_trace(trace);
    EXPECT_EQ(summary.order_violations, c.violations) << c.name << ": " << summary.first_violation;
    EXPECT_EQ(summary.events_after_last_sync, c.after_last_sync) << c.name;
    EXPECT_EQ(summary.first_violation.empty(), c.violations == 0) << c.name;
  }
}

TEST(SelfModifyingCode, NewInstructionsOverCodeThatRanAreTheOnesThatRun) {
  const auto run = run_program("smc");
  const board::Report& report = run.report;
  ASSERT_EQ(report.stop, Stop::loader_idle) << report.fault;
  EXPECT_EQ(report.gpr[17], 1u) << "s1: the old code's result";
  EXPECT_EQ(report.gpr[18], 2u) << "s2: the new code's result";
  // The old code's SYNC twice; after the rewrite its word is a nop and is not recorded.
  ASSERT_EQ(report.trace.size(), 4u);
  // Where the rewritten code lies is the assembler's choice, so the address is taken from the
  // trace. The pcs of the two SYNCs, one instruction further on, then confirm that the maintenance
  // hit the code that had run. Had the old code run once more after the rewrite, another SYNC
  // would have been recorded.
  const uint32_t patched = report.trace[2].address;
  const std::vector<OpAndAddress> expected = {{SYNC, 0}, {SYNC, 0}, {D, patched}, {I, patched}};
  EXPECT_EQ(without_pc(report.trace), expected);
  EXPECT_EQ(report.trace[0].pc, patched + 4);
  EXPECT_EQ(report.trace[1].pc, patched + 4);
}

TEST(CacheTrace, HookingAPageOnTheWayKeepsABranchAndItsDelaySlotTogether) {
  const auto run = run_program("page_edge");
  ASSERT_EQ(run.report.stop, Stop::loader_idle) << run.report.fault;
  // On MIPS the instruction after a branch runs before the branch target does. Losing that
  // instruction, repeating it or falling through the branch would each change s1.
  EXPECT_EQ(run.report.gpr[17], 1u) << "s1: the delay slot ran once, the skipped add never";
  ASSERT_EQ(run.report.trace.size(), 1u) << "only the SYNC after the branch target ran";
  EXPECT_EQ(run.report.trace[0].op, SYNC);
}

struct RelocationCase {
  const char* name;
  std::optional<uint32_t> load_at;
  bool run_kernel;
};
// GoogleTest would print the case's bytes, a pointer among them, into every test's name.
void PrintTo(const RelocationCase& c, std::ostream* out) { *out << c.name; }

// Each case runs the same program from another load address. The trace must show the loader's copy
// being cleaned by code at the load address, and the kernel being cleaned by code in the copy.
class Relocation : public ::testing::TestWithParam<RelocationCase> {};

TEST_P(Relocation, OperationsAreTracedAtTheLoadAddressAndAtTheCopy) {
  const RelocationCase& c = GetParam();
  board::Options options;
  options.load_at = c.load_at;
  options.run_kernel = c.run_kernel;
  const auto run = run_program("relocate", options);
  const board::Report& report = run.report;
  ASSERT_EQ(report.stop, c.run_kernel ? Stop::kernel_idle : Stop::kernel_handoff) << report.fault;
  ASSERT_TRUE(report.handoff.has_value());
  EXPECT_EQ(report.handoff->pc, uint32_t{BOARD_LOAD_ADDRESS});
  // The four argument registers must reach the kernel with the values the board started with.
  EXPECT_EQ(report.handoff->a, options.a);

  const uint32_t image_size = segment_size("relocate");
  const uint32_t load = c.load_at.value_or(BOARD_LOAD_ADDRESS);
  std::vector<OpAndAddress> expected;
  std::vector<std::pair<uint32_t, uint32_t>> pc_ranges;  // where each event's pc must lie
  constexpr uint32_t copy = BOARD_LOADER_COPY_ADDRESS, line_size = BOARD_CACHE_LINE_SIZE;
  // A loader already at the copy address does not move itself, so the first pass and its SYNC are
  // absent and only the kernel's six events remain.
  if (load != copy) {
    // A partly filled last line still counts: an image of 33 bytes takes two passes of this loop.
    for (uint32_t line = copy; line < copy + image_size; line += line_size) {
      expected.insert(expected.end(), {{D, line}, {I, line}});
    }
    expected.push_back({SYNC, 0});
    // At this point expected holds only the first pass and its SYNC, so all of these events get
    // the load address range. Doing this after the kernel's events were added would give those the
    // wrong range.
    pc_ranges.assign(expected.size(), {load, load + image_size});
  }
  // The kernel (under three lines) is written and cleaned from the copy.
  for (uint32_t line = BOARD_LOAD_ADDRESS; line < BOARD_LOAD_ADDRESS + 3 * line_size;
       line += line_size) {
    expected.insert(expected.end(), {{D, line}, {I, line}});
    // Two ranges for the two events just added, which keeps both vectors the same length for the
    // indexed loop below.
    pc_ranges.insert(pc_ranges.end(), 2, {copy, copy + image_size});
  }
  // Fatal, because the loop below indexes the trace by the length of expected.
  ASSERT_EQ(without_pc(report.trace), expected) << c.name;
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_GE(report.trace[i].pc, pc_ranges[i].first) << c.name << " event " << i;
    EXPECT_LT(report.trace[i].pc, pc_ranges[i].second) << c.name << " event " << i;
  }
  EXPECT_EQ(board::summarize_trace(report.trace).order_violations, 0u);
  if (c.run_kernel) {
    // With the default load address the kernel replaces instructions that have already run, so the
    // K also shows that the new ones were executed.
    EXPECT_EQ(report.console, "K") << "the kernel written over the first copy ran";
  }
}

// The default load address is where the kernel goes, so the loader must move away first. The link
// address needs no move, and 0x80400000 is neither of the two. The names become part of the test
// names, so they must be unique and contain no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Entries, Relocation,
    ::testing::Values(RelocationCase{"AtTheKernelAddress", std::nullopt, false},
                      RelocationCase{"AtTheKernelAddressRunningTheKernel", std::nullopt, true},
                      RelocationCase{"AtTheLinkAddress", BOARD_LOADER_COPY_ADDRESS, true},
                      RelocationCase{"Elsewhere", 0x80400000, true}),
    [](const ::testing::TestParamInfo<RelocationCase>& info) { return info.param.name; });

}  // namespace
