// Streams of exactly the symbols each case names, for the decoder's rules on the edges: what
// the first symbol may be, the distance test, the short rep at the start, the end marker,
// unpacked_size, and the byte rc_final_check asks for.
#include "tests/lzma/support/scripted_stream.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.hpp"
#include "tests/lzma/support/simulated_target.hpp"

namespace {

struct Case {
  const char* name;
  std::vector<Symbol> symbols;
  uint64_t size_field;
  DecodeStatus status;
  std::string written;  // the bytes in the window afterwards, in order from its start
};

void expect_case(const Case& c, const StreamProperties& properties = {}) {
  const ScriptedStream stream = make_stream(c.symbols, c.size_field, properties);
  const DecodeRun run = run_payload(stream.payload);
  const std::string trace = std::string(c.name) + ": " + describe(c.symbols);
  ASSERT_EQ(run.header, DECODE_OK) << trace;
  EXPECT_EQ(run.result.status, c.status) << trace;
  EXPECT_EQ(run.result.bytes_written, c.written.size()) << trace;
  const std::vector<uint8_t> written = run.written(static_cast<uint32_t>(c.written.size()));
  EXPECT_EQ(std::string(written.begin(), written.end()), c.written) << trace;
  EXPECT_TRUE(run.untouched_from(static_cast<uint32_t>(c.written.size())))
      << trace << ": bytes written past the result";
  EXPECT_TRUE(run.payload_intact) << trace;
}

TEST(ScriptedStream, FirstSymbolMustBeALiteralOrTheEndMarker) {
  const Case cases[] = {
      {"match at distance 1", {match(0, 2), literal('x')}, 10, DECODE_DATA_ERROR, ""},
      {"match at distance 6", {match(5, 3)}, 10, DECODE_DATA_ERROR, ""},
      {"long rep0", {long_rep(0, 2)}, 10, DECODE_DATA_ERROR, ""},
      {"long rep1", {long_rep(1, 5)}, 10, DECODE_DATA_ERROR, ""},
      {"long rep2", {long_rep(2, 20)}, 10, DECODE_DATA_ERROR, ""},
      {"long rep3", {long_rep(3, 273)}, 10, DECODE_DATA_ERROR, ""},
      {"short rep", {short_rep(), literal('x')}, 10, DECODE_DATA_ERROR, ""},
      {"end marker, size 10", {end_marker()}, 10, DECODE_OK, ""},
      {"end marker, size not stated", {end_marker()}, SIZE_NOT_STATED, DECODE_OK, ""},
      {"literal", {literal('x')}, 1, DECODE_OK, "x"},
  };
  for (const Case& c : cases) expect_case(c);
}

TEST(ScriptedStream, DistanceMayReachTheFirstByteAndNoFurther) {
  const Case cases[] = {
      {"distance code 4 after five literals", literals("abcde") + std::vector{match(4, 3)}, 8,
       DECODE_OK, "abcdeabc"},
      {"distance code 5 after five literals", literals("abcde") + std::vector{match(5, 3)}, 8,
       DECODE_DATA_ERROR, "abcde"},
      {"distance equal to the position after a copy",
       literals("ab") + std::vector{match(1, 4), match(5, 2)}, 8, DECODE_OK, "abababab"},
      {"distance one past the position after a copy",
       literals("ab") + std::vector{match(1, 4), match(5, 2), match(8, 2)}, 20, DECODE_DATA_ERROR,
       "abababab"},
      {"long rep with every distance still 1", literals("q") + std::vector{long_rep(3, 273)}, 274,
       DECODE_OK, std::string(274, 'q')},
      {"short rep after one literal", literals("q") + std::vector{short_rep()}, 2, DECODE_OK, "qq"},
      {"overlapping copy repeats the last rep0 bytes", literals("xyz") + std::vector{match(2, 10)},
       13, DECODE_OK, "xyzxyzxyzxyzx"},
  };
  for (const Case& c : cases) expect_case(c);
}

TEST(ScriptedStream, RepeatedDistancesMoveAsTheyAreUsed) {
  // Four matches leave rep0 to rep3 at 2, 5, 10, 16 (latest first) over distinct bytes; each
  // long rep then moves its distance to the front.
  const std::vector<Symbol> setup =
      literals("ABCDEFGHIJKLMNOP") +
      std::vector{match(15, 2), match(9, 2), match(4, 2), match(1, 2)};
  const std::string after_setup =
      "ABCDEFGHIJKLMNOP"
      "AB"
      "IJ"
      "PA"
      "PA";
  const Case cases[] = {
      {"rep1 is 5", setup + std::vector{long_rep(1, 3)}, SIZE_NOT_STATED, DECODE_OK,
       after_setup + "JPA"},
      {"rep2 is 10, then it is rep0", setup + std::vector{long_rep(2, 2), long_rep(0, 4)}, 100,
       DECODE_OK,
       after_setup + "OP"
                     "ABIJ"},
      {"rep3 is 16", setup + std::vector{long_rep(3, 2)}, SIZE_NOT_STATED, DECODE_OK,
       after_setup + "IJ"},
      {"after rep3, rep1 is the old rep0", setup + std::vector{long_rep(3, 2), long_rep(1, 3)}, 100,
       DECODE_OK,
       after_setup + "IJ"
                     "IJI"},
      {"rep2, rep3, rep3", setup + std::vector{long_rep(2, 2), long_rep(3, 2), long_rep(3, 2)}, 100,
       DECODE_OK,
       after_setup + "OP"
                     "KL"
                     "AO"},
      {"short rep uses rep0", setup + std::vector{short_rep()}, SIZE_NOT_STATED, DECODE_OK,
       after_setup + "P"},
  };
  for (Case c : cases) {
    c.symbols.push_back(end_marker());
    expect_case(c);
  }
}

TEST(ScriptedStream, UnpackedSizeStopsTheCopyAndTheLoop) {
  const Case cases[] = {
      {"size 0 decodes no symbol", literals("abc"), 0, DECODE_OK, ""},
      {"size 100 cuts a match of 273", literals("abc") + std::vector{match(0, 273), literal('!')},
       100, DECODE_OK, "abc" + std::string(97, 'c')},
      {"symbols past the size are never decoded",
       literals("abcd") + std::vector{match(10, 2), short_rep()}, 4, DECODE_OK, "abcd"},
      {"three literals and a marker, size 3", literals("abc") + std::vector{end_marker()}, 3,
       DECODE_OK, "abc"},
      {"three literals and a marker, size 100", literals("abc") + std::vector{end_marker()}, 100,
       DECODE_OK, "abc"},
      {"three literals and a marker, size not stated", literals("abc") + std::vector{end_marker()},
       SIZE_NOT_STATED, DECODE_OK, "abc"},
      {"the marker whatever length precedes it",
       literals("abc") + std::vector{match(0xFFFFFFFF, 273)}, 100, DECODE_OK, "abc"},
  };
  for (const Case& c : cases) expect_case(c);
}

// The decoder reads exactly what it needs: the payload is cut right behind it, so a read of
// one more byte leaves the payload's heap block.
TEST(ScriptedStream, ReadsNothingItDoesNotNeed) {
  struct Cut {
    const char* name;
    std::vector<Symbol> symbols;
    uint64_t size_field;
    size_t decoded;  // bytes the size lets through
  };
  const Cut cuts[] = {
      {"size 100 stops a match early",
       literals("abc") + std::vector{match(0, 273)} + literals("tail that is never read"), 100,
       100},
      {"marker never decoded at size 3", literals("abc") + std::vector{end_marker()}, 3, 3},
  };
  for (const Cut& cut : cuts) {
    // The same symbols up to the size give the count of bytes decoding takes.
    std::vector<Symbol> needed_symbols;
    size_t produced = 0;
    const ScriptedStream full = make_stream(cut.symbols, cut.size_field);
    for (size_t i = 0; i < cut.symbols.size() && produced < cut.decoded; ++i) {
      needed_symbols.push_back(cut.symbols[i]);
      produced = full.decoded_after[i];
    }
    const ScriptedStream prefix = make_stream(needed_symbols, cut.size_field);
    const std::vector<uint8_t> payload = cut_payload(full.payload, prefix.needed());
    const DecodeRun run = run_payload(payload);
    EXPECT_EQ(run.result.status, DECODE_OK) << cut.name;
    EXPECT_EQ(run.result.bytes_written, cut.decoded) << cut.name;
    EXPECT_EQ(run.written(static_cast<uint32_t>(cut.decoded)),
              std::vector<uint8_t>(full.decoded.begin(), full.decoded.begin() + cut.decoded))
        << cut.name;
  }
}

TEST(ScriptedStream, SizeZeroReadsExactlyFiveBytes) {
  const std::vector<uint8_t> header{0x5D, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  for (size_t coded = 0; coded <= 6; ++coded) {
    std::vector<uint8_t> payload = header;
    payload.insert(payload.end(), coded, 0x5A);
    set_link_map_for_payload(static_cast<uint32_t>(payload.size()));
    const uint32_t workspace = platform::host::link_map().probability_workspace;
    const DecodeRun run = run_payload(payload, 16);
    EXPECT_EQ(run.result.status, coded < 5 ? DECODE_DATA_ERROR : DECODE_OK) << coded;
    EXPECT_EQ(run.result.bytes_written, 0u);
    EXPECT_TRUE(run.untouched_from(0));
    // Only probabilities is lzma_decode's to change.
    EXPECT_EQ(run.state.probabilities, workspace);
    EXPECT_EQ(run.state.payload_remaining, coded);
    EXPECT_EQ(run.state.unpacked_size, 0u);
  }
}

TEST(ScriptedStream, FirstCodedByteHasNoEffect) {
  const ScriptedStream stream = make_stream(literals("first byte"), 10);
  for (uint8_t first : {0x00, 0x01, 0x5A, 0xFF}) {
    std::vector<uint8_t> payload = stream.payload;
    payload[13] = first;
    const DecodeRun run = run_payload(payload);
    EXPECT_EQ(run.result.status, DECODE_OK) << int{first};
    EXPECT_EQ(run.written(10), stream.decoded) << int{first};
  }
}

// Where the range ends below 2^24 the stream must hold one more byte, of any value, which is
// not read; where it does not, the stream may end with the last byte read.
TEST(ScriptedStream, FinalCheckWantsOneByteWhenTheRangeIsLow) {
  bool seen_low = false, seen_high = false;
  for (uint32_t count = 1; count < 64 && !(seen_low && seen_high); ++count) {
    std::vector<Symbol> symbols;
    for (uint32_t i = 0; i < count; ++i) symbols.push_back(literal(static_cast<uint8_t>(i * 37)));
    const ScriptedStream stream = make_stream(symbols, count);
    const size_t read = stream.read_after.back();
    const bool low = stream.final_range < (1u << 24);
    if (low ? seen_low : seen_high) continue;
    (low ? seen_low : seen_high) = true;

    const DecodeRun exact = run_payload(cut_payload(stream.payload, read));
    EXPECT_EQ(exact.result.status, low ? DECODE_DATA_ERROR : DECODE_OK) << count << " literals";
    EXPECT_EQ(exact.result.bytes_written, count) << "every byte is produced before the check";
    EXPECT_EQ(exact.written(count), stream.decoded);
    if (low) {
      for (uint8_t extra : {0x00, 0xFF}) {
        std::vector<uint8_t> payload = cut_payload(stream.payload, read);
        payload.push_back(extra);
        const DecodeRun one_more = run_payload(payload);
        EXPECT_EQ(one_more.result.status, DECODE_OK) << count << " literals, extra " << int{extra};
        EXPECT_EQ(one_more.written(count), stream.decoded);
      }
    }
  }
  EXPECT_TRUE(seen_low && seen_high) << "no stream found for one of the two cases";
}

TEST(ScriptedStream, MatchedLiteralsFollowTheMatchByteUntilTheyDiffer) {
  // After a match the byte at rep0 guides the literal: equal to it, differing in the top bit,
  // differing only in the lowest bit; after a literal the next is plain again.
  const std::vector<Symbol> base = literals("\x80\x01\x7f") + std::vector{match(2, 2)};
  const Case cases[] = {
      {"equal to the match byte",
       base + literals("\x7f"
                       "a"),
       7, DECODE_OK,
       "\x80\x01\x7f\x80\x01\x7f"
       "a"},
      {"top bit differs", base + literals("\x80"), 6, DECODE_OK, "\x80\x01\x7f\x80\x01\x80"},
      {"lowest bit differs", base + literals("\x7e"), 6, DECODE_OK, "\x80\x01\x7f\x80\x01\x7e"},
      {"after a short rep", base + std::vector{short_rep()} + literals("\xff"), 7, DECODE_OK,
       "\x80\x01\x7f\x80\x01\x7f\xff"},
      {"after a long rep", base + std::vector{long_rep(1, 2)} + literals("\x02"), 8, DECODE_OK,
       "\x80\x01\x7f\x80\x01\x01\x01\x02"},
  };
  for (const Case& c : cases) expect_case(c);
}

// Every length of both length coders at every position state, and distances of every slot
// that the output allows, in streams whose bytes the writer knows.
TEST(ScriptedStream, EveryLengthAndDistanceSlot) {
  for (uint32_t pb : {0u, 2u, 4u}) {
    std::vector<Symbol> symbols;
    for (uint32_t i = 0; i < 300; ++i) symbols.push_back(literal(static_cast<uint8_t>(i * 7 + 1)));
    for (uint32_t length = 2; length <= 273; ++length) {
      symbols.push_back(match(length % 17, length));
      symbols.push_back(literal(static_cast<uint8_t>(length)));
      symbols.push_back(long_rep(length % 4, length));
    }
    // Grow the output past 2^21 bytes with varied copies, then reach back through each slot.
    for (uint32_t i = 0; i < 8000; ++i) {
      symbols.push_back(match((i * 7919) % 60000, 273));
      symbols.push_back(literal(static_cast<uint8_t>(i)));
    }
    for (uint32_t top = 1; top < 21; ++top) {
      for (uint32_t distance_code :
           {1u << top, (1u << top) + (1u << (top - 1)), (2u << top) - 1, (1u << top) + 5}) {
        symbols.push_back(match(distance_code, 2 + top));
        symbols.push_back(literal(static_cast<uint8_t>(top)));
      }
    }
    symbols.push_back(end_marker());
    StreamProperties properties;
    properties.pb = pb;
    const ScriptedStream stream = make_stream(symbols, SIZE_NOT_STATED, properties);
    const DecodeRun run = run_payload(stream.payload, static_cast<uint32_t>(stream.decoded.size()));
    ASSERT_EQ(run.result.status, DECODE_OK) << "pb " << pb;
    ASSERT_EQ(run.result.bytes_written, stream.decoded.size());
    EXPECT_TRUE(run.window == stream.decoded) << "pb " << pb;
  }
}

// Long random runs of valid symbols of every kind under several properties.
TEST(ScriptedStream, RandomValidSymbolsDecodeToTheWritersBytes) {
  struct Properties {
    uint32_t lc, lp, pb;
  };
  const Properties properties[] = {{0, 0, 0}, {3, 0, 2}, {1, 2, 2}, {8, 4, 4}, {5, 1, 3}};
  uint32_t seed = 1;
  for (const Properties& p : properties) {
    for (int round = 0; round < 4; ++round, ++seed) {
      const std::vector<Symbol> symbols = random_valid_symbols(3000, seed);
      StreamProperties stream_properties{p.lc, p.lp, p.pb};
      const bool marker = round % 2 == 1;
      std::vector<Symbol> all = symbols;
      if (marker) all.push_back(end_marker());
      const ScriptedStream stream =
          make_stream(all, marker ? SIZE_NOT_STATED : 0, stream_properties);
      std::vector<uint8_t> payload = stream.payload;
      // Without a marker the header states the size, known only once the symbols are written.
      if (!marker) {
        for (int i = 0; i < 4; ++i)
          payload[5 + i] = static_cast<uint8_t>(stream.decoded.size() >> (8 * i));
      }
      const DecodeRun run = run_payload(payload, static_cast<uint32_t>(stream.decoded.size()));
      ASSERT_EQ(run.result.status, DECODE_OK) << "seed " << seed;
      EXPECT_TRUE(run.window == stream.decoded)
          << "seed " << seed << " lc " << p.lc << " lp " << p.lp << " pb " << p.pb;
    }
  }
}

}  // namespace
