#include "tools/lzma-alone/range_encoder.hpp"

namespace {

constexpr uint32_t TOP_VALUE = 1u << 24;
constexpr uint32_t MODEL_BITS = 11;
constexpr uint32_t MODEL_TOTAL = 1u << MODEL_BITS;
constexpr uint32_t MOVE_BITS = 5;

}  // namespace

void RangeEncoder::normalise() {
  if (range_ < TOP_VALUE) {
    range_ <<= 8;
    shift_low();
    ++normalisations_;
  }
}

// low is 33 bits wide: the byte leaving its top may still receive a carry, so it waits in
// cache (with any 0xFF bytes behind it) until a later byte shows whether the carry comes.
void RangeEncoder::shift_low() {
  if (static_cast<uint32_t>(low_) < 0xFF000000u || (low_ >> 32) != 0) {
    const uint8_t carry = static_cast<uint8_t>(low_ >> 32);
    uint8_t pending = cache_;
    do {
      bytes_.push_back(static_cast<uint8_t>(pending + carry));
      pending = 0xFF;
    } while (--cache_size_ != 0);
    cache_ = static_cast<uint8_t>(low_ >> 24);
  }
  ++cache_size_;
  low_ = (low_ & 0x00FFFFFF) << 8;
}

void RangeEncoder::encode_bit(uint32_t& probability, uint32_t bit) {
  normalise();
  const uint32_t bound = (range_ >> MODEL_BITS) * probability;
  if (bit == 0) {
    range_ = bound;
    probability += (MODEL_TOTAL - probability) >> MOVE_BITS;
  } else {
    low_ += bound;
    range_ -= bound;
    probability -= probability >> MOVE_BITS;
  }
}

void RangeEncoder::encode_direct_bits(uint32_t value, uint32_t count) {
  while (count != 0) {
    --count;
    normalise();
    range_ >>= 1;
    if ((value >> count) & 1) low_ += range_;
  }
}

std::vector<uint8_t> RangeEncoder::finish() {
  // A standard encoder normalises after each bit, so its stream holds the byte that one more
  // normalisation would take; decoders check for it. The decoder never reads it.
  if (range_ < TOP_VALUE) {
    range_ <<= 8;
    shift_low();
  }
  for (int i = 0; i < 5; ++i) shift_low();
  return bytes_;
}
