// The profile: every counted block lands in it, each is named by the symbol that holds its
// first instruction, and the kernel's blocks after the hand-off stay out of it.
#include "tools/board-emu/profile.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "tests/board-emu/support/programs.hpp"
#include "tests/support/files.hpp"
#include "tools/board-emu/command_line.hpp"

namespace {

using board::BlockProfile;
using board::SymbolTable;

struct Profiled {
  std::unique_ptr<BlockProfile> profile = std::make_unique<BlockProfile>();
  board_test::Run run;
  std::map<std::string, uint64_t> by_function;
  uint64_t total = 0;
};

Profiled profile_program(std::string_view name, board::Options options = {}) {
  Profiled profiled;
  options.profile = profiled.profile.get();
  profiled.run = board_test::run_program(name, options);
  SymbolTable symbols;
  std::string error;
  EXPECT_TRUE(symbols.add_elf(test_support::read_file(board_test::program_path(name)), &error))
      << error;
  for (const board::FunctionProfile& function :
       board::profile_by_function(*profiled.profile, symbols)) {
    profiled.by_function[function.name] = function.instructions;
    profiled.total += function.instructions;
  }
  return profiled;
}

TEST(Profile, NamesEachBlockByTheSymbolHoldingItsFirstInstruction) {
  const Profiled profiled = profile_program("profiled");
  ASSERT_EQ(profiled.run.report.stop, board::Stop::loader_idle) << profiled.run.report.fault;
  const std::map<std::string, uint64_t> expected{
      {"_start", 3 + 2},
      // alias_label shares its address; a function's symbol names it.
      {"loop_function", 10 * 3 + 2},
      // Behind a sized function no symbol reaches: the block goes by its address.
      {"0x80060028", 4},
  };
  EXPECT_EQ(profiled.by_function, expected);
  EXPECT_EQ(profiled.total, profiled.run.report.instructions);
}

TEST(Profile, CountsEveryEntryOfALoop) {
  board::Options options = board_test::with_a0(2);
  options.a[1] = 1000;
  const Profiled profiled = profile_program("spin", options);
  ASSERT_EQ(profiled.run.report.stop, board::Stop::loader_idle) << profiled.run.report.fault;
  // Three blocks of two to reach the count-down; its first turn runs in one block with the
  // set-up (a lui), which count_down names, the other 999 as a block of four, named by the
  // label of the turn; then a block of four into the halt.
  const std::map<std::string, uint64_t> expected{
      {"_start", 6}, {"count_down", 1 + 4}, {"count_down_turn", 999 * 4}, {"halt", 4}};
  EXPECT_EQ(profiled.by_function, expected);
  EXPECT_EQ(profiled.total, profiled.run.report.instructions);
}

TEST(Profile, StopsAtTheKernelHandOff) {
  board::Options options;
  options.run_kernel = true;
  const Profiled profiled = profile_program("handoff", options);
  ASSERT_EQ(profiled.run.report.stop, board::Stop::kernel_idle) << profiled.run.report.fault;
  // Two blocks of four up to the jump; the "kernel" runs the first one again, then idles.
  EXPECT_EQ(profiled.run.report.instructions, 12u);
  EXPECT_EQ(profiled.total, 8u);
}

TEST(Profile, NeedsTheInstructionCount) {
  BlockProfile profile;
  board::Options options;
  options.profile = &profile;
  options.count_instructions = false;
  EXPECT_THROW(board::Board{options}, std::invalid_argument);
}

TEST(SymbolTable, RefusesWhatIsNotABigEndianElf32) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* error;
  };
  std::vector<uint8_t> little = test_support::read_file(board_test::program_path("spin"));
  little[5] = 1;  // ELFDATA2LSB
  const Case cases[] = {
      {"empty", {}, "not an ELF file (no 7f 45 4c 46 at its start)"},
      {"text", {'h', 'e', 'l', 'l', 'o'}, "not an ELF file (no 7f 45 4c 46 at its start)"},
      {"little-endian", little, "not big-endian (data encoding 1, expected 2)"},
  };
  for (const Case& c : cases) {
    SymbolTable symbols;
    std::string error;
    EXPECT_FALSE(symbols.add_elf(c.bytes, &error)) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
  }
}

TEST(SymbolTable, AtOneAddressTheFirstLabelAddedWins) {
  // handoff's program_end and spin's halt_loop are both labels at 0x80060040.
  struct Case {
    const char* first;
    const char* second;
    const char* name;
  };
  const Case cases[] = {{"handoff", "spin", "program_end"}, {"spin", "handoff", "halt_loop"}};
  for (const Case& c : cases) {
    SymbolTable symbols;
    std::string error;
    ASSERT_TRUE(symbols.add_elf(test_support::read_file(board_test::program_path(c.first)), &error));
    ASSERT_TRUE(symbols.add_elf(test_support::read_file(board_test::program_path(c.second)), &error));
    const SymbolTable::Symbol* symbol = symbols.find(0x80060040);
    ASSERT_NE(symbol, nullptr) << c.first;
    EXPECT_EQ(symbol->name, c.name) << c.first << " first";
    // A label reaches up to the next symbol of either file.
    symbol = symbols.find(0x8006001C);
    ASSERT_NE(symbol, nullptr);
    EXPECT_EQ(symbol->name, "endless") << c.first << " first";
    EXPECT_EQ(symbols.find(0x8005FFFC), nullptr) << "below every symbol";
  }
}

TEST(Profile, CommandLine) {
  struct Case {
    std::vector<std::string_view> arguments;
    bool accepted;
    std::vector<std::string> symbol_files;
    const char* error;
  };
  const Case cases[] = {
      {{"--profile", "image.elf"}, true, {}, ""},
      {{"--profile", "--symbols", "a.elf", "--symbols=b.elf", "image.elf"}, true,
       {"a.elf", "b.elf"}, ""},
      {{"--symbols", "a.elf", "image.elf"}, false, {}, "--symbols needs --profile"},
      {{"--profile", "--no-count", "image.elf"}, false, {},
       "--profile needs the instruction count (drop --no-count)"},
      {{"--profile", "image.elf", "--symbols"}, false, {}, "--symbols needs a value"},
  };
  for (const Case& c : cases) {
    std::string error;
    const auto line = board::parse_command_line(c.arguments, &error);
    ASSERT_EQ(line.has_value(), c.accepted) << c.arguments.front() << ": " << error;
    if (!line) {
      EXPECT_EQ(error, c.error);
      continue;
    }
    EXPECT_TRUE(line->profile);
    EXPECT_EQ(line->symbol_files, c.symbol_files);
  }
}

}  // namespace
