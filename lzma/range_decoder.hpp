// The range decoder: turns the range-coded bytes of the payload into bits, reading them in
// place, one byte per refill. Every operation is force-inlined, so that lzma_decode holds the
// four fields in registers and pays no call per bit. An operation that needs a byte when none
// is left gives DECODE_DATA_ERROR and decodes nothing; the caller must stop there.
#pragma once

#include <stdint.h>

#include "lzma/lzma_decode.hpp"
#include "lzma/probability_table.hpp"

// Below this the range must take another byte before the next bit.
inline constexpr uint32_t kTopValue = 1u << 24;

struct RangeDecoder {
  uint32_t range;               // width of the interval; at least kTopValue before each bit
  uint32_t code;                // the input read so far, less what the bits decoded took
  const uint8_t* input_cursor;  // next unread byte
  const uint8_t* input_end;     // one past the last byte that may be read
};

// Takes five bytes; the first is shifted out of code and matters only by being there.
[[gnu::always_inline]] inline DecodeStatus rc_init(RangeDecoder& rc, const uint8_t* first,
                                                   const uint8_t* end) {
  rc.input_cursor = first;
  rc.input_end = end;
  rc.code = 0;
  for (int i = 0; i < 5; ++i) {
    if (rc.input_cursor == rc.input_end) return DECODE_DATA_ERROR;
    rc.code = (rc.code << 8) | *rc.input_cursor++;
  }
  rc.range = 0xFFFFFFFF;
  return DECODE_OK;
}

// A test, not a loop: a bit decoded from a range of at least 2^24 leaves at least 2^16, so
// one byte always restores the bound.
[[gnu::always_inline]] inline DecodeStatus rc_normalize(RangeDecoder& rc) {
  if (rc.range < kTopValue) {
    if (rc.input_cursor == rc.input_end) return DECODE_DATA_ERROR;
    rc.range <<= 8;
    rc.code = (rc.code << 8) | *rc.input_cursor++;
  }
  return DECODE_OK;
}

// One bit with an adaptive entry, which moves 1/32 of the way towards the bit decoded.
[[gnu::always_inline]] inline DecodeStatus rc_decode_bit(RangeDecoder& rc, uint32_t& entry,
                                                         uint32_t& bit) {
  if (rc_normalize(rc) != DECODE_OK) return DECODE_DATA_ERROR;
  const uint32_t probability = entry;
  // Cannot overflow: entries stay within 31 to 2017.
  const uint32_t bound = (rc.range >> kNumBitModelTotalBits) * probability;
  // Without branches: inside a tree the bit is hard to predict. mask is all ones for a 1.
  const uint32_t one = rc.code >= bound ? 1 : 0;
  const uint32_t mask = 0u - one;
  rc.range = bound ^ ((bound ^ (rc.range - bound)) & mask);
  rc.code -= bound & mask;
  entry = probability + (((kBitModelTotal - probability) >> kNumMoveBits) & ~mask) -
          ((probability >> kNumMoveBits) & mask);
  bit = one;
  return DECODE_OK;
}

// count bits of even probability, the first decoded the most significant. An unsigned
// comparison decides each bit; a sign test would differ on damaged input.
[[gnu::always_inline]] inline DecodeStatus rc_decode_direct_bits(RangeDecoder& rc, uint32_t count,
                                                                 uint32_t& value) {
  uint32_t result = 0;
  do {
    if (rc_normalize(rc) != DECODE_OK) return DECODE_DATA_ERROR;
    rc.range >>= 1;
    // Without a branch: these bits are as good as random.
    const uint32_t bit = rc.code >= rc.range ? 1 : 0;
    rc.code -= rc.range & (0u - bit);
    result = (result << 1) | bit;
  } while (--count != 0);
  value = result;
  return DECODE_OK;
}

// A tree of bits entries at probabilities[base + 1] to probabilities[base + 2^bits - 1];
// the first decoded bit is the most significant.
[[gnu::always_inline]] inline DecodeStatus rc_decode_bit_tree(RangeDecoder& rc,
                                                              uint32_t* probabilities,
                                                              uint32_t base, uint32_t bits,
                                                              uint32_t& value) {
  uint32_t node = 1;
  for (uint32_t i = 0; i < bits; ++i) {
    uint32_t bit;
    if (rc_decode_bit(rc, probabilities[base + node], bit) != DECODE_OK) {
      return DECODE_DATA_ERROR;
    }
    node = (node << 1) + bit;
  }
  value = node - (1u << bits);
  return DECODE_OK;
}

// The same tree walk, but the first decoded bit is the least significant.
[[gnu::always_inline]] inline DecodeStatus rc_decode_reverse_bit_tree(RangeDecoder& rc,
                                                                      uint32_t* probabilities,
                                                                      uint32_t base, uint32_t bits,
                                                                      uint32_t& value) {
  uint32_t node = 1;
  uint32_t result = 0;
  for (uint32_t i = 0; i < bits; ++i) {
    uint32_t bit;
    if (rc_decode_bit(rc, probabilities[base + node], bit) != DECODE_OK) {
      return DECODE_DATA_ERROR;
    }
    node = (node << 1) + bit;
    result |= bit << i;
  }
  value = result;
  return DECODE_OK;
}

// After the last symbol the stream must still hold the byte that the next normalisation would
// take; it is not read, and code is not examined.
[[gnu::always_inline]] inline DecodeStatus rc_final_check(const RangeDecoder& rc) {
  if (rc.range < kTopValue && rc.input_cursor == rc.input_end) return DECODE_DATA_ERROR;
  return DECODE_OK;
}
