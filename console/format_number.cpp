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
  const char pad = static_cast<char>(pad_char);
  if (left_adjust != 0) {
    for (int32_t position = text_length; position < field_length; ++position) {
      buffer[position] = ' ';
    }
    reverse(buffer, text_length - 1);
  } else if (negative != 0 && pad == '0') {
    // Zeros go between the sign and the digits: they overwrite the sign, which moves to the
    // far end, the front once reversed.
    for (int32_t position = text_length - 1; position < field_length - 1; ++position) {
      buffer[position] = '0';
    }
    buffer[field_length - 1] = '-';
    reverse(buffer, field_length - 1);
  } else {
    for (int32_t position = text_length; position < field_length; ++position) {
      buffer[position] = pad;
    }
    reverse(buffer, field_length - 1);
  }
  return field_length;
}
