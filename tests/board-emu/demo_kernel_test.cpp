// The demo kernel, loaded directly: it prints what it was entered with and writes nothing else;
// and the parser tests use to read its line.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/board-emu/support/programs.hpp"
#include "tests/support/files.hpp"
#include "tools/board-emu/board_hardware.hpp"
#include "tools/board-emu/boot_rom.hpp"

namespace {

using board::DemoKernelLine;
using board::parse_demo_kernel_line;

constexpr uint32_t config_be = 1u << 15;         // big-endian
constexpr uint32_t config_at = 3u << 13;         // architecture type: 0 is MIPS32
constexpr uint32_t config_ar = 7u << 10;         // architecture revision: 1 is Release 2
// The low three bits of Config hold the cacheability of KSEG0.
constexpr uint32_t config_k0 = 7u;

// Entered directly, with no loader in between, the demo kernel shows what the firmware left.
TEST(DemoKernel, PrintsTheRegistersAndCp0ValuesItWasEnteredWith) {
  // The member config_k0 has the same name as the mask above. In the test body the bare name is
  // the mask and c.config_k0 is the value the case asks for.
  struct Case {
    const char* name;
    std::array<uint32_t, 4> a;
    uint32_t status;
    uint32_t ram_mib;
    uint8_t config_k0;
  };
  const Case cases[] = {
      {"the board's defaults", board::Options{}.a, board::Options{}.status, 64, 2},
      {"zeros and all-ones", {0, 0xFFFFFFFF, 0, 0xFFFFFFFF}, 0x0040FF00, 64, 2},
      {"interrupt bits, a small board, KSEG0 uncached accelerated", {1, 2, 3, 4}, 0x1040A51F, 8,
       7},
  };
  for (const Case& c : cases) {
    board::Options options;
    options.a = c.a;
    options.status = c.status;
    options.ram_mib = c.ram_mib;
    options.config_k0 = c.config_k0;
    const auto run = board_test::run_file(board_test::demo_kernel_path(), options);
    EXPECT_EQ(run.report.stop, board::Stop::loader_idle)
        << c.name << ": entered at its first byte, its idle loop comes before any hand-off";
    const auto line = parse_demo_kernel_line(run.report.console);
    // The parsed line is dereferenced from here on, so a console without a valid line must end the
    // test, showing what was printed instead.
    ASSERT_TRUE(line.has_value()) << c.name << ": " << run.report.console;
    EXPECT_EQ(line->a, c.a) << c.name;
    // The stack pointer starts 16 bytes below the end of RAM: 64 MiB gives 0x80000000 + 0x04000000
    // - 16 = 0x83fffff0, and 8 MiB gives 0x807ffff0.
    EXPECT_EQ(line->sp, 0x80000000u + (c.ram_mib << 20) - 16) << c.name;
    EXPECT_EQ(line->status, c.status) << c.name;
    // The architecture type is in the mask but not in the expected value, so it must read as 0.
    // What remains is bit 15 plus revision 1 at bit 10, together 0x8400.
    EXPECT_EQ(line->config & (config_be | config_at | config_ar), config_be | (1u << 10))
        << c.name << ": a big-endian MIPS32 Release 2 core";
    EXPECT_EQ(line->config & config_k0, c.config_k0) << c.name << ": the firmware's K0";
    EXPECT_EQ(line->cause, board::firmware::cause) << c.name;
    // Read among its first instructions, two counts for every two of them.
    EXPECT_GE(line->count, board::firmware::count) << c.name;
    // The upper bound leaves 16 counts for the instructions that run before the register is read;
    // a later read in the kernel would break it.
    EXPECT_LT(line->count, board::firmware::count + 16) << c.name;
    EXPECT_EQ(line->compare, board::firmware::compare) << c.name;
    // This Unicorn keeps no watchpoint enables: it has no watchpoints.
    EXPECT_EQ(line->watchlo, board::firmware::watchlo & ~7u) << c.name;
    // Without this, a register that simply reads as 0 could pass the masked comparison above.
    EXPECT_NE(line->watchlo, 0u) << c.name;
    EXPECT_EQ(line->watchhi, board::firmware::watchhi) << c.name;
    EXPECT_EQ(run.report.console.back(), '\n');
  }
}

TEST(DemoKernel, TheRawBinaryIsTheSegmentTheFirmwareLoads) {
  const std::vector<uint8_t> raw =
      test_support::read_file(std::filesystem::path(LOADER_TARGET_BINARY_DIR) / "demo-kernel.bin");
  // An empty binary would make the memory comparison below succeed without comparing anything.
  ASSERT_FALSE(raw.empty());
  // The board is loaded but never run, so its memory shows just what loading put there.
  board::Board board{board::Options{}};
  std::string error;
  ASSERT_TRUE(board.load_elf(board_test::demo_kernel_path(), &error)) << error;
  EXPECT_EQ(board.entry(), uint32_t{BOARD_LOAD_ADDRESS}) << "entered at its first byte";
  EXPECT_EQ(board.read_memory(BOARD_LOAD_ADDRESS, static_cast<uint32_t>(raw.size())), raw);
  EXPECT_EQ(board.read_memory(BOARD_LOAD_ADDRESS + static_cast<uint32_t>(raw.size()), 4),
            std::vector<uint8_t>(4, board::Options{}.fill))
      << "the segment ends where the raw binary does";
}

TEST(DemoKernel, WritesNoMemory) {
  board::Options options;
  options.ram_mib = 32;
  const auto run = board_test::run_file(board_test::demo_kernel_path(), options);
  // A printed line proves that the kernel really ran; otherwise untouched memory would say
  // nothing.
  ASSERT_TRUE(parse_demo_kernel_line(run.report.console).has_value());
  const std::vector<uint8_t> raw =
      test_support::read_file(std::filesystem::path(LOADER_TARGET_BINARY_DIR) / "demo-kernel.bin");
  // The whole RAM is read after the run, so index 0 corresponds to BOARD_RAM_BASE and an address
  // becomes an index by subtracting that base.
  const std::vector<uint8_t> ram = run.board->read_memory(BOARD_RAM_BASE, options.ram_mib << 20);
  const auto image = ram.begin() + (BOARD_LOAD_ADDRESS - BOARD_RAM_BASE);
  EXPECT_TRUE(std::equal(raw.begin(), raw.end(), image)) << "its own image changed";
  // The three checks split RAM into the part before the image, the image and the part after it, so
  // together they cover every byte.
  EXPECT_TRUE(std::all_of(ram.begin(), image, [&](uint8_t b) { return b == options.fill; }));
  EXPECT_TRUE(std::all_of(image + static_cast<long>(raw.size()), ram.end(),
                          [&](uint8_t b) { return b == options.fill; }))
      << "a byte past its image (its stack, say) was written";
}

// The cases below are made by editing this line, so it must stay valid and keep the exact
// substrings they search for. It ends in CR LF.
const std::string good_line =
    "demo-kernel: a0=12345678 a1=87654321 a2=a5c3e1f0 a3=0badf00d sp=81be0cb0 status=1040ff00 "
    "config=80008483 cause=00000000 count=00000000 compare=00000000 watchlo=00000000 "
    "watchhi=80000000\r\n";

TEST(DemoKernelLineParser, ReadsEveryFieldOfTheLine) {
  const auto line = parse_demo_kernel_line(good_line);
  ASSERT_TRUE(line.has_value());
  // Cause, count, compare and watchlo are left at their defaults, since the line shows them as
  // zeros.
  DemoKernelLine expected;
  expected.a = {0x12345678, 0x87654321, 0xA5C3E1F0, 0x0BADF00D};
  expected.sp = 0x81BE0CB0;
  expected.status = 0x1040FF00;
  expected.config = 0x80008483;
  expected.watchhi = 0x80000000;
  EXPECT_EQ(*line, expected);
  // Console text in front of the line, with its own line ends, must not change the result.
  EXPECT_EQ(parse_demo_kernel_line("Starting kernel at 80060000...\n\r\n\r" + good_line), line)
      << "whatever came before it";
}

TEST(DemoKernelLineParser, RefusesAnythingButTheExactLine) {
  // The text to replace must occur in the line: otherwise find gives npos and replace throws
  // out_of_range. Only the first occurrence changes.
  auto replaced = [](const std::string& from, const std::string& to) {
    std::string line = good_line;
    line.replace(line.find(from), from.size(), to);
    return line;
  };
  // Each refused text departs from the good line in one respect. Taking two characters off the end
  // removes exactly the CR LF.
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"no CR LF", good_line.substr(0, good_line.size() - 2)},
      {"LF only", good_line.substr(0, good_line.size() - 2) + "\n"},
      {"upper-case digits", replaced("a5c3e1f0", "A5C3E1F0")},
      {"seven digits", replaced("sp=81be0cb0", "sp=81be0cb")},
      {"a field missing", replaced(" cause=00000000", "")},
      {"fields swapped", replaced("a0=12345678 a1=87654321", "a1=87654321 a0=12345678")},
      {"another prefix", replaced("demo-kernel:", "demo kernel:")},
      {"cut short", good_line.substr(0, 40)},
  };
  for (const auto& [name, text] : cases) {
    EXPECT_FALSE(parse_demo_kernel_line(text).has_value()) << name << ": " << text;
  }
}

}  // namespace
