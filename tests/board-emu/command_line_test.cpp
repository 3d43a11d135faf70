// board-emu's command line: every option in getopt_long's conventions, numbers decimal or
// 0x-hexadecimal, the default instruction budget, and the usage errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/board-emu/command_line.hpp"

namespace {

using board::CommandLine;

// The views passed in refer to string literals, which live as long as the program, so a result
// that keeps such a view stays valid after this returns.
std::optional<CommandLine> parse(std::vector<std::string_view> arguments, std::string* error) {
  return board::parse_command_line(arguments, error);
}

TEST(CommandLine, TakesEveryOptionAsNameValueOrNameEqualsValue) {
  std::string error;
  // Both spellings are mixed in one command line. The value 017 must come out as 17, not as octal
  // 15, and an upper-case 0X prefix counts as hexadecimal. 100000000000 does not fit in 32 bits,
  // so a budget held in a narrower type would show up below. The second dump splits at its first
  // two colons only, which leaves the later ones to the file name.
  const auto line = parse({"--a0", "0x1", "--a1=017", "--a2", "4294967295", "--a3", "0",
                           "--status", "0X1040FF01", "--load-at=0x81800000", "--ram", "32",
                           "--fill", "0xff", "--uart-busy", "3", "--max-instructions",
                           "100000000000", "--run-kernel", "--dump", "0x80060000:0x100:k.bin",
                           "--dump=0xa0000000:16:with:colons.bin", "--trace-cache", "--json",
                           "report.json", "image.elf"},
                          &error);
  // The lines below dereference the result, so the test has to end here if parsing failed; the
  // parser's own reason is printed.
  ASSERT_TRUE(line.has_value()) << error;
  const board::Options& options = line->options;
  EXPECT_EQ(options.a, (std::array<uint32_t, 4>{1, 17, 0xFFFFFFFF, 0}));
  EXPECT_EQ(options.status, 0x1040FF01u);
  EXPECT_EQ(options.load_at, 0x81800000u);
  EXPECT_EQ(options.ram_mib, 32u);
  EXPECT_EQ(options.fill, 0xFF);
  EXPECT_EQ(options.uart_busy, 3u);
  EXPECT_EQ(options.max_instructions, 100000000000ull);
  EXPECT_TRUE(options.run_kernel);
  // Counting stays on because --no-count was not among the arguments.
  EXPECT_TRUE(options.count_instructions);
  // Both dumps must exist before they are indexed; repeating the option adds an entry instead of
  // replacing the first one.
  ASSERT_EQ(line->dumps.size(), 2u);
  EXPECT_EQ(line->dumps[0].address, 0x80060000u);
  EXPECT_EQ(line->dumps[0].length, 0x100u);
  EXPECT_EQ(line->dumps[0].path, "k.bin");
  EXPECT_EQ(line->dumps[1].address, 0xA0000000u);
  EXPECT_EQ(line->dumps[1].path, "with:colons.bin");
  EXPECT_TRUE(line->full_trace);
  EXPECT_EQ(line->json_path, "report.json");
  EXPECT_EQ(line->image, "image.elf");
}

TEST(CommandLine, OptionsMayFollowTheImageAndDoubleDashEndsThem) {
  std::string error;
  // The image comes first here, so a parser that stopped at the first non-option would leave
  // ram_mib and run_kernel at their defaults.
  auto line = parse({"image.elf", "--ram", "8", "--run-kernel"}, &error);
  ASSERT_TRUE(line.has_value()) << error;
  EXPECT_EQ(line->image, "image.elf");
  EXPECT_EQ(line->options.ram_mib, 8u);
  EXPECT_TRUE(line->options.run_kernel);
  // After the double dash the last argument is taken as the image although it looks like an
  // option; without the dash it would be refused as unknown.
  line = parse({"--ram", "8", "--", "--odd-name.elf"}, &error);
  ASSERT_TRUE(line.has_value()) << error;
  EXPECT_EQ(line->image, "--odd-name.elf");
}

TEST(CommandLine, DefaultsAreTheBoardsOwnWithTheDefaultBudget) {
  std::string error;
  const auto line = parse({"image.elf"}, &error);
  ASSERT_TRUE(line.has_value()) << error;
  // The expected values come from a default-constructed Options, so the parser is held to the
  // board's defaults whatever they are.
  const board::Options defaults;
  EXPECT_EQ(line->options.a, defaults.a);
  EXPECT_EQ(line->options.status, defaults.status);
  EXPECT_FALSE(line->options.load_at.has_value());
  EXPECT_EQ(line->options.ram_mib, defaults.ram_mib);
  EXPECT_EQ(line->options.fill, defaults.fill);
  EXPECT_EQ(line->options.uart_busy, defaults.uart_busy);
  // The budget is compared with a constant of its own instead of the value in Options, because it
  // is the command line that sets it.
  EXPECT_EQ(line->options.max_instructions, board::default_instruction_budget);
  EXPECT_TRUE(line->options.count_instructions);
  EXPECT_FALSE(line->options.run_kernel);
  EXPECT_FALSE(line->full_trace);
  EXPECT_FALSE(line->json_path.has_value());
  EXPECT_TRUE(line->dumps.empty());
}

// The budget must let the costliest legal boot through: 24,772,608 bytes of kernel at 400
// instructions a byte, with room to spare.
TEST(CommandLine, TheDefaultBudgetOutlastsAnyLegalBootAndCanBeLifted) {
  // This is twice the costliest boot: 24,772,608 * 400 = 9,909,043,200, doubled to 19,818,086,400.
  // The product exceeds 32 bits, so the ull suffix on the second factor is needed to make the
  // whole multiplication 64-bit.
  EXPECT_GE(board::default_instruction_budget, 2 * 24772608ull * 400);
  // Each case pairs the arguments with the budget they should give, where nullopt means no budget
  // at all. A value of 0 lifts the budget, and so does --no-count, with or without an explicit 0.
  const std::pair<std::vector<std::string_view>, std::optional<uint64_t>> cases[] = {
      {{"a.elf"}, board::default_instruction_budget},
      {{"--max-instructions", "5000", "a.elf"}, 5000},
      {{"--max-instructions", "0", "a.elf"}, std::nullopt},
      {{"--no-count", "a.elf"}, std::nullopt},
      {{"--no-count", "--max-instructions=0", "a.elf"}, std::nullopt},
  };
  for (const auto& [arguments, budget] : cases) {
    std::string error;
    const auto line = parse(arguments, &error);
    ASSERT_TRUE(line.has_value()) << error;
    EXPECT_EQ(line->options.max_instructions, budget) << arguments[0];
    // The expected flag is derived from the first argument, so a case with --no-count must put it
    // first. A budget of 0 alone still leaves counting on.
    EXPECT_EQ(line->options.count_instructions, arguments[0] != "--no-count");
  }
}

TEST(CommandLine, HelpNeedsNothingElse) {
  for (const char* help : {"--help", "-h"}) {
    std::string error;
    // No image is given, which would be an error without the help option.
    const auto line = parse({help}, &error);
    ASSERT_TRUE(line.has_value()) << error;
    EXPECT_TRUE(line->help);
  }
}

TEST(CommandLine, RefusesWhatItCannotUseWithTheReason) {
  // Each reason may be just a part of the message. In the --json case without an equals sign,
  // a.elf is consumed as the file name and no image remains. Likewise -1 after --a0 is a value,
  // not an option, and fails on its range. 18446744073709551616 is 2 to the 64th, one more than
  // the largest budget, so it must be refused and not wrap to 0.
  const std::pair<std::vector<std::string_view>, const char*> cases[] = {
      {{}, "no image given"},
      {{"a.elf", "b.elf"}, "more than one image: a.elf and b.elf"},
      {{"--frobnicate", "a.elf"}, "unknown option --frobnicate"},
      {{"--frobnicate=1", "a.elf"}, "unknown option --frobnicate"},
      {{"-x", "a.elf"}, "unknown option -x"},
      {{"--a", "1", "a.elf"}, "ambiguous option --a (--a0, --a1, --a2, --a3)"},
      {{"a.elf", "--a0"}, "--a0 needs a value"},
      {{"--run-kernel=yes", "a.elf"}, "--run-kernel takes no value"},
      {{"--a0", "0x100000000", "a.elf"},
       "--a0 takes a number from 0 to 4294967295, not '0x100000000'"},
      {{"--a0", "-1", "a.elf"}, "--a0 takes a number from 0 to 4294967295, not '-1'"},
      {{"--a0", "12abc", "a.elf"}, "not '12abc'"},
      {{"--a0", "", "a.elf"}, "not ''"},
      {{"--a0", "0o17", "a.elf"}, "not '0o17'"},
      {{"--fill", "256", "a.elf"}, "--fill takes a number from 0 to 255, not '256'"},
      {{"--ram", "385", "a.elf"}, "--ram takes a number from 1 to 384, not '385'"},
      {{"--ram", "0", "a.elf"}, "--ram takes a number from 1 to 384, not '0'"},
      {{"--max-instructions", "18446744073709551616", "a.elf"},
       "--max-instructions takes a number from 0 to 18446744073709551615"},
      {{"--dump", "0x80060000:16", "a.elf"},
       "--dump takes ADDRESS:LENGTH:FILE with a length above 0, not '0x80060000:16'"},
      {{"--dump", "0x80060000:0:f", "a.elf"}, "with a length above 0, not '0x80060000:0:f'"},
      {{"--dump", "0x80060000:16:", "a.elf"}, "not '0x80060000:16:'"},
      {{"--dump", "x:16:f", "a.elf"}, "--dump takes ADDRESS:LENGTH:FILE"},
      {{"--dump", "0x100000000:16:f", "a.elf"}, "--dump takes ADDRESS:LENGTH:FILE"},
      {{"--json", "a.elf"}, "no image given"},
      {{"--json=", "a.elf"}, "--json needs a file name"},
      {{"--no-count", "--max-instructions", "5", "a.elf"},
       "--max-instructions needs the instruction count (drop --no-count)"},
  };
  for (const auto& [arguments, reason] : cases) {
    std::string error;
    EXPECT_FALSE(parse(arguments, &error).has_value()) << reason;
    EXPECT_NE(error.find(reason), std::string::npos) << "got: " << error;
    // A refusal has to fit on one line, so no message may contain a line break.
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
}

TEST(CommandLine, MapsEachStopToItsExitStatus) {
  EXPECT_EQ(board::exit_status(board::Stop::kernel_handoff), 0);
  EXPECT_EQ(board::exit_status(board::Stop::kernel_idle), 0);
  EXPECT_EQ(board::exit_status(board::Stop::loader_idle), 1);
  EXPECT_EQ(board::exit_status(board::Stop::fault), 3);
  EXPECT_EQ(board::exit_status(board::Stop::instruction_budget), 4);
  // Status 2 belongs to no stop reason: it covers runs that never start, so it is a constant and
  // not a result of exit_status.
  EXPECT_EQ(board::exit_usage_or_image_error, 2);
}

TEST(CommandLine, HelpDocumentsEveryOptionWithItsDefaultAndEveryExitStatus) {
  const std::string usage = board::usage_text();
  // Each text is looked up separately, so the layout and order of the help may change, but a
  // changed default or limit must be changed here too.
  for (const char* text :
       {"--a0 VALUE ... --a3 VALUE", "(defaults 0x12345678 0x87654321 0xa5c3e1f0 0x0badf00d)",
        "--status VALUE", "(default 0x0040ff00", "--load-at ADDRESS",
        "(default: the ELF's addresses)", "--ram MIB", "1 to 384 (default 64)", "--fill BYTE",
        "(default 0xa5)", "--uart-busy N", "(default 0: always ready)", "--max-instructions N",
        "0: no budget (default 20000000000", "--run-kernel", "--no-count", "--trace-cache",
        "--dump ADDRESS:LENGTH:FILE", "--json FILE", "-h, --help", "IMAGE.elf",
        "--name VALUE or --name=VALUE", "hexadecimal after 0x", "leading 0 is still decimal",
        "no larger than the RAM", "none is left"}) {
    EXPECT_NE(usage.find(text), std::string::npos) << text;
  }
  // The spaces on both sides are part of the search, so a digit inside a number such as
  // 20000000000 does not count as a documented status.
  for (const char* status : {"  0  ", "  1  ", "  2  ", "  3  ", "  4  "}) {
    EXPECT_NE(usage.find(status), std::string::npos) << "exit status" << status;
  }
}

}  // namespace
