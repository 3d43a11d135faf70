// The symbol decoder: the LZMA decoding loop over the range decoder and the probability
// table, writing straight into the kernel's place, which is also the only dictionary.
#include "lzma/lzma_decode.hpp"

#include "boot/memory_map.hpp"
#include "lzma/probability_table.hpp"
#include "lzma/range_decoder.hpp"
#include "platform/platform.hpp"

namespace {

constexpr uint32_t MATCH_LENGTH_MIN = 2;
// States 0 to 6 follow a literal, 7 to 11 a match or a repeat.
constexpr uint32_t FIRST_STATE_AFTER_MATCH = 7;
// A match length code picks the PosSlot tree: codes 0, 1 and 2 their own, longer ones the last.
constexpr uint32_t LAST_POS_SLOT_TREE = POS_SLOT_TREES - 1;
// No output byte may land this far or further past KERNEL_LOAD_ADDRESS: the kernel must end
// at or below the loader's own copy. The fuzz build lowers it, so that fuzzing reaches it at
// a fuzzing speed; every other build keeps the kernel region.
#if defined(LOADER_FUZZ_OUTPUT_LIMIT)
constexpr uint32_t OUTPUT_LIMIT = LOADER_FUZZ_OUTPUT_LIMIT;
static_assert(OUTPUT_LIMIT <= KERNEL_REGION_SIZE);
#else
constexpr uint32_t OUTPUT_LIMIT = KERNEL_REGION_SIZE;
#endif

[[gnu::always_inline]] inline uint32_t state_after_literal(uint32_t state) {
  return state < 4 ? 0 : state < 10 ? state - 3 : state - 6;
}

// A length code, 0 to 271, from LenCoder or RepLenCoder.
[[gnu::always_inline]] inline DecodeStatus decode_length(RangeDecoder& rc, uint32_t* probabilities,
                                                         uint32_t coder, uint32_t pos_state,
                                                         uint32_t& length_code) {
  uint32_t bit;
  if (rc_decode_bit(rc, probabilities[coder + LENGTH_CHOICE], bit) != DECODE_OK) {
    return DECODE_DATA_ERROR;
  }
  if (bit == 0) {
    return rc_decode_bit_tree(rc, probabilities, coder + LENGTH_LOW + (pos_state << 3),
                              LENGTH_LOW_BITS, length_code);
  }
  if (rc_decode_bit(rc, probabilities[coder + LENGTH_CHOICE2], bit) != DECODE_OK) {
    return DECODE_DATA_ERROR;
  }
  uint32_t code;
  if (bit == 0) {
    if (rc_decode_bit_tree(rc, probabilities, coder + LENGTH_MID + (pos_state << 3),
                           LENGTH_MID_BITS, code) != DECODE_OK) {
      return DECODE_DATA_ERROR;
    }
    length_code = (1u << LENGTH_LOW_BITS) + code;
    return DECODE_OK;
  }
  if (rc_decode_bit_tree(rc, probabilities, coder + LENGTH_HIGH, LENGTH_HIGH_BITS, code) !=
      DECODE_OK) {
    return DECODE_DATA_ERROR;
  }
  length_code = (1u << LENGTH_LOW_BITS) + (1u << LENGTH_MID_BITS) + code;
  return DECODE_OK;
}

// A match's distance code: a slot, then the slot's low bits from a SpecPos tree, or from
// direct bits and the Align tree. 0xFFFFFFFF is the end marker.
[[gnu::always_inline]] inline DecodeStatus decode_distance(RangeDecoder& rc,
                                                           uint32_t* probabilities,
                                                           uint32_t length_code,
                                                           uint32_t& distance_code) {
  const uint32_t tree = length_code < LAST_POS_SLOT_TREE ? length_code : LAST_POS_SLOT_TREE;
  uint32_t slot;
  if (rc_decode_bit_tree(rc, probabilities, PosSlot + (tree << POS_SLOT_BITS), POS_SLOT_BITS,
                         slot) != DECODE_OK) {
    return DECODE_DATA_ERROR;
  }
  if (slot < FIRST_SPEC_POS_SLOT) {
    distance_code = slot;
    return DECODE_OK;
  }
  const uint32_t low_bits = (slot >> 1) - 1;
  const uint32_t base = (2 | (slot & 1)) << low_bits;
  uint32_t low;
  if (slot < FIRST_DIRECT_SLOT) {
    // The trees of slots 4 to 13 lie back to back, so each starts at its own offset.
    if (rc_decode_reverse_bit_tree(rc, probabilities, SpecPos - 1 + base - slot, low_bits, low) !=
        DECODE_OK) {
      return DECODE_DATA_ERROR;
    }
    distance_code = base + low;
    return DECODE_OK;
  }
  uint32_t middle;
  if (rc_decode_direct_bits(rc, low_bits - ALIGN_BITS, middle) != DECODE_OK ||
      rc_decode_reverse_bit_tree(rc, probabilities, Align, ALIGN_BITS, low) != DECODE_OK) {
    return DECODE_DATA_ERROR;
  }
  distance_code = base + (middle << ALIGN_BITS) + low;
  return DECODE_OK;
}

// One literal's eight bits from its block. After a match, the byte at rep0 guides the bits
// through the matched entries until a decoded bit differs from it.
[[gnu::always_inline]] inline DecodeStatus decode_literal(RangeDecoder& rc, uint32_t* block,
                                                          bool matched, uint32_t match_byte,
                                                          uint32_t& byte) {
  uint32_t symbol = 1;
  uint32_t bit;
  if (!matched) {
    // A counted loop, so that the compiler can lay out all eight bits in a row.
    for (int i = 0; i < 8; ++i) {
      if (rc_decode_bit(rc, block[symbol], bit) != DECODE_OK) return DECODE_DATA_ERROR;
      symbol = (symbol << 1) | bit;
    }
    byte = symbol - 0x100;
    return DECODE_OK;
  }
  do {
    const uint32_t match_bit = (match_byte >> 7) & 1;
    match_byte <<= 1;
    if (rc_decode_bit(rc, block[0x100 + (match_bit << 8) + symbol], bit) != DECODE_OK) {
      return DECODE_DATA_ERROR;
    }
    symbol = (symbol << 1) | bit;
    if (bit != match_bit) break;
  } while (symbol < 0x100);
  while (symbol < 0x100) {
    if (rc_decode_bit(rc, block[symbol], bit) != DECODE_OK) return DECODE_DATA_ERROR;
    symbol = (symbol << 1) | bit;
  }
  byte = symbol - 0x100;
  return DECODE_OK;
}

}  // namespace

DecodeResult lzma_decode() {
  lzma_init_probabilities();

  const LoaderState& loader = loader_state();
  uint32_t* const probabilities = platform::target_pointer<uint32_t>(loader.probabilities);
  uint8_t* const output = platform::target_pointer<uint8_t>(KERNEL_LOAD_ADDRESS);
  // With no range-coded data at all there is no byte to point at; rc_init fails on it.
  const uint8_t* const input = loader.payload_remaining != 0
                                   ? platform::target_pointer<const uint8_t>(loader.payload_cursor)
                                   : nullptr;

  RangeDecoder rc;
  if (rc_init(rc, input, input + loader.payload_remaining) != DECODE_OK) {
    return {DECODE_DATA_ERROR, 0};
  }

  const uint32_t unpacked_size = loader.unpacked_size;
  const uint32_t lc = loader.lc;
  const uint32_t literal_position_mask = (1u << loader.lp) - 1;
  const uint32_t position_mask = (1u << loader.pb) - 1;

  uint32_t state = 0;
  uint32_t rep0 = 1, rep1 = 1, rep2 = 1, rep3 = 1;
  uint32_t output_position = 0;
  uint32_t previous_byte = 0;

  const auto fault = [&] { return DecodeResult{DECODE_DATA_ERROR, output_position}; };

  while (output_position < unpacked_size) {
    const uint32_t pos_state = output_position & position_mask;
    uint32_t bit;

    if (rc_decode_bit(rc, probabilities[IsMatch + (state << 4) + pos_state], bit) != DECODE_OK) {
      return fault();
    }
    if (bit == 0) {
      const uint32_t context =
          ((output_position & literal_position_mask) << lc) + (previous_byte >> (8 - lc));
      const bool matched = state >= FIRST_STATE_AFTER_MATCH;
      // Read only after a match or a repeat, which guarantees rep0 <= output_position.
      const uint32_t match_byte = matched ? output[output_position - rep0] : 0;
      uint32_t byte;
      if (decode_literal(rc, probabilities + Literal + LITERAL_BLOCK_ENTRIES * context, matched,
                         match_byte, byte) != DECODE_OK) {
        return fault();
      }
      // Reached only when the header announced more than the kernel region holds.
      if (output_position >= OUTPUT_LIMIT) return fault();
      output[output_position++] = static_cast<uint8_t>(byte);
      previous_byte = byte;
      state = state_after_literal(state);
      continue;
    }

    uint32_t length_code;
    if (rc_decode_bit(rc, probabilities[IsRep + state], bit) != DECODE_OK) return fault();
    if (bit == 0) {
      // A match: a new distance, after the three latest.
      rep3 = rep2;
      rep2 = rep1;
      rep1 = rep0;
      uint32_t distance_code;
      if (decode_length(rc, probabilities, LenCoder, pos_state, length_code) != DECODE_OK ||
          decode_distance(rc, probabilities, length_code, distance_code) != DECODE_OK) {
        return fault();
      }
      rep0 = distance_code + 1;
      if (rep0 == 0) break;  // the end marker, whatever length came with it
      state = state < FIRST_STATE_AFTER_MATCH ? 7 : 10;
    } else {
      if (rc_decode_bit(rc, probabilities[IsRepG0 + state], bit) != DECODE_OK) return fault();
      if (bit == 0) {
        if (rc_decode_bit(rc, probabilities[IsRep0Long + (state << 4) + pos_state], bit) !=
            DECODE_OK) {
          return fault();
        }
        if (bit == 0) {
          // A short rep: one byte from rep0, which is only safe once a byte exists.
          if (output_position == 0) return fault();
          if (output_position >= OUTPUT_LIMIT) return fault();
          state = state < FIRST_STATE_AFTER_MATCH ? 9 : 11;
          const uint8_t byte = output[output_position - rep0];
          output[output_position++] = byte;
          previous_byte = byte;
          continue;
        }
      } else {
        // A long rep with rep1, rep2 or rep3: that distance moves to the front.
        if (rc_decode_bit(rc, probabilities[IsRepG1 + state], bit) != DECODE_OK) return fault();
        uint32_t distance;
        if (bit == 0) {
          distance = rep1;
        } else {
          if (rc_decode_bit(rc, probabilities[IsRepG2 + state], bit) != DECODE_OK) {
            return fault();
          }
          if (bit == 0) {
            distance = rep2;
          } else {
            distance = rep3;
            rep3 = rep2;
          }
          rep2 = rep1;
        }
        rep1 = rep0;
        rep0 = distance;
      }
      state = state < FIRST_STATE_AFTER_MATCH ? 8 : 11;
      if (decode_length(rc, probabilities, RepLenCoder, pos_state, length_code) != DECODE_OK) {
        return fault();
      }
    }

    // The copy of a match or a long rep, whole or not at all: only bytes already written may
    // be read, and no byte may land at or above LOADER_LINK_ADDRESS.
    if (rep0 > output_position) return fault();
    uint32_t copy_end = output_position + length_code + MATCH_LENGTH_MIN;
    if (copy_end > unpacked_size) copy_end = unpacked_size;
    if (copy_end > OUTPUT_LIMIT) return fault();
    // Byte by byte, upward: with rep0 below the length the copy reads its own output.
    uint8_t* to = output + output_position;
    uint8_t* const end = output + copy_end;
    do {
      *to = *(to - rep0);
      ++to;
    } while (to != end);
    previous_byte = end[-1];
    output_position = copy_end;
  }

  if (rc_final_check(rc) != DECODE_OK) return fault();
  return {DECODE_OK, output_position};
}
