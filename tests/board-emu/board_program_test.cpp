// The board-emu program as a user runs it: console bytes on standard output, the report on
// standard error, and the exit status that names the stop.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/board-emu/support/programs.hpp"
#include "tests/support/files.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/scratch_directory.hpp"

namespace {

namespace fs = std::filesystem;

using test_support::Outcome;
using test_support::read_text;

class BoardEmuProgram : public ::testing::Test {
 protected:
  // Runs board-emu with the arguments; no shell in between.
  Outcome board_emu(const std::vector<std::string>& arguments) {
    return test_support::run_program(BOARD_EMU_PROGRAM, arguments, directory_.path());
  }

  std::string program(std::string_view name) { return board_test::program_path(name).string(); }

  // GoogleTest builds a new fixture for each test, so files written by one test are not seen by
  // another.
  test_support::ScratchDirectory directory_;
};

TEST_F(BoardEmuProgram, HelpDocumentsTheInterface) {
  const Outcome outcome = board_emu({"--help"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_NE(outcome.out.find("Usage: board-emu [options] IMAGE.elf"), std::string::npos);
  EXPECT_NE(outcome.out.find("--dump ADDRESS:LENGTH:FILE"), std::string::npos);
  EXPECT_EQ(outcome.err, "");
}

TEST_F(BoardEmuProgram, EachStopHasItsExitStatusAndIsNamedInTheReport) {
  struct Case {
    std::vector<std::string> arguments;
    int status;
    const char* report_mentions;
  };
  // Status 0 covers both a handoff and an idling kernel, so only the report's text tells those two
  // apart. The spin program idles with a0 at 0, but with a0 at 3 it keeps running until its 5000
  // instructions are spent. In the last case 0x10 puts user mode in the KSU field, and user mode
  // may not fetch from KSEG0, so the first fetch faults.
  const Case cases[] = {
      {{program("handoff")}, 0, "stop: kernel_handoff"},
      {{"--run-kernel", program("handoff")}, 0, "stop: kernel_idle"},
      {{"--a0", "0", program("spin")}, 1, "stop: loader_idle"},
      {{"--a0", "3", program("faults")}, 3, "fault: processor exception: SYSCALL"},
      {{"--a0", "3", "--max-instructions", "5000", program("spin")}, 4, "stop: instruction_budget"},
      // The fault's pc is the address fetched, not the 0 that Unicorn leaves.
      {{"--status", "0x10", program("spin")}, 3, "\npc 80060000  "},
  };
  for (const Case& c : cases) {
    const Outcome outcome = board_emu(c.arguments);
    EXPECT_EQ(outcome.status, c.status) << c.report_mentions << "\n" << outcome.err;
    EXPECT_NE(outcome.err.find(c.report_mentions), std::string::npos) << outcome.err;
  }
}

TEST_F(BoardEmuProgram, ConsoleBytesGoToStandardOutputExactlyAsSent) {
  const Outcome outcome = board_emu({"--a0", "0", "--uart-busy", "2", program("uart_print")});
  EXPECT_EQ(outcome.status, 1);
  // The middle piece needs its explicit length of 6, because a plain C string would end at the
  // \x00 byte. Line feed before carriage return and the bytes above 0x7F show that nothing is
  // translated on the way out. The lengths 15 + 6 + 4 give the 25 THR writes expected below, and
  // 150 LSR reads are six for each byte.
  EXPECT_EQ(outcome.out, std::string("Hello, board!\r\n") + std::string("\x0A\x0D\x00\xE9\xFF\x80", 6) + "end\n");
  EXPECT_NE(outcome.err.find("uart: 25 THR writes, 150 LSR reads, 0 overruns"), std::string::npos)
      << outcome.err;
}

TEST_F(BoardEmuProgram, RefusesABadImageWithExitTwoAndRunsNothing) {
  const fs::path not_elf = directory_ / "not-an-image.elf";
  test_support::write_text(not_elf, "this is text");
  struct Case {
    std::vector<std::string> arguments;
    const char* error_mentions;
  };
  // Each case fails for a different reason: the file's format, a missing file, the load address,
  // an unknown option, a dump range and an output path. 0x81800000 lies 24 MiB into KSEG0, beyond
  // the small RAM asked for. The unwritable report path has to be noticed before the run, since
  // the loop below also demands that no stop is reported.
  const Case cases[] = {
      {{not_elf.string()}, "not-an-image.elf: not an ELF file"},
      {{(directory_ / "missing.elf").string()}, "cannot open"},
      {{"--ram", "8", "--load-at", "0x81800000", program("handoff")}, "lies outside RAM"},
      {{"--frobnicate", program("handoff")}, "unknown option --frobnicate"},
      {{"--dump", "0x90000000:16:x.bin", program("handoff")}, "--dump: 16 bytes at"},
      {{"--json", (directory_ / "no-such-directory" / "r.json").string(), program("handoff")},
       "cannot write"},
  };
  for (const Case& c : cases) {
    const Outcome outcome = board_emu(c.arguments);
    EXPECT_EQ(outcome.status, 2) << c.error_mentions;
    EXPECT_EQ(outcome.out, "") << c.error_mentions;
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    EXPECT_EQ(outcome.err.rfind("board-emu: ", 0), 0u) << outcome.err;
    EXPECT_NE(outcome.err.find(c.error_mentions), std::string::npos) << outcome.err;
    EXPECT_EQ(outcome.err.find("stop:"), std::string::npos) << "something ran: " << outcome.err;
  }
}

TEST_F(BoardEmuProgram, DumpsMemoryAndWritesTheReportAsJson) {
  const fs::path dump = directory_ / "kernel.bin";
  const fs::path json = directory_ / "report.json";
  const Outcome outcome =
      board_emu({"--run-kernel", "--trace-cache", "--dump", "0x80060000:76:" + dump.string(),
                 "--json", json.string(), program("relocate")});
  // Fatal, because the files read below exist only if the run succeeded.
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "K");

  // The dump is the kernel relocate.S wrote; run again in the library to compare.
  const auto run = board_test::run_program("relocate", [] {
    board::Options options;
    options.run_kernel = true;
    return options;
  }());
  EXPECT_EQ(test_support::read_file(dump), run.board->read_memory(0x80060000, 76));

  const std::string report = read_text(json);
  // The JSON numbers are decimal: 2147876864 is 0x80060000, the kernel's entry, 21 is 0x15,
  // Hit_Writeback_Inv_D, and 2172649472 is 0x81800000, the first line of the loader's copy. The 23
  // events are two for each of the copy's 8 lines, one SYNC, and two for each of the kernel's 3
  // lines.
  for (const char* field : {"\"stop\": \"kernel_idle\"", "\"console\": \"K\"", "\"handoff\": {\"pc\": 2147876864",
                            "\"trace_summary\": {\"events\": 23", "\"trace\": [[21, 2172649472, ",
                            "\"uart\": {\"thr_writes\": 1"}) {
    EXPECT_NE(report.find(field), std::string::npos) << field << " in\n" << report;
  }
  // 0x80060040 is the kernel's third line, so this is the last event of the run.
  EXPECT_NE(outcome.err.find("Hit_Invalidate_I (0x10)     0x80060040"), std::string::npos)
      << "--trace-cache lists every event:\n" << outcome.err;
}

}  // namespace
