// board-emu's command line: every option, C notation for values, and the usage errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/board-emu/command_line.hpp"

namespace {

using board::CommandLine;

// Each test writes its arguments as a braced list. The views point at string literals, so the text
// outlives the vector that is dropped when this returns.
std::optional<CommandLine> parse(std::vector<std::string_view> arguments, std::string* error) {
  return board::parse_command_line(arguments, error);
}

TEST(CommandLine, TakesEveryOptionInCNotation) {
  std::string error;
  // The values mix the three C bases: 0x1 is hexadecimal, the leading 0 makes 017 octal, which is
  // 15, and 4294967295 is the largest 32-bit value in decimal. --a1 is joined to its value by an
  // equals sign while the other options take theirs from the next argument, so both spellings pass
  // through the parser.
  const auto line = parse({"--a0", "0x1", "--a1=017", "--a2", "4294967295", "--a3", "0",
                           "--status", "0x1040ff01", "--load-at", "0x81800000", "--ram", "32",
                           "--fill", "0xff", "--uart-busy", "3", "--max-instructions",
                           "100000000000", "--run-kernel", "--dump", "0x80060000:0x100:k.bin",
                           "--dump", "0xa0000000:16:with:colons.bin", "--trace-cache", "--json",
                           "report.json", "image.elf"},
                          &error);
  // The test has to stop here on a refusal, because the lines below reach through the optional.
  ASSERT_TRUE(line.has_value()) << error;
  const board::Options& options = line->options;
  // The expected 017 is a C octal literal too. A parser that read the argument as decimal would
  // deliver 17 instead of 15.
  EXPECT_EQ(options.a, (std::array<uint32_t, 4>{1, 017, 0xFFFFFFFF, 0}));
  EXPECT_EQ(options.status, 0x1040FF01u);
  EXPECT_EQ(options.load_at, 0x81800000u);
  EXPECT_EQ(options.ram_mib, 32u);
  EXPECT_EQ(options.fill, 0xFF);
  EXPECT_EQ(options.uart_busy, 3u);
  // This limit is above 4294967295, so it would lose its high bits in a 32-bit field.
  EXPECT_EQ(options.max_instructions, 100000000000ull);
  EXPECT_TRUE(options.run_kernel);
  // No argument above asks for counting. It is on unless --no-count is given, and
  // --max-instructions depends on it.
  EXPECT_TRUE(options.count_instructions);
  ASSERT_EQ(line->dumps.size(), 2u);
  EXPECT_EQ(line->dumps[0].address, 0x80060000u);
  EXPECT_EQ(line->dumps[0].length, 0x100u);
  EXPECT_EQ(line->dumps[0].path, "k.bin");
  // Only the first two colons separate fields. What follows the second one is the path, including
  // its own colons.
  EXPECT_EQ(line->dumps[1].path, "with:colons.bin");
  EXPECT_TRUE(line->full_trace);
  EXPECT_EQ(line->json_path, "report.json");
  EXPECT_EQ(line->image, "image.elf");
}

TEST(CommandLine, DefaultsAreTheBoardsOwn) {
  std::string error;
  const auto line = parse({"image.elf"}, &error);
  ASSERT_TRUE(line.has_value()) << error;
  // Comparing with a default-constructed Options, not with literals, lets a default change without
  // an edit here.
  const board::Options defaults;
  EXPECT_EQ(line->options.a, defaults.a);
  EXPECT_EQ(line->options.status, defaults.status);
  EXPECT_FALSE(line->options.load_at.has_value());
  EXPECT_EQ(line->options.ram_mib, defaults.ram_mib);
  EXPECT_FALSE(line->options.max_instructions.has_value());
  EXPECT_FALSE(line->options.run_kernel);
  EXPECT_FALSE(line->full_trace);
  EXPECT_TRUE(line->dumps.empty());
}

// An empty argument list is refused with "no image given", so --help has to lift the need for an
// image.
TEST(CommandLine, HelpNeedsNothingElse) {
  std::string error;
  const auto line = parse({"--help"}, &error);
  ASSERT_TRUE(line.has_value());
  EXPECT_TRUE(line->help);
}

TEST(CommandLine, RefusesWhatItCannotUseWithTheReason) {
  // Several rows sit one step past a limit: 0x100000000 is 2 to the power 32, 256 is one above a
  // byte, and 385 is one above the RAM maximum. In the --json row the option takes a.elf as its
  // own value, which leaves no image.
  const std::pair<std::vector<std::string_view>, const char*> cases[] = {
      {{}, "no image given"},
      {{"a.elf", "b.elf"}, "more than one image: a.elf and b.elf"},
      {{"--frobnicate", "a.elf"}, "unknown option --frobnicate"},
      {{"-x", "a.elf"}, "unknown option -x"},
      {{"a.elf", "--a0"}, "--a0 needs a value"},
      {{"--a0", "0x100000000", "a.elf"}, "--a0: 0x100000000 is not a number from 0 to 4294967295"},
      {{"--a0", "-1", "a.elf"}, "--a0: -1 is not a number"},
      {{"--a0", "12abc", "a.elf"}, "--a0: 12abc is not a number"},
      {{"--a0", "", "a.elf"}, "--a0:  is not a number"},
      {{"--fill", "256", "a.elf"}, "--fill: 256 is not a number from 0 to 255"},
      {{"--ram", "385", "a.elf"}, "--ram: 385 is not a number from 0 to 384"},
      {{"--ram", "0", "a.elf"}, "--ram: at least 1 MiB"},
      {{"--dump", "0x80060000:16", "a.elf"}, "--dump wants ADDRESS:LENGTH:FILE"},
      {{"--dump", "0x80060000:0:f", "a.elf"}, "--dump wants ADDRESS:LENGTH:FILE with a length above 0"},
      {{"--dump", "x:16:f", "a.elf"}, "--dump wants ADDRESS:LENGTH:FILE"},
      {{"--json", "a.elf"}, "no image given"},
      {{"--no-count", "--max-instructions", "5", "a.elf"}, "--max-instructions needs the instruction count"},
  };
  for (const auto& [arguments, reason] : cases) {
    // A fresh string for each case keeps the message of one refusal from satisfying the next.
    std::string error;
    EXPECT_FALSE(parse(arguments, &error).has_value()) << reason;
    // The table may quote just a part of the message, as the -1 row does by leaving out the
    // permitted range.
    EXPECT_NE(error.find(reason), std::string::npos) << "got: " << error;
  }
}

TEST(CommandLine, MapsEachStopToItsExitStatus) {
  EXPECT_EQ(board::exit_status(board::Stop::kernel_handoff), 0);
  EXPECT_EQ(board::exit_status(board::Stop::kernel_idle), 0);
  EXPECT_EQ(board::exit_status(board::Stop::loader_idle), 1);
  EXPECT_EQ(board::exit_status(board::Stop::fault), 3);
  EXPECT_EQ(board::exit_status(board::Stop::instruction_budget), 4);
  // Status 2 belongs to no Stop value: it is for failures before a run starts.
  EXPECT_EQ(board::exit_usage_or_image_error, 2);
}

TEST(CommandLine, HelpDocumentsEveryOptionAndExitStatus) {
  const std::string usage = board::usage_text();
  for (const char* option : {"--a0", "--a3", "--status", "--load-at", "--ram", "--fill",
                             "--uart-busy", "--max-instructions", "--run-kernel", "--no-count",
                             "--dump ADDRESS:LENGTH:FILE", "--trace-cache", "--json FILE",
                             "--help", "IMAGE.elf", "C notation"}) {
    EXPECT_NE(usage.find(option), std::string::npos) << option;
  }
  // The spaces on both sides make the digit stand alone, so a 4 inside a longer number does not
  // count.
  for (const char* status : {"  0  ", "  1  ", "  2  ", "  3  ", "  4  "}) {
    EXPECT_NE(usage.find(status), std::string::npos) << "exit status" << status;
  }
}

}  // namespace
