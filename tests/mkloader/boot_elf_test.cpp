// The boot image file, field by field, for raw images of several sizes: the offsets behind
// the raw image move with its size, everything else stays.
#include <elf.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "tools/mkloader/boot_elf.hpp"
#include "tools/mkloader/loader_link.hpp"
#include "tools/tool-support/big_endian.hpp"
#include "tools/tool-support/elf32_big_endian.hpp"

namespace {

// Checks the ELF file that make_boot_elf wraps around a raw loader image. layout_for works out
// where the parts behind the image must lie. The tests first hold that sum against known offsets,
// then compare the first 84 bytes with literals, then compare the fields that elf32::Reader hands
// back for images of several sizes. Padding and string tables are compared directly in the file's
// bytes, past the reader. The last test tries the sizes at both ends of the accepted range.
struct Layout {
  uint32_t symtab, strtab, shstrtab, section_headers, file_size;
};

// The file's layout for an image of size bytes, worked out from the rules: the raw image at
// 0x1000, zero bytes to the next multiple of 4, 96 bytes of symbols, 81 of .strtab, 33 of
// .shstrtab, zero bytes to the next multiple of 4, five 40-byte section headers.
Layout layout_for(uint32_t size) {
  Layout layout{};
  // Adding 3 and clearing the low two bits rounds up to a multiple of 4: size 1 gives 0x1001 and
  // so 0x1004, while size 64 gives 0x1040, which stays.
  layout.symtab = (0x1000 + size + 3) & ~3u;
  layout.strtab = layout.symtab + 96;
  layout.shstrtab = layout.strtab + 81;
  // symtab is a multiple of 4 and 96 + 81 + 33 is 210, so this rounding adds two bytes whatever
  // the image size.
  layout.section_headers = (layout.shstrtab + 33 + 3) & ~3u;
  layout.file_size = layout.section_headers + 200;
  return layout;
}

// Each byte is 13 more than the one before, modulo 256. As 13 is odd, 256 successive bytes all
// differ (1, 14, 27, ...), so a segment written a few bytes off does not compare equal.
std::vector<uint8_t> raw_image_of_size(uint32_t size) {
  std::vector<uint8_t> raw(size);
  for (uint32_t i = 0; i < size; ++i) raw[i] = static_cast<uint8_t>(i * 13 + 1);
  return raw;
}

// Reads up to the first zero byte, so offset must lie inside the file with a terminator behind it.
std::string string_at(const std::vector<uint8_t>& file, uint32_t offset) {
  return std::string(reinterpret_cast<const char*>(file.data() + offset));
}

// Ties layout_for to literal numbers, since the tests below take expected offsets from it. 0x1000
// + 0x3dec9b is 0x3dfc9b, rounded up to 0x3dfc9c; the file ends 212 + 200 bytes after that.
TEST(BootElf, TheLayoutOfTheImageAsBuiltHasTheKnownOffsets) {
  const Layout layout = layout_for(0x3dec9b);
  EXPECT_EQ(layout.symtab, 0x3dfc9cu);
  EXPECT_EQ(layout.strtab, 0x3dfcfcu);
  EXPECT_EQ(layout.shstrtab, 0x3dfd4du);
  EXPECT_EQ(layout.section_headers, 0x3dfd70u);
  EXPECT_EQ(layout.file_size, 4062776u);
}

// The header byte by byte, without the ELF codec, so that a field the codec misplaces or
// leaves in host order shows here.
TEST(BootElf, TheElfHeaderAndProgramHeaderByteByByte) {
  const uint32_t size = 0x3dec9b;
  const std::vector<uint8_t> file = mkloader::make_boot_elf(raw_image_of_size(size));
  // 52 bytes of ELF header and 32 of program header, big-endian. The four zeros at offset 32 keep
  // the place of e_shoff, which is filled in below. The image size stands twice as a literal, once
  // for p_filesz and once for p_memsz.
  std::vector<uint8_t> expected = {
      0x7F, 'E',  'L',  'F',  1,    2,    1,    0,    0,    0,    0,    0,    0,    0,
      0,    0,    0x00, 0x02, 0x00, 0x08, 0x00, 0x00, 0x00, 0x01, 0x80, 0x06, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x34, 0,    0,    0,    0,    0x00, 0x00, 0x00, 0x00, 0x00, 0x34,
      0x00, 0x20, 0x00, 0x01, 0x00, 0x28, 0x00, 0x05, 0x00, 0x04,
      // the program header
      0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x10, 0x00, 0x80, 0x06, 0x00, 0x00, 0x80, 0x06,
      0x00, 0x00, 0x00, 0x3d, 0xec, 0x9b, 0x00, 0x3d, 0xec, 0x9b, 0x00, 0x00, 0x00, 0x05,
      0x00, 0x00, 0x10, 0x00};
  // For this size the stored bytes are 00 3d fd 70.
  big_endian::store32(expected, 32, layout_for(size).section_headers);
  EXPECT_EQ(std::vector<uint8_t>(file.begin(), file.begin() + 84), expected);
}

TEST(BootElf, EveryFieldForImagesOfEverySizeModuloFour) {
  // The first four sizes leave 3, 0, 1 and 2 modulo 4 and so need 1, 0, 3 and 2 padding bytes
  // before the symbols. The last one, loaded at 0x80060000, ends exactly at 0x81800000.
  for (uint32_t size : {0x3dec9bu, 0x3dec9cu, 0x3dec9du, 0x3dec9eu, 1u, 64u, 0x17A0000u}) {
    SCOPED_TRACE("image size " + std::to_string(size));
    const std::vector<uint8_t> raw = raw_image_of_size(size);
    const std::vector<uint8_t> file = mkloader::make_boot_elf(raw);
    const Layout layout = layout_for(size);
    // The reads by offset further down have no bounds check of their own, so a file of another
    // length must end the test here.
    ASSERT_EQ(file.size(), layout.file_size);
    std::string error;
    const auto elf = elf32::Reader::open(file, &error);
    ASSERT_TRUE(elf) << error;

    const Elf32_Ehdr& header = elf->header();
    const std::vector<uint8_t> identification = {0x7F, 'E', 'L', 'F', 1, 2, 1, 0, 0, 0, 0, 0,
                                                 0,    0,   0,   0};
    EXPECT_EQ(std::vector<uint8_t>(header.e_ident, header.e_ident + EI_NIDENT), identification);
    EXPECT_EQ(header.e_type, ET_EXEC);
    EXPECT_EQ(header.e_machine, EM_MIPS);
    EXPECT_EQ(header.e_version, 1u);
    EXPECT_EQ(header.e_entry, 0x80060000u);
    EXPECT_EQ(header.e_phoff, 52u);
    EXPECT_EQ(header.e_shoff, layout.section_headers);
    EXPECT_EQ(header.e_flags, 0u);
    EXPECT_EQ(header.e_ehsize, 52);
    EXPECT_EQ(header.e_phentsize, 32);
    EXPECT_EQ(header.e_phnum, 1);
    EXPECT_EQ(header.e_shentsize, 40);
    EXPECT_EQ(header.e_shnum, 5);
    EXPECT_EQ(header.e_shstrndx, 4);

    ASSERT_EQ(elf->program_headers().size(), 1u);
    const Elf32_Phdr& segment = elf->program_headers()[0];
    EXPECT_EQ(segment.p_type, PT_LOAD);
    EXPECT_EQ(segment.p_offset, 0x1000u);
    EXPECT_EQ(segment.p_vaddr, 0x80060000u);
    EXPECT_EQ(segment.p_paddr, 0x80060000u);
    EXPECT_EQ(segment.p_filesz, size);
    EXPECT_EQ(segment.p_memsz, size);
    EXPECT_EQ(segment.p_flags, 5u);
    // ELF wants p_offset and p_vaddr to agree modulo p_align; 0x1000 and 0x80060000 are both
    // multiples of it.
    EXPECT_EQ(segment.p_align, 0x1000u);

    // Zeros between the headers and the segment, the segment, and the padding behind it.
    for (uint32_t offset = 84; offset < 0x1000; ++offset) {
      ASSERT_EQ(file[offset], 0) << "offset " << offset;
    }
    EXPECT_TRUE(std::equal(raw.begin(), raw.end(), file.begin() + 0x1000));
    for (uint32_t offset = 0x1000 + size; offset < layout.symtab; ++offset) {
      EXPECT_EQ(file[offset], 0);
    }

    struct Symbol {
      std::string name;
      uint32_t value;
      uint8_t info;
      uint16_t section;
    };
    // info holds the binding in its high four bits and the type in the low four: 0x03 is a local
    // section symbol, 0x10 a global symbol without a type. Section 0xfff1 is SHN_ABS, because the
    // size is a plain number and not an address in .text.
    const Symbol expected_symbols[] = {
        {"", 0, 0x00, 0},
        {"", 0x80060000, 0x03, 1},
        {"startup", 0x80060000, 0x10, 1},
        {"_binary_loader_bin_size", size, 0x10, 0xfff1},
        {"_binary_loader_bin_start", 0x80060000, 0x10, 1},
        {"_binary_loader_bin_end", 0x80060000 + size, 0x10, 1},
    };
    const auto symbols = elf->symbols(&error);
    ASSERT_TRUE(symbols) << error;
    ASSERT_EQ(symbols->size(), 6u);
    for (int i = 0; i < 6; ++i) {
      const elf32::Symbol& symbol = (*symbols)[i];
      EXPECT_EQ(symbol.name, expected_symbols[i].name) << "symbol " << i;
      EXPECT_EQ(symbol.entry.st_value, expected_symbols[i].value) << "symbol " << i;
      EXPECT_EQ(symbol.entry.st_size, 0u) << "symbol " << i;
      EXPECT_EQ(symbol.entry.st_info, expected_symbols[i].info) << "symbol " << i;
      EXPECT_EQ(symbol.entry.st_other, 0) << "symbol " << i;
      EXPECT_EQ(symbol.entry.st_shndx, expected_symbols[i].section) << "symbol " << i;
    }
    // Both strings need an explicit length: the table starts with a zero byte, where a constructor
    // looking for a terminator would stop. The 81 bytes are 1 + 8 + 24 + 25 + 23, terminators
    // included.
    const std::string strtab(reinterpret_cast<const char*>(file.data() + layout.strtab), 81);
    EXPECT_EQ(strtab, std::string("\0startup\0_binary_loader_bin_size\0_binary_loader_bin_start\0"
                                  "_binary_loader_bin_end\0",
                                  81));
    const std::string shstrtab(reinterpret_cast<const char*>(file.data() + layout.shstrtab), 33);
    EXPECT_EQ(shstrtab, std::string("\0.symtab\0.strtab\0.shstrtab\0.text\0", 33));
    for (uint32_t offset = layout.shstrtab + 33; offset < layout.section_headers; ++offset) {
      EXPECT_EQ(file[offset], 0);
    }

    struct Section {
      std::string name;
      Elf32_Shdr fields;  // sh_name is not compared; the name is
    };
    // The numbers follow the member order of Elf32_Shdr. For .symtab, link 3 is the index of
    // .strtab, info 2 the index of the first symbol that is not local, and 0x60 bytes are six
    // entries of 16. Flags 6 mark .text as allocated and executable.
    const Section expected_sections[] = {
        {"", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {".text", {0, 1, 6, 0x80060000, 0x1000, size, 0, 0, 1, 0}},
        {".symtab", {0, 2, 0, 0, layout.symtab, 0x60, 3, 2, 4, 16}},
        {".strtab", {0, 3, 0, 0, layout.strtab, 0x51, 0, 0, 1, 0}},
        {".shstrtab", {0, 3, 0, 0, layout.shstrtab, 0x21, 0, 0, 1, 0}},
    };
    const auto sections = elf->section_headers(&error);
    ASSERT_TRUE(sections) << error;
    ASSERT_EQ(sections->size(), 5u);
    for (int i = 0; i < 5; ++i) {
      const Elf32_Shdr& got = (*sections)[i];
      const Elf32_Shdr& want = expected_sections[i].fields;
      SCOPED_TRACE("section " + std::to_string(i));
      EXPECT_EQ(string_at(file, layout.shstrtab + got.sh_name), expected_sections[i].name);
      EXPECT_EQ(got.sh_type, want.sh_type);
      EXPECT_EQ(got.sh_flags, want.sh_flags);
      EXPECT_EQ(got.sh_addr, want.sh_addr);
      EXPECT_EQ(got.sh_offset, want.sh_offset);
      EXPECT_EQ(got.sh_size, want.sh_size);
      EXPECT_EQ(got.sh_link, want.sh_link);
      EXPECT_EQ(got.sh_info, want.sh_info);
      EXPECT_EQ(got.sh_addralign, want.sh_addralign);
      EXPECT_EQ(got.sh_entsize, want.sh_entsize);
    }
  }
}

// The limit is inclusive: RAW_IMAGE_LIMIT bytes pass and one more is refused. Both large images
// are all zeros, so they differ in length alone.
TEST(BootElf, RefusesAnEmptyRawImageAndOneTheStartUpCannotCopy) {
  EXPECT_THROW(mkloader::make_boot_elf({}), std::invalid_argument);
  EXPECT_THROW(mkloader::make_boot_elf(std::vector<uint8_t>(mkloader::RAW_IMAGE_LIMIT + 1)),
               std::invalid_argument);
  EXPECT_NO_THROW(mkloader::make_boot_elf(std::vector<uint8_t>(mkloader::RAW_IMAGE_LIMIT)));
}

}  // namespace
