// What the tools share: big-endian fields, formatted text, command-line numbers and getopt's
// refusals, ELF32 big-endian files, whole-file input and all-or-nothing output.
#include <elf.h>
#include <fcntl.h>
#include <getopt.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/files.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/scratch_directory.hpp"
#include "tools/tool-support/big_endian.hpp"
#include "tools/tool-support/command_options.hpp"
#include "tools/tool-support/elf32_big_endian.hpp"
#include "tools/tool-support/input_file.hpp"
#include "tools/tool-support/output_files.hpp"
#include "tools/tool-support/text_format.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::directory_entries;
using test_support::ScratchDirectory;

// Covers both widths at the last offset that fits and the first that does not, for loads and for
// stores.
TEST(BigEndian, FieldsAreMostSignificantByteFirstAndCheckedAgainstTheirBuffer) {
  const std::vector<uint8_t> bytes = {0x12, 0x34, 0x56, 0x78, 0x9A};
  EXPECT_EQ(big_endian::load16(bytes, 0), 0x1234);
  // Offset 3 is the last that fits: 3 plus 2 is the buffer's 5 bytes.
  EXPECT_EQ(big_endian::load16(bytes, 3), 0x789A);
  EXPECT_EQ(big_endian::load32(bytes, 0), 0x12345678u);
  EXPECT_EQ(big_endian::load32(bytes, 1), 0x3456789Au);
  // Bytes 2 to 5 would be needed and the last index is 4.
  EXPECT_THROW(big_endian::load32(bytes, 2), std::out_of_range);
  EXPECT_THROW(big_endian::load16(bytes, 4), std::out_of_range);
  // Offset plus 2 wraps round to 1 here, so a bounds check written as that sum would let the
  // access through.
  EXPECT_THROW(big_endian::load16(bytes, SIZE_MAX), std::out_of_range);

  // The filler shows which bytes a store touches; byte 0 must still hold it at the end.
  std::vector<uint8_t> out(6, 0xEE);
  big_endian::store32(out, 1, 0xA1B2C3D4);
  // Overlaps the last byte of the store before it on purpose: byte 4 goes from D4 to 01, while
  // bytes 1 to 3 keep A1 B2 C3. In the other order D4 would remain.
  big_endian::store16(out, 4, 0x0102);
  EXPECT_EQ(out, (std::vector<uint8_t>{0xEE, 0xA1, 0xB2, 0xC3, 0x01, 0x02}));
  EXPECT_THROW(big_endian::store32(out, 3, 0), std::out_of_range);
  EXPECT_THROW(big_endian::store16(out, 5, 0), std::out_of_range);
}

TEST(FormatText, FormatsTextOfAnyLength) {
  EXPECT_EQ(format_text("%s at 0x%08x, %llu bytes", "segment", 0x80060000u, 12ull),
            "segment at 0x80060000, 12 bytes");
  // Long enough to outgrow a small fixed buffer, where the text would be cut off instead of
  // returned whole.
  const std::string long_name(1000, 'n');
  EXPECT_EQ(format_text("cannot open %s: %s", long_name.c_str(), "No such file"),
            "cannot open " + long_name + ": No such file");
  EXPECT_EQ(format_text("%s", ""), "");
}

TEST(NumberText, DecimalOrHexadecimalAfter0xAndNothingElse) {
  // The accepted cases end at 2 to the power 64 minus 1 in both notations, and the next value up
  // is refused, not wrapped or clamped. The refused ones include what strtoull would take: a
  // leading space, a sign, or digits followed by other text.
  const std::pair<const char*, std::optional<uint64_t>> cases[] = {
      {"0", 0},
      {"10", 10},
      {"010", 10},  // decimal, not octal
      {"08", 8},
      {"0x10", 16},
      {"0X1f", 31},
      {"0xABCDEF", 0xABCDEF},
      {"18446744073709551615", UINT64_MAX},
      {"0xffffffffffffffff", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"0x10000000000000000", std::nullopt},
      {"", std::nullopt},
      {"0x", std::nullopt},
      {"x10", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"12abc", std::nullopt},
      {"1e3", std::nullopt},
      {"0b101", std::nullopt},
      {"0o17", std::nullopt},
      {"0x1g", std::nullopt},
  };
  for (const auto& [text, value] : cases) {
    // The expected value is an optional, so a refusal and a parsed 0 stay distinct.
    EXPECT_EQ(parse_number_text(text), value) << "'" << text << "'";
  }
}

// Both bounds are inclusive: 8 passes for 0 to 8 and 1 passes for 1 to 384, while the neighbours
// outside are refused.
TEST(NumberText, AnOptionsNumberMustLieInItsRange) {
  std::string error;
  EXPECT_EQ(parse_option_number("--lc", "8", 0, 8, &error), 8u);
  EXPECT_EQ(parse_option_number("--ram", "1", 1, 384, &error), 1u);
  // Text that is no number gets the same message as a number out of range, so the user sees the
  // permitted range in either case.
  const struct {
    const char* option;
    const char* text;
    uint64_t minimum, maximum;
    const char* message;
  } refusals[] = {
      {"--lc", "9", 0, 8, "--lc takes a number from 0 to 8, not '9'"},
      {"--ram", "0", 1, 384, "--ram takes a number from 1 to 384, not '0'"},
      {"--ram", "385", 1, 384, "--ram takes a number from 1 to 384, not '385'"},
      {"--ram", "many", 1, 384, "--ram takes a number from 1 to 384, not 'many'"},
  };
  for (const auto& c : refusals) {
    EXPECT_FALSE(parse_option_number(c.option, c.text, c.minimum, c.maximum, &error));
    // One string serves all the cases and is compared whole, so each refusal has to replace the
    // previous message, not add to it.
    EXPECT_EQ(error, c.message);
  }
}

TEST(OptionErrors, SayWhatGetoptCouldNotUse) {
  // Codes from 256 up cannot collide with a character, so a long option is never taken for a short
  // one such as o.
  enum : int { KERNEL = 256, PAYLOAD, PB, END_MARKER };
  // The entry for output returns the same code as -o, so the code alone cannot tell which spelling
  // was typed. The all-zero entry at the end is where getopt_long stops reading.
  const option options[] = {
      {"kernel", required_argument, nullptr, KERNEL},
      {"payload", required_argument, nullptr, PAYLOAD},
      {"pb", required_argument, nullptr, PB},
      {"end-marker", no_argument, nullptr, END_MARKER},
      {"output", required_argument, nullptr, 'o'},
      {nullptr, 0, nullptr, 0},
  };
  // The messages quote the user's own spelling: --output and -o are one option but are named
  // differently, and a value attached to an unknown option is left out.
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{"--frobnicate"}, "unknown option --frobnicate"},
      {{"--frobnicate=3"}, "unknown option --frobnicate"},
      {{"-x"}, "unknown option -x"},
      {{"--end-marker", "-x"}, "unknown option -x"},
      {{"--kernel"}, "--kernel needs a value"},
      {{"--output"}, "--output needs a value"},
      {{"-o"}, "-o needs a value"},
      {{"--end-marker=yes"}, "--end-marker takes no value"},
      {{"--p", "x"}, "ambiguous option --p (--payload, --pb)"},
  };
  for (const auto& [arguments, message] : cases) {
    std::vector<std::string> texts{"tool"};
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    // getopt_long wants writable char pointers and a null after the last. These point into texts,
    // which therefore must not grow or be reallocated once they are taken.
    std::vector<char*> argv;
    for (std::string& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);
    // Each case is a new argument list. In glibc the value 0, unlike 1, also resets the scan
    // position that getopt keeps internally from the list before.
    optind = 0;
    // Stops getopt from printing its own message, since the text under test takes its place.
    opterr = 0;
    int result;
    // The leading colon in the short option string makes getopt return a colon for a missing value
    // and a question mark for other faults. Without it both would look alike.
    while ((result = getopt_long(static_cast<int>(texts.size()), argv.data(), ":o:", options,
                                 nullptr)) != -1) {
      // Valid options ahead of the fault are passed over: for --end-marker -x the first call
      // returns END_MARKER and the second the question mark.
      if (result == '?' || result == ':') break;
    }
    ASSERT_TRUE(result == '?' || result == ':') << message;
    // Has to come before getopt runs again, because its global variables describe the latest error
    // only.
    EXPECT_EQ(describe_option_error(result, argv.data(), options), message);
  }
  // An abbreviation that fits one option is that option.
  std::vector<std::string> texts{"tool", "--ker", "k"};
  std::vector<char*> argv{texts[0].data(), texts[1].data(), texts[2].data(), nullptr};
  // The scan state still belongs to the last refused case, so it is reset once more.
  optind = 0;
  EXPECT_EQ(getopt_long(3, argv.data(), ":o:", options, nullptr), KERNEL);
}

// A small ELF32 big-endian file: header, two program headers, a symbol table with its strings
// and the section header table, made with the codec under test.
struct ElfFixture {
  std::vector<uint8_t> bytes;
  // The parts follow one another: a 52-byte header, two program headers of 32 bytes up to 116, two
  // symbols of 16 up to 148, and 9 bytes of strings up to 157, padded to 160. Tests compute
  // offsets into the file from these constants.
  static constexpr uint32_t program_headers = 52, symbols = 116, strings = 148,
                            sections = 160;
  // Sized at once to 160 plus three section headers of 40, which is 280 bytes, all zero. The
  // encoder writes into existing space and throws when a field does not fit.
  ElfFixture() : bytes(sections + 3 * sizeof(Elf32_Shdr)) {
    Elf32_Ehdr header = elf32::file_header(ET_EXEC, EM_MIPS);
    header.e_entry = 0x80060010;
    header.e_phoff = program_headers;
    header.e_shoff = sections;
    header.e_flags = 0x70001001;
    header.e_phnum = 2;
    header.e_shnum = 3;
    // Index 0 means that there is no table of section names, so the sections stay unnamed.
    header.e_shstrndx = 0;
    elf32::encode(header, bytes, 0);
    // The virtual and physical addresses differ by one, and so do the sizes in file and memory, so
    // that swapped fields show up in the tests.
    elf32::encode(Elf32_Phdr{PT_LOAD, 0x1000, 0x80060000, 0x80060001, 0x123, 0x456, 5, 0x1000},
                  bytes, program_headers);
    elf32::encode(Elf32_Phdr{PT_NOTE, 7, 8, 9, 10, 11, 4, 4}, bytes, program_headers + 32);
    // ELF reserves symbol 0 as an all-zero entry, so the first real symbol has index 1.
    Elf32_Sym first{};
    Elf32_Sym second{};
    // Offset 1 skips the zero byte that starts the string table and lands on the s of startup.
    second.st_name = 1;
    second.st_value = 0x81800000;
    second.st_size = 0x10203040;
    // Packs the binding into the high four bits and the type into the low four: 1 and 2 give 0x12.
    second.st_info = ELF32_ST_INFO(STB_GLOBAL, STT_FUNC);
    second.st_other = STV_HIDDEN;
    second.st_shndx = SHN_ABS;
    elf32::encode(first, bytes, symbols);
    elf32::encode(second, bytes, symbols + 16);
    // An array of 9 characters: the leading zero byte, seven letters and the terminator. Copying
    // up to std::end takes the terminator along, which the last name in a string table needs.
    const char names[] = "\0startup";
    std::copy(std::begin(names), std::end(names), bytes.begin() + strings);
    elf32::encode(Elf32_Shdr{}, bytes, sections);
    // The link 2 names the string table below by its section index. The 32 bytes hold two entries
    // of 16, and the 1 before the alignment is the index of the first symbol that is not local.
    elf32::encode(Elf32_Shdr{0, SHT_SYMTAB, 0, 0, symbols, 32, 2, 1, 4, 16}, bytes, sections + 40);
    elf32::encode(Elf32_Shdr{0, SHT_STRTAB, 0, 0, strings, 9, 0, 0, 1, 0}, bytes, sections + 80);
  }
};

// Reads the fields with the plain loads at fixed offsets, not with the decoder, because a mistake
// made alike in encoding and decoding would cancel out.
TEST(Elf32, EncodesEveryFieldBigEndianWhereTheFileHasIt) {
  const ElfFixture fixture;
  const std::vector<uint8_t>& file = fixture.bytes;
  using big_endian::load16;
  using big_endian::load32;
  EXPECT_EQ(load16(file, 16), ET_EXEC);
  EXPECT_EQ(load16(file, 18), EM_MIPS);
  // The version, like the three entry sizes 52, 32 and 40 below, is never set by the fixture;
  // file_header has to fill it in.
  EXPECT_EQ(load32(file, 20), 1u);
  EXPECT_EQ(load32(file, 24), 0x80060010u);
  EXPECT_EQ(load32(file, 28), 52u);
  EXPECT_EQ(load32(file, 32), 160u);
  EXPECT_EQ(load32(file, 36), 0x70001001u);
  EXPECT_EQ(load16(file, 40), 52);
  EXPECT_EQ(load16(file, 42), 32);
  EXPECT_EQ(load16(file, 44), 2);
  EXPECT_EQ(load16(file, 46), 40);
  EXPECT_EQ(load16(file, 48), 3);
  EXPECT_EQ(load16(file, 50), 0);
  // In the order of the file: type, offset, virtual address, physical address, file size, memory
  // size, flags, alignment.
  const uint32_t segment[] = {PT_LOAD, 0x1000, 0x80060000, 0x80060001, 0x123, 0x456, 5, 0x1000};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(load32(file, 52 + 4 * i), segment[i]) << "word " << i;
  const uint32_t symbol = ElfFixture::symbols + 16;
  EXPECT_EQ(load32(file, symbol), 1u);
  EXPECT_EQ(load32(file, symbol + 4), 0x81800000u);
  EXPECT_EQ(load32(file, symbol + 8), 0x10203040u);
  EXPECT_EQ(file[symbol + 12], 0x12);
  EXPECT_EQ(file[symbol + 13], STV_HIDDEN);
  // The value of SHN_ABS, written out as a number so that the check does not rest on the constant
  // the fixture used.
  EXPECT_EQ(load16(file, symbol + 14), 0xfff1);
  const uint32_t symtab[] = {0, SHT_SYMTAB, 0, 0, ElfFixture::symbols, 32, 2, 1, 4, 16};
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(load32(file, ElfFixture::sections + 40 + 4 * i), symtab[i]) << "word " << i;
  }
  // One byte short of a symbol's 16.
  std::vector<uint8_t> short_of_a_symbol(15);
  EXPECT_THROW(elf32::encode(Elf32_Sym{}, short_of_a_symbol, 0), std::out_of_range);
  // Decoding would start at 249 and need 32 bytes, up to 281, one past the end of the file.
  EXPECT_THROW(elf32::decode<Elf32_Phdr>(file, file.size() - 31), std::out_of_range);
}

// Takes the same fixture through the reader, the way a tool would: open checks the file and its
// program headers, then symbols follows the section headers to the names.
TEST(Elf32, ReadsTheHeadersAndTheNamedSymbols) {
  const ElfFixture fixture;
  std::string error;
  const auto reader = elf32::Reader::open(fixture.bytes, &error);
  ASSERT_TRUE(reader) << error;
  EXPECT_EQ(reader->header().e_entry, 0x80060010u);
  EXPECT_EQ(reader->header().e_flags, 0x70001001u);
  ASSERT_EQ(reader->program_headers().size(), 2u);
  const Elf32_Phdr& load = reader->program_headers()[0];
  EXPECT_EQ(load.p_paddr, 0x80060001u);
  EXPECT_EQ(load.p_filesz, 0x123u);
  EXPECT_EQ(load.p_memsz, 0x456u);
  EXPECT_EQ(reader->program_headers()[1].p_type, PT_NOTE);
  const auto symbols = reader->symbols(&error);
  ASSERT_TRUE(symbols) << error;
  ASSERT_EQ(symbols->size(), 2u);
  // The reserved first entry stays in the list, so positions in it match the symbol indexes of the
  // file.
  EXPECT_EQ((*symbols)[0].name, "");
  EXPECT_EQ((*symbols)[1].name, "startup");
  EXPECT_EQ((*symbols)[1].entry.st_value, 0x81800000u);
  EXPECT_EQ((*symbols)[1].entry.st_size, 0x10203040u);
  EXPECT_EQ((*symbols)[1].entry.st_shndx, SHN_ABS);
  EXPECT_EQ(reader->contents(ElfFixture::strings, 9)->size(), 9u);
  // The range starts inside the file but runs to 428, past its 280 bytes.
  EXPECT_FALSE(reader->contents(ElfFixture::strings, fixture.bytes.size()));
  // Offset plus length wraps to 0 in 64 bits, so adding them before comparing would accept this
  // range.
  EXPECT_FALSE(reader->contents(UINT64_MAX, 1));
}

TEST(Elf32, RefusesWhatItCannotReadWithTheValueAtFault) {
  using Edit = std::function<void(std::vector<uint8_t>&)>;
  // This and the next three helpers return an edit to be run later, so they capture by value: a
  // reference to a parameter would dangle once the helper returns.
  auto set8 = [](size_t at, uint8_t value) -> Edit {
    return [=](std::vector<uint8_t>& f) { f[at] = value; };
  };
  auto set16 = [](size_t at, uint16_t value) -> Edit {
    return [=](std::vector<uint8_t>& f) { big_endian::store16(f, at, value); };
  };
  auto set32 = [](size_t at, uint32_t value) -> Edit {
    return [=](std::vector<uint8_t>& f) { big_endian::store32(f, at, value); };
  };
  auto cut = [](size_t length) -> Edit {
    return [=](std::vector<uint8_t>& f) { f.resize(length); };
  };
  const uint32_t symtab_header = ElfFixture::sections + 40;
  // Each case makes one change to a good file. The numbers in the messages follow from it: program
  // headers moved to 250 end at 250 plus 2 times 32, or 314, and section headers at 250 plus 3
  // times 40, or 370. Link 3 is the first invalid index of three sections, and name offset 9 the
  // first past a 9-byte table.
  const struct {
    const char* name;
    Edit edit;
    bool opens;  // the fault is in the section headers or symbols
    const char* message;
  } cases[] = {
      {"empty", cut(0), false, "not an ELF file (no 7f 45 4c 46 at its start)"},
      {"no magic", set8(3, 'G'), false, "not an ELF file"},
      {"header cut", cut(51), false, "truncated: 51 bytes, shorter than the 52-byte ELF header"},
      {"64-bit", set8(EI_CLASS, ELFCLASS64), false, "not a 32-bit ELF file (class 2, expected 1)"},
      {"little-endian", set8(EI_DATA, ELFDATA2LSB), false,
       "not big-endian (data encoding 1, expected 2)"},
      {"version", set8(EI_VERSION, 2), false, "unknown ELF version 2 (expected 1)"},
      {"program header size", set16(42, 56), false,
       "program header entry size 56 (expected 32)"},
      {"program headers past the end", set32(28, 250), false,
       "truncated: program headers end at offset 314, file is 280 bytes"},
      {"program header count", set16(44, 0xFFFF), false, "truncated: program headers end"},
      {"section header size", set16(46, 64), true, "section header entry size 64 (expected 40)"},
      {"section headers past the end", set32(32, 250), true,
       "truncated: section headers end at offset 370, file is 280 bytes"},
      {"symbol table linked nowhere", set32(symtab_header + 24, 3), true,
       "symbol table 1 links to section 3 of 3"},
      {"symbols past the end", set32(symtab_header + 20, 0x1000), true,
       "truncated: symbol table 1 or its strings end past the file's 280 bytes"},
      {"name past the strings", set32(ElfFixture::symbols + 16, 9), true,
       "symbol name offset 9 past the 9-byte string table"},
  };
  for (const auto& c : cases) {
    // Built anew for each case, so that no edit carries over into the next.
    ElfFixture fixture;
    c.edit(fixture.bytes);
    std::string error;
    const auto reader = elf32::Reader::open(fixture.bytes, &error);
    // Opening does not judge the section headers, so a file with a fault there still opens and is
    // refused only when its symbols are asked for. Program headers remain usable in such a file.
    if (c.opens) {
      ASSERT_TRUE(reader) << c.name << ": " << error;
      EXPECT_FALSE(reader->symbols(&error)) << c.name;
    } else {
      EXPECT_FALSE(reader) << c.name;
    }
    // A search, not an equality, since some cases give only the start of the message.
    EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
  }
}

class InputFile : public ::testing::Test {
 protected:
  // Fixes the noun and the reason that go into the messages, so a test varies only the path and
  // the limit. A refusal returns nothing and leaves its text in error_.
  std::optional<std::vector<uint8_t>> read(const fs::path& path, uint64_t limit) {
    return read_input_file(path, "kernel", {limit, "(the reason)"}, &error_);
  }
  ScratchDirectory scratch_;
  std::string error_;
};

TEST_F(InputFile, ReadsARegularFileWholeUpToItsLimit) {
  const std::vector<uint8_t> bytes = {1, 2, 3, 4, 5};
  test_support::write_file(scratch_ / "five", bytes);
  // The limit is inclusive: five bytes pass a limit of 5 and fail one of 4.
  EXPECT_EQ(read(scratch_ / "five", 5), bytes);
  EXPECT_FALSE(read(scratch_ / "five", 4));
  EXPECT_EQ(error_, (scratch_ / "five").string() +
                        ": the kernel has 5 bytes; at most 4 fit (the reason)");
}

TEST_F(InputFile, JudgesTheSizeBeforeReadingAByte) {
  // A terabyte of holes: reading it would take hours and more memory than there is.
  const fs::path huge = scratch_ / "huge";
  { std::ofstream create(huge); }
  // The shift needs a 64-bit operand, as an int cannot be shifted by 40. The extension is a hole,
  // so it takes almost no disk space.
  fs::resize_file(huge, uint64_t{1} << 40);
  EXPECT_FALSE(read(huge, 24772608));
  EXPECT_EQ(error_, huge.string() + ": the kernel has 1099511627776 bytes; at most 24772608 fit "
                                    "(the reason)");
}

TEST_F(InputFile, ReadsToTheEndWhateverSizeTheFileStates) {
  // /proc files state 0 bytes and hold more; the limit still holds for what is read.
  const auto status = read("/proc/self/status", 1 << 20);
  ASSERT_TRUE(status) << error_;
  EXPECT_EQ(std::string(status->begin(), status->begin() + 5), "Name:");
  EXPECT_FALSE(read("/proc/self/status", 10));
  // With a limit of 10 the message says 11, not the true length: one byte over the limit is enough
  // to refuse, and nothing beyond it has to be read.
  EXPECT_NE(error_.find("/proc/self/status: the kernel has 11 bytes; at most 10 fit"),
            std::string::npos)
      << error_;
}

TEST_F(InputFile, RefusesWhatIsNotARegularFileWithoutBlockingOnIt) {
  ASSERT_EQ(mkfifo((scratch_ / "fifo").c_str(), 0600), 0);
  fs::create_directory(scratch_ / "directory");
  test_support::write_file(scratch_ / "empty", {});
  // The FIFO would block a plain open and /dev/zero never ends, so both must be refused by type.
  // /proc/self/mem counts as a regular file and fails only when read. An empty file is an error of
  // its own, whatever the limit.
  const std::pair<fs::path, std::string> cases[] = {
      {scratch_ / "fifo", "the kernel is a FIFO, not a regular file"},
      {scratch_ / "directory", "the kernel is a directory, not a regular file"},
      {"/dev/zero", "the kernel is a character device, not a regular file"},
      {scratch_ / "absent", "cannot open the kernel: No such file or directory"},
      {"/proc/self/mem", "cannot read the kernel: Input/output error"},
      {scratch_ / "empty", "the kernel is empty"},
  };
  for (const auto& [path, message] : cases) {
    EXPECT_FALSE(read(path, 1000)) << path;
    EXPECT_EQ(error_, path.string() + ": " + message);
  }
}

// Works in a scratch directory that holds only the test's own files, so that its listing shows
// targets and leftover temporaries alike.
class Outputs : public ::testing::Test {
 protected:
  std::vector<uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }
  std::string text_of(const fs::path& path) {
    const std::vector<uint8_t> content = test_support::read_file(path);
    return {content.begin(), content.end()};
  }
  ScratchDirectory scratch_;
  std::string error_;
};

TEST_F(Outputs, AppearOnlyWhenAllAreCompleteWithTheModeOfANewFile) {
  test_support::write_file(scratch_ / "old.bin", bytes("old contents"));
  {
    // Lives in an inner block so that the checks after it also show that destruction does not undo
    // a commit.
    OutputFiles outputs;
    const auto first = outputs.add(scratch_ / "new.elf", &error_);
    const auto second = outputs.add(scratch_ / "old.bin", &error_);
    ASSERT_TRUE(first && second) << error_;
    ASSERT_TRUE(outputs.write(*first, bytes("elf "), &error_)) << error_;
    // A second write to the same output appends: the file ends up as the two pieces joined.
    ASSERT_TRUE(outputs.write(*first, bytes("file"), &error_)) << error_;
    ASSERT_TRUE(outputs.write(*second, bytes("raw"), &error_)) << error_;
    // Temporaries beside the targets, and the targets as they were.
    EXPECT_EQ(directory_entries(scratch_.path()).size(), 3u);
    EXPECT_FALSE(fs::exists(scratch_ / "new.elf"));
    EXPECT_EQ(text_of(scratch_ / "old.bin"), "old contents");
    // Until this call the old file keeps its contents; the two temporaries and old.bin are the
    // three entries counted above.
    ASSERT_TRUE(outputs.commit(&error_)) << error_;
  }
  EXPECT_EQ(directory_entries(scratch_.path()), (std::vector<std::string>{"new.elf", "old.bin"}));
  EXPECT_EQ(text_of(scratch_ / "new.elf"), "elf file");
  EXPECT_EQ(text_of(scratch_ / "old.bin"), "raw");
  // The mask can be read only by setting it, so it is set to 0 and put back at once.
  const mode_t mask = umask(0);
  umask(mask);
  // With a mask of 022 this expects 0644. A temporary made by mkstemp would have 0600, so the mode
  // has to be set on the way to the target.
  EXPECT_EQ(fs::status(scratch_ / "new.elf").permissions(),
            static_cast<fs::perms>(0666 & ~mask));
}

TEST_F(Outputs, LeaveNothingWhenNotCommitted) {
  {
    OutputFiles outputs;
    const auto output = outputs.add(scratch_ / "boot.elf", &error_);
    ASSERT_TRUE(output) << error_;
    ASSERT_TRUE(outputs.write(*output, bytes("half"), &error_));
  }
  // Listed after the block, because it is the destructor that removes the temporary of an output
  // never committed.
  EXPECT_TRUE(directory_entries(scratch_.path()).empty());
}

TEST_F(Outputs, RefuseADirectoryOrAMissingOneWithTheSystemsReason) {
  fs::create_directory(scratch_ / "d.elf");
  OutputFiles outputs;
  // The refusals below must not disturb this output, which was accepted first and is still
  // pending.
  EXPECT_TRUE(outputs.add(scratch_ / "d.bin", &error_));
  // Refused when added, before any contents exist, so a tool learns of a bad target ahead of its
  // work.
  EXPECT_FALSE(outputs.add(scratch_ / "d.elf", &error_));
  EXPECT_EQ(error_, "cannot write " + (scratch_ / "d.elf").string() + ": Is a directory");
  EXPECT_FALSE(outputs.add(scratch_ / "absent" / "x.json", &error_));
  EXPECT_EQ(error_, "cannot write " + (scratch_ / "absent" / "x.json").string() +
                        ": No such file or directory");
}

TEST_F(Outputs, AFailedRenameRemovesTheOutputsAlreadyInPlace) {
  OutputFiles outputs;
  // The order matters: boot.bin is added first, so that it can be in place already when the rename
  // of the second output fails.
  const auto first = outputs.add(scratch_ / "boot.bin", &error_);
  const auto second = outputs.add(scratch_ / "boot.elf", &error_);
  ASSERT_TRUE(first && second) << error_;
  // The second output is left without contents; it takes part in the commit all the same.
  ASSERT_TRUE(outputs.write(*first, bytes("raw"), &error_));
  // The second target turns into a directory before the commit.
  fs::create_directory(scratch_ / "boot.elf");
  EXPECT_FALSE(outputs.commit(&error_));
  EXPECT_EQ(error_, "cannot write " + (scratch_ / "boot.elf").string() + ": Is a directory");
  // The object is still alive here, so commit itself has to remove boot.bin and both temporaries,
  // without waiting for the destructor.
  EXPECT_EQ(directory_entries(scratch_.path()), std::vector<std::string>{"boot.elf"});
  // The cleanup may remove only what the commit put in place, not whatever stands at a target's
  // path.
  EXPECT_TRUE(fs::is_directory(scratch_ / "boot.elf"));
}

}  // namespace
