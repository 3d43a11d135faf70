// Packs bytes as an LZMA-alone stream: the 13-byte header (properties byte, dictionary size,
// 8-byte unpacked size, all little-endian) followed by the range-coded data.
#pragma once

#include <stdint.h>

#include <span>
#include <vector>

// The bounds of the options below.
inline constexpr uint32_t LZMA_ALONE_LC_MAX = 8;
inline constexpr uint32_t LZMA_ALONE_LP_MAX = 4;
inline constexpr uint32_t LZMA_ALONE_PB_MAX = 4;
inline constexpr uint32_t LZMA_ALONE_PRESET_MAX = 9;
// liblzma's bounds on the dictionary; a header may state any value, but an encoder needs a
// real window.
inline constexpr uint32_t LZMA_ALONE_DICTIONARY_SIZE_MIN = 4096;
inline constexpr uint32_t LZMA_ALONE_DICTIONARY_SIZE_MAX = 1536u << 20;

struct LzmaAloneOptions {
  uint32_t lc = 1, lp = 2, pb = 2;
  uint32_t dictionary_size = 8u << 20;
  bool state_size = true;   // header holds the size, else all 0xFF
  bool end_marker = false;  // write the end-of-payload marker
  uint32_t preset = 6;
};

// The three kinds of stream: size stated without end marker (the default), size stated with
// end marker, and no size (all eight size bytes 0xFF) with end marker. A stream with neither
// size nor end marker could not be decoded, so it is refused. Throws std::invalid_argument
// for options outside the bounds above, and std::runtime_error when the
// encoder fails. liblzma packs lc + lp up to 4; above that a greedy encoder of this library
// does, with larger results.
std::vector<uint8_t> lzma_alone_pack(std::span<const uint8_t> data,
                                     const LzmaAloneOptions& options);
