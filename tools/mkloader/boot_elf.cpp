#include "tools/mkloader/boot_elf.hpp"

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <string_view>

#include "boot/memory_map.hpp"
#include "tools/mkloader/big_endian.hpp"

namespace mkloader {
namespace {

constexpr uint32_t ELF_HEADER_SIZE = 52;
constexpr uint32_t PROGRAM_HEADER_SIZE = 32;
constexpr uint32_t SECTION_HEADER_SIZE = 40;
constexpr uint32_t SYMBOL_SIZE = 16;

constexpr uint16_t ET_EXEC = 2;
constexpr uint16_t EM_MIPS = 8;
constexpr uint32_t PT_LOAD = 1;
constexpr uint32_t PF_R_X = 5;
constexpr uint32_t SHT_PROGBITS = 1, SHT_SYMTAB = 2, SHT_STRTAB = 3;
constexpr uint32_t SHF_ALLOC_EXECINSTR = 6;
constexpr uint16_t SHN_ABS = 0xfff1;
constexpr uint8_t STB_LOCAL = 0, STB_GLOBAL = 1;
constexpr uint8_t STT_NOTYPE = 0, STT_SECTION = 3;

enum SectionIndex : uint16_t { NULL_SECTION, TEXT, SYMTAB, STRTAB, SHSTRTAB, SECTION_COUNT };

// Each name is followed by its zero byte; offsets are where each name starts.
constexpr std::string_view STRTAB_NAMES{
    "\0startup\0_binary_loader_bin_size\0_binary_loader_bin_start\0_binary_loader_bin_end\0",
    81};
constexpr uint32_t NAME_STARTUP = 1, NAME_SIZE = 9, NAME_START = 33, NAME_END = 58;

constexpr std::string_view SHSTRTAB_NAMES{"\0.symtab\0.strtab\0.shstrtab\0.text\0", 33};
constexpr uint32_t NAME_SYMTAB = 1, NAME_STRTAB = 9, NAME_SHSTRTAB = 17, NAME_TEXT = 27;

constexpr uint32_t align4(uint32_t value) { return (value + 3) & ~uint32_t{3}; }

struct Symbol {
  uint32_t name;
  uint32_t value;
  uint8_t binding;
  uint8_t type;
  uint16_t section;
};

struct Section {
  uint32_t name, type, flags, address, offset, size, link, info, alignment, entry_size;
};

}  // namespace

std::vector<uint8_t> make_boot_elf(std::span<const uint8_t> raw_image) {
  const uint64_t image_size64 = raw_image.size();
  if (image_size64 == 0 || image_size64 > KERNEL_REGION_SIZE) {
    throw std::invalid_argument("raw image size out of range");
  }
  const uint32_t image_size = static_cast<uint32_t>(image_size64);
  const uint32_t load_address = KERNEL_LOAD_ADDRESS;

  const uint32_t symtab_offset = align4(BOOT_ELF_SEGMENT_OFFSET + image_size);
  const Symbol symbols[] = {
      {0, 0, STB_LOCAL, STT_NOTYPE, NULL_SECTION},
      {0, load_address, STB_LOCAL, STT_SECTION, TEXT},
      {NAME_STARTUP, load_address, STB_GLOBAL, STT_NOTYPE, TEXT},
      {NAME_SIZE, image_size, STB_GLOBAL, STT_NOTYPE, SHN_ABS},
      {NAME_START, load_address, STB_GLOBAL, STT_NOTYPE, TEXT},
      {NAME_END, load_address + image_size, STB_GLOBAL, STT_NOTYPE, TEXT},
  };
  constexpr uint32_t FIRST_GLOBAL_SYMBOL = 2;
  const uint32_t symtab_size = sizeof symbols / sizeof symbols[0] * SYMBOL_SIZE;
  const uint32_t strtab_offset = symtab_offset + symtab_size;
  const uint32_t shstrtab_offset = strtab_offset + STRTAB_NAMES.size();
  const uint32_t section_headers_offset = align4(shstrtab_offset + SHSTRTAB_NAMES.size());
  const uint32_t file_size = section_headers_offset + SECTION_COUNT * SECTION_HEADER_SIZE;

  std::vector<uint8_t> file(file_size, 0);

  // ELF header.
  const uint8_t identification[] = {0x7F, 'E', 'L', 'F', 1 /* 32-bit */, 2 /* big-endian */,
                                    1 /* version */, 0 /* System V */, 0};
  std::copy(std::begin(identification), std::end(identification), file.begin());
  put16(file, 16, ET_EXEC);
  put16(file, 18, EM_MIPS);
  put32(file, 20, 1);
  put32(file, 24, load_address);  // entry: startup, the segment's first byte
  put32(file, 28, ELF_HEADER_SIZE);
  put32(file, 32, section_headers_offset);
  put32(file, 36, 0);  // flags: none
  put16(file, 40, ELF_HEADER_SIZE);
  put16(file, 42, PROGRAM_HEADER_SIZE);
  put16(file, 44, 1);
  put16(file, 46, SECTION_HEADER_SIZE);
  put16(file, 48, SECTION_COUNT);
  put16(file, 50, SHSTRTAB);

  // The one program header: memory size equals file size, so nothing is zero-filled.
  const uint32_t ph = ELF_HEADER_SIZE;
  put32(file, ph + 0, PT_LOAD);
  put32(file, ph + 4, BOOT_ELF_SEGMENT_OFFSET);
  put32(file, ph + 8, load_address);
  put32(file, ph + 12, load_address);
  put32(file, ph + 16, image_size);
  put32(file, ph + 20, image_size);
  put32(file, ph + 24, PF_R_X);
  put32(file, ph + 28, BOOT_ELF_SEGMENT_OFFSET);

  std::copy(raw_image.begin(), raw_image.end(), file.begin() + BOOT_ELF_SEGMENT_OFFSET);

  uint32_t offset = symtab_offset;
  for (const Symbol& symbol : symbols) {
    put32(file, offset + 0, symbol.name);
    put32(file, offset + 4, symbol.value);
    put32(file, offset + 8, 0);  // size
    file[offset + 12] = static_cast<uint8_t>(symbol.binding << 4 | symbol.type);
    file[offset + 13] = 0;  // default visibility
    put16(file, offset + 14, symbol.section);
    offset += SYMBOL_SIZE;
  }
  std::copy(STRTAB_NAMES.begin(), STRTAB_NAMES.end(), file.begin() + strtab_offset);
  std::copy(SHSTRTAB_NAMES.begin(), SHSTRTAB_NAMES.end(), file.begin() + shstrtab_offset);

  const Section sections[SECTION_COUNT] = {
      {},
      {NAME_TEXT, SHT_PROGBITS, SHF_ALLOC_EXECINSTR, load_address, BOOT_ELF_SEGMENT_OFFSET,
       image_size, 0, 0, 1, 0},
      {NAME_SYMTAB, SHT_SYMTAB, 0, 0, symtab_offset, symtab_size, STRTAB, FIRST_GLOBAL_SYMBOL,
       4, SYMBOL_SIZE},
      {NAME_STRTAB, SHT_STRTAB, 0, 0, strtab_offset, static_cast<uint32_t>(STRTAB_NAMES.size()), 0,
       0, 1, 0},
      {NAME_SHSTRTAB, SHT_STRTAB, 0, 0, shstrtab_offset, static_cast<uint32_t>(SHSTRTAB_NAMES.size()),
       0, 0, 1, 0},
  };
  offset = section_headers_offset;
  for (const Section& section : sections) {
    const uint32_t fields[] = {section.name,    section.type,  section.flags, section.address,
                               section.offset,  section.size,  section.link,  section.info,
                               section.alignment, section.entry_size};
    for (uint32_t field : fields) {
      put32(file, offset, field);
      offset += 4;
    }
  }
  return file;
}

}  // namespace mkloader
