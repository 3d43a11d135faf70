// Links the loader's code with a payload through the loader's linker script (GNU ld), and
// returns the raw image together with the addresses the link derived from its size.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "boot/memory_map.hpp"

namespace mkloader {

// The most the raw image may hold. The start-up copies it from KERNEL_LOAD_ADDRESS up to
// STATE_AREA (its size rounded up to CACHE_LINE_SIZE) to LOADER_LINK_ADDRESS, forward: the
// bytes it reads must end at or below LOADER_LINK_ADDRESS, or it overwrites what it has still
// to read. The distance is a multiple of CACHE_LINE_SIZE, so the rounding costs nothing.
inline constexpr uint32_t RAW_IMAGE_LIMIT = LOADER_LINK_ADDRESS - KERNEL_LOAD_ADDRESS;
static_assert(RAW_IMAGE_LIMIT % CACHE_LINE_SIZE == 0);

// The cross tools, and the loader's compiled code as the build or an install lays it out.
struct LoaderToolchain {
  std::filesystem::path linker;
  std::filesystem::path objcopy;
  std::filesystem::path linker_script;
  std::filesystem::path loader_code;  // every object of the loader but its payload

  // The loader's code in lib/vostrel-loader beside the directory of the running program
  // (build/bin or PREFIX/bin): found relative to the program, wherever the tree or the
  // install lies. Throws std::runtime_error when the program's own path is unknown.
  static LoaderToolchain from_build();
};

struct LinkedImage {
  std::vector<uint8_t> raw_image;  // LOADER_LINK_ADDRESS up to IMAGE_END
  uint32_t strings_start;          // first byte behind the code
  uint32_t payload_start;
  uint32_t image_end;
  uint32_t state_area;
  uint32_t stack_top;
  uint32_t probability_workspace;
};

// Throws std::runtime_error with the failing step. The payload must not be empty.
LinkedImage link_loader(std::span<const uint8_t> payload, const LoaderToolchain& toolchain);

// The bytes of the raw image in front of the payload: the loader's code and strings, from a
// link without a payload.
uint32_t loader_part_size(const LoaderToolchain& toolchain);

}  // namespace mkloader
