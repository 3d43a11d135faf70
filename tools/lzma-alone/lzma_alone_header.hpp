// The 13-byte LZMA-alone header: properties byte, dictionary size, 8-byte unpacked size.
#pragma once

#include <stdint.h>

#include <vector>

#include "tools/lzma-alone/lzma_alone.hpp"

// With options.state_size false the size field is all 0xFF, whatever size says.
std::vector<uint8_t> lzma_alone_header(const LzmaAloneOptions& options, uint64_t size);
