// The range-coded part of an LZMA-alone stream, made by liblzma's LZMA1 encoder.
#pragma once

#include <stdint.h>

#include <span>
#include <vector>

#include "tools/lzma-alone/lzma_alone.hpp"

// liblzma encodes only lc + lp <= 4.
inline constexpr uint32_t LIBLZMA_LCLP_MAX = 4;

// Only the data after the 13-byte header; options are already checked.
std::vector<uint8_t> liblzma_raw_encode(std::span<const uint8_t> data,
                                        const LzmaAloneOptions& options);
