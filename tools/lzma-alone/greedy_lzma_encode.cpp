/*
 * Encodes data in one forward pass, choosing at each position between a repeated distance, a new
 * match, a one-byte repeat and a literal. MatchFinder proposes new matches from the positions
 * inserted so far, while LzmaSymbolWriter holds the repeated distances and produces the output.
 * Each position must be inserted once it has been encoded, or later searches miss it.
 */
#include "tools/lzma-alone/greedy_lzma_encode.hpp"

#include <algorithm>

#include "tools/lzma-alone/lzma_symbol_writer.hpp"

namespace {

constexpr uint32_t HASH_BITS = 16;
constexpr uint32_t NO_POSITION = 0xFFFFFFFF;
// How many earlier positions with the same three bytes are tried; more packs tighter.
constexpr uint32_t CHAIN_DEPTH = 48;

// Chains of earlier positions that start with the same three bytes.
class MatchFinder {
 public:
  // previous_ needs no sentinel fill: longest only reaches positions that insert has recorded, and
  // insert writes their entry.
  explicit MatchFinder(std::span<const uint8_t> data)
      : data_(data), heads_(size_t{1} << HASH_BITS, NO_POSITION), previous_(data.size()) {}

  // Records position; call once for every position, in order.
  void insert(uint32_t position) {
    if (position + 3 > data_.size()) return;
    const uint32_t hash = hash_at(position);
    previous_[position] = heads_[hash];
    heads_[hash] = position;
  }

  // The longest match for position among the recorded ones, within max_distance.
  void longest(uint32_t position, uint32_t max_distance, uint32_t max_length, uint32_t& length,
               uint32_t& distance) const {
    length = 0;
    distance = 0;
    if (position + 3 > data_.size()) return;
    uint32_t candidate = heads_[hash_at(position)];
    for (uint32_t tries = 0; candidate != NO_POSITION && tries < CHAIN_DEPTH; ++tries) {
      // A chain runs from the newest position to the oldest, so distances only grow and the first
      // one too far ends the search.
      const uint32_t back = position - candidate;
      if (back > max_distance) break;
      const uint32_t found = common_length(candidate, position, max_length);
      // The strict comparison keeps the nearest of equally long matches.
      if (found > length) {
        length = found;
        distance = back;
        if (found == max_length) break;
      }
      candidate = previous_[candidate];
    }
  }

  uint32_t common_length(uint32_t from, uint32_t position, uint32_t max_length) const {
    // The two ranges may overlap, as LZ copies allow: in "aaaa", position 1 matches position 0 for
    // three bytes.
    uint32_t length = 0;
    while (length < max_length && data_[from + length] == data_[position + length]) ++length;
    return length;
  }

 private:
  // Different triples can share a hash and thus a chain; common_length compares the real bytes, so
  // a collision only costs a try.
  uint32_t hash_at(uint32_t position) const {
    const uint32_t bytes = data_[position] | data_[position + 1] << 8 | data_[position + 2] << 16;
    return (bytes * 2654435761u) >> (32 - HASH_BITS);
  }

  std::span<const uint8_t> data_;
  std::vector<uint32_t> heads_;
  std::vector<uint32_t> previous_;
};

}  // namespace

std::vector<uint8_t> greedy_lzma_encode(std::span<const uint8_t> data,
                                        const LzmaAloneOptions& options) {
  LzmaSymbolWriter writer(options.lc, options.lp, options.pb);
  MatchFinder finder(data);
  const uint32_t size = static_cast<uint32_t>(data.size());
  uint32_t position = 0;
  while (position < size) {
    const uint32_t max_length =
        std::min<uint32_t>(LzmaSymbolWriter::MATCH_LENGTH_MAX, size - position);

    // The longest of the four repeated distances, then the longest new match.
    uint32_t rep_length = 0;
    uint32_t rep_index = 0;
    for (uint32_t index = 0; index < 4 && position > 0; ++index) {
      const uint32_t distance = writer.rep(index);
      if (distance > position) continue;
      const uint32_t found = finder.common_length(position - distance, position, max_length);
      if (found > rep_length) {
        rep_length = found;
        rep_index = index;
      }
    }
    uint32_t match_length, match_distance;
    finder.longest(position, options.dictionary_size, max_length, match_length, match_distance);

    uint32_t taken;
    // A repeated distance is cheaper to code than a new one, so it wins even when one byte
    // shorter: 5 against 6 takes the repeat, 4 against 6 the new match.
    if (rep_length >= 2 && rep_length + 1 >= match_length) {
      writer.long_rep(rep_index, rep_length);
      taken = rep_length;
    } else if (match_length >= 3) {
      // The finder counts distances from 1, but match takes them from 0.
      writer.match(match_distance - 1, match_length);
      taken = match_length;
    } else if (position > 0 && writer.rep(0) <= position &&
               data[position - writer.rep(0)] == data[position]) {
      writer.short_rep();
      taken = 1;
    } else {
      writer.literal(data[position]);
      taken = 1;
    }
    // Inserting only after the choice keeps a position from finding itself at distance 0.
    for (uint32_t i = 0; i < taken; ++i) finder.insert(position + i);
    position += taken;
  }
  if (options.end_marker) writer.end_marker();
  return writer.finish();
}
