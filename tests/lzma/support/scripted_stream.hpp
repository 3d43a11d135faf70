// Streams made of exactly the symbols a test names, through LzmaSymbolWriter, with what a
// decoder must make of them: the bytes, and how many coded bytes it reads.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

struct Symbol {
  enum Kind { LITERAL, MATCH, SHORT_REP, LONG_REP, END_MARKER } kind;
  uint32_t value = 0;   // the literal's byte, the match's distance code or the rep's index
  uint32_t length = 0;  // match and long rep: 2 to 273
};

inline Symbol literal(uint8_t byte) { return {Symbol::LITERAL, byte}; }
inline Symbol match(uint32_t distance_code, uint32_t length) {
  return {Symbol::MATCH, distance_code, length};
}
inline Symbol short_rep() { return {Symbol::SHORT_REP}; }
inline Symbol long_rep(uint32_t index, uint32_t length) {
  return {Symbol::LONG_REP, index, length};
}
inline Symbol end_marker() { return {Symbol::END_MARKER}; }

// One literal per character.
std::vector<Symbol> literals(const std::string& text);
// a, then b: scripts read as sums of their parts.
std::vector<Symbol> operator+(std::vector<Symbol> a, const std::vector<Symbol>& b);

// The header's size field when the stream does not state its size.
inline constexpr uint64_t SIZE_NOT_STATED = UINT64_MAX;

// "literal 0x61, match 4 len 3, ..." for failure messages.
std::string describe(const std::vector<Symbol>& symbols);

struct StreamProperties {
  uint32_t lc = 0, lp = 0, pb = 0;
  uint32_t dictionary_size = 1u << 16;
};

struct ScriptedStream {
  std::vector<uint8_t> payload;  // 13-byte header, then the range-coded data
  std::vector<uint8_t> decoded;  // what the symbols produce (invalid sources as zero)
  // Per symbol: the bytes produced and the coded bytes read once it is complete.
  std::vector<size_t> decoded_after;
  std::vector<size_t> read_after;
  uint32_t final_range = 0;  // the range after the last bit
  // Coded bytes a decoder needs: those it reads, plus the one rc_final_check asks for when
  // the range ends below 2^24.
  size_t needed() const;
};

// size_field is the header's 8-byte size (UINT64_MAX: not stated).
ScriptedStream make_stream(const std::vector<Symbol>& symbols, uint64_t size_field,
                           const StreamProperties& properties = {});

// The payload with its range-coded data cut to coded_length bytes.
std::vector<uint8_t> cut_payload(const std::vector<uint8_t>& payload, size_t coded_length);

// 64 literals, then copies from 64 back up to exactly target bytes (at least 66): cheap to
// write, and any misplaced copy shows in the pattern.
std::vector<Symbol> fill_to(uint32_t target);

// A stream of count valid symbols of every kind, chosen at random from seed: literals,
// matches at any distance the output allows, short reps and long reps with each of
// rep0 to rep3 once output exists.
std::vector<Symbol> random_valid_symbols(size_t count, uint32_t seed);
