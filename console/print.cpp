#include "console/console.hpp"
#include "platform/platform.hpp"

namespace {

constexpr char FATAL_MESSAGE[] = "fatal error in lp_Print!";

// A run or field too long for the field buffer: say so and stop. Nothing of the offending
// piece has been sent or built.
[[noreturn, gnu::always_inline]] inline void fatal_stop() {
  console_write(FATAL_MESSAGE, sizeof FATAL_MESSAGE - 1);
  platform::idle_forever();
}

inline bool is_digit(char byte) { return static_cast<uint8_t>(byte - '0') < 10; }

// The byte of an 's' argument at index; the argument is a target address.
inline char string_byte(uint32_t address, uint32_t index) {
  return *platform::target_pointer<const char>(address + index);
}

}  // namespace

void lp_Print(const char* format, va_list arguments) {
  char field[FIELD_BUFFER_SIZE];

  for (;;) {
    // A literal run is sent from the format where it stands, never copied.
    const char* const run = format;
    while (*format != '\0' && *format != '%') {
      ++format;
    }
    if (format - run > FIELD_BUFFER_SIZE) {
      fatal_stop();
    }
    console_write(run, static_cast<int32_t>(format - run));
    if (*format == '\0') {
      // The closing piece: one zero byte, which the sink drops.
      console_write("", 1);
      return;
    }

    // The directive: %[l][-][0][width][.precision]conversion, each item optional and only
    // in this order; whatever byte follows the last item present is the conversion.
    ++format;
    if (*format == 'l') {
      ++format;
    }
    uint32_t left_adjust = 0;
    if (*format == '-') {
      left_adjust = 1;
      ++format;
    }
    uint32_t pad_char = ' ';
    if (*format == '0') {
      pad_char = '0';
      ++format;
    }
    // Built modulo 2^32 and compared as signed, so a wrapped width of 2^31 or more is no
    // width at all.
    uint32_t width = 0;
    while (is_digit(*format)) {
      width = width * 10 + static_cast<uint32_t>(*format - '0');
      ++format;
    }
    if (*format == '.') {
      ++format;
      while (is_digit(*format)) {
        ++format;
      }
    }
    const char* const conversion = format;
    // A directive cut off by the end of the format leaves the position on the zero byte,
    // so the next run is empty and ends the call.
    if (*format != '\0') {
      ++format;
    }

    uint32_t base = 0;
    uint32_t upper_case = 0;
    switch (*conversion) {
      case 'b':
        base = 2;
        break;
      case 'o':
      case 'O':
        base = 8;
        break;
      case 'd':
      case 'D':
      case 'u':
      case 'U':
        base = 10;
        break;
      case 'X':
        upper_case = 1;
        base = 16;
        break;
      case 'x':
        base = 16;
        break;
      case 'c':
      case 's':
        break;
      case '\0':
        continue;
      default:
        // Not a conversion: the byte prints itself and takes no argument.
        console_write(conversion, 1);
        continue;
    }

    const uint32_t word = va_arg(arguments, uint32_t);
    const int32_t signed_width = static_cast<int32_t>(width);

    if (base != 0) {
      // The text of a number is at most 33 bytes, so only the width can make it too long.
      if (signed_width > FIELD_BUFFER_SIZE) {
        fatal_stop();
      }
      uint32_t value = word;
      uint32_t negative = 0;
      if ((*conversion == 'd' || *conversion == 'D') && static_cast<int32_t>(word) < 0) {
        negative = 1;
        value = 0u - word;
      }
      console_write(field, lp_FormatNumber(field, value, base, negative, signed_width,
                                           left_adjust, pad_char, upper_case));
      continue;
    }

    // A character is a one-byte text; the two are padded alike, always with spaces.
    int32_t text_length = 1;
    if (*conversion == 's') {
      text_length = 0;
      while (string_byte(word, static_cast<uint32_t>(text_length)) != '\0') {
        if (text_length == FIELD_BUFFER_SIZE) {
          fatal_stop();
        }
        ++text_length;
      }
    }
    if (signed_width > FIELD_BUFFER_SIZE) {
      fatal_stop();
    }
    const int32_t field_length = signed_width > text_length ? signed_width : text_length;
    for (int32_t position = 0; position < field_length; ++position) {
      field[position] = ' ';
    }
    char* const text = field + (left_adjust != 0 ? 0 : field_length - text_length);
    if (*conversion == 'c') {
      text[0] = static_cast<char>(word);
    } else {
      for (int32_t index = 0; index < text_length; ++index) {
        text[index] = string_byte(word, static_cast<uint32_t>(index));
      }
    }
    console_write(field, field_length);
  }
}

void console_printf(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  lp_Print(format, arguments);
  va_end(arguments);
}
