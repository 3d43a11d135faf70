// Writes LZMA symbols exactly as named: literals, matches with a given distance code and
// length, short reps, long reps with rep0 to rep3, and the end marker. It keeps the LZMA
// model (state, the four distances, adaptive probabilities, literal contexts) and the bytes a
// decoder would produce, so that any sequence of symbols, valid or not, can be coded.
#pragma once

#include <stdint.h>

#include <array>
#include <vector>

#include "tools/lzma-alone/range_encoder.hpp"

class LzmaSymbolWriter {
 public:
  static constexpr uint32_t MATCH_LENGTH_MIN = 2;
  static constexpr uint32_t MATCH_LENGTH_MAX = 273;
  static constexpr uint32_t END_MARKER_DISTANCE_CODE = 0xFFFFFFFF;

  LzmaSymbolWriter(uint32_t lc, uint32_t lp, uint32_t pb);

  void literal(uint8_t byte);
  // distance_code is the distance less one, as the stream stores it; length 2 to 273.
  void match(uint32_t distance_code, uint32_t length);
  void short_rep();
  // A repeat with rep0 to rep3 (index), length 2 to 273.
  void long_rep(uint32_t index, uint32_t length);
  // A match with distance code 0xFFFFFFFF and length 2.
  void end_marker();

  // Flushes the range encoder: the range-coded bytes that follow a 13-byte header.
  std::vector<uint8_t> finish() { return encoder_.finish(); }

  // What a decoder holds after the symbols so far. Bytes whose source lies before the first
  // byte (an invalid distance) are recorded as zero.
  const std::vector<uint8_t>& decoded() const { return decoded_; }
  uint32_t rep(uint32_t index) const { return reps_[index]; }
  uint32_t state() const { return state_; }
  const RangeEncoder& encoder() const { return encoder_; }

 private:
  // The model in its own shape, one array per group, independent of any decoder's layout.
  struct LengthModel {
    uint32_t choice = 1024;
    uint32_t choice2 = 1024;
    std::array<std::array<uint32_t, 8>, 16> low;
    std::array<std::array<uint32_t, 8>, 16> mid;
    std::array<uint32_t, 256> high;
    LengthModel();
  };

  void encode_tree(uint32_t* nodes, uint32_t bits, uint32_t value);
  void encode_reverse_tree(uint32_t* nodes, uint32_t bits, uint32_t value);
  void encode_length(LengthModel& model, uint32_t length);
  void encode_distance(uint32_t distance_code, uint32_t length);
  void copy(uint32_t length);
  uint32_t pos_state() const;

  uint32_t lc_, lp_, pb_;
  RangeEncoder encoder_;
  uint32_t state_ = 0;
  std::array<uint32_t, 4> reps_{1, 1, 1, 1};
  std::vector<uint8_t> decoded_;

  std::array<std::array<uint32_t, 16>, 12> is_match_;
  std::array<uint32_t, 12> is_rep_, is_rep_g0_, is_rep_g1_, is_rep_g2_;
  std::array<std::array<uint32_t, 16>, 12> is_rep0_long_;
  std::array<std::array<uint32_t, 64>, 4> pos_slot_;
  // Slot s (4 to 13) has its own reverse tree of (s >> 1) - 1 bits, node m at index m.
  std::array<std::array<uint32_t, 32>, 14> spec_pos_;
  std::array<uint32_t, 16> align_;
  LengthModel match_length_, rep_length_;
  // 0x300 per context: plain nodes at 1..255, matched ones at 0x100 + 0x100 * bit + node.
  std::vector<std::array<uint32_t, 0x300>> literal_;
};
