// A plain greedy LZMA encoder over LzmaSymbolWriter: one match search per position, no
// optimal parsing. It serves the properties liblzma refuses (lc + lp above 4); its streams are
// valid for any decoder, just larger than liblzma's.
#pragma once

#include <stdint.h>

#include <span>
#include <vector>

#include "tools/lzma-alone/lzma_alone.hpp"

// Only the data after the 13-byte header. Distances stay within options.dictionary_size.
std::vector<uint8_t> greedy_lzma_encode(std::span<const uint8_t> data,
                                        const LzmaAloneOptions& options);
