// board-emu as a user runs it (its sanitized build) when something is wrong: an input it
// cannot use, an output it cannot or must not write, a full disk, a signal. Each ends in one
// line, a non-zero status and no output file.
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tests/support/files.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/scratch_directory.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::directory_entries;
using test_support::Outcome;

// LOADER_TARGET_BINARY_DIR has to be a string literal: it is joined to the file name by literal
// concatenation at compile time.
const std::string handoff = LOADER_TARGET_BINARY_DIR "/board-test-handoff.elf";
const std::string spin = LOADER_TARGET_BINARY_DIR "/board-test-spin.elf";
const std::string demo_kernel = LOADER_TARGET_BINARY_DIR "/demo-kernel.bin";

// Gives each test a scratch tree of its own with inputs and outputs apart, so that a listing of
// outputs_ holds just what the test put there and what the program left.
class BoardEmuCli : public ::testing::Test {
 protected:
  // The two members are only paths until this runs; nothing else creates the directories.
  void SetUp() override {
    fs::create_directory(inputs_);
    fs::create_directory(outputs_);
  }
  // The runner gets the root of the scratch tree, not outputs_, so whatever it keeps there stays
  // out of the listings that the tests compare.
  Outcome board_emu(const std::vector<std::string>& arguments) {
    return test_support::run_program(BOARD_EMU_PATH, arguments, scratch_.path());
  }
  std::string out(const std::string& name) const { return (outputs_ / name).string(); }

  // Must stay declared before inputs_ and outputs_: members are initialised in the order of
  // declaration, and both initialisers use it.
  test_support::ScratchDirectory scratch_;
  const fs::path inputs_ = scratch_ / "in";
  const fs::path outputs_ = scratch_ / "out";
};

// Checks a refusal as a whole: status 2, silence on standard output and a single line on standard
// error. The message may be any fragment of that line, so a case can leave out the part that
// varies.
void expect_one_line_refusal(const Outcome& outcome, const std::string& message) {
  EXPECT_EQ(outcome.status, 2) << outcome.err;
  EXPECT_EQ(outcome.out, "");
  // With 0 as the start position, rfind can match at index 0 alone, which makes this a test for
  // the prefix.
  EXPECT_EQ(outcome.err.rfind("board-emu: ", 0), 0u) << outcome.err;
  EXPECT_NE(outcome.err.find(message), std::string::npos) << outcome.err;
  // Exactly one newline: a second diagnostic, or a sanitizer report after the message, fails here.
  EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
}

TEST_F(BoardEmuCli, RefusesAnImageItCannotUseBeforeAnythingRuns) {
  // Opening a FIFO for reading normally blocks until a writer comes, and none does here, so the
  // program has to judge the file type without waiting on it.
  ASSERT_EQ(mkfifo((inputs_ / "fifo.elf").c_str(), 0600), 0);
  fs::create_directory(inputs_ / "directory.elf");
  const fs::path large = inputs_ / "large.elf";
  fs::copy_file(handoff, large);
  // The copy keeps its valid ELF start and is extended with zeros to 8388609 bytes, one more than
  // 8 MiB, so size is the only thing wrong with it.
  fs::resize_file(large, (8u << 20) + 1);
  // /proc/self/mem passes as a regular file and opens, but reading at offset 0 fails because
  // nothing is mapped at address 0. It therefore reaches the read error that the other cases never
  // get to.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{(inputs_ / "directory.elf").string()},
       (inputs_ / "directory.elf").string() + ": the image is a directory, not a regular file"},
      {{(inputs_ / "fifo.elf").string()}, "fifo.elf: the image is a FIFO, not a regular file"},
      {{"/proc/self/mem"}, "/proc/self/mem: cannot read the image: Input/output error"},
      {{"--ram", "8", large.string()},
       "large.elf: the image has 8388609 bytes; at most 8388608 fit (the board's 8 MiB of RAM)"},
      {{(inputs_ / "absent.elf").string()},
       "absent.elf: cannot open the image: No such file or directory"},
  };
  for (const auto& [arguments, message] : cases) {
    expect_one_line_refusal(board_emu(arguments), message);
  }
}

TEST_F(BoardEmuCli, NoOutputMayBeTheImageNorOneItCannotWrite) {
  const fs::path image = inputs_ / "image.elf";
  fs::copy_file(handoff, image);
  // Neither link has the image's name. The symbolic link resolves to it and the hard link shares
  // its inode, so comparing path texts would miss both.
  fs::create_symlink(image, outputs_ / "symlinked.elf");
  fs::create_hard_link(image, outputs_ / "linked.elf");
  fs::create_directory(outputs_ / "directory");
  // The RAM cases sit on either side of a boundary: 0x90000000 lies wholly outside, while
  // 0x83fffff0 plus 0x11 ends at 0x84000001, one byte past the end of RAM. Sixteen bytes from
  // there would just fit.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--dump", "0x80000000:16:" + image.string(), image.string()},
       image.string() + " would overwrite the image " + image.string()},
      {{"--json", image.string(), image.string()}, " would overwrite the image"},
      {{"--json=" + out("symlinked.elf"), image.string()},
       out("symlinked.elf") + " would overwrite the image"},
      {{"--dump", "0x80060000:4:" + out("linked.elf"), image.string()},
       out("linked.elf") + " would overwrite the image"},
      {{"--dump", "0x90000000:16:" + out("d.bin"), image.string()},
       "--dump: 16 bytes at 0x90000000 are not all in RAM (0x80000000 to 0x83ffffff)"},
      {{"--dump", "0x83fffff0:0x11:" + out("d.bin"), image.string()},
       "--dump: 17 bytes at 0x83fffff0 are not all in RAM"},
      {{"--json", out("directory"), image.string()},
       "cannot write " + out("directory") + ": Is a directory"},
      // The first dump could be written; it must not stay when the second cannot.
      {{"--dump", "0x80060000:16:" + out("first.bin"), "--dump",
        "0x80060000:16:" + out("absent/second.bin"), image.string()},
       "cannot write " + out("absent/second.bin") + ": No such file or directory"},
  };
  for (const auto& [arguments, message] : cases) {
    expect_one_line_refusal(board_emu(arguments), message);
  }
  // Both links lead to this same content, so one comparison covers a write through any of the
  // three names.
  EXPECT_EQ(test_support::read_file(image), test_support::read_file(handoff));
  // Neither d.bin nor first.bin may appear: a refused run leaves no output, not even one that
  // could have been written.
  EXPECT_EQ(directory_entries(outputs_),
            (std::vector<std::string>{"directory", "linked.elf", "symlinked.elf"}));
}

TEST_F(BoardEmuCli, UsageErrorsAreOneLineWithAPointerToHelp) {
  // In the third case 010 is accepted for --ram, so the complaint moves on to --load-at. There the
  // trailing g spoils the whole number; the valid digits before it are not used on their own. A
  // lone --a is a prefix of four options and is refused instead of resolved to the first.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--ram", "0", handoff}, "--ram takes a number from 1 to 384, not '0'"},
      {{"--ram", "385", handoff}, "--ram takes a number from 1 to 384, not '385'"},
      {{"--ram=010", "--load-at", "0x8006000g", handoff},
       "--load-at takes a number from 0 to 4294967295, not '0x8006000g'"},
      {{"--frobnicate", handoff}, "unknown option --frobnicate"},
      {{"--a", "1", handoff}, "ambiguous option --a (--a0, --a1, --a2, --a3)"},
      {{handoff, "--dump"}, "--dump needs a value"},
      {{}, "no image given"},
  };
  for (const auto& [arguments, message] : cases) {
    const Outcome outcome = board_emu(arguments);
    EXPECT_EQ(outcome.status, 2);
    // Compared whole, unlike the fragments of the other refusals, so the pointer to --help and the
    // final newline are part of what is promised.
    EXPECT_EQ(outcome.err, "board-emu: " + message + " (board-emu --help lists the options)\n");
  }
}

TEST_F(BoardEmuCli, WritesEveryOutputWholeAndLeavesNoTemporary) {
  // Both spellings of an option with a value are used, separate and with an equals sign, and
  // --dump is given twice to show that a repeat adds an output instead of replacing the earlier
  // one.
  const Outcome outcome =
      board_emu({"--dump", "0x80060000:0x20:" + out("first.bin"), "--dump=0xa0060000:8:" +
                 out("second.bin"), "--json", out("report.json"), handoff});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(directory_entries(outputs_),
            (std::vector<std::string>{"first.bin", "report.json", "second.bin"}));
  EXPECT_EQ(fs::file_size(out("first.bin")), 0x20u);
  const std::vector<uint8_t> first = test_support::read_file(out("first.bin"));
  // On MIPS 0x80060000 and 0xa0060000 are the cached and uncached views of physical address
  // 0x60000, so the second dump has to equal the first 8 of the 32 bytes in the first.
  EXPECT_EQ(test_support::read_file(out("second.bin")),
            std::vector<uint8_t>(first.begin(), first.begin() + 8));
  EXPECT_NE(test_support::read_file(out("report.json")).size(), 0u);
}

TEST_F(BoardEmuCli, AFullDiskLeavesNoOutputAndSaysSo) {
  // The first dump fits the small file system, the second does not.
  const auto run = test_support::run_program_on_small_filesystem(
      BOARD_EMU_PATH,
      {"--dump", "0x80000000:0x1000:" + out("first.bin"), "--dump",
       "0x80000000:0x100000:" + out("second.bin"), "--json", out("report.json"), handoff},
      scratch_.path(), outputs_, 64 * 1024);
  if (!run) GTEST_SKIP() << "no private mount namespace on this machine (unshare -m, -Urm)";
  // The one-line helper does not fit here: the machine runs to its end first, so the stop line
  // comes before the write error. The dumps need 4096 and 1048576 bytes, and the file system has
  // 65536.
  EXPECT_EQ(run->outcome.status, 2);
  EXPECT_NE(run->outcome.err.find("stop: kernel_handoff"), std::string::npos) << run->outcome.err;
  EXPECT_NE(run->outcome.err.find("board-emu: cannot write " + out("second.bin") +
                                  ": No space left on device\n"),
            std::string::npos)
      << run->outcome.err;
  // The small file system is mounted in a private namespace and cannot be seen from the test, so
  // the listing comes from the run's own result. It must be empty although first.bin fitted.
  EXPECT_EQ(run->left, std::vector<std::string>{});
}

TEST_F(BoardEmuCli, ASignalMidRunLeavesNoOutput) {
  // spin with a0 = 3 loops until the budget stops it: long enough to be signalled.
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal_number));
    const Outcome outcome = test_support::run_program_and_signal(
        BOARD_EMU_PATH,
        {"--a0", "3", "--dump", "0x80000000:16:" + out("dump.bin"), "--json", out("report.json"),
         spin},
        scratch_.path(), outputs_, signal_number);
    // The program has to die of the signal itself. If it cleaned up and then exited with a status
    // of its own, its parent could not tell that it was interrupted.
    EXPECT_EQ(outcome.signal, signal_number) << outcome.status << " " << outcome.err;
    // The rounds share outputs_, so each must leave it empty for the next one to start clean.
    EXPECT_EQ(directory_entries(outputs_), std::vector<std::string>{});
  }
}

// Unicorn leaks a little at exit on some runs (a 512-byte bitmap in libunicorn); the
// suppression that every sanitized test run gets keeps that from LeakSanitizer's report and
// from the exit status. Found among halting boots of damaged demo kernels.
TEST_F(BoardEmuCli, UnicornsOwnLeaksNeverChangeTheStatus) {
  const char* options = getenv("LSAN_OPTIONS");
  ASSERT_NE(options, nullptr) << "the test runs without the LeakSanitizer suppression";
  // A copy, because the pointer from getenv may no longer be valid once the variable is unset
  // below.
  const std::string suppressed_options = options;
  ASSERT_NE(suppressed_options.find("lsan-unicorn.supp"), std::string::npos) << options;

  const Outcome packed = test_support::run_program(
      MKLOADER_PATH, {"--kernel", demo_kernel, "-o", (scratch_ / "demo.elf").string()},
      scratch_.path());
  ASSERT_EQ(packed.status, 0) << packed.err;
  // "kernel FILE: N bytes packed into M": the payload is the raw image's last M bytes.
  const size_t into = packed.out.find(" packed into ");
  // The searched text is 13 characters long, hence the 13 added below. stoul then reads the digits
  // and stops at the first character that is not one.
  ASSERT_NE(into, std::string::npos) << packed.out;
  const size_t payload_size = std::stoul(packed.out.substr(into + 13));
  // Only demo.elf was named on the command line; mkloader puts the raw image beside it under the
  // same stem.
  const std::vector<uint8_t> raw = test_support::read_file(scratch_ / "demo.bin");
  ASSERT_LT(payload_size, raw.size());
  // A fixed seed, and plain remainders instead of a library distribution, give the same damage on
  // every run and with every standard library.
  std::mt19937 generator(1);
  std::vector<std::string> arguments;  // a run the budget stops after Unicorn leaked
  // Child processes inherit the environment, so from here to the setenv below they run without the
  // suppression. The checks in between are EXPECTs, because a failing ASSERT would return before
  // the variable is restored.
  unsetenv("LSAN_OPTIONS");
  for (int attempt = 0; attempt < 100 && arguments.empty(); ++attempt) {
    // Three bits flipped in the payload (behind the loader's code and the 13-byte header).
    std::vector<uint8_t> payload(raw.end() - static_cast<std::ptrdiff_t>(payload_size), raw.end());
    for (int flip = 0; flip < 3; ++flip) {
      // Gives an index from 13 to the last byte: for a payload of 1013 bytes, 13 plus 0 to 999. It
      // needs a payload longer than 13 bytes, or the remainder would divide by zero.
      const size_t at = 13 + generator() % (payload.size() - 13);
      // The remainder binds tighter than the shift, so this toggles one bit from 0 to 7. Drawing
      // the same bit twice would undo the first flip.
      payload[at] ^= static_cast<uint8_t>(1 << generator() % 8);
    }
    test_support::write_file(scratch_ / "damaged.lzma", payload);
    const std::string image = (scratch_ / "damaged.elf").string();
    const std::vector<std::string> pack = {"--payload", (scratch_ / "damaged.lzma").string(),
                                           "-o", image};
    // mkloader may refuse a damaged payload; such an attempt is passed over, not counted as a
    // failure.
    if (test_support::run_program(MKLOADER_PATH, pack, scratch_.path()).status != 0) continue;
    const Outcome halted = board_emu({image});
    const size_t count = halted.err.find("instructions: ");
    // Usable only if the run both leaked and printed its instruction count, from which the budget
    // is derived.
    if (halted.err.find("LeakSanitizer") == std::string::npos || count == std::string::npos) {
      continue;
    }
    EXPECT_NE(halted.err.find("libunicorn"), std::string::npos) << halted.err;
    // The same run ended by the budget a block before its end, if the leak came by then.
    const std::vector<std::string> budgeted = {
        "--max-instructions", std::to_string(std::stoull(halted.err.substr(count + 14)) - 1),
        image};
    // One instruction fewer than the full run took, so 5000 becomes a budget of 4999 and the
    // budget ends the run.
    const Outcome unsuppressed = board_emu(budgeted);
    if (unsuppressed.err.find("LeakSanitizer") == std::string::npos) continue;
    EXPECT_NE(unsuppressed.err.find("stop: instruction_budget"), std::string::npos);
    // Without the suppression LeakSanitizer puts its own exit status in place of the 4 that a
    // budget stop gives.
    EXPECT_NE(unsuppressed.status, 4) << "the leak shows in the status without the suppression";
    // Ends the loop, which also keeps damaged.elf as it is: another attempt would overwrite the
    // image these arguments name.
    arguments = budgeted;
  }
  // Restored before the ASSERT below, so that tests after this one get the suppression even when
  // no leak was found.
  setenv("LSAN_OPTIONS", suppressed_options.c_str(), 1);
  ASSERT_FALSE(arguments.empty()) << "no boot of 100 made Unicorn leak before its budget ran out";

  // The same image and budget as the leaking run; only the environment differs, so a status of 4
  // is due to the suppression.
  const Outcome suppressed = board_emu(arguments);
  EXPECT_EQ(suppressed.status, 4) << suppressed.err;
  EXPECT_EQ(suppressed.err.find("LeakSanitizer"), std::string::npos) << suppressed.err;
  // LeakSanitizer normally prints a summary of the suppressions that matched. That too must be
  // absent, or users of the tests' output would see lines the program never wrote.
  EXPECT_EQ(suppressed.err.find("Suppressions used"), std::string::npos) << suppressed.err;
}

}  // namespace
