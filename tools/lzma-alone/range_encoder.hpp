// An LZMA range encoder that normalises before each bit, as the decoder does, so that its
// range after any bit equals the decoder's and it can tell how many bytes the decoder reads.
#pragma once

#include <stdint.h>

#include <cstddef>
#include <vector>

class RangeEncoder {
 public:
  // One adaptive bit; probability is the 11-bit chance of a 0 and moves like the decoder's.
  void encode_bit(uint32_t& probability, uint32_t bit);
  // count bits of value, most significant first, at even odds.
  void encode_direct_bits(uint32_t value, uint32_t count);
  // Writes out the rest of low; the coded bytes are complete after it. The stream is
  // bytes_read_by_decoder() long, plus one byte when range() is below 2^24.
  std::vector<uint8_t> finish();

  uint32_t range() const { return range_; }
  // Bytes the decoder has read once it has decoded every bit so far: its five starting
  // bytes and one per normalisation.
  size_t bytes_read_by_decoder() const { return 5 + normalisations_; }

 private:
  void normalise();
  void shift_low();

  uint64_t low_ = 0;
  uint32_t range_ = 0xFFFFFFFF;
  uint8_t cache_ = 0;
  uint64_t cache_size_ = 1;
  size_t normalisations_ = 0;
  std::vector<uint8_t> bytes_;
};
