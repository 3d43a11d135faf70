// The firmware's side of the board: which ELF files it takes, what it puts where, and the
// one-line reason for each file it refuses (and then loads nothing).
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "boot/memory_map.hpp"
#include "tools/board-emu/board.hpp"

namespace {

// One address serves as both the virtual and the physical address of the program header. Since
// memory_size 0 stands for the size of bytes, a segment that has bytes but a memory size of 0
// cannot be described with it.
struct Segment {
  uint32_t type = 1;  // PT_LOAD
  uint32_t address = KERNEL_LOAD_ADDRESS;
  std::vector<uint8_t> bytes;
  uint32_t memory_size = 0;  // 0: as many as bytes
};

// Stores the most significant byte first, as the big-endian file needs. The four bytes must
// already exist, because the vector is not grown.
void put32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

void put16(std::vector<uint8_t>& out, size_t at, uint16_t value) {
  out[at] = static_cast<uint8_t>(value >> 8);
  out[at + 1] = static_cast<uint8_t>(value);
}

// An ELF32 big-endian MIPS executable: the header, the program headers, the segments' bytes.
std::vector<uint8_t> elf_file(const std::vector<Segment>& segments,
                              uint32_t entry = KERNEL_LOAD_ADDRESS) {
  // An ELF32 header takes 52 bytes, and the program header table follows it directly, with 32
  // bytes for each entry.
  const size_t table = 52;
  size_t data = table + 32 * segments.size();
  // The vector starts out zeroed, so the header fields that are not set below, such as the section
  // header ones, read as 0.
  std::vector<uint8_t> file(data);
  // After the four magic bytes come class 1 for 32-bit, data encoding 2 for big-endian and version
  // 1.
  const uint8_t ident[] = {0x7F, 'E', 'L', 'F', 1, 2, 1};
  std::copy(std::begin(ident), std::end(ident), file.begin());
  put16(file, 16, 2);  // ET_EXEC
  put16(file, 18, 8);  // EM_MIPS
  put32(file, 20, 1);
  put32(file, 24, entry);
  put32(file, 28, table);
  put16(file, 40, 52);
  put16(file, 42, 32);
  put16(file, 44, static_cast<uint16_t>(segments.size()));
  for (size_t i = 0; i < segments.size(); ++i) {
    const Segment& segment = segments[i];
    const size_t header = table + 32 * i;
    put32(file, header, segment.type);
    // The file's size at this moment is the offset at which this segment's bytes will land, so the
    // header must be written before the insert below. With one segment that offset is 52 + 32 =
    // 84.
    put32(file, header + 4, static_cast<uint32_t>(file.size()));
    put32(file, header + 8, segment.address);
    put32(file, header + 12, segment.address);
    put32(file, header + 16, static_cast<uint32_t>(segment.bytes.size()));
    put32(file, header + 20, segment.memory_size ? segment.memory_size
                                                 : static_cast<uint32_t>(segment.bytes.size()));
    // Flags 5 are read (4) plus execute (1).
    put32(file, header + 24, 5);
    file.insert(file.end(), segment.bytes.begin(), segment.bytes.end());
  }
  return file;
}

// The branch offset 0xFFFF is -1 word, counted from the delay slot, so the branch goes back to
// itself. The zero word after it is the nop in that slot.
const std::vector<uint8_t> code = {0x10, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00};  // b .

// The result is 92 bytes long: 52 of header, 32 of program header and 8 of code. The offsets in
// the table of refusals below count on this layout.
std::vector<uint8_t> good_file() { return elf_file({Segment{1, KERNEL_LOAD_ADDRESS, code, 0}}); }

TEST(ElfLoading, RefusesWhatTheFirmwareCannotUseWithOneLineAndLoadsNothing) {
  using Edit = std::function<std::vector<uint8_t>(std::vector<uint8_t>)>;
  // Each of these helpers returns an edit that takes its own copy of the good file and hands back
  // the changed one. They capture by value because the edit is called long after the helper's
  // arguments are gone.
  auto set8 = [](size_t at, uint8_t value) -> Edit {
    return [=](std::vector<uint8_t> f) { f[at] = value; return f; };
  };
  auto set16 = [](size_t at, uint16_t value) -> Edit {
    return [=](std::vector<uint8_t> f) { put16(f, at, value); return f; };
  };
  auto set32 = [](size_t at, uint32_t value) -> Edit {
    return [=](std::vector<uint8_t> f) { put32(f, at, value); return f; };
  };
  auto cut = [](size_t length) -> Edit {
    return [=](std::vector<uint8_t> f) { f.resize(length); return f; };
  };
  // Ignores the good file. It serves the cases in which segment and entry address have to change
  // together.
  auto whole = [](std::vector<uint8_t> replacement) -> Edit {
    return [=](std::vector<uint8_t>) { return replacement; };
  };
  struct Case {
    const char* name;
    Edit edit;
    const char* error_mentions;
    std::optional<uint32_t> load_at = std::nullopt;
  };
  // Offset 52 is the type of the first program header and 52 + 20 its memory size. A cut to 60
  // falls inside the table that ends at 84, and a cut to 88 drops the last 4 of the 8 code bytes.
  // Ranges are printed with their last byte: 16 bytes from 0x83FFFFF8 end at 0x84000007, and the 8
  // code bytes moved to 0x83FFFFFC end at 0x84000003.
  const Case cases[] = {
      {"empty", cut(0), "not an ELF file"},
      {"not ELF", set8(1, 'X'), "not an ELF file"},
      {"shorter than its header", cut(40), "truncated: 40 bytes, shorter than the 52-byte ELF header"},
      {"64-bit", set8(4, 2), "not a 32-bit ELF file (class 2, expected 1)"},
      {"little-endian", set8(5, 1), "not big-endian (data encoding 1, expected 2)"},
      {"unknown version", set8(6, 0), "unknown ELF version 0"},
      {"relocatable", set16(16, 1), "not an executable (type 1, expected 2)"},
      {"x86-64", set16(18, 62), "not for MIPS (machine 62, expected 8)"},
      {"no program headers", set16(44, 0), "no program headers"},
      {"odd program header size", set16(42, 56), "program header entry size 56"},
      {"program headers cut", cut(60), "truncated: program headers end at offset 84, file is 60 bytes"},
      {"no PT_LOAD", set32(52, 4), "no PT_LOAD segment"},
      {"segment cut", cut(88), "truncated: segment 0 needs file bytes up to offset 92, file is 88 bytes"},
      {"file size above memory size", set32(52 + 20, 4), "segment 0: file size 0x8 exceeds its memory size 0x4"},
      {"segment below KSEG0", whole(elf_file({Segment{1, 0x00400000, code, 0}}, 0x00400000)),
       "segment 0 at 0x00400000 to 0x00400007 lies outside RAM (0x80000000 to 0x83ffffff)"},
      {"segment past the end of RAM", whole(elf_file({Segment{1, 0x83FFFFF8, code, 16}}, 0x83FFFFF8)),
       "segment 0 at 0x83fffff8 to 0x84000007 lies outside RAM"},
      {"segment in KSEG1", whole(elf_file({Segment{1, 0xA0060000, code, 0}}, 0xA0060000)),
       "lies outside RAM"},
      {"entry outside the segments", set32(24, 0x80070000), "entry point 0x80070000 lies in no PT_LOAD segment"},
      {"entry not on a word", set32(24, 0x80060002), "entry point 0x80060002 is not a multiple of 4"},
      {"load address not on a word", [](std::vector<uint8_t> f) { return f; },
       "load address 0x80400002 is not a multiple of 4", 0x80400002},
      {"moved past the end of RAM", [](std::vector<uint8_t> f) { return f; },
       "segment 0 at 0x83fffffc to 0x84000003 lies outside RAM", 0x83FFFFFC},
  };
  for (const Case& c : cases) {
    board::Options options;
    options.load_at = c.load_at;
    // Each case needs its own board, with memory that still holds the fill byte.
    board::Board board(options);
    const std::vector<uint8_t> file = c.edit(good_file());
    std::string error;
    EXPECT_FALSE(board.load_elf(std::span<const uint8_t>(file), &error)) << c.name;
    EXPECT_NE(error.find(c.error_mentions), std::string::npos) << c.name << ": " << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << c.name;
    // Untouched RAM reads as the fill byte, so a copy begun before the refusal would show at the
    // address where good_file puts its code.
    EXPECT_EQ(board.read_memory(KERNEL_LOAD_ADDRESS, 8), std::vector<uint8_t>(8, options.fill))
        << c.name << ": something was loaded";
    EXPECT_THROW(board.run(), std::logic_error) << c.name << ": nothing may run";
  }
}

TEST(ElfLoading, CopiesEachSegmentsFileBytesAndZeroesTheRestOfItsMemorySize) {
  const std::vector<uint8_t> data = {1, 2, 3, 4};
  const std::vector<uint8_t> file = elf_file({
      Segment{1, KERNEL_LOAD_ADDRESS, code, 16},
      Segment{4, 0x80080000, data, 0},  // a note: not loaded
      Segment{1, 0x80070000, data, 0},
  });
  board::Board board{board::Options{}};
  std::string error;
  ASSERT_TRUE(board.load_elf(std::span<const uint8_t>(file), &error)) << error;
  // The expected 20 bytes are 8 of code, 8 zeros up to the memory size of 16, and 4 fill bytes
  // that lie beyond the segment.
  std::vector<uint8_t> expected = code;
  expected.resize(16, 0);
  expected.resize(20, board::Options{}.fill);
  EXPECT_EQ(board.read_memory(KERNEL_LOAD_ADDRESS, 20), expected);
  EXPECT_EQ(board.read_memory(0x80070000, 4), data);
  EXPECT_EQ(board.read_memory(0x80080000, 4), std::vector<uint8_t>(4, board::Options{}.fill));
  EXPECT_EQ(board.entry(), uint32_t{KERNEL_LOAD_ADDRESS});
  // The file is the one just accepted, so the refusal comes from the board's state: it takes one
  // image in its life.
  EXPECT_FALSE(board.load_elf(std::span<const uint8_t>(file), &error));
  EXPECT_EQ(error, "an image is already loaded");
}

TEST(ElfLoading, ALoadAddressMovesEverySegmentAndTheEntryPointTogether) {
  const std::vector<uint8_t> data = {1, 2, 3, 4};
  // The entry point is the second word of the code, not the segment's start. This shows that the
  // entry moves by the same distance as the segments and is not just set to the load address.
  const std::vector<uint8_t> file =
      elf_file({Segment{1, KERNEL_LOAD_ADDRESS, code, 0}, Segment{1, 0x80070000, data, 0}},
               KERNEL_LOAD_ADDRESS + 4);
  board::Options options;
  options.load_at = LOADER_LINK_ADDRESS;
  board::Board board(options);
  std::string error;
  ASSERT_TRUE(board.load_elf(std::span<const uint8_t>(file), &error)) << error;
  EXPECT_EQ(board.entry(), uint32_t{LOADER_LINK_ADDRESS + 4});
  EXPECT_EQ(board.read_memory(LOADER_LINK_ADDRESS, 8), code);
  // The data was linked 0x10000 above the code and keeps that distance after the move.
  EXPECT_EQ(board.read_memory(LOADER_LINK_ADDRESS + 0x10000, 4), data);
  EXPECT_EQ(board.read_memory(KERNEL_LOAD_ADDRESS, 8), std::vector<uint8_t>(8, options.fill));
}

TEST(ElfLoading, NamesAFileItCannotOpen) {
  board::Board board{board::Options{}};
  std::string error;
  // Naming the path type selects the overload that opens a file, as the span in the other tests
  // selects the one that takes bytes.
  EXPECT_FALSE(board.load_elf(std::filesystem::path("/nonexistent/image.elf"), &error));
  EXPECT_NE(error.find("cannot open /nonexistent/image.elf"), std::string::npos) << error;
}

TEST(Memory, IsReachedThroughKseg0AndKseg1AndNowhereElse) {
  board::Options options;
  // With 8 MiB the last byte of RAM in KSEG0 is 0x807FFFFF, which the limits below are built
  // around.
  options.ram_mib = 8;
  options.fill = 0x3C;
  board::Board board(options);
  board.write_memory(0x80001000, std::vector<uint8_t>{9, 8, 7});
  // KSEG0 and KSEG1 are two windows on the same physical memory, so bytes written through
  // 0x80001000 are read back through 0xA0001000.
  EXPECT_EQ(board.read_memory(0xA0001000, 3), (std::vector<uint8_t>{9, 8, 7}));
  EXPECT_EQ(board.read_memory(0x80001003, 1), std::vector<uint8_t>{0x3C});
  EXPECT_EQ(board.ram_bytes(), 8u << 20);
  EXPECT_TRUE(board.in_ram(0x807FFFFF, 1));
  // The whole range counts, not just its first byte: two bytes from the last address run one past
  // the end.
  EXPECT_FALSE(board.in_ram(0x807FFFFF, 2));
  EXPECT_THROW(board.read_memory(0x80800000, 1), std::out_of_range);
  // 0x00001000 would be a valid offset into RAM, but as an address it lies below KSEG0 and is
  // refused. 0xC0000000 lies above KSEG1.
  EXPECT_THROW(board.read_memory(0x00001000, 4), std::out_of_range);
  EXPECT_THROW(board.read_memory(0xC0000000, 4), std::out_of_range);
  // Two of the four bytes would fit, and the write is still refused.
  EXPECT_THROW(board.write_memory(0x807FFFFE, std::vector<uint8_t>(4)), std::out_of_range);
}

TEST(Options, OutOfRangeRamIsRefused) {
  // These are the neighbours of the accepted range, 1 to 384 MiB. The constructor checks it as
  // well, since a board can be made without the command line.
  for (uint32_t ram_mib : {0u, 385u}) {
    board::Options options;
    options.ram_mib = ram_mib;
    EXPECT_THROW(board::Board{options}, std::invalid_argument) << ram_mib;
  }
}

}  // namespace
