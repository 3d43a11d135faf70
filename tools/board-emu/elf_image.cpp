#include "tools/board-emu/elf_image.hpp"

#include <algorithm>
#include <cstdio>

namespace board {
namespace {

constexpr uint32_t elf_header_size = 52;
constexpr uint32_t program_header_size = 32;
constexpr uint8_t elf_class_32 = 1;
constexpr uint8_t elf_data_big_endian = 2;
constexpr uint8_t elf_version_current = 1;
constexpr uint16_t elf_type_executable = 2;
constexpr uint16_t elf_machine_mips = 8;
constexpr uint32_t segment_type_load = 1;

uint16_t be16(std::span<const uint8_t> bytes, uint32_t offset) {
  return static_cast<uint16_t>(bytes[offset] << 8 | bytes[offset + 1]);
}

uint32_t be32(std::span<const uint8_t> bytes, uint32_t offset) {
  return uint32_t{bytes[offset]} << 24 | uint32_t{bytes[offset + 1]} << 16 |
         uint32_t{bytes[offset + 2]} << 8 | bytes[offset + 3];
}

template <typename... Args>
std::nullopt_t refuse(std::string* error, const char* format, Args... args) {
  char text[200];
  std::snprintf(text, sizeof text, format, args...);
  if (error) *error = text;
  return std::nullopt;
}

}  // namespace

uint32_t ElfImage::lowest_address() const {
  uint32_t lowest = UINT32_MAX;
  for (const ElfSegment& segment : segments) lowest = std::min(lowest, segment.address);
  return lowest;
}

std::optional<ElfImage> parse_elf_image(std::span<const uint8_t> file, std::string* error) {
  const uint64_t file_size = file.size();
  if (file_size < 4 || file[0] != 0x7F || file[1] != 'E' || file[2] != 'L' || file[3] != 'F') {
    return refuse(error, "not an ELF file (no 7f 45 4c 46 at its start)");
  }
  if (file_size < elf_header_size) {
    return refuse(error, "truncated: %llu bytes, shorter than the 52-byte ELF header",
                  static_cast<unsigned long long>(file_size));
  }
  if (file[4] != elf_class_32) {
    return refuse(error, "not a 32-bit ELF file (class %u, expected 1)", file[4]);
  }
  if (file[5] != elf_data_big_endian) {
    return refuse(error, "not big-endian (data encoding %u, expected 2)", file[5]);
  }
  if (file[6] != elf_version_current) {
    return refuse(error, "unknown ELF version %u (expected 1)", file[6]);
  }
  const uint16_t type = be16(file, 16);
  if (type != elf_type_executable) {
    return refuse(error, "not an executable (type %u, expected 2)", type);
  }
  const uint16_t machine = be16(file, 18);
  if (machine != elf_machine_mips) {
    return refuse(error, "not for MIPS (machine %u, expected 8)", machine);
  }

  ElfImage image;
  image.entry = be32(file, 24);
  const uint32_t table_offset = be32(file, 28);
  const uint16_t entry_size = be16(file, 42);
  const uint16_t entry_count = be16(file, 44);
  if (entry_count == 0) return refuse(error, "no program headers, so no PT_LOAD segment");
  if (entry_size != program_header_size) {
    return refuse(error, "program header entry size %u (expected 32)", entry_size);
  }
  const uint64_t table_end = uint64_t{table_offset} + uint64_t{entry_count} * entry_size;
  if (table_end > file_size) {
    return refuse(error, "truncated: program headers end at offset %llu, file is %llu bytes",
                  static_cast<unsigned long long>(table_end),
                  static_cast<unsigned long long>(file_size));
  }

  for (uint32_t index = 0; index < entry_count; ++index) {
    const uint32_t header = table_offset + index * program_header_size;
    if (be32(file, header) != segment_type_load) continue;
    const uint32_t offset = be32(file, header + 4);
    const uint32_t address = be32(file, header + 8);
    const uint32_t file_bytes = be32(file, header + 16);
    const uint32_t memory_size = be32(file, header + 20);
    const uint64_t end = uint64_t{offset} + file_bytes;
    if (end > file_size) {
      return refuse(error,
                    "truncated: segment %u needs file bytes up to offset %llu, file is %llu "
                    "bytes",
                    index, static_cast<unsigned long long>(end),
                    static_cast<unsigned long long>(file_size));
    }
    if (file_bytes > memory_size) {
      return refuse(error, "segment %u: file size 0x%x exceeds its memory size 0x%x", index,
                    file_bytes, memory_size);
    }
    if (memory_size == 0) continue;  // nothing to copy or clear
    image.segments.push_back({address, memory_size, file.subspan(offset, file_bytes)});
  }
  if (image.segments.empty()) return refuse(error, "no PT_LOAD segment with contents");

  const bool entry_loaded = std::any_of(
      image.segments.begin(), image.segments.end(), [&](const ElfSegment& segment) {
        return image.entry >= segment.address &&
               uint64_t{image.entry} < uint64_t{segment.address} + segment.memory_size;
      });
  if (!entry_loaded) {
    return refuse(error, "entry point 0x%08x lies in no PT_LOAD segment", image.entry);
  }
  if (image.entry % 4 != 0) {
    return refuse(error, "entry point 0x%08x is not a multiple of 4", image.entry);
  }
  return image;
}

}  // namespace board
