// The symbol decoder: the LZMA decoding loop over the range decoder and the probability
// table, writing straight into the kernel's place, which is also the only dictionary.
//
// The loop is written for the board's core, where every instruction of it runs millions of
// times: few places expand a bit decode (each tree is one loop, the four IsRep decisions
// one more), tree nodes are byte offsets (range_decoder.hpp), and no value that a symbol
// needs is reloaded from LoaderState.
#include "lzma/lzma_decode.hpp"

#include "boot/memory_map.hpp"
#include "lzma/probability_table.hpp"
#include "lzma/range_decoder.hpp"
#include "platform/platform.hpp"

namespace {

constexpr uint32_t MATCH_LENGTH_MIN = 2;
// The decoder keeps the state as the first entry of its row in IsMatch and IsRep0Long
// (state << 4), which spares the shift where those rows are read, once a symbol.
constexpr uint32_t row(uint32_t state) { return state * POSITION_STATE_SLOTS; }
// States 0 to 6 follow a literal, 7 to 11 a match or a repeat.
constexpr uint32_t FIRST_STATE_AFTER_MATCH = row(7);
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

// A literal's eight bits end at node 256.
constexpr uint32_t LITERAL_END = TREE_ROOT << 8;
// A match byte is kept shifted so that its next bit, as a byte offset, selects the entries
// of match bit 1, 256 entries past those of match bit 0.
constexpr uint32_t MATCH_BIT = TREE_ROOT << 8;

// What the bits after IsMatch 1 chose: IsRep, IsRepG0, IsRepG1 and IsRepG2 lie STATE_COUNT
// entries apart, and each 1 moves on to the next.
enum Choice : uint32_t {
  CHOICE_MATCH = 0,  // IsRep 0
  CHOICE_REP0 = 1,   // IsRepG0 0: a short rep or a long rep with rep0, as IsRep0Long says
  CHOICE_REP1 = 2,   // IsRepG1 0
  CHOICE_REP2 = 3,   // IsRepG2 0
  CHOICE_REP3 = 4,   // IsRepG2 1
};

// The state after each kind of symbol.
constexpr uint32_t state_after_literal(uint32_t state) {
  if (state < row(10)) return state < row(4) ? row(0) : state - row(3);
  return state - row(6);
}
constexpr uint32_t state_after_match(uint32_t state) {
  return state < FIRST_STATE_AFTER_MATCH ? row(7) : row(10);
}
constexpr uint32_t state_after_long_rep(uint32_t state) {
  return state < FIRST_STATE_AFTER_MATCH ? row(8) : row(11);
}
constexpr uint32_t state_after_short_rep(uint32_t state) {
  return state < FIRST_STATE_AFTER_MATCH ? row(9) : row(11);
}

// The output window: the kernel's place from KERNEL_LOAD_ADDRESS, and the only dictionary.
// put_byte and copy_match alone write it, and between them they keep its invariant:
//   - the output_position bytes below next are the bytes written;
//   - no distance reaches back past them: copy_match refuses one that would, so every distance
//     the loop keeps is 1 or one it accepted, and a matched literal or a short rep (once a
//     byte exists) reads at rep0 without a test of its own;
//   - no byte lands at or past write_end, the smaller of unpacked_size and OUTPUT_LIMIT: a copy
//     that reaches unpacked_size drops the rest of its length, and a write that OUTPUT_LIMIT
//     stops is a data error, its symbol writing nothing.
// Their faults are marked unlikely, as running out of input is in rc_normalize: a stream that
// boots meets none of them, and the board's code is laid out for that path.
struct OutputWindow {
  uint8_t* next;             // KERNEL_LOAD_ADDRESS + output_position
  uint32_t output_position;  // bytes written
  uint32_t previous_byte;    // the last byte written; 0 before the first
  uint32_t write_end;
  uint32_t unpacked_size;
};

// A literal's or a short rep's byte. The loop runs only while output_position is below
// unpacked_size, so only OUTPUT_LIMIT can stop it.
[[gnu::always_inline]] inline DecodeStatus put_byte(OutputWindow& out, uint32_t byte) {
  if (out.output_position == out.write_end) [[unlikely]] return DECODE_DATA_ERROR;
  out.previous_byte = byte;
  *out.next++ = static_cast<uint8_t>(byte);
  ++out.output_position;
  return DECODE_OK;
}

// A match's or a long rep's length bytes from distance places back, whole or not at all.
[[gnu::always_inline]] inline DecodeStatus copy_match(OutputWindow& out, uint32_t distance,
                                                      uint32_t length) {
  if (distance > out.output_position) [[unlikely]] return DECODE_DATA_ERROR;
  uint32_t copy_end = out.output_position + length;
  if (copy_end > out.write_end) {
    // Past unpacked_size the rest of the length is dropped; past OUTPUT_LIMIT nothing is copied.
    if (out.write_end != out.unpacked_size) [[unlikely]] return DECODE_DATA_ERROR;
    copy_end = out.write_end;
  }
  // Byte by byte, upward: with the distance below the length the copy reads its own output.
  // Two a turn, the odd one first.
  uint8_t* to = out.next;
  const uint8_t* from = to - distance;
  uint32_t pairs = copy_end - out.output_position;
  if (pairs & 1) *to++ = *from++;
  pairs >>= 1;
  while (pairs != 0) {
    to[0] = from[0];
    to[1] = from[1];
    to += 2;
    from += 2;
    --pairs;
  }
  out.previous_byte = to[-1];
  out.next = to;
  out.output_position = copy_end;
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
  OutputWindow out = {
      .next = output,
      .output_position = 0,
      .previous_byte = 0,
      .write_end = unpacked_size < OUTPUT_LIMIT ? unpacked_size : OUTPUT_LIMIT,
      .unpacked_size = unpacked_size,
  };
  const uint32_t literal_shift = 8 - loader.lc;
  const uint32_t literal_position_bits = ((1u << loader.lp) - 1) << 8;
  const uint32_t position_mask = (1u << loader.pb) - 1;

  uint32_t state = row(0);
  // rep0 is in every copy; rep1, rep2 and rep3 serve only repeats, and live in memory
  // (indexed by the repeat) so that the registers go to the trees.
  uint32_t rep0 = 1;
  uint32_t older_reps[3] = {1, 1, 1};
  uint32_t bit;

  // No copy runs past unpacked_size (the copy stops there), so != is < here.
  while (out.output_position != unpacked_size) {
    const uint32_t pos_state = out.output_position & position_mask;
    // IsMatch and IsRep0Long both have an entry per state and position state.
    uint32_t* const state_entries = probabilities + state + pos_state;

    if (rc_decode_bit(rc, state_entries[IsMatch], bit) != DECODE_OK) goto data_error;
    if (bit == 0) {
      // ((pos & lp mask) << lc) + (previous_byte >> (8 - lc)), in one shift: the position bits
      // go in above the byte, and both move down together.
      const uint32_t context =
          (((out.output_position << 8) & literal_position_bits) | out.previous_byte) >>
          literal_shift;
      uint32_t* const block = probabilities + Literal + LITERAL_BLOCK_ENTRIES * context;
      uint32_t node = TREE_ROOT;
      // The state changes on each side of this test, where the compiler knows its range.
      if (state < FIRST_STATE_AFTER_MATCH) {
        state = state_after_literal(state);
        // A plain literal's eight bits, two a turn: a quarter of all bits are these.
        do {
          if (rc_tree_step(rc, block, node, bit) != DECODE_OK) goto data_error;
          if (rc_tree_step(rc, block, node, bit) != DECODE_OK) goto data_error;
        } while (node < LITERAL_END);
      } else {
        state = state_after_literal(state);
        // After a match or a repeat the byte at rep0 guides the bits through the matched
        // entries until a decoded bit differs.
        uint32_t match_byte = uint32_t{*(out.next - rep0)} << 3;
        uint32_t* const matched = block + 0x100;
        do {
          const uint32_t match_bit = match_byte & MATCH_BIT;
          match_byte <<= 1;
          if (rc_tree_step(rc, &tree_entry(matched, match_bit), node, bit) != DECODE_OK) {
            goto data_error;
          }
#if RC_BIT_BRANCHES
          // Each side of the bit's branch tests the match bit on its own.
          if (bit != 0) {
            if (match_bit == 0) break;
          } else if (match_bit != 0) {
            break;
          }
#else
          if (bit != match_bit / MATCH_BIT) break;
#endif
        } while (node < LITERAL_END);
        // The rest from the plain entries.
        while (node < LITERAL_END) {
          if (rc_tree_step(rc, block, node, bit) != DECODE_OK) goto data_error;
        }
      }
      if (put_byte(out, (node - LITERAL_END) / sizeof(uint32_t)) != DECODE_OK) goto data_error;
      continue;
    }

    uint32_t choice = CHOICE_MATCH;
    {
      uint32_t* decision = probabilities + IsRep + state / POSITION_STATE_SLOTS;
      do {
        if (rc_decode_bit(rc, *decision, bit) != DECODE_OK) goto data_error;
        if (bit == 0) break;
        decision += STATE_COUNT;
      } while (++choice != CHOICE_REP3);
    }

    if (choice == CHOICE_REP0) {
      if (rc_decode_bit(rc, state_entries[IsRep0Long], bit) != DECODE_OK) goto data_error;
      if (bit == 0) {
        // A short rep: one byte from rep0, which is only safe once a byte exists.
        if (out.output_position == 0) goto data_error;
        if (put_byte(out, *(out.next - rep0)) != DECODE_OK) goto data_error;
        state = state_after_short_rep(state);
        continue;
      }
    } else if (choice != CHOICE_MATCH) {
      // A long rep with rep1, rep2 or rep3: that distance moves to the front.
      uint32_t* older = &older_reps[choice - CHOICE_REP1];
      const uint32_t distance = *older;
      for (; older != older_reps; --older) *older = older[-1];
      older_reps[0] = rep0;
      rep0 = distance;
    }

    uint32_t length_code = 0;
    {
      // LenCoder for a match, RepLenCoder for a repeat: choice 0 the low tree of pos_state,
      // choice2 0 its mid tree, else the high tree.
      uint32_t* const coder = probabilities + (choice == CHOICE_MATCH ? LenCoder : RepLenCoder);
      uint32_t* tree = coder + LENGTH_LOW + (pos_state << 3);
      uint32_t bits = LENGTH_LOW_BITS;
      if (rc_decode_bit(rc, coder[LENGTH_CHOICE], bit) != DECODE_OK) goto data_error;
      if (bit != 0) {
        if (rc_decode_bit(rc, coder[LENGTH_CHOICE2], bit) != DECODE_OK) goto data_error;
        length_code = 1u << LENGTH_LOW_BITS;
        tree += LENGTH_MID - LENGTH_LOW;
        if (bit != 0) {
          length_code += 1u << LENGTH_MID_BITS;
          tree = coder + LENGTH_HIGH;
          bits = LENGTH_HIGH_BITS;
        }
      }
      uint32_t value;
      if (rc_decode_bit_tree(rc, tree, bits, value) != DECODE_OK) goto data_error;
      length_code += value;
    }

    if (choice == CHOICE_MATCH) {
      // A match: a new distance, after the three latest.
      older_reps[2] = older_reps[1];
      older_reps[1] = older_reps[0];
      older_reps[0] = rep0;
      // Chosen as a whole pointer: built from a clamped index, the walk added the table's
      // address and the tree's offset again for every bit.
      uint32_t* slot_tree = probabilities + PosSlot + (LAST_POS_SLOT_TREE << POS_SLOT_BITS);
      if (length_code < LAST_POS_SLOT_TREE) {
        slot_tree = probabilities + PosSlot + (length_code << POS_SLOT_BITS);
      }
      uint32_t value;
      if (rc_decode_bit_tree(rc, slot_tree, POS_SLOT_BITS, value) != DECODE_OK) goto data_error;
      const uint32_t slot = value;
      uint32_t distance_code = slot;
      if (slot >= FIRST_SPEC_POS_SLOT) {
        const uint32_t low_bits = (slot >> 1) - 1;
        distance_code = (2 | (slot & 1)) << low_bits;
        // The trees of slots 4 to 13 lie back to back, so each starts at its own offset.
        uint32_t* reverse_tree = probabilities + SpecPos - 1 + distance_code - slot;
        uint32_t reverse_bits = low_bits;
        if (slot >= FIRST_DIRECT_SLOT) {
          uint32_t middle;
          if (rc_decode_direct_bits(rc, low_bits - ALIGN_BITS, middle) != DECODE_OK) {
            goto data_error;
          }
          distance_code += middle << ALIGN_BITS;
          reverse_tree = probabilities + Align;
          reverse_bits = ALIGN_BITS;
        }
        uint32_t low;
        if (rc_decode_reverse_bit_tree(rc, reverse_tree, reverse_bits, low) != DECODE_OK) {
          goto data_error;
        }
        distance_code += low;
      }
      rep0 = distance_code + 1;
      if (rep0 == 0) break;  // the end marker, whatever length came with it
      state = state_after_match(state);
    } else {
      state = state_after_long_rep(state);
    }

    if (copy_match(out, rep0, length_code + MATCH_LENGTH_MIN) != DECODE_OK) goto data_error;
  }

  if (rc_final_check(rc) != DECODE_OK) goto data_error;
  return {DECODE_OK, out.output_position};

data_error:
  return {DECODE_DATA_ERROR, out.output_position};
}
