// Links the loader's code with a payload through the loader's linker script (GNU ld), and
// returns the raw image together with the addresses the link derived from its size.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace mkloader {

// The cross tools and the loader's compiled code, as the build left them.
struct LoaderToolchain {
  std::filesystem::path linker;
  std::filesystem::path objcopy;
  std::filesystem::path linker_script;
  std::filesystem::path loader_code;  // every object of the loader but its payload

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

// Throws std::runtime_error with the failing step.
LinkedImage link_loader(std::span<const uint8_t> payload, const LoaderToolchain& toolchain);

}  // namespace mkloader
