// The boot image file the firmware loads: an ELF32 big-endian MIPS executable whose one
// PT_LOAD segment, at KERNEL_LOAD_ADDRESS, is the raw image. The file holds exactly this, in
// this order: ELF header, program header, zeros up to offset 0x1000, the raw image, .symtab,
// .strtab, .shstrtab and the section header table (sections: null, .text, .symtab, .strtab,
// .shstrtab). The symbols describe the raw image at its load address: startup and the
// _binary_loader_bin_{start,end,size} triple.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace mkloader {

inline constexpr uint32_t BOOT_ELF_SEGMENT_OFFSET = 0x1000;

// Throws std::invalid_argument for an empty raw image and for one above RAW_IMAGE_LIMIT.
std::vector<uint8_t> make_boot_elf(std::span<const uint8_t> raw_image);

}  // namespace mkloader
