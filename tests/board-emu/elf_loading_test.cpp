// The firmware's side of the board: which ELF files it takes, what it puts where, and the
// one-line reason for each file it refuses (and then loads nothing).
#include <elf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/files.hpp"
#include "tests/support/scratch_directory.hpp"
#include "tools/board-emu/board.hpp"
#include "tools/board-emu/board_hardware.hpp"
#include "tools/tool-support/big_endian.hpp"
#include "tools/tool-support/elf32_big_endian.hpp"

namespace {

// One program header together with its contents. A memory_size larger than the bytes asks for
// zeroed space after them, and a smaller nonzero one makes an invalid segment.
struct Segment {
  uint32_t type = 1;  // PT_LOAD
  uint32_t address = BOARD_LOAD_ADDRESS;
  std::vector<uint8_t> bytes;
  uint32_t memory_size = 0;  // 0: as many as bytes
};

void put32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
  big_endian::store32(out, at, value);
}

void put16(std::vector<uint8_t>& out, size_t at, uint16_t value) {
  big_endian::store16(out, at, value);
}

// An ELF32 big-endian MIPS executable: the header, the program headers, the segments' bytes.
std::vector<uint8_t> elf_file(const std::vector<Segment>& segments,
                              uint32_t entry = BOARD_LOAD_ADDRESS) {
  Elf32_Ehdr header = elf32::file_header(ET_EXEC, EM_MIPS);
  header.e_entry = entry;
  header.e_phoff = sizeof(Elf32_Ehdr);
  header.e_phnum = static_cast<uint16_t>(segments.size());
  // The space for all headers is reserved first, so segment bytes start right after them: with one
  // segment at 52 + 32 = 84.
  std::vector<uint8_t> file(sizeof(Elf32_Ehdr) + sizeof(Elf32_Phdr) * segments.size());
  elf32::encode(header, file, 0);
  for (size_t i = 0; i < segments.size(); ++i) {
    const Segment& segment = segments[i];
    Elf32_Phdr program_header{};
    program_header.p_type = segment.type;
    // The segment's bytes are appended at the end of this pass, so the current size is their
    // offset. Appending them before this line would make the header point past them.
    program_header.p_offset = static_cast<uint32_t>(file.size());
    program_header.p_vaddr = segment.address;
    program_header.p_paddr = segment.address;
    program_header.p_filesz = static_cast<uint32_t>(segment.bytes.size());
    // Zero stands for the size of the bytes, so a segment with contents but a memory size of 0
    // cannot be built this way.
    program_header.p_memsz = segment.memory_size ? segment.memory_size
                                                 : static_cast<uint32_t>(segment.bytes.size());
    program_header.p_flags = PF_R | PF_X;
    elf32::encode(program_header, file, header.e_phoff + sizeof(Elf32_Phdr) * i);
    file.insert(file.end(), segment.bytes.begin(), segment.bytes.end());
  }
  return file;
}

// The branch has an offset of -1 word counted from its delay slot, which leads back to itself; the
// zero word is the nop in that slot.
const std::vector<uint8_t> code = {0x10, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00};  // b .

// The file has 92 bytes: 52 of ELF header, 32 of program header and 8 of code. The offsets and
// lengths in the refusal cases rely on this layout.
std::vector<uint8_t> good_file() { return elf_file({Segment{1, BOARD_LOAD_ADDRESS, code, 0}}); }

TEST(ElfLoading, RefusesWhatTheFirmwareCannotUseWithOneLineAndLoadsNothing) {
  using Edit = std::function<std::vector<uint8_t>(std::vector<uint8_t>)>;
  // An edit gets its own copy of the good file and returns the changed one. The captures are by
  // value because the edit is called after this helper has returned, when its parameters are gone.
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
  // The good file passed in is ignored; this is for cases that need a file built with other
  // addresses.
  auto whole = [](std::vector<uint8_t> replacement) -> Edit {
    return [=](std::vector<uint8_t>) { return replacement; };
  };
  // An edit alone cannot express a bad load address, so a case may also set load_at; by default
  // the segments stay at their own addresses.
  struct Case {
    const char* name;
    Edit edit;
    const char* error_mentions;
    std::optional<uint32_t> load_at = std::nullopt;
  };
  // Offsets 4 to 6 are class, encoding and version, 16 the type, 18 the machine, 24 the entry
  // point, 42 and 44 the program header size and count. The first program header starts at 52,
  // with its memory size 20 bytes in. With 64 MiB the last RAM byte is 0x83ffffff, so 16 bytes at
  // 0x83fffff8 end at 0x84000007, eight bytes too far.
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
    // Each case gets a fresh board, so its memory still holds the fill pattern and nothing from an
    // earlier case can hide a partial load.
    board::Board board(options);
    const std::vector<uint8_t> file = c.edit(good_file());
    std::string error;
    // The explicit span selects the overload that takes the file's bytes; the other one takes a
    // path.
    EXPECT_FALSE(board.load_elf(std::span<const uint8_t>(file), &error)) << c.name;
    EXPECT_NE(error.find(c.error_mentions), std::string::npos) << c.name << ": " << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << c.name;
    EXPECT_EQ(board.read_memory(BOARD_LOAD_ADDRESS, 8), std::vector<uint8_t>(8, options.fill))
        << c.name << ": something was loaded";
    // Running without a loaded image is a misuse of the board, reported by an exception and not by
    // a stop reason.
    EXPECT_THROW(board.run(), std::logic_error) << c.name << ": nothing may run";
  }
}

TEST(ElfLoading, CopiesEachSegmentsFileBytesAndZeroesTheRestOfItsMemorySize) {
  const std::vector<uint8_t> data = {1, 2, 3, 4};
  // The first segment has 8 bytes of code in 16 bytes of memory, so its last 8 bytes must be
  // zeroed. The note between the two loadable segments checks that skipping one does not end the
  // loading.
  const std::vector<uint8_t> file = elf_file({
      Segment{1, BOARD_LOAD_ADDRESS, code, 16},
      Segment{4, 0x80080000, data, 0},  // a note: not loaded
      Segment{1, 0x80070000, data, 0},
  });
  board::Board board{board::Options{}};
  std::string error;
  ASSERT_TRUE(board.load_elf(std::span<const uint8_t>(file), &error)) << error;
  std::vector<uint8_t> expected = code;
  expected.resize(16, 0);
  // Bytes 0 to 7 are code, 8 to 15 zeros and 16 to 19 still the fill pattern, which shows that
  // zeroing stops at the memory size.
  expected.resize(20, board::Options{}.fill);
  EXPECT_EQ(board.read_memory(BOARD_LOAD_ADDRESS, 20), expected);
  EXPECT_EQ(board.read_memory(0x80070000, 4), data);
  EXPECT_EQ(board.read_memory(0x80080000, 4), std::vector<uint8_t>(4, board::Options{}.fill));
  EXPECT_EQ(board.entry(), uint32_t{BOARD_LOAD_ADDRESS});
  // The file is the same valid one, so only the earlier load can be the reason for the refusal: a
  // board takes one image.
  EXPECT_FALSE(board.load_elf(std::span<const uint8_t>(file), &error));
  EXPECT_EQ(error, "an image is already loaded");
}

TEST(ElfLoading, ALoadAddressMovesEverySegmentAndTheEntryPointTogether) {
  const std::vector<uint8_t> data = {1, 2, 3, 4};
  // The entry point lies 4 bytes into the first segment, so that a loader which simply entered at
  // the load address would be noticed.
  const std::vector<uint8_t> file =
      elf_file({Segment{1, BOARD_LOAD_ADDRESS, code, 0}, Segment{1, 0x80070000, data, 0}},
               BOARD_LOAD_ADDRESS + 4);
  board::Options options;
  options.load_at = BOARD_LOADER_COPY_ADDRESS;
  board::Board board(options);
  std::string error;
  ASSERT_TRUE(board.load_elf(std::span<const uint8_t>(file), &error)) << error;
  EXPECT_EQ(board.entry(), uint32_t{BOARD_LOADER_COPY_ADDRESS + 4});
  EXPECT_EQ(board.read_memory(BOARD_LOADER_COPY_ADDRESS, 8), code);
  // The second segment keeps its distance of 0x10000 from the first, so the load address acts as a
  // shift for the whole image.
  EXPECT_EQ(board.read_memory(BOARD_LOADER_COPY_ADDRESS + 0x10000, 4), data);
  // Nothing may remain at the original address: the image is moved, not loaded twice.
  EXPECT_EQ(board.read_memory(BOARD_LOAD_ADDRESS, 8), std::vector<uint8_t>(8, options.fill));
}

// From a file, as the program loads it: the same refusals, each starting with the file's
// name, and the file judged before it is read.
class ElfLoadingFromAFile : public ::testing::Test {
 protected:
  // Returning the path lets a test create the file and pass it on in one expression.
  std::filesystem::path write(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::filesystem::path path = directory_ / name;
    test_support::write_file(path, bytes);
    return path;
  }

  // GoogleTest builds a new fixture for every test, so files of one test are not seen by another.
  test_support::ScratchDirectory directory_;
};

TEST_F(ElfLoadingFromAFile, LoadsARegularFile) {
  board::Board board{board::Options{}};
  std::string error;
  ASSERT_TRUE(board.load_elf(write("good.elf", good_file()), &error)) << error;
  EXPECT_EQ(board.read_memory(BOARD_LOAD_ADDRESS, 8), code);
}

TEST_F(ElfLoadingFromAFile, RefusesWithTheFilesNameAndLoadsNothing) {
  board::Options options;
  // The smallest board keeps the size limit at 1048576 bytes, so files just at and just above it
  // stay cheap to make.
  options.ram_mib = 1;
  const std::filesystem::path fifo = directory_ / "fifo.elf";
  // Nothing ever writes to this FIFO, so a plain blocking open for reading would hang the test;
  // the kind of file has to be found out without waiting.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_directory(directory_ / "directory.elf");
  // One byte more than the RAM holds, in holes: refused by its size alone.
  const std::filesystem::path large = write("large.elf", good_file());
  // Growing the good file keeps its valid ELF start, so only the size, 1048577 bytes, can be the
  // reason for refusing it.
  std::filesystem::resize_file(large, (1u << 20) + 1);
  // As large as the RAM: read, then judged as ELF.
  const std::filesystem::path fits = write("fits.elf", std::vector<uint8_t>(1u << 20, 0x5A));
  // /proc/self/mem opens normally and reports a size of 0, but reading at offset 0 fails because
  // nothing is mapped there. It must be reported as a read error and not as an empty file.
  const std::pair<std::filesystem::path, std::string> cases[] = {
      {directory_ / "absent.elf", "cannot open the image: No such file or directory"},
      {directory_ / "directory.elf", "the image is a directory, not a regular file"},
      {fifo, "the image is a FIFO, not a regular file"},
      {"/proc/self/mem", "cannot read the image: Input/output error"},
      {write("empty.elf", {}), "the image is empty"},
      {large, "the image has 1048577 bytes; at most 1048576 fit (the board's 1 MiB of RAM)"},
      {fits, "not an ELF file (no 7f 45 4c 46 at its start)"},
      {write("type.elf", [] {
         std::vector<uint8_t> file = good_file();
         // The type is a big-endian 16-bit field at offset 16, so its low byte is at 17 and
         // changes from 2, executable, to 1, relocatable.
         file[17] = 1;
         return file;
       }()),
       "not an executable (type 1, expected 2)"},
  };
  for (const auto& [path, message] : cases) {
    board::Board board(options);
    std::string error;
    EXPECT_FALSE(board.load_elf(path, &error)) << path;
    // The whole message is compared here, not just a part, so the path, the separator and the
    // wording are all fixed.
    EXPECT_EQ(error, path.string() + ": " + message);
    EXPECT_THROW(board.run(), std::logic_error) << path << ": nothing may run";
  }
}

TEST(Memory, IsReachedThroughKseg0AndKseg1AndNowhereElse) {
  board::Options options;
  options.ram_mib = 8;
  options.fill = 0x3C;
  board::Board board(options);
  board.write_memory(0x80001000, std::vector<uint8_t>{9, 8, 7});
  // KSEG0 and KSEG1 are two windows on the same physical memory, so bytes written through
  // 0x80001000 must appear at 0xa0001000.
  EXPECT_EQ(board.read_memory(0xA0001000, 3), (std::vector<uint8_t>{9, 8, 7}));
  EXPECT_EQ(board.read_memory(0x80001003, 1), std::vector<uint8_t>{0x3C});
  EXPECT_EQ(board.ram_bytes(), 8u << 20);
  // With 8 MiB the last byte is at 0x807fffff: one byte there fits, while two would cross the end.
  EXPECT_TRUE(board.in_ram(0x807FFFFF, 1));
  EXPECT_FALSE(board.in_ram(0x807FFFFF, 2));
  EXPECT_THROW(board.read_memory(0x80800000, 1), std::out_of_range);
  // An address below KSEG0 is refused even though its offset would lie within RAM, and so is one
  // above KSEG1.
  EXPECT_THROW(board.read_memory(0x00001000, 4), std::out_of_range);
  EXPECT_THROW(board.read_memory(0xC0000000, 4), std::out_of_range);
  // The range starts inside RAM but its last two bytes lie past the end, so the check must cover
  // the whole length and not just the first address.
  EXPECT_THROW(board.write_memory(0x807FFFFE, std::vector<uint8_t>(4)), std::out_of_range);
}

TEST(Options, OutOfRangeRamIsRefused) {
  // These are the values just outside the accepted range of 1 to 384 MiB; the constructor throws,
  // so no board with such a size exists.
  for (uint32_t ram_mib : {0u, 385u}) {
    board::Options options;
    options.ram_mib = ram_mib;
    EXPECT_THROW(board::Board{options}, std::invalid_argument) << ram_mib;
  }
}

}  // namespace
