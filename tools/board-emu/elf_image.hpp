// Reading a boot image the way the board's firmware does: an ELF32 big-endian MIPS executable
// whose PT_LOAD segments are copied into RAM. Only the checks a firmware needs before it can
// copy and jump; section headers and symbols are not looked at.
#pragma once

#include <stdint.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace board {

struct ElfSegment {
  uint32_t address = 0;      // p_vaddr
  uint32_t memory_size = 0;  // p_memsz; the bytes past the file's are zero
  std::span<const uint8_t> file_bytes;  // p_filesz bytes, inside the parsed file
};

struct ElfImage {
  uint32_t entry = 0;
  std::vector<ElfSegment> segments;  // the PT_LOAD segments, in file order
  uint32_t lowest_address() const;
};

// Parses file, which must outlive the result. On refusal returns nullopt with one line in
// *error saying what is wrong and with which value.
std::optional<ElfImage> parse_elf_image(std::span<const uint8_t> file, std::string* error);

}  // namespace board
