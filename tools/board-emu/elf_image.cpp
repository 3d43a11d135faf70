/*
 * Turns the bytes of an ELF file into an entry address and a list of loadable segments, refusing
 * the file at the first check that fails. The header is checked first, then each PT_LOAD segment,
 * then the entry point against the segments kept. The segments view the caller's bytes instead of
 * copying them.
 */
#include "tools/board-emu/elf_image.hpp"

#include <algorithm>

#include "tools/tool-support/elf32_big_endian.hpp"
#include "tools/tool-support/text_format.hpp"

namespace board {
namespace {

std::nullopt_t refuse(std::string* error, std::string why) {
  if (error) *error = std::move(why);
  return std::nullopt;
}

}  // namespace

uint32_t ElfImage::lowest_address() const {
  // With no segments this would give UINT32_MAX, but parse_elf_image refuses an image that has
  // none.
  uint32_t lowest = UINT32_MAX;
  for (const ElfSegment& segment : segments) lowest = std::min(lowest, segment.address);
  return lowest;
}

std::optional<ElfImage> parse_elf_image(std::span<const uint8_t> file, std::string* error) {
  const auto reader = elf32::Reader::open(file, error);
  if (!reader) return std::nullopt;
  const Elf32_Ehdr& header = reader->header();
  if (header.e_type != ET_EXEC) {
    return refuse(error, format_text("not an executable (type %u, expected %u)", header.e_type,
                                     ET_EXEC));
  }
  if (header.e_machine != EM_MIPS) {
    return refuse(error, format_text("not for MIPS (machine %u, expected %u)", header.e_machine,
                                     EM_MIPS));
  }
  if (header.e_phnum == 0) return refuse(error, "no program headers, so no PT_LOAD segment");

  ElfImage image;
  image.entry = header.e_entry;
  const std::vector<Elf32_Phdr>& program_headers = reader->program_headers();
  for (std::size_t index = 0; index < program_headers.size(); ++index) {
    const Elf32_Phdr& segment = program_headers[index];
    if (segment.p_type != PT_LOAD) continue;
    const auto file_bytes = reader->contents(segment.p_offset, segment.p_filesz);
    if (!file_bytes) {
      // The end offset is summed in 64 bits, so an offset and size that together pass 4 GiB are
      // printed unwrapped.
      return refuse(error, format_text("truncated: segment %zu needs file bytes up to offset "
                                       "%llu, file is %zu bytes",
                                       index,
                                       static_cast<unsigned long long>(
                                           uint64_t{segment.p_offset} + segment.p_filesz),
                                       reader->file_size()));
    }
    if (segment.p_filesz > segment.p_memsz) {
      return refuse(error, format_text("segment %zu: file size 0x%x exceeds its memory size 0x%x",
                                       index, segment.p_filesz, segment.p_memsz));
    }
    // Skipped only after the checks above, so an empty segment with a bad file range still refuses
    // the image.
    if (segment.p_memsz == 0) continue;  // nothing to copy or clear
    image.segments.push_back({segment.p_vaddr, segment.p_memsz, *file_bytes});
  }
  if (image.segments.empty()) return refuse(error, "no PT_LOAD segment with contents");

  // The end is computed in 64 bits because a segment may reach the top of the address space:
  // 0xFFFFF000 plus 0x1000 would wrap to 0 and seem to hold nothing.
  const bool entry_loaded = std::any_of(
      image.segments.begin(), image.segments.end(), [&](const ElfSegment& segment) {
        return image.entry >= segment.address &&
               uint64_t{image.entry} < uint64_t{segment.address} + segment.memory_size;
      });
  if (!entry_loaded) {
    return refuse(error, format_text("entry point 0x%08x lies in no PT_LOAD segment",
                                     image.entry));
  }
  // MIPS32 instructions are four bytes long and aligned, so a jump to any other address would
  // fault on the first fetch.
  if (image.entry % 4 != 0) {
    return refuse(error, format_text("entry point 0x%08x is not a multiple of 4", image.entry));
  }
  return image;
}

}  // namespace board
