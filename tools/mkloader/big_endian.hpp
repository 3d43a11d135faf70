// Reading and writing the big-endian fields of the board's ELF files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace mkloader {

// Checks the last byte first, so std::out_of_range is thrown before anything is written. The
// vector must already be long enough; it never grows here.
inline void put16(std::vector<uint8_t>& out, std::size_t offset, uint16_t value) {
  out.at(offset + 1);
  out[offset] = static_cast<uint8_t>(value >> 8);
  out[offset + 1] = static_cast<uint8_t>(value);
}

inline void put32(std::vector<uint8_t>& out, std::size_t offset, uint32_t value) {
  out.at(offset + 3);
  for (int i = 0; i < 4; ++i) {
    out[offset + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
  }
}

// The caller must make sure that offset + 1 lies inside the span.
inline uint16_t get16(std::span<const uint8_t> in, std::size_t offset) {
  return static_cast<uint16_t>(in[offset] << 8 | in[offset + 1]);
}

inline uint32_t get32(std::span<const uint8_t> in, std::size_t offset) {
  // Each byte is widened before its shift, because a byte of 0x80 or more shifted by 24 would not
  // fit a signed int.
  return uint32_t{in[offset]} << 24 | uint32_t{in[offset + 1]} << 16 |
         uint32_t{in[offset + 2]} << 8 | in[offset + 3];
}

}  // namespace mkloader
