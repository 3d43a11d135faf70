// The range decoder: turns the range-coded bytes of the payload into bits, reading them in
// place, one byte per refill. Every operation is force-inlined, so that lzma_decode holds the
// four fields in registers and pays no call per bit. An operation that needs a byte when none
// is left gives DECODE_DATA_ERROR and decodes nothing; the caller must stop there.
//
// How a bit's decision is taken is chosen by the build, since the two forms trade places on
// the two machines that run this code:
//   RC_BIT_BRANCHES 1  the board's: compare and branch, each side doing only its own update
//                      (a tree bit in 16 or 17 MIPS instructions, against 22 to 25 for
//                      masks). A mispredicted branch costs a 24Kc a few cycles; the multiply
//                      feeding the comparison costs it more, in either form.
//   RC_BIT_BRANCHES 0  the host's: no branch. The comparison becomes an all-ones or
//                      all-zeros mask that selects the new range, code and entry, since a
//                      host's deep pipeline pays more for the branches a tree's bits
//                      mispredict than for the extra instructions.
// The few other places where a form suits one machine only follow the same switch. Both forms
// give the same bits, entries and errors; the host tests run both.
#pragma once

#include <stdint.h>

#include "lzma/decode_status.hpp"
#include "lzma/probability_table.hpp"

#if !defined(RC_BIT_BRANCHES)
#error "the build chooses the bit form: RC_BIT_BRANCHES 0 or 1"
#endif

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
#if RC_BIT_BRANCHES
  // The board's form: range >> 24 == 0 is range < kTopValue in two MIPS instructions, where
  // the comparison takes four.
  static_assert(kTopValue == 1u << 24);
  if ((rc.range >> 24) == 0) {
#else
  // The host's: one compare and branch.
  if (rc.range < kTopValue) {
#endif
    if (rc.input_cursor == rc.input_end) [[unlikely]] return DECODE_DATA_ERROR;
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
#if RC_BIT_BRANCHES
  if (rc.code < bound) {
    rc.range = bound;
    // probability + (2048 - probability) / 32, without the constant 2048 in a register: an
    // arithmetic shift rounds down, so (probability - 2017) >> 5 is -((2048 - probability) / 32).
    entry = probability - static_cast<uint32_t>(
                              static_cast<int32_t>(probability - (kBitModelTotal - 31)) >>
                              kNumMoveBits);
    bit = 0;
  } else {
    rc.range -= bound;
    rc.code -= bound;
    entry = probability - (probability >> kNumMoveBits);
    bit = 1;
  }
#else
  // mask is all ones for a 1.
  const uint32_t one = rc.code >= bound ? 1 : 0;
  const uint32_t mask = 0u - one;
  rc.range = bound ^ ((bound ^ (rc.range - bound)) & mask);
  rc.code -= bound & mask;
  entry = probability + (((kBitModelTotal - probability) >> kNumMoveBits) & ~mask) -
          ((probability >> kNumMoveBits) & mask);
  bit = one;
#endif
  return DECODE_OK;
}

// count bits of even probability, the first decoded the most significant. An unsigned
// comparison decides each bit; a sign test would differ on damaged input.
[[gnu::always_inline]] inline DecodeStatus rc_decode_direct_bits(RangeDecoder& rc, uint32_t count,
                                                                 uint32_t& value) {
  uint32_t result = 0;
  do {
    // Ahead of the normalisation, which needs neither, so that these two fill its slots.
    result <<= 1;
    --count;
    if (rc_normalize(rc) != DECODE_OK) return DECODE_DATA_ERROR;
    rc.range >>= 1;
#if RC_BIT_BRANCHES
    if (rc.code >= rc.range) {
      rc.code -= rc.range;
      result += 1;
    }
#else
    // Without a branch: these bits are as good as random.
    const uint32_t bit = rc.code >= rc.range ? 1 : 0;
    rc.code -= rc.range & (0u - bit);
    result |= bit;
#endif
  } while (count != 0);
  value = result;
  return DECODE_OK;
}

// The entry `offset` bytes past tree. Tree walks keep a node as the byte offset of its entry
// (4 × the node's number) rather than as the number, so that a step costs no scaling: node m
// goes to 2m + bit, its offset to 2 × offset + 4 × bit.
[[gnu::always_inline]] inline uint32_t& tree_entry(uint32_t* tree, uint32_t offset) {
  return *reinterpret_cast<uint32_t*>(reinterpret_cast<char*>(tree) + offset);
}

inline constexpr uint32_t TREE_ROOT = sizeof(uint32_t);  // node 1's offset

// One bit of a walk: the bit with node's entry, then node moves to the child it names.
[[gnu::always_inline]] inline DecodeStatus rc_tree_step(RangeDecoder& rc, uint32_t* tree,
                                                        uint32_t& node, uint32_t& bit) {
  if (rc_decode_bit(rc, tree_entry(tree, node), bit) != DECODE_OK) return DECODE_DATA_ERROR;
#if RC_BIT_BRANCHES
  // Each side of the bit's branch moves on by itself.
  node <<= 1;
  if (bit != 0) node += sizeof(uint32_t);
#else
  node = (node << 1) + bit * sizeof(uint32_t);
#endif
  return DECODE_OK;
}

// A tree of bits entries at tree[1] to tree[2^bits - 1]; the first decoded bit is the most
// significant.
[[gnu::always_inline]] inline DecodeStatus rc_decode_bit_tree(RangeDecoder& rc, uint32_t* tree,
                                                              uint32_t bits, uint32_t& value) {
  const uint32_t end = TREE_ROOT << bits;
  uint32_t node = TREE_ROOT;
  do {
    uint32_t bit;
    if (rc_tree_step(rc, tree, node, bit) != DECODE_OK) return DECODE_DATA_ERROR;
  } while (node < end);
  value = (node - end) / sizeof(uint32_t);
  return DECODE_OK;
}

// The same tree walk, but the first decoded bit is the least significant.
[[gnu::always_inline]] inline DecodeStatus rc_decode_reverse_bit_tree(RangeDecoder& rc,
                                                                      uint32_t* tree,
                                                                      uint32_t bits,
                                                                      uint32_t& value) {
  const uint32_t end = 1u << bits;
  uint32_t node = TREE_ROOT;
  uint32_t result = 0;
  uint32_t place = 1;
  do {
    uint32_t bit;
    if (rc_tree_step(rc, tree, node, bit) != DECODE_OK) return DECODE_DATA_ERROR;
#if RC_BIT_BRANCHES
    if (bit != 0) result |= place;
#else
    result |= place & (0u - bit);
#endif
    place <<= 1;
  } while (place != end);
  value = result;
  return DECODE_OK;
}

// After the last symbol the stream must still hold the byte that the next normalisation would
// take; it is not read, and code is not examined.
[[gnu::always_inline]] inline DecodeStatus rc_final_check(const RangeDecoder& rc) {
  if (rc.range < kTopValue && rc.input_cursor == rc.input_end) return DECODE_DATA_ERROR;
  return DECODE_OK;
}
