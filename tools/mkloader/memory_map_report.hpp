// What a boot image will do with memory, from its link and its payload's header: the lines
// mkloader prints after it has written an image.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "tools/mkloader/loader_link.hpp"

namespace mkloader {

inline constexpr uint32_t LZMA_HEADER_SIZE = 13;
inline constexpr uint32_t LZMA_PROPERTIES_LIMIT = 225;

struct PayloadHeader {
  uint8_t properties;
  uint32_t lc, lp, pb;        // meaningful only when properties < LZMA_PROPERTIES_LIMIT
  uint32_t dictionary_size;
  uint32_t unpacked_size;     // the low half of the size field, the only half the loader uses
  bool size_stated;           // not all eight size bytes 0xFF
};

// payload must hold at least LZMA_HEADER_SIZE bytes.
PayloadHeader read_payload_header(std::span<const uint8_t> payload);

// The first address past the probability table for lc + lp.
uint32_t probability_table_end(uint32_t probability_workspace, uint32_t lc, uint32_t lp);

std::string describe_memory_map(const LinkedImage& image, const PayloadHeader& header);

}  // namespace mkloader
