// The boot image file, field by field, for raw images of several sizes: the offsets behind
// the raw image move with its size, everything else stays.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/mkloader/big_endian.hpp"
#include "tools/mkloader/boot_elf.hpp"

namespace {

using mkloader::get16;
using mkloader::get32;

struct Layout {
  uint32_t symtab, strtab, shstrtab, section_headers, file_size;
};

// The file's layout for an image of size bytes, worked out from the rules: the raw image at
// 0x1000, zero bytes to the next multiple of 4, 96 bytes of symbols, 81 of .strtab, 33 of
// .shstrtab, zero bytes to the next multiple of 4, five 40-byte section headers.
Layout layout_for(uint32_t size) {
  Layout layout{};
  layout.symtab = (0x1000 + size + 3) & ~3u;
  layout.strtab = layout.symtab + 96;
  layout.shstrtab = layout.strtab + 81;
  layout.section_headers = (layout.shstrtab + 33 + 3) & ~3u;
  layout.file_size = layout.section_headers + 200;
  return layout;
}

std::string string_at(const std::vector<uint8_t>& file, uint32_t offset) {
  return std::string(reinterpret_cast<const char*>(file.data() + offset));
}

TEST(BootElf, TheLayoutOfTheImageAsBuiltHasTheKnownOffsets) {
  const Layout layout = layout_for(0x3dec9b);
  EXPECT_EQ(layout.symtab, 0x3dfc9cu);
  EXPECT_EQ(layout.strtab, 0x3dfcfcu);
  EXPECT_EQ(layout.shstrtab, 0x3dfd4du);
  EXPECT_EQ(layout.section_headers, 0x3dfd70u);
  EXPECT_EQ(layout.file_size, 4062776u);
}

TEST(BootElf, EveryFieldForImagesOfEverySizeModuloFour) {
  for (uint32_t size : {0x3dec9bu, 0x3dec9cu, 0x3dec9du, 0x3dec9eu, 1u, 64u, 0x17A0000u}) {
    SCOPED_TRACE("image size " + std::to_string(size));
    std::vector<uint8_t> raw(size);
    for (uint32_t i = 0; i < size; ++i) {
      raw[i] = static_cast<uint8_t>(i * 13 + 1);
    }
    const std::vector<uint8_t> file = mkloader::make_boot_elf(raw);
    const Layout layout = layout_for(size);
    ASSERT_EQ(file.size(), layout.file_size);

    // ELF header.
    const std::vector<uint8_t> identification = {0x7F, 'E', 'L', 'F', 1, 2, 1, 0, 0, 0, 0, 0,
                                                 0,    0,   0,   0};
    EXPECT_EQ(std::vector<uint8_t>(file.begin(), file.begin() + 16), identification);
    EXPECT_EQ(get16(file, 16), 2);  // ET_EXEC
    EXPECT_EQ(get16(file, 18), 8);  // EM_MIPS
    EXPECT_EQ(get32(file, 20), 1u);
    EXPECT_EQ(get32(file, 24), 0x80060000u);
    EXPECT_EQ(get32(file, 28), 52u);
    EXPECT_EQ(get32(file, 32), layout.section_headers);
    EXPECT_EQ(get32(file, 36), 0u);
    EXPECT_EQ(get16(file, 40), 52);
    EXPECT_EQ(get16(file, 42), 32);
    EXPECT_EQ(get16(file, 44), 1);
    EXPECT_EQ(get16(file, 46), 40);
    EXPECT_EQ(get16(file, 48), 5);
    EXPECT_EQ(get16(file, 50), 4);

    // Program header.
    const uint32_t program_header[] = {1, 0x1000, 0x80060000, 0x80060000, size, size, 5, 0x1000};
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(get32(file, 52 + 4 * i), program_header[i]) << "program header word " << i;
    }

    // Zeros between the headers and the segment, the segment, and the padding behind it.
    for (uint32_t offset = 84; offset < 0x1000; ++offset) {
      ASSERT_EQ(file[offset], 0) << "offset " << offset;
    }
    EXPECT_TRUE(std::equal(raw.begin(), raw.end(), file.begin() + 0x1000));
    for (uint32_t offset = 0x1000 + size; offset < layout.symtab; ++offset) {
      EXPECT_EQ(file[offset], 0);
    }

    // Symbols: name offset, value, size, info, other, section.
    struct Symbol {
      std::string name;
      uint32_t value;
      uint8_t info;
      uint16_t section;
    };
    const Symbol symbols[] = {
        {"", 0, 0x00, 0},
        {"", 0x80060000, 0x03, 1},
        {"startup", 0x80060000, 0x10, 1},
        {"_binary_loader_bin_size", size, 0x10, 0xfff1},
        {"_binary_loader_bin_start", 0x80060000, 0x10, 1},
        {"_binary_loader_bin_end", 0x80060000 + size, 0x10, 1},
    };
    for (int i = 0; i < 6; ++i) {
      const uint32_t symbol = layout.symtab + 16 * i;
      EXPECT_EQ(string_at(file, layout.strtab + get32(file, symbol)), symbols[i].name);
      EXPECT_EQ(get32(file, symbol + 4), symbols[i].value) << "symbol " << i;
      EXPECT_EQ(get32(file, symbol + 8), 0u);
      EXPECT_EQ(file[symbol + 12], symbols[i].info) << "symbol " << i;
      EXPECT_EQ(file[symbol + 13], 0);
      EXPECT_EQ(get16(file, symbol + 14), symbols[i].section) << "symbol " << i;
    }
    const std::string strtab(reinterpret_cast<const char*>(file.data() + layout.strtab), 81);
    EXPECT_EQ(strtab, std::string("\0startup\0_binary_loader_bin_size\0_binary_loader_bin_start\0"
                                  "_binary_loader_bin_end\0",
                                  81));
    const std::string shstrtab(reinterpret_cast<const char*>(file.data() + layout.shstrtab), 33);
    EXPECT_EQ(shstrtab, std::string("\0.symtab\0.strtab\0.shstrtab\0.text\0", 33));
    for (uint32_t offset = layout.shstrtab + 33; offset < layout.section_headers; ++offset) {
      EXPECT_EQ(file[offset], 0);
    }

    // Section headers: name, type, flags, address, offset, size, link, info, align, entsize.
    struct Section {
      std::string name;
      uint32_t fields[9];
    };
    const Section sections[] = {
        {"", {0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {".text", {1, 6, 0x80060000, 0x1000, size, 0, 0, 1, 0}},
        {".symtab", {2, 0, 0, layout.symtab, 0x60, 3, 2, 4, 16}},
        {".strtab", {3, 0, 0, layout.strtab, 0x51, 0, 0, 1, 0}},
        {".shstrtab", {3, 0, 0, layout.shstrtab, 0x21, 0, 0, 1, 0}},
    };
    for (int i = 0; i < 5; ++i) {
      const uint32_t header = layout.section_headers + 40 * i;
      EXPECT_EQ(string_at(file, layout.shstrtab + get32(file, header)), sections[i].name);
      for (int field = 0; field < 9; ++field) {
        EXPECT_EQ(get32(file, header + 4 + 4 * field), sections[i].fields[field])
            << "section " << i << " field " << field + 1;
      }
    }
  }
}

}  // namespace
