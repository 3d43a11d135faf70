/*
 * Wraps a raw loader image in a minimal ELF executable built wholly in memory. All offsets are
 * computed first, then a zeroed buffer of the final size is filled part by part, so the gaps and
 * padding need no code of their own. The section numbers, the name offsets and the order of the
 * symbols are tied together by constants that have to change together.
 */
#include "tools/mkloader/boot_elf.hpp"

#include <elf.h>

#include <algorithm>
#include <stdexcept>
#include <string_view>

#include "boot/memory_map.hpp"
#include "tools/mkloader/loader_link.hpp"
#include "tools/tool-support/elf32_big_endian.hpp"

namespace mkloader {
namespace {

enum SectionIndex : uint16_t { NULL_SECTION, TEXT, SYMTAB, STRTAB, SHSTRTAB, SECTION_COUNT };

// Each name is followed by its zero byte; offsets are where each name starts.
constexpr std::string_view STRTAB_NAMES{
    "\0startup\0_binary_loader_bin_size\0_binary_loader_bin_start\0_binary_loader_bin_end\0",
    81};
// Must follow any change to the names above: startup and its zero byte take 8 bytes from offset 1,
// so the next name starts at 9.
constexpr uint32_t NAME_STARTUP = 1, NAME_SIZE = 9, NAME_START = 33, NAME_END = 58;

// The length is given because a string_view made from the pointer alone would end at the leading
// zero byte.
constexpr std::string_view SHSTRTAB_NAMES{"\0.symtab\0.strtab\0.shstrtab\0.text\0", 33};
constexpr uint32_t NAME_SYMTAB = 1, NAME_STRTAB = 9, NAME_SHSTRTAB = 17, NAME_TEXT = 27;

constexpr uint32_t align4(uint32_t value) { return (value + 3) & ~uint32_t{3}; }

Elf32_Sym symbol(uint32_t name, uint32_t value, unsigned char binding, unsigned char type,
                 uint16_t section) {
  Elf32_Sym entry{};
  entry.st_name = name;
  entry.st_value = value;
  entry.st_info = ELF32_ST_INFO(binding, type);
  entry.st_other = STV_DEFAULT;
  entry.st_shndx = section;
  return entry;
}

}  // namespace

std::vector<uint8_t> make_boot_elf(std::span<const uint8_t> raw_image) {
  // The upper limit also makes the cast to 32 bits lossless and keeps load_address + image_size at
  // or below LOADER_LINK_ADDRESS.
  if (raw_image.empty() || raw_image.size() > RAW_IMAGE_LIMIT) {
    throw std::invalid_argument("raw image size out of range");
  }
  const uint32_t image_size = static_cast<uint32_t>(raw_image.size());
  const uint32_t load_address = KERNEL_LOAD_ADDRESS;

  // ELF wants the local symbols in front of the global ones. The size symbol is absolute, since
  // its value is a byte count and not an address within .text.
  const Elf32_Sym symbols[] = {
      symbol(0, 0, STB_LOCAL, STT_NOTYPE, SHN_UNDEF),
      symbol(0, load_address, STB_LOCAL, STT_SECTION, TEXT),
      symbol(NAME_STARTUP, load_address, STB_GLOBAL, STT_NOTYPE, TEXT),
      symbol(NAME_SIZE, image_size, STB_GLOBAL, STT_NOTYPE, SHN_ABS),
      symbol(NAME_START, load_address, STB_GLOBAL, STT_NOTYPE, TEXT),
      symbol(NAME_END, load_address + image_size, STB_GLOBAL, STT_NOTYPE, TEXT),
  };
  // Goes into the info field of .symtab, which holds the index of the first symbol that is not
  // local; adding a local symbol means raising it.
  constexpr uint32_t FIRST_GLOBAL_SYMBOL = 2;
  // For a 5-byte image, .symtab lies at 0x1008 with 96 bytes, .strtab at 0x1068, .shstrtab at
  // 0x10b9, the section headers at 0x10dc, and the file ends at 0x11a4.
  const uint32_t symtab_offset = align4(BOOT_ELF_SEGMENT_OFFSET + image_size);
  const uint32_t symtab_size = sizeof symbols;
  const uint32_t strtab_offset = symtab_offset + symtab_size;
  const uint32_t shstrtab_offset = strtab_offset + STRTAB_NAMES.size();
  const uint32_t section_headers_offset = align4(shstrtab_offset + SHSTRTAB_NAMES.size());
  const uint32_t file_size = section_headers_offset + SECTION_COUNT * sizeof(Elf32_Shdr);

  std::vector<uint8_t> file(file_size, 0);

  Elf32_Ehdr header = elf32::file_header(ET_EXEC, EM_MIPS);
  header.e_entry = load_address;  // startup, the segment's first byte
  header.e_phoff = sizeof(Elf32_Ehdr);
  header.e_shoff = section_headers_offset;
  header.e_flags = 0;
  header.e_phnum = 1;
  header.e_shnum = SECTION_COUNT;
  header.e_shstrndx = SHSTRTAB;
  elf32::encode(header, file, 0);

  // The one program header: memory size equals file size, so nothing is zero-filled.
  Elf32_Phdr segment{};
  segment.p_type = PT_LOAD;
  segment.p_offset = BOOT_ELF_SEGMENT_OFFSET;
  segment.p_vaddr = load_address;
  segment.p_paddr = load_address;
  segment.p_filesz = image_size;
  segment.p_memsz = image_size;
  segment.p_flags = PF_R | PF_X;
  // ELF asks that address and file offset agree modulo this alignment, so load_address has to be a
  // multiple of 0x1000.
  segment.p_align = BOOT_ELF_SEGMENT_OFFSET;
  elf32::encode(segment, file, header.e_phoff);

  std::copy(raw_image.begin(), raw_image.end(), file.begin() + BOOT_ELF_SEGMENT_OFFSET);

  uint32_t offset = symtab_offset;
  for (const Elf32_Sym& entry : symbols) {
    elf32::encode(entry, file, offset);
    offset += sizeof(Elf32_Sym);
  }
  std::copy(STRTAB_NAMES.begin(), STRTAB_NAMES.end(), file.begin() + strtab_offset);
  std::copy(SHSTRTAB_NAMES.begin(), SHSTRTAB_NAMES.end(), file.begin() + shstrtab_offset);

  // name, type, flags, address, offset, size, link, info, alignment, entry size
  const Elf32_Shdr sections[SECTION_COUNT] = {
      {},
      {NAME_TEXT, SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, load_address, BOOT_ELF_SEGMENT_OFFSET,
       image_size, 0, 0, 1, 0},
      {NAME_SYMTAB, SHT_SYMTAB, 0, 0, symtab_offset, symtab_size, STRTAB, FIRST_GLOBAL_SYMBOL, 4,
       sizeof(Elf32_Sym)},
      {NAME_STRTAB, SHT_STRTAB, 0, 0, strtab_offset, static_cast<uint32_t>(STRTAB_NAMES.size()),
       0, 0, 1, 0},
      {NAME_SHSTRTAB, SHT_STRTAB, 0, 0, shstrtab_offset,
       static_cast<uint32_t>(SHSTRTAB_NAMES.size()), 0, 0, 1, 0},
  };
  offset = section_headers_offset;
  for (const Elf32_Shdr& entry : sections) {
    elf32::encode(entry, file, offset);
    offset += sizeof(Elf32_Shdr);
  }
  return file;
}

}  // namespace mkloader
