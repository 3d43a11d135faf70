/*
 * Turns lists of symbols into LZMA-alone payloads and notes after each symbol how far a decoder
 * has got. make_stream replays a list through one writer, and needed and cut_payload use its
 * counts to end a payload right behind what decoding takes. fill_to and random_valid_symbols track
 * the output length as they build a list, so that each copy has a source.
 */
#include "tests/lzma/support/scripted_stream.hpp"

#include <cstdio>
#include <random>

#include "tools/lzma-alone/lzma_alone_header.hpp"
#include "tools/lzma-alone/lzma_symbol_writer.hpp"

namespace {

constexpr size_t HEADER_SIZE = 13;
constexpr uint32_t TOP_VALUE = 1u << 24;

}  // namespace

std::vector<Symbol> literals(const std::string& text) {
  std::vector<Symbol> symbols;
  for (char c : text) symbols.push_back(literal(static_cast<uint8_t>(c)));
  return symbols;
}

std::vector<Symbol> operator+(std::vector<Symbol> a, const std::vector<Symbol>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::string describe(const std::vector<Symbol>& symbols) {
  std::string text;
  // The longest text, a match with two ten-digit numbers, takes 31 characters and the terminator.
  char symbol_text[48];
  for (const Symbol& s : symbols) {
    switch (s.kind) {
      case Symbol::LITERAL:
        std::snprintf(symbol_text, sizeof symbol_text, "literal 0x%02x", s.value);
        break;
      case Symbol::MATCH:
        std::snprintf(symbol_text, sizeof symbol_text, "match %u len %u", s.value, s.length);
        break;
      case Symbol::SHORT_REP:
        std::snprintf(symbol_text, sizeof symbol_text, "short rep");
        break;
      case Symbol::LONG_REP:
        std::snprintf(symbol_text, sizeof symbol_text, "rep%u len %u", s.value, s.length);
        break;
      case Symbol::END_MARKER:
        std::snprintf(symbol_text, sizeof symbol_text, "end marker");
        break;
    }
    if (!text.empty()) text += ", ";
    text += symbol_text;
  }
  return text;
}

size_t ScriptedStream::needed() const {
  // With no symbols a decoder still reads the 5 bytes that start the range decoder. Otherwise a
  // last count of 9 gives 10 when final_range is 0x00FFFFFF and 9 when it is 0x01000000.
  const size_t reads = read_after.empty() ? 5 : read_after.back();
  return reads + (final_range < TOP_VALUE ? 1 : 0);
}

ScriptedStream make_stream(const std::vector<Symbol>& symbols, uint64_t size_field,
                           const StreamProperties& properties) {
  LzmaSymbolWriter writer(properties.lc, properties.lp, properties.pb);
  ScriptedStream stream;
  for (const Symbol& s : symbols) {
    switch (s.kind) {
      case Symbol::LITERAL:
        writer.literal(static_cast<uint8_t>(s.value));
        break;
      case Symbol::MATCH:
        writer.match(s.value, s.length);
        break;
      case Symbol::SHORT_REP:
        writer.short_rep();
        break;
      case Symbol::LONG_REP:
        writer.long_rep(s.value, s.length);
        break;
      case Symbol::END_MARKER:
        writer.end_marker();
        break;
    }
    stream.decoded_after.push_back(writer.decoded().size());
    stream.read_after.push_back(writer.encoder().bytes_read_by_decoder());
  }
  // Read before finish() completes the coded data, so this is the range the last symbol left.
  stream.final_range = writer.encoder().range();
  stream.decoded = writer.decoded();

  LzmaAloneOptions options;
  options.lc = properties.lc;
  options.lp = properties.lp;
  options.pb = properties.pb;
  options.dictionary_size = properties.dictionary_size;
  stream.payload = lzma_alone_header(options, size_field);
  const std::vector<uint8_t> coded = writer.finish();
  stream.payload.insert(stream.payload.end(), coded.begin(), coded.end());
  return stream;
}

std::vector<uint8_t> cut_payload(const std::vector<uint8_t>& payload, size_t coded_length) {
  // coded_length counts from behind the header, so 5 keeps 18 bytes. It must not exceed the coded
  // bytes present, as nothing checks the end iterator.
  return {payload.begin(), payload.begin() + HEADER_SIZE + coded_length};
}

std::vector<Symbol> fill_to(uint32_t target) {
  std::vector<Symbol> symbols;
  for (uint32_t i = 0; i < 64; ++i) symbols.push_back(literal(static_cast<uint8_t>(i * 11 + 3)));
  // Distance code 63 is distance 64. This match makes it rep0, and the copies below keep using it,
  // so each byte from here on equals the one 64 before it.
  symbols.push_back(match(63, 2));
  uint32_t produced = 66;
  while (produced < target) {
    const uint32_t left = target - produced;
    // A long rep copies at least 2 bytes, so a single byte left over needs a short rep. For target
    // 340, 274 bytes are left: a long rep of 273, then a short rep.
    if (left == 1) {
      symbols.push_back(short_rep());
      produced += 1;
    } else {
      const uint32_t length = left < 273 ? left : 273;
      symbols.push_back(long_rep(0, length));
      produced += length;
    }
  }
  return symbols;
}

std::vector<Symbol> random_valid_symbols(size_t count, uint32_t seed) {
  // The standard fixes the output of mt19937 but not that of uniform_int_distribution, so a seed
  // repeats its symbols only with the same standard library.
  std::mt19937 generator(seed);
  // limit must be at least 1, as 0 would wrap the upper bound to 0xFFFFFFFF.
  auto below = [&](uint32_t limit) {
    return std::uniform_int_distribution<uint32_t>(0, limit - 1)(generator);
  };
  auto length = [&] {
    // Lengths from all three trees of the length coder.
    const uint32_t tree = below(3);
    return tree == 0 ? 2 + below(8) : tree == 1 ? 10 + below(8) : 18 + below(256);
  };
  std::vector<Symbol> symbols;
  uint64_t produced = 0;
  while (symbols.size() < count) {
    // The first symbol must be a literal, since a copy has no source yet. After that, four in ten
    // are literals, three matches, one a short rep and two long reps.
    const uint32_t kind = produced == 0 ? 0 : below(10);
    if (kind < 4) {
      symbols.push_back(literal(static_cast<uint8_t>(below(4) == 0 ? below(256) : 'a' + below(6))));
      produced += 1;
    } else if (kind < 7) {
      // Near distances mostly, some as far back as the output allows.
      const uint32_t limit = static_cast<uint32_t>(produced);
      // A code is one less than its distance, so the largest, produced - 1, reaches the first
      // byte: after 5 bytes the codes are 0 to 4.
      const uint32_t distance_code = below(2) ? below(std::min<uint32_t>(limit, 16)) : below(limit);
      const uint32_t n = length();
      symbols.push_back(match(distance_code, n));
      produced += n;
    } else if (kind == 7) {
      symbols.push_back(short_rep());
      produced += 1;
    } else {
      const uint32_t n = length();
      // Any index is valid here: the four distances start at 1, later ones come from valid
      // matches, and the output only grows.
      symbols.push_back(long_rep(below(4), n));
      produced += n;
    }
  }
  return symbols;
}
