// Big-endian 16- and 32-bit fields in byte buffers: the byte order of the board, its ELF
// files and its memory. Every access is bounds-checked (std::out_of_range), since the
// buffers are files a user gave.
#pragma once

#include <stdint.h>

#include <cstddef>
#include <span>
#include <stdexcept>

namespace big_endian {

namespace detail {
inline void check(std::size_t size, std::size_t offset, std::size_t width) {
  if (offset > size || size - offset < width) {
    throw std::out_of_range("big-endian field past the end of its buffer");
  }
}
}  // namespace detail

inline uint16_t load16(std::span<const uint8_t> bytes, std::size_t offset) {
  detail::check(bytes.size(), offset, 2);
  return static_cast<uint16_t>(bytes[offset] << 8 | bytes[offset + 1]);
}

inline uint32_t load32(std::span<const uint8_t> bytes, std::size_t offset) {
  detail::check(bytes.size(), offset, 4);
  return uint32_t{bytes[offset]} << 24 | uint32_t{bytes[offset + 1]} << 16 |
         uint32_t{bytes[offset + 2]} << 8 | bytes[offset + 3];
}

inline void store16(std::span<uint8_t> bytes, std::size_t offset, uint16_t value) {
  detail::check(bytes.size(), offset, 2);
  bytes[offset] = static_cast<uint8_t>(value >> 8);
  bytes[offset + 1] = static_cast<uint8_t>(value);
}

inline void store32(std::span<uint8_t> bytes, std::size_t offset, uint32_t value) {
  detail::check(bytes.size(), offset, 4);
  for (std::size_t i = 0; i < 4; ++i) {
    bytes[offset + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
  }
}

}  // namespace big_endian
