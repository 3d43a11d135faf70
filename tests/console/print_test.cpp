// The formatting engine: the pieces that reach the sink for each format, the 256-byte limit
// on runs and fields, and what the pieces become on the wire.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "console/console.hpp"
#include "platform/platform.hpp"
#include "tests/console/sink_recorder.hpp"
#include "tests/support/recording_uart.hpp"

namespace {

using console_test::sink_pieces;

// The explicit length matters: built from the literal alone, the string would end at the zero and
// be empty, and the closing piece would look the same as an empty literal run.
const std::string CLOSING("\0", 1);
// Expected in place of a run or field longer than 256 bytes. It is the last piece of its call, so
// rows that end with it have no CLOSING after it.
const std::string FATAL = "fatal error in lp_Print!";

// Target addresses of the strings that 's' arguments point at, each mapped as a region of
// exactly its bytes and terminating zero.
constexpr uint32_t ABC = 0x80100000;
constexpr uint32_t ABCDEF = 0x80110000;
constexpr uint32_t EMPTY = 0x80120000;
// The pair around the limit: 256 bytes is the longest string that still prints, and one byte more
// ends in the fatal message.
constexpr uint32_t STRING_256 = 0x80130000;
constexpr uint32_t STRING_257 = 0x80140000;
constexpr uint32_t WITH_LINE_FEED = 0x80150000;

// Conversion to unsigned is modulo 2^32, so word(-42) is 0xFFFFFFD6, the bit pattern that '%d' has
// to read back as -42 and '%u' as 4294967254.
constexpr uint32_t word(int32_t value) { return static_cast<uint32_t>(value); }

// Up to this many argument words are passed on every call; the rest are marked so that a
// word read by mistake shows in the output.
constexpr std::size_t MAX_WORDS = 8;
constexpr uint32_t UNUSED_WORD = 0x5EEDF00D;

// The result of one call, also used to hold what a case expects. stopped tells a call that ended
// in the idle loop from one that returned.
struct Printed {
  std::vector<std::string> pieces;
  bool stopped = false;
};

// Runs console_printf on a copy of the format in a heap block of exactly its size, so a
// read past its terminating zero is an AddressSanitizer error.
Printed print(const std::string& format, const std::vector<uint32_t>& words) {
  std::array<uint32_t, MAX_WORDS> w;
  // The array starts out uninitialized, so it is filled before the case's words go over its front.
  // The copy below checks no bounds: a case may give at most MAX_WORDS words.
  w.fill(UNUSED_WORD);
  std::copy(words.begin(), words.end(), w.begin());
  auto text = std::make_unique<char[]>(format.size() + 1);
  std::copy(format.begin(), format.end(), text.get());
  text[format.size()] = '\0';

  // The recorder is shared by all calls, so it is emptied here. Otherwise a second print() in the
  // same test would also report the pieces of the first.
  sink_pieces().clear();
  Printed printed;
  try {
    console_printf(text.get(), w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7]);
  } catch (const platform::host::IdleLoop&) {
    // On the host, idling forever shows up as this exception. Catching it here lets the pieces
    // sent before the stop, the fatal message among them, be collected below.
    printed.stopped = true;
  }
  // The bytes of a piece are its length; a length that says otherwise (negative, say)
  // shows as such.
  for (const console_test::Piece& piece : sink_pieces()) {
    printed.pieces.push_back(piece.length == static_cast<int32_t>(piece.bytes.size())
                                 ? piece.bytes
                                 : "<length " + std::to_string(piece.length) + ">");
  }
  return printed;
}

// One piece as a C literal; a run of eight or more equal bytes is shown as its count.
std::string show(const std::string& piece) {
  // Goes through the piece one run of equal bytes at a time. For example, 254 blanks and "42"
  // become a count of 254 followed by 42, which keeps failure messages for pieces of 256 bytes
  // readable. A run of seven or fewer is written out byte by byte.
  std::string text = "\"";
  for (std::size_t i = 0; i < piece.size();) {
    std::size_t run = 1;
    while (i + run < piece.size() && piece[i + run] == piece[i]) {
      ++run;
    }
    char byte[8];
    // Where char is signed, a byte such as 0xC2 would reach the format call as a negative int and
    // print as FFFFFFC2, which the 8-byte buffer would cut off. Going through unsigned char keeps
    // it at two digits.
    const unsigned char c = static_cast<unsigned char>(piece[i]);
    // Quotes and backslashes are shown in hex too, so a quote in the output always marks the edge
    // of a piece and a backslash always starts an escaped byte.
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      std::snprintf(byte, sizeof byte, "%c", c);
    } else {
      std::snprintf(byte, sizeof byte, "\\x%02X", c);
    }
    if (run >= 8) {
      text += "{" + std::to_string(run) + " x " + byte + "}";
      i += run;
    } else {
      text += byte;
      ++i;
    }
  }
  return text + "\"";
}

// Puts the pieces and the way the call ended on one line, so a single string comparison covers
// contents, order, number of pieces and ending. A plain "%d" of 42 gives "" "42" "" "\x00"
// [returned].
std::string show(const Printed& printed) {
  std::string text;
  for (const std::string& piece : printed.pieces) {
    text += show(piece) + " ";
  }
  return text + (printed.stopped ? "[stopped]" : "[returned]");
}

// Shows just the words a case supplies, not the filler that print() adds behind them.
std::string show_words(const std::vector<uint32_t>& words) {
  std::string text;
  for (uint32_t w : words) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%X ", w);
    text += hex;
  }
  return text.empty() ? "none" : text;
}

// Gives each test a reset platform, a recording UART, an empty piece list and the mapped strings.
// Tests can therefore call console_printf directly, without going through print().
class PrintTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::host::reset();
    platform::host::set_mmio_device(&uart);
    sink_pieces().clear();
    map_string(ABC, "abc");
    map_string(ABCDEF, "abcdef");
    map_string(EMPTY, "");
    map_string(STRING_256, std::string(256, 'S'));
    map_string(STRING_257, std::string(257, 'T'));
    map_string(WITH_LINE_FEED, "line\nfeed");
  }
  // GoogleTest calls this before it destroys the fixture, so the platform is reset while the uart
  // member still exists.
  void TearDown() override { platform::host::reset(); }

  // Only the text is copied. The terminating zero is the extra last byte of the region, so this
  // relies on map() handing out zero-filled memory. For EMPTY nothing is copied and that one byte
  // is the whole string.
  static void map_string(uint32_t address, const std::string& text) {
    uint8_t* bytes = platform::host::target_memory().map(address, text.size() + 1);
    std::copy(text.begin(), text.end(), bytes);
  }

  test_support::RecordingUart uart;
};

// One row of a table: the format, the words it may consume, and the exact pieces expected. stops
// comes last and defaults to false, so only the fatal rows need to spell it out.
struct PrintCase {
  const char* name;
  std::string format;
  std::vector<uint32_t> words;
  std::vector<std::string> pieces;
  bool stops = false;
};

// Compares the rendered forms, so a mismatch prints readable pieces. EXPECT rather than ASSERT
// lets the remaining rows run after one fails.
void check(const std::vector<PrintCase>& cases) {
  for (const PrintCase& c : cases) {
    const Printed printed = print(c.format, c.words);
    const Printed expected{c.pieces, c.stops};
    EXPECT_EQ(show(printed), show(expected))
        << c.name << ": format " << show(c.format) << ", words " << show_words(c.words);
  }
}

// To read a row: each directive is preceded by a literal run, sent even when it is empty, and a
// last run and CLOSING follow the final directive. So "%d" gives "", "-42", "", CLOSING. Widths
// wrap at 32 bits and are then taken as signed: 4294967301 is 2^32 + 5 and pads to 5, while
// 2147483648 turns negative and pads nothing.
TEST_F(PrintTest, TellingFormats) {
  check({
      {"signed decimal", "%d", {word(-42)}, {"", "-42", "", CLOSING}},
      {"zero pad after the sign", "%05d", {word(-42)}, {"", "-0042", "", CLOSING}},
      {"space pad before the sign", "%5d", {word(-42)}, {"", "  -42", "", CLOSING}},
      {"left adjusted", "[%-5d]", {word(-42)}, {"[", "-42  ", "]", CLOSING}},
      {"left adjustment ignores '0'", "[%-05d]", {42}, {"[", "42   ", "]", CLOSING}},
      {"zero pad, short", "%03d", {word(-5)}, {"", "-05", "", CLOSING}},
      {"most negative word", "%d", {0x80000000}, {"", "-2147483648", "", CLOSING}},
      {"unsigned", "%u", {word(-1)}, {"", "4294967295", "", CLOSING}},
      {"hex lower", "%x", {255}, {"", "ff", "", CLOSING}},
      {"hex upper", "%X", {255}, {"", "FF", "", CLOSING}},
      {"load address", "%08x", {0x80060000}, {"", "80060000", "", CLOSING}},
      {"octal", "%o", {8}, {"", "10", "", CLOSING}},
      {"binary", "%08b", {5}, {"", "00000101", "", CLOSING}},
      {"width below the text", "[%1d]", {42}, {"[", "42", "]", CLOSING}},
      {"character from the low byte", "%c", {0x141}, {"", "A", "", CLOSING}},
      {"character right", "[%5c]", {'A'}, {"[", "    A", "]", CLOSING}},
      {"character left", "[%-5c]", {'A'}, {"[", "A    ", "]", CLOSING}},
      {"character ignores '0'", "[%05c]", {'A'}, {"[", "    A", "]", CLOSING}},
      {"string right", "[%5s]", {ABC}, {"[", "  abc", "]", CLOSING}},
      {"string left", "[%-5s]", {ABC}, {"[", "abc  ", "]", CLOSING}},
      {"string ignores '0'", "[%05s]", {ABC}, {"[", "  abc", "]", CLOSING}},
      {"string never shortened", "[%2s]", {ABCDEF}, {"[", "abcdef", "]", CLOSING}},
      {"precision ignored", "[%.2s]", {ABCDEF}, {"[", "abcdef", "]", CLOSING}},
      {"'l' skipped", "%ld", {42}, {"", "42", "", CLOSING}},
      {"'l' then width", "%l5d", {42}, {"", "   42", "", CLOSING}},
      {"'l' after a flag is the conversion", "%-ld", {42}, {"", "l", "d", CLOSING}},
      {"second 'l' is the conversion", "%lld", {42}, {"", "l", "d", CLOSING}},
      {"flags out of order", "%0-5d", {42}, {"", "-", "5d", CLOSING}},
      {"percent", "%%", {}, {"", "%", "", CLOSING}},
      {"percent with width", "[%5%]", {}, {"[", "%", "]", CLOSING}},
      {"non-conversion takes no word", "%*d %d", {42}, {"", "*", "d ", "42", "", CLOSING}},
      {"percent at the end dropped", "abc%", {}, {"abc", "", CLOSING}},
      {"cut off after the precision dot", "%5.", {}, {"", "", CLOSING}},
      {"width modulo 2^32", "[%4294967301d]", {42}, {"[", "   42", "]", CLOSING}},
      {"negative width, number", "[%2147483648d]", {42}, {"[", "42", "]", CLOSING}},
      {"negative width, string", "[%2147483648s]", {ABC}, {"[", "abc", "]", CLOSING}},
      {"negative width, character", "[%2147483648c]", {'A'}, {"[", "A", "]", CLOSING}},
      {"widest number", "%256d", {42}, {"", std::string(254, ' ') + "42", "", CLOSING}},
      {"number too wide", "%257d", {42}, {"", FATAL}, true},
      {"boot message",
       "Starting kernel at %08x...\n\n",
       {0x80060000},
       {"Starting kernel at ", "80060000", "...\n\n", CLOSING}},
  });
}

// The order is fixed: 'l', '-', '0', width, then a dot and precision digits, each optional. The
// first character that does not fit is the conversion; if it is not a known one, it prints itself
// and takes no word. In "%-ld" the 'l' comes after the flag, so it is printed and "d" starts the
// next literal run. In "%00005d" the first '0' is the flag and "0005" is the width. A format that
// ends inside a directive adds no piece for it.
TEST_F(PrintTest, DirectiveGrammar) {
  check({
      {"empty format", "", {}, {"", CLOSING}},
      {"plain text", "done!\n", {}, {"done!\n", CLOSING}},
      {"lone percent", "%", {}, {"", "", CLOSING}},
      {"cut off after 'l'", "%l", {}, {"", "", CLOSING}},
      {"cut off after the flags", "%-0", {}, {"", "", CLOSING}},
      {"cut off after everything", "x%l-012.34", {}, {"x", "", CLOSING}},
      {"flag out of place takes no word", "%-ld %d", {42}, {"", "l", "d ", "42", "", CLOSING}},
      {"'l' before the flags", "%l-5d", {42}, {"", "42   ", "", CLOSING}},
      {"'l' after a flag", "%-l5d", {42}, {"", "l", "5d", CLOSING}},
      {"'-' after the width", "%5-d", {42}, {"", "-", "d", CLOSING}},
      {"'l' after the width", "%5ld", {42}, {"", "l", "d", CLOSING}},
      {"second dot", "%5..d", {42}, {"", ".", "d", CLOSING}},
      {"one '0' flag, then width digits", "%00005d", {42}, {"", "00042", "", CLOSING}},
      {"long run of zero digits", "%0000000000000000000005d", {42}, {"", "00042", "", CLOSING}},
      {"precision limits no number", "%5.1x", {0xABC}, {"", "  abc", "", CLOSING}},
      {"empty precision", "%.d", {42}, {"", "42", "", CLOSING}},
      {"width 2^32 is zero", "%4294967296d", {42}, {"", "42", "", CLOSING}},
      {"'D' 'O' 'U' convert",
       "%D %O %U",
       {word(-7), 8, word(-7)},
       {"", "-7", " ", "10", " ", "4294967289", "", CLOSING}},
      {"'B' 'C' 'S' do not convert",
       "%B%C%S%d",
       {5},
       {"", "B", "", "C", "", "S", "", "5", "", CLOSING}},
      {"'i' is no conversion", "%i", {42}, {"", "i", "", CLOSING}},
      {"percent then a conversion letter", "%%d", {42}, {"", "%", "d", CLOSING}},
      {"high byte prints itself", "%\xE9", {}, {"", "\xE9", "", CLOSING}},
      {"'l' before 's'", "%ls", {ABC}, {"", "abc", "", CLOSING}},
      {"one word per conversion, in order",
       "%d,%x,%c,%s,%b",
       {word(-1), 0xAB, 'z', ABC, 6},
       {"", "-1", ",", "ab", ",", "z", ",", "abc", ",", "110", "", CLOSING}},
      {"directives back to back", "%d%d", {1, 2}, {"", "1", "", "2", "", CLOSING}},
      {"zero character alone", "%c", {0}, {"", CLOSING, "", CLOSING}},
      {"zero character right", "%2c", {0}, {"", std::string(" \0", 2), "", CLOSING}},
      {"zero character left", "%-2c", {0}, {"", std::string("\0 ", 2), "", CLOSING}},
      {"character bits 8 to 31 ignored", "%c", {0xFFFFFF42}, {"", "B", "", CLOSING}},
      {"empty string", "[%s]", {EMPTY}, {"[", "", "]", CLOSING}},
      {"empty string padded", "[%3s]", {EMPTY}, {"[", "   ", "]", CLOSING}},
      {"width 1 character", "%-1c", {'A'}, {"", "A", "", CLOSING}},
      {"all-ones width, character", "%-4294967295c", {'A'}, {"", "A", "", CLOSING}},
      {"string with a line feed", "%s", {WITH_LINE_FEED}, {"", "line\nfeed", "", CLOSING}},
  });
}

// The limit holds for each run or field, not for the whole output, and a field's size is the
// larger of its width and its text. A string of 257 bytes is therefore fatal even with a negative
// width. Nothing of the oversized piece is sent, but earlier pieces stay: "ab%257d" gives "ab" and
// then FATAL. The check comes after the width has wrapped: 4294967552 is 2^32 + 256 and fits,
// while 99999999999 wraps to 1215752191 and does not.
TEST_F(PrintTest, EveryPieceIsAtMost256Bytes) {
  const std::string a256(256, 'a');
  const std::string b256(256, 'b');
  check({
      {"256 literal bytes", a256, {}, {a256, CLOSING}},
      {"257 literal bytes", a256 + "a", {}, {FATAL}, true},
      // A fuzzer's find: a run of bytes above 0x7F (negative chars) counts like any other.
      {"256 literal bytes above 0x7F", std::string(256, '\xC2'), {},
       {std::string(256, '\xC2'), CLOSING}},
      {"257 literal bytes above 0x7F", std::string(128, '\xC2') + std::string(129, '\x8B'), {},
       {FATAL}, true},
      {"256, a directive, 256", a256 + "%d" + b256, {42}, {a256, "42", b256, CLOSING}},
      {"257 after a directive", "%d" + b256 + "b", {42}, {"", "42", FATAL}, true},
      {"many runs of 256", a256 + "%%" + a256 + "%%" + a256, {},
       {a256, "%", a256, "%", a256, CLOSING}},
      {"number of width 256, left", "%-256u", {7}, {"", "7" + std::string(255, ' '), "", CLOSING}},
      {"number of width 257", "ab%257d", {42}, {"ab", FATAL}, true},
      {"number of width 257, zero pad", "%0257x", {1}, {"", FATAL}, true},
      {"string padded to 256", "%-256s", {ABC}, {"", "abc" + std::string(253, ' '), "", CLOSING}},
      {"string padded to 257", "ab%-257s", {ABC}, {"ab", FATAL}, true},
      {"string of 256", "%s", {STRING_256}, {"", std::string(256, 'S'), "", CLOSING}},
      {"string of 257", "ab%s", {STRING_257}, {"ab", FATAL}, true},
      {"string of 257 with a negative width", "%2147483648s", {STRING_257}, {"", FATAL}, true},
      {"character of width 256", "%256c", {'A'}, {"", std::string(255, ' ') + "A", "", CLOSING}},
      {"character of width 257", "ab%257c", {'A'}, {"ab", FATAL}, true},
      {"width 2^32 + 256", "%4294967552d", {42}, {"", std::string(254, ' ') + "42", "", CLOSING}},
      {"width 2^32 + 257", "%4294967553d", {42}, {"", FATAL}, true},
      {"wrapped width still too wide", "%99999999999d", {42}, {"", FATAL}, true},
      {"width 2^32 + 257, character", "%4294967553c", {'A'}, {"", FATAL}, true},
      {"width 2^32 + 257, string", "%4294967553s", {ABC}, {"", FATAL}, true},
  });
}

// A literal run goes to the sink straight from the format; a field from one buffer that
// the call keeps for all its fields.
TEST_F(PrintTest, RunsAreSentFromTheFormatAndFieldsFromOneBuffer) {
  // Calls console_printf directly because print() formats a heap copy, whose addresses this test
  // could not compare with. The literal runs "ab", "cd" and "ef" start at offsets 0, 4 and 8, as
  // each directive takes two characters.
  const char format[] = "ab%dcd%sef";
  console_printf(format, 42, ABC);
  const std::vector<console_test::Piece>& pieces = sink_pieces();
  // ASSERT, because the checks below index up to pieces[5] and must not run on a shorter list.
  ASSERT_EQ(pieces.size(), 6u);
  EXPECT_EQ(pieces[0].address, format + 0);
  EXPECT_EQ(pieces[0].length, 2);
  EXPECT_EQ(pieces[2].address, format + 4);
  EXPECT_EQ(pieces[2].length, 2);
  EXPECT_EQ(pieces[4].address, format + 8);
  EXPECT_EQ(pieces[4].length, 2);
  // The fields "42" and "abc" share one address, so the second overwrites the first. A sink that
  // kept the pointer instead of the bytes would lose the earlier field.
  EXPECT_EQ(pieces[1].address, pieces[3].address);
  EXPECT_EQ(pieces[5].length, 1);
  EXPECT_EQ(pieces[5].bytes, CLOSING);
}

// Expects the byte stream as a whole, without piece boundaries, which is where carriage returns
// and dropped zero bytes show.
struct WireCase {
  const char* name;
  std::string format;
  std::vector<uint32_t> words;
  std::string wire;
};

// A piece that is a single zero byte sends nothing, whether it is the closing piece or comes from
// "%c" with 0. A zero inside a longer piece is sent, as "%2c" shows with a blank and a zero. Each
// line feed is followed by a carriage return, also when it comes from an 's' argument.
TEST_F(PrintTest, WhatReachesTheWire) {
  const WireCase cases[] = {
      {"progress message", "done!\n", {}, "done!\n\r"},
      {"boot message", "Starting kernel at %08x...\n\n", {0x80060000},
       "Starting kernel at 80060000...\n\r\n\r"},
      {"empty format", "", {}, ""},
      {"zero character", "%c", {0}, ""},
      {"zero character padded", "%2c", {0}, std::string(" \0", 2)},
      {"string with a line feed", "%s|", {WITH_LINE_FEED}, "line\n\rfeed|"},
      {"carriage return untouched", "a\rb", {}, "a\rb"},
      {"fatal after the text before it", "ab%257d", {42}, "ab" + FATAL},
      {"fatal alone", std::string(257, 'a'), {}, FATAL},
  };
  for (const WireCase& c : cases) {
    // Replaces the fixture's UART for this row, so that both the wire and the count of writes into
    // a full register belong to this format alone.
    test_support::RecordingUart fresh_uart;
    platform::host::set_mmio_device(&fresh_uart);
    print(c.format, c.words);
    const std::string wire(fresh_uart.wire().begin(), fresh_uart.wire().end());
    EXPECT_EQ(show(wire), show(c.wire))
        << c.name << ": format " << show(c.format) << ", words " << show_words(c.words);
    EXPECT_EQ(fresh_uart.writes_into_full_register(), 0u) << c.name;
  }
}

// lp_Print keeps nothing between calls: a directive cut off by the end of one format leaves
// nothing for the next call.
TEST_F(PrintTest, CallsShareNothing) {
  // This format sets left adjustment, zero padding and width 5 and then ends before a conversion.
  // Had the width carried over, the 7 of the next call would come out padded to five characters
  // instead of as "7".
  const Printed first = print("%-05", {});
  const Printed second = print("%d", {7});
  EXPECT_EQ(show(first), show(Printed{{"", "", CLOSING}, false}));
  EXPECT_EQ(show(second), show(Printed{{"", "7", "", CLOSING}, false}));
}

}  // namespace
