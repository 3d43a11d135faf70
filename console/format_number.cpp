#include "console/console.hpp"

namespace {

// Swaps buffer[0..last] end for end.
inline void reverse(char* buffer, int32_t last) {
  for (int32_t first = 0; first < last; ++first, --last) {
    const char byte = buffer[first];
    buffer[first] = buffer[last];
    buffer[last] = byte;
  }
}

}  // namespace

// The text is written backwards (least significant digit first, then the sign, then the
// fill) so that no scratch buffer is needed: one reversal at the end puts it in order.
int32_t lp_FormatNumber(char* buffer, uint32_t value, uint32_t base, uint32_t negative,
                        int32_t width, uint32_t left_adjust, uint32_t pad_char,
                        uint32_t upper_case) {
  const char letter_a = upper_case != 0 ? 'A' : 'a';
  int32_t text_length = 0;
  for (;;) {
    const uint32_t digit = value % base;
    buffer[text_length++] = static_cast<char>(digit < 10 ? '0' + digit : letter_a + (digit - 10));
    if (value < base) {
      break;
    }
    value /= base;
  }
  if (negative != 0) {
    buffer[text_length++] = '-';
  }

  const int32_t field_length = text_length < width ? width : text_length;
  // Left-adjusted fill follows the text; right-adjusted fill ends up in front of it. A
  // zero fill goes between the sign and the digits: it starts over the sign, which moves to
  // the far end, the front once reversed.
  const char pad = static_cast<char>(pad_char);
  const bool sign_before_zeros = left_adjust == 0 && negative != 0 && pad == '0';
  const char fill = left_adjust != 0 ? ' ' : pad;
  for (int32_t position = sign_before_zeros ? text_length - 1 : text_length;
       position < field_length; ++position) {
    buffer[position] = fill;
  }
  if (sign_before_zeros) {
    buffer[field_length - 1] = '-';
  }
  reverse(buffer, left_adjust != 0 ? text_length - 1 : field_length - 1);
  return field_length;
}
