// liblzma's own decoders, used as the reference that streams are checked against.
#pragma once

#include <stdint.h>

#include <optional>
#include <span>
#include <vector>

// lzma_alone_decoder over a whole LZMA-alone stream; nullopt when liblzma rejects it.
std::optional<std::vector<uint8_t>> liblzma_alone_decode(std::span<const uint8_t> stream);

// The LZMA1EXT raw decoder over the range-coded data after the 13-byte header, with the
// properties of that header. expected_size UINT64_MAX demands an end marker; any other value
// demands exactly that many bytes and, unless allow_end_marker, no end marker.
std::optional<std::vector<uint8_t>> liblzma_raw_decode(std::span<const uint8_t> stream,
                                                       uint64_t expected_size,
                                                       bool allow_end_marker);
