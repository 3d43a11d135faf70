// The range decoder's operations on their own, over host buffers of exact size (so any read
// past the input is an AddressSanitizer error), with streams from the test encoder.
#include "lzma/range_decoder.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "tools/lzma-alone/range_encoder.hpp"

namespace {

// Each test decodes from here: rc_init reads the five opening bytes, and the tests then overwrite
// range and code when they need an exact state. The decoder points into the caller's vector, so
// that vector must outlive it and must not be resized. The check is an EXPECT because ASSERT can
// only be used in functions that return void.
RangeDecoder decoder_over(const std::vector<uint8_t>& input) {
  RangeDecoder rc{};
  EXPECT_EQ(rc_init(rc, input.data(), input.data() + input.size()), DECODE_OK);
  return rc;
}

TEST(RangeDecoder, InitNeedsFiveBytes) {
  for (size_t length = 0; length < 5; ++length) {
    const std::vector<uint8_t> input(length, 0);
    RangeDecoder rc{};
    EXPECT_EQ(rc_init(rc, input.data(), input.data() + input.size()), DECODE_DATA_ERROR)
        << length << " bytes";
  }
}

// The code is bytes 1 to 4 with the highest first, 0x12345678 here. The sixth byte, 0x9A, must
// stay unread, which the cursor at offset 5 shows.
TEST(RangeDecoder, InitTakesBytesTwoToFiveAndIgnoresTheFirstValue) {
  for (uint8_t first : {0x00, 0x01, 0x5A, 0xFF}) {
    const std::vector<uint8_t> input{first, 0x12, 0x34, 0x56, 0x78, 0x9A};
    const RangeDecoder rc = decoder_over(input);
    EXPECT_EQ(rc.code, 0x12345678u) << "first byte " << int{first};
    EXPECT_EQ(rc.range, 0xFFFFFFFFu);
    EXPECT_EQ(rc.input_cursor, input.data() + 5);
  }
}

TEST(RangeDecoder, NormalizeTakesOneByteOnlyBelowTop) {
  const std::vector<uint8_t> input{0, 0, 0, 0, 0x01, 0xAB};
  RangeDecoder rc = decoder_over(input);
  rc.range = kTopValue;
  EXPECT_EQ(rc_normalize(rc), DECODE_OK);
  EXPECT_EQ(rc.input_cursor, input.data() + 5) << "read at range 2^24";

  // One below 2^24 is the largest range that needs a refill. Shifting gives 0xFFFFFF00, which
  // still fits 32 bits, and the code goes from 1 to 1 << 8 | 0xAB = 0x1AB.
  rc.range = kTopValue - 1;
  EXPECT_EQ(rc_normalize(rc), DECODE_OK);
  EXPECT_EQ(rc.range, (kTopValue - 1) << 8);
  EXPECT_EQ(rc.code, 0x01ABu);
  EXPECT_EQ(rc.input_cursor, input.data() + 6);

  // A refill is due and nothing is left: an error, and nothing changes.
  rc.range = 0x100;
  EXPECT_EQ(rc_normalize(rc), DECODE_DATA_ERROR);
  EXPECT_EQ(rc.range, 0x100u);
  EXPECT_EQ(rc.code, 0x01ABu);
}

// The bound is (range >> 11) * entry, here 2^20 * 1024. A code equal to it belongs to bit 1, which
// subtracts the bound from both code and range; bit 0 makes the bound the new range. The entry
// moves by a 32nd of its distance to 0 or 2048, so 1024 becomes 992 or 1056.
TEST(RangeDecoder, BitAtTheBoundDecodesOne) {
  struct Case {
    const char* name;
    uint32_t code;
    uint32_t bit, range, code_after, entry_after;
  };
  // range 2^31 and entry 1024 make the bound 2^30.
  const Case cases[] = {
      {"code at the bound", 0x40000000, 1, 0x40000000, 0, 1024 - 32},
      {"code just below", 0x3FFFFFFF, 0, 0x40000000, 0x3FFFFFFF, 1024 + 32},
      {"code 0", 0, 0, 0x40000000, 0, 1024 + 32},
  };
  // Five bytes are enough: the range is 2^31 before the bit and 2^30 after it, so no refill is
  // due.
  const std::vector<uint8_t> input(5, 0);
  for (const Case& c : cases) {
    RangeDecoder rc = decoder_over(input);
    rc.range = 0x80000000;
    rc.code = c.code;
    uint32_t entry = 1024;
    // 7 is no possible bit, so a decoder that leaves the output unset fails the comparison.
    uint32_t bit = 7;
    ASSERT_EQ(rc_decode_bit(rc, entry, bit), DECODE_OK) << c.name;
    EXPECT_EQ(bit, c.bit) << c.name;
    EXPECT_EQ(rc.range, c.range) << c.name;
    EXPECT_EQ(rc.code, c.code_after) << c.name;
    EXPECT_EQ(entry, c.entry_after) << c.name;
  }
}

// The step is a shift by 5, so it becomes 0 once the distance left is below 32: 32 still drops to
// 31 and stays there, and 2016 rises to 2017, which is 31 short of 2048.
TEST(RangeDecoder, EntriesSettleAt2017And31) {
  struct Case {
    const char* name;
    std::vector<uint8_t> input;  // decoded as the same bit again and again
    uint32_t bit, settled;
  };
  // code 0 stays below every bound; code = range - 1 stays at or above it when every refill
  // byte is 0xFF.
  std::vector<uint8_t> zeros(4000, 0);
  std::vector<uint8_t> ones(4000, 0xFF);
  // The code starts as 0xFFFFFFFE, one below the initial range. Bit 1 takes the same bound from
  // both, and a refill with 0xFF turns range - 1 into 256 * range - 1, so the gap of one survives
  // all 2000 bits. Even at one refill byte per bit, 4000 bytes are enough.
  ones[0] = 0;
  ones[4] = 0xFE;
  const Case cases[] = {{"zeros", zeros, 0, 2017}, {"ones", ones, 1, 31}};
  for (const Case& c : cases) {
    RangeDecoder rc = decoder_over(c.input);
    uint32_t entry = 1024;
    for (int i = 0; i < 2000; ++i) {
      uint32_t bit;
      ASSERT_EQ(rc_decode_bit(rc, entry, bit), DECODE_OK) << c.name << " bit " << i;
      ASSERT_EQ(bit, c.bit) << c.name << " bit " << i;
      ASSERT_GE(entry, 31u);
      ASSERT_LE(entry, 2017u);
    }
    EXPECT_EQ(entry, c.settled) << c.name;
  }
}

// A direct bit uses no entry: the range is halved to 2^30, and a code equal to that half gives 1
// and leaves 0.
TEST(RangeDecoder, DirectBitsAtHalfTheRangeDecodeOne) {
  const std::vector<uint8_t> input(5, 0);
  RangeDecoder rc = decoder_over(input);
  rc.range = 0x80000000;
  rc.code = 0x40000000;
  uint32_t value = 0;
  ASSERT_EQ(rc_decode_direct_bits(rc, 1, value), DECODE_OK);
  EXPECT_EQ(value, 1u);
  EXPECT_EQ(rc.code, 0u);
  EXPECT_EQ(rc.range, 0x40000000u);
}

// Tree and direct-bit values written by the test encoder come back in the same order.
TEST(RangeDecoder, TreesAndDirectBitsReadWhatWasWritten) {
  struct Field {
    enum { DIRECT, TREE, REVERSE } kind;
    uint32_t bits, value;
  };
  std::vector<Field> fields;
  for (uint32_t bits = 1; bits <= 26; ++bits) {
    // The pattern is 26 bits long with its top bit set, so each value starts and ends with a 1 and
    // a bit lost at either end shows. For 4 bits it is 1010 | 1 = 11.
    fields.push_back({Field::DIRECT, bits, (0x2A5A5A5u >> (26 - bits)) | 1});
  }
  for (uint32_t bits = 1; bits <= 8; ++bits) {
    for (uint32_t value = 0; value < (1u << bits); value += bits) {
      fields.push_back({Field::TREE, bits, value});
    }
  }
  for (uint32_t bits = 1; bits <= 5; ++bits) {
    for (uint32_t value = 0; value < (1u << bits); ++value) {
      fields.push_back({Field::REVERSE, bits, value});
    }
  }

  // One tree per kind and size, each at base 0 of its own array with a guard entry after it.
  auto tree_for = [](std::vector<std::vector<uint32_t>>& trees, uint32_t bits) -> uint32_t* {
    // Slot 0 of the outer vector stays empty, since no field has 0 bits. A tree of 3 bits gets 9
    // entries: nodes 1 to 7 are used, while 0 and 8 must keep 1024.
    if (trees.size() <= bits) trees.resize(bits + 1);
    if (trees[bits].empty()) trees[bits].assign((1u << bits) + 1, 1024);
    return trees[bits].data();
  };
  std::vector<std::vector<uint32_t>> encode_trees, encode_reverse, decode_trees, decode_reverse;
  RangeEncoder encoder;
  for (const Field& f : fields) {
    if (f.kind == Field::DIRECT) {
      encoder.encode_direct_bits(f.value, f.bits);
      continue;
    }
    uint32_t* tree = tree_for(f.kind == Field::TREE ? encode_trees : encode_reverse, f.bits);
    // The node starts at 1 and takes in each bit from below. The value 6 in 3 bits visits nodes 1,
    // 3, 7 as TREE, highest bit first, and 1, 2, 5 as REVERSE, lowest bit first.
    uint32_t node = 1;
    for (uint32_t i = 0; i < f.bits; ++i) {
      const uint32_t bit = (f.value >> (f.kind == Field::TREE ? f.bits - 1 - i : i)) & 1;
      encoder.encode_bit(tree[node], bit);
      node = node << 1 | bit;
    }
  }
  const std::vector<uint8_t> input = encoder.finish();

  RangeDecoder rc = decoder_over(input);
  // The fields must be read in the order they were written, because range, code and the shared
  // tree entries all depend on every symbol before.
  for (const Field& f : fields) {
    // A nonzero start value shows that the decoder does not build its result on what the variable
    // held.
    uint32_t value = 0xDEAD;
    DecodeStatus status;
    if (f.kind == Field::DIRECT) {
      status = rc_decode_direct_bits(rc, f.bits, value);
    } else if (f.kind == Field::TREE) {
      status = rc_decode_bit_tree(rc, tree_for(decode_trees, f.bits), f.bits, value);
    } else {
      status = rc_decode_reverse_bit_tree(rc, tree_for(decode_reverse, f.bits), f.bits, value);
    }
    ASSERT_EQ(status, DECODE_OK);
    ASSERT_EQ(value, f.value) << "kind " << int{f.kind} << ", " << f.bits << " bits";
  }
  EXPECT_EQ(rc_final_check(rc), DECODE_OK);
  // The decoder's entries moved as the encoder's did; base entries and guards stayed.
  EXPECT_EQ(decode_trees, encode_trees);
  // The encoding loop touches only real nodes, so this equality also covers the base and guard
  // entries of the reverse trees, which the loop below does not visit.
  EXPECT_EQ(decode_reverse, encode_reverse);
  for (const auto& tree : decode_trees) {
    // Slot 0 holds no tree, and front() on an empty vector is undefined.
    if (tree.empty()) continue;
    EXPECT_EQ(tree.front(), 1024u) << "base entry";
    EXPECT_EQ(tree.back(), 1024u) << "entry past the tree";
  }
}

// rc_init uses up all five bytes. Each bit at a fresh entry about halves the range, so the first
// eight bring it from 2^32 to about 2^24, and a later tree needs a refill that cannot come. The
// cursor must then still be at the end, not past it.
TEST(RangeDecoder, RunningOutInsideATreeIsAnError) {
  const std::vector<uint8_t> input{0, 0x55, 0x55, 0x55, 0x55};
  RangeDecoder rc = decoder_over(input);
  std::vector<uint32_t> tree(256, 1024);
  uint32_t value = 0xDEAD;
  DecodeStatus status = DECODE_OK;
  // 32 bits can never come out of 4 bytes at the range's bound.
  for (int i = 0; i < 8 && status == DECODE_OK; ++i) {
    status = rc_decode_bit_tree(rc, tree.data(), 8, value);
  }
  EXPECT_EQ(status, DECODE_DATA_ERROR);
  EXPECT_EQ(rc.input_cursor, rc.input_end);
}

TEST(RangeDecoder, FinalCheckAsksForTheByteANormalizeWouldTake) {
  struct Case {
    const char* name;
    uint32_t range;
    size_t left;  // bytes after the five that rc_init read
    DecodeStatus status;
  };
  const Case cases[] = {
      {"below 2^24, nothing left", kTopValue - 1, 0, DECODE_DATA_ERROR},
      {"below 2^24, one byte left", kTopValue - 1, 1, DECODE_OK},
      {"at 2^24, nothing left", kTopValue, 0, DECODE_OK},
      {"full range, nothing left", 0xFFFFFFFF, 0, DECODE_OK},
  };
  for (const Case& c : cases) {
    // The filler makes the code 0x33333333, above the two smaller ranges, yet three cases expect
    // DECODE_OK: the result follows from the range and the bytes left, not from the code.
    const std::vector<uint8_t> input(5 + c.left, 0x33);
    RangeDecoder rc = decoder_over(input);
    rc.range = c.range;
    const RangeDecoder before = rc;
    EXPECT_EQ(rc_final_check(rc), c.status) << c.name;
    EXPECT_EQ(rc.input_cursor, before.input_cursor) << c.name << ": it must read nothing";
    EXPECT_EQ(rc.range, before.range) << c.name;
  }
}

}  // namespace
