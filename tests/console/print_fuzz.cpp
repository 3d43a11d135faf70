// Fuzzes lp_Print over formats, argument words and strings, against a plain model of the
// directive language. Besides the sanitizers (no read past the format's terminating zero, no
// write outside the field buffer), every piece must match the model, none may be longer
// than FIELD_BUFFER_SIZE, and the wire must be the visible pieces with a carriage return
// after each line feed.
//
// Input: 16 little-endian argument words, then the format up to a zero byte, then a pool of
// strings. The words that 's' takes are turned into addresses inside the pool, whose last
// byte is zero, so each is a valid string. Conversions beyond the 16th word are cut off.
#include <stdint.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "console/console.hpp"
#include "platform/platform.hpp"
#include "tests/console/sink_recorder.hpp"
#include "tests/support/recording_uart.hpp"

namespace {

constexpr std::size_t WORD_COUNT = 16;
constexpr uint32_t STRING_POOL = 0x80400000;
const std::string FATAL = "fatal error in lp_Print!";
const std::string CLOSING("\0", 1);

struct Directive {
  std::size_t end;  // position after the directive
  bool left_adjust = false;
  bool zero_pad = false;
  uint32_t width = 0;
  char conversion = 0;
};

Directive parse(const std::string& format, std::size_t percent) {
  Directive d;
  std::size_t at = percent + 1;
  auto peek = [&] { return at < format.size() ? format[at] : '\0'; };
  auto digit = [&] { return peek() >= '0' && peek() <= '9'; };
  if (peek() == 'l') ++at;
  if (peek() == '-') d.left_adjust = true, ++at;
  if (peek() == '0') d.zero_pad = true, ++at;
  while (digit()) d.width = d.width * 10 + static_cast<uint32_t>(format[at++] - '0');
  if (peek() == '.') {
    ++at;
    while (digit()) ++at;
  }
  d.conversion = peek();
  d.end = d.conversion != '\0' ? at + 1 : at;
  return d;
}

bool takes_word(char conversion) {
  return std::strchr("bdDoOuUxXcs", conversion) != nullptr && conversion != '\0';
}

std::string number_text(uint32_t value, char conversion) {
  char text[40];
  switch (conversion) {
    case 'b': {
      std::string bits;
      do {
        bits.insert(bits.begin(), static_cast<char>('0' + (value & 1)));
        value >>= 1;
      } while (value != 0);
      return bits;
    }
    case 'o':
    case 'O':
      std::snprintf(text, sizeof text, "%o", value);
      break;
    case 'x':
      std::snprintf(text, sizeof text, "%x", value);
      break;
    case 'X':
      std::snprintf(text, sizeof text, "%X", value);
      break;
    case 'd':
    case 'D':
      if (static_cast<int32_t>(value) < 0) {
        std::snprintf(text, sizeof text, "-%u", 0u - value);
        break;
      }
      [[fallthrough]];
    default:
      std::snprintf(text, sizeof text, "%u", value);
  }
  return text;
}

struct Expected {
  std::vector<std::string> pieces;
  bool stops = false;
};

Expected model(const std::string& format, const uint32_t* words, const std::string& pool) {
  Expected out;
  std::size_t at = 0;
  std::size_t next_word = 0;
  for (;;) {
    const std::size_t start = at;
    while (at < format.size() && format[at] != '%') ++at;
    if (at - start > 256) {
      out.pieces.push_back(FATAL);
      out.stops = true;
      return out;
    }
    out.pieces.push_back(format.substr(start, at - start));
    if (at == format.size()) {
      out.pieces.push_back(CLOSING);
      return out;
    }
    const Directive d = parse(format, at);
    at = d.end;
    if (d.conversion == '\0') continue;
    if (!takes_word(d.conversion)) {
      out.pieces.push_back(std::string(1, d.conversion));
      continue;
    }
    const uint32_t word = words[next_word++];
    const int32_t width = static_cast<int32_t>(d.width);
    std::string text;
    bool is_number = false;
    if (d.conversion == 'c') {
      text = std::string(1, static_cast<char>(word));
    } else if (d.conversion == 's') {
      text = std::string(pool.c_str() + (word - STRING_POOL));
    } else {
      text = number_text(word, d.conversion);
      is_number = true;
    }
    const int32_t length = static_cast<int32_t>(text.size());
    const int32_t field_length = width > length ? width : length;
    if (field_length > 256) {
      out.pieces.push_back(FATAL);
      out.stops = true;
      return out;
    }
    const std::string fill(static_cast<std::size_t>(field_length - length), ' ');
    if (d.left_adjust) {
      out.pieces.push_back(text + fill);
    } else if (is_number && d.zero_pad && text[0] == '-') {
      out.pieces.push_back("-" + std::string(fill.size(), '0') + text.substr(1));
    } else if (is_number && d.zero_pad) {
      out.pieces.push_back(std::string(fill.size(), '0') + text);
    } else {
      out.pieces.push_back(fill + text);
    }
  }
}

[[noreturn]] void fail(const char* what, std::size_t index) {
  std::fprintf(stderr, "console_print_fuzz: %s (piece %zu)\n", what, index);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  uint32_t words[WORD_COUNT] = {};
  const std::size_t word_bytes = size < sizeof words ? size : sizeof words;
  std::memcpy(words, data, word_bytes);
  const uint8_t* rest = data + word_bytes;
  const std::size_t rest_size = size - word_bytes;
  const uint8_t* separator = static_cast<const uint8_t*>(std::memchr(rest, 0, rest_size));
  const std::size_t format_size = separator ? static_cast<std::size_t>(separator - rest) : rest_size;
  std::string format(reinterpret_cast<const char*>(rest), format_size);
  std::string pool;
  if (separator) {
    pool.assign(reinterpret_cast<const char*>(separator + 1), rest_size - format_size - 1);
  }

  // Give each 's' a string in the pool, and end the format before a conversion that would
  // need a 17th word.
  std::size_t next_word = 0;
  for (std::size_t at = 0; at < format.size();) {
    if (format[at] != '%') {
      ++at;
      continue;
    }
    const Directive d = parse(format, at);
    if (takes_word(d.conversion)) {
      if (next_word == WORD_COUNT) {
        format.resize(at);
        break;
      }
      if (d.conversion == 's') {
        words[next_word] = STRING_POOL + words[next_word] % (pool.size() + 1);
      }
      ++next_word;
    }
    at = d.end;
  }

  platform::host::reset();
  uint8_t* pool_bytes = platform::host::target_memory().map(STRING_POOL, pool.size() + 1);
  std::memcpy(pool_bytes, pool.data(), pool.size());
  test_support::RecordingUart uart;
  platform::host::set_mmio_device(&uart);

  // Exactly the format and its zero: a read past it is an AddressSanitizer error.
  auto text = std::make_unique<char[]>(format.size() + 1);
  std::memcpy(text.get(), format.data(), format.size());
  text[format.size()] = '\0';

  console_test::sink_pieces().clear();
  bool stopped = false;
  try {
    console_printf(text.get(), words[0], words[1], words[2], words[3], words[4], words[5],
                   words[6], words[7], words[8], words[9], words[10], words[11], words[12],
                   words[13], words[14], words[15]);
  } catch (const platform::host::IdleLoop&) {
    stopped = true;
  }

  const Expected expected = model(format, words, pool);
  const std::vector<console_test::Piece>& pieces = console_test::sink_pieces();
  std::string wire;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (pieces[i].length > FIELD_BUFFER_SIZE) fail("piece longer than the field buffer", i);
    if (i >= expected.pieces.size() || pieces[i].bytes != expected.pieces[i]) {
      fail("piece differs from the model", i);
    }
    if (pieces[i].bytes == CLOSING) continue;
    for (char byte : pieces[i].bytes) {
      wire += byte;
      if (byte == '\n') wire += '\r';
    }
  }
  if (pieces.size() != expected.pieces.size()) fail("piece count differs from the model", 0);
  if (stopped != expected.stops) fail("fatal stop differs from the model", 0);
  if (std::string(uart.wire().begin(), uart.wire().end()) != wire) {
    fail("wire differs from the pieces", 0);
  }
  platform::host::reset();
  return 0;
}
