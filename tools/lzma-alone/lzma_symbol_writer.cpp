/*
 * Codes LZMA symbols into a range-coded stream while tracking what a decoder would hold after each
 * of them. The symbol methods pick adaptive probabilities by state_ and output position, code the
 * flag bits, then any length, distance or byte, and move state_ and decoded_ only afterwards. That
 * order matters, because a decoder chooses its contexts from what it knew before the symbol.
 * Symbols are given in stream order, and finish() comes last.
 */
#include "tools/lzma-alone/lzma_symbol_writer.hpp"

#include <stdexcept>
#include <string>
#include <type_traits>

namespace {

constexpr uint32_t HALF = 1024;

// Recurses until the elements are integers, so one call fills a table of any depth. 1024 of the
// 11-bit total of 2048 gives 0 and 1 even odds.
template <typename Array>
void fill_half(Array& array) {
  for (auto& entry : array) {
    if constexpr (std::is_integral_v<std::remove_reference_t<decltype(entry)>>) {
      entry = HALF;
    } else {
      fill_half(entry);
    }
  }
}

uint32_t state_after_match(uint32_t state) { return state < 7 ? 7 : 10; }
uint32_t state_after_long_rep(uint32_t state) { return state < 7 ? 8 : 11; }
uint32_t state_after_short_rep(uint32_t state) { return state < 7 ? 9 : 11; }
// The result is below 7 for all twelve states, so a literal that follows a literal is coded
// without a match byte: 9 goes to 6, then 3, then 0, while 10 and 11 go to 4 and 5.
uint32_t state_after_literal(uint32_t state) {
  return state < 4 ? 0 : state < 10 ? state - 3 : state - 6;
}

void check_length(uint32_t length) {
  if (length < LzmaSymbolWriter::MATCH_LENGTH_MIN || length > LzmaSymbolWriter::MATCH_LENGTH_MAX) {
    throw std::invalid_argument("LzmaSymbolWriter: length " + std::to_string(length) +
                                " outside 2 to 273");
  }
}

}  // namespace

LzmaSymbolWriter::LengthModel::LengthModel() {
  fill_half(low);
  fill_half(mid);
  fill_half(high);
}

LzmaSymbolWriter::LzmaSymbolWriter(uint32_t lc, uint32_t lp, uint32_t pb)
    : lc_(lc), lp_(lp), pb_(pb), literal_(size_t{1} << (lc + lp)) {
  if (lc > 8 || lp > 4 || pb > 4) {
    throw std::invalid_argument("LzmaSymbolWriter: lc, lp or pb out of range");
  }
  fill_half(is_match_);
  fill_half(is_rep_);
  fill_half(is_rep_g0_);
  fill_half(is_rep_g1_);
  fill_half(is_rep_g2_);
  fill_half(is_rep0_long_);
  fill_half(pos_slot_);
  fill_half(spec_pos_);
  fill_half(align_);
  for (auto& block : literal_) fill_half(block);
}

// Counts the bytes before the current symbol, so it must be read before decoded_ grows. With pb 2
// and 5 bytes out, 5 & 3 gives 1.
uint32_t LzmaSymbolWriter::pos_state() const {
  return static_cast<uint32_t>(decoded_.size()) & ((1u << pb_) - 1);
}

// Nodes count from 1 and the children of n are 2n and 2n + 1, so entry 0 stays unused. Value 5 in
// 3 bits codes 1, 0, 1 at nodes 1, 3 and 6.
void LzmaSymbolWriter::encode_tree(uint32_t* nodes, uint32_t bits, uint32_t value) {
  uint32_t node = 1;
  for (uint32_t i = bits; i-- > 0;) {
    const uint32_t bit = (value >> i) & 1;
    encoder_.encode_bit(nodes[node], bit);
    node = node << 1 | bit;
  }
}

// Same node numbering, but lowest bit first: value 4 in 5 bits visits nodes 1, 2, 4, 9 and 18.
void LzmaSymbolWriter::encode_reverse_tree(uint32_t* nodes, uint32_t bits, uint32_t value) {
  uint32_t node = 1;
  for (uint32_t i = 0; i < bits; ++i) {
    const uint32_t bit = (value >> i) & 1;
    encoder_.encode_bit(nodes[node], bit);
    node = node << 1 | bit;
  }
}

void LzmaSymbolWriter::literal(uint8_t byte) {
  const uint32_t position = static_cast<uint32_t>(decoded_.size());
  const uint32_t previous = decoded_.empty() ? 0 : decoded_.back();
  encoder_.encode_bit(is_match_[state_][pos_state()], 0);

  // Low position bits sit above the top lc bits of the previous byte. With lc 3, lp 1, position 5
  // and previous byte 0x61, this is (1 << 3) + 3 = 11.
  const uint32_t context = ((position & ((1u << lp_) - 1)) << lc_) + (previous >> (8 - lc_));
  auto& block = literal_[context];
  bool matched = state_ >= 7;
  const uint32_t match_byte = matched && reps_[0] <= position ? decoded_[position - reps_[0]] : 0;
  uint32_t node = 1;
  for (int i = 7; i >= 0; --i) {
    const uint32_t bit = (byte >> i) & 1;
    if (matched) {
      const uint32_t match_bit = (match_byte >> i) & 1;
      encoder_.encode_bit(block[0x100 + 0x100 * match_bit + node], bit);
      // From the first bit that differs, the match byte predicts nothing more, and the rest of the
      // byte uses the plain nodes.
      matched = bit == match_bit;
    } else {
      encoder_.encode_bit(block[node], bit);
    }
    node = node << 1 | bit;
  }
  decoded_.push_back(byte);
  state_ = state_after_literal(state_);
}

// Lengths 2 to 9 use low, 10 to 17 mid and 18 to 273 high. Length 20 has code 18, so it is coded
// as 1, 1 and then 2 in 8 bits.
void LzmaSymbolWriter::encode_length(LengthModel& model, uint32_t length) {
  const uint32_t code = length - MATCH_LENGTH_MIN;
  if (code < 8) {
    encoder_.encode_bit(model.choice, 0);
    encode_tree(model.low[pos_state()].data(), 3, code);
  } else if (code < 16) {
    encoder_.encode_bit(model.choice, 1);
    encoder_.encode_bit(model.choice2, 0);
    encode_tree(model.mid[pos_state()].data(), 3, code - 8);
  } else {
    encoder_.encode_bit(model.choice, 1);
    encoder_.encode_bit(model.choice2, 1);
    encode_tree(model.high.data(), 8, code - 16);
  }
}

void LzmaSymbolWriter::encode_distance(uint32_t distance_code, uint32_t length) {
  uint32_t slot = distance_code;
  // The slot holds the position of the top bit and the bit below it. Code 1000 has top 9 and next
  // bit 1, so slot 19 with 8 low bits; 1000 - 768 leaves 232, sent as 14 in 4 direct bits and 8 in
  // the align tree. Codes below 4 are their own slot.
  if (distance_code >= 4) {
    const uint32_t top = 31 - static_cast<uint32_t>(__builtin_clz(distance_code));
    slot = 2 * top + ((distance_code >> (top - 1)) & 1);
  }
  const uint32_t length_code = length - MATCH_LENGTH_MIN;
  encode_tree(pos_slot_[length_code < 3 ? length_code : 3].data(), 6, slot);
  if (slot < 4) return;
  const uint32_t low_bits = (slot >> 1) - 1;
  const uint32_t reduced = distance_code - ((2 | (slot & 1)) << low_bits);
  if (slot < 14) {
    encode_reverse_tree(spec_pos_[slot].data(), low_bits, reduced);
  } else {
    encoder_.encode_direct_bits(reduced >> 4, low_bits - 4);
    encode_reverse_tree(align_.data(), 4, reduced & 15);
  }
}

void LzmaSymbolWriter::copy(uint32_t length) {
  // One byte at a time, since source and target may overlap: distance 1 with length 5 repeats the
  // last byte five times.
  for (uint32_t i = 0; i < length; ++i) {
    const size_t position = decoded_.size();
    decoded_.push_back(reps_[0] <= position ? decoded_[position - reps_[0]] : 0);
  }
}

void LzmaSymbolWriter::match(uint32_t distance_code, uint32_t length) {
  // Checked before the first bit is coded, so a rejected length leaves the stream and the model as
  // they were.
  check_length(length);
  encoder_.encode_bit(is_match_[state_][pos_state()], 1);
  encoder_.encode_bit(is_rep_[state_], 0);
  encode_length(match_length_, length);
  encode_distance(distance_code, length);
  reps_ = {distance_code + 1, reps_[0], reps_[1], reps_[2]};
  // The marker yields no output, so state_ and decoded_ stay as they are.
  if (distance_code == END_MARKER_DISTANCE_CODE) return;
  state_ = state_after_match(state_);
  copy(length);
}

void LzmaSymbolWriter::end_marker() { match(END_MARKER_DISTANCE_CODE, MATCH_LENGTH_MIN); }

void LzmaSymbolWriter::short_rep() {
  encoder_.encode_bit(is_match_[state_][pos_state()], 1);
  encoder_.encode_bit(is_rep_[state_], 1);
  encoder_.encode_bit(is_rep_g0_[state_], 0);
  encoder_.encode_bit(is_rep0_long_[state_][pos_state()], 0);
  state_ = state_after_short_rep(state_);
  copy(1);
}

void LzmaSymbolWriter::long_rep(uint32_t index, uint32_t length) {
  check_length(length);
  if (index > 3) throw std::invalid_argument("LzmaSymbolWriter: rep index above 3");
  encoder_.encode_bit(is_match_[state_][pos_state()], 1);
  encoder_.encode_bit(is_rep_[state_], 1);
  if (index == 0) {
    encoder_.encode_bit(is_rep_g0_[state_], 0);
    encoder_.encode_bit(is_rep0_long_[state_][pos_state()], 1);
  } else {
    encoder_.encode_bit(is_rep_g0_[state_], 1);
    if (index == 1) {
      encoder_.encode_bit(is_rep_g1_[state_], 0);
    } else {
      encoder_.encode_bit(is_rep_g1_[state_], 1);
      encoder_.encode_bit(is_rep_g2_[state_], index == 2 ? 0 : 1);
    }
    // The distance used moves to the front; the ones before it move back by one.
    const uint32_t distance = reps_[index];
    for (uint32_t i = index; i > 0; --i) reps_[i] = reps_[i - 1];
    reps_[0] = distance;
  }
  encode_length(rep_length_, length);
  state_ = state_after_long_rep(state_);
  copy(length);
}
