// The number formatter: the exact field, its length, and that nothing outside the field is
// written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console.hpp"

namespace {

constexpr char SENTINEL = static_cast<char>(0xA5);

struct NumberCase {
  uint32_t value;
  uint32_t base;
  uint32_t negative;
  int32_t width;
  uint32_t left_adjust;
  uint32_t pad_char;
  uint32_t upper_case;
  std::string field;
};

std::string describe(const NumberCase& c) {
  return "value " + std::to_string(c.value) + ", base " + std::to_string(c.base) +
         ", negative " + std::to_string(c.negative) + ", width " + std::to_string(c.width) +
         ", left_adjust " + std::to_string(c.left_adjust) + ", pad_char " +
         std::to_string(c.pad_char) + ", upper_case " + std::to_string(c.upper_case);
}

TEST(FormatNumberTest, WritesTheFieldAndOnlyTheField) {
  const NumberCase cases[] = {
      {0, 10, 0, 0, 0, ' ', 0, "0"},
      {0, 16, 0, 8, 0, '0', 0, "00000000"},
      {42, 10, 0, 5, 0, '0', 0, "00042"},
      {42, 10, 0, 5, 0, ' ', 0, "   42"},
      {42, 10, 0, 5, 1, ' ', 0, "42   "},
      {42, 10, 1, 5, 0, '0', 0, "-0042"},
      {42, 10, 1, 5, 0, ' ', 0, "  -42"},
      {42, 10, 1, 5, 1, '0', 0, "-42  "},
      {5, 10, 1, 3, 0, '0', 0, "-05"},
      {5, 10, 1, 2, 0, '0', 0, "-5"},
      {5, 10, 1, 1, 0, '0', 0, "-5"},
      {2147483648u, 10, 1, 0, 0, ' ', 0, "-2147483648"},
      {4294967295u, 10, 0, 0, 0, ' ', 0, "4294967295"},
      {4294967295u, 8, 0, 0, 0, ' ', 0, "37777777777"},
      {4294967295u, 2, 0, 0, 0, ' ', 0, std::string(32, '1')},
      {5, 2, 0, 0, 0, ' ', 0, "101"},
      {0xABC, 16, 0, 0, 0, ' ', 0, "abc"},
      {0xABC, 16, 0, 8, 0, '0', 1, "00000ABC"},
      {0xABC, 10, 0, 0, 0, ' ', 1, "2748"},
      {42, 10, 0, INT32_MIN, 0, ' ', 0, "42"},
      {42, 10, 0, -1, 0, '0', 0, "42"},
      {1, 10, 1, 256, 0, '0', 0, "-" + std::string(254, '0') + "1"},
      {1, 16, 0, 256, 1, '0', 0, "1" + std::string(255, ' ')},
      {0, 10, 1, 0, 0, ' ', 0, "-0"},
      // Beyond the reference rows: every flag counts as set when non-zero, and only the
      // low 8 bits of the pad character matter.
      {42, 10, 5, 5, 0, ' ', 0, "  -42"},
      {42, 10, 1, 5, 0x100, ' ', 0, "-42  "},
      {0xBEEF, 16, 0, 0, 0, ' ', 0x80000000u, "BEEF"},
      {42, 10, 1, 5, 0, 0x130, 0, "-0042"},
      {42, 10, 0, 5, 0, 0x12A, 0, "***42"},
      // A pad character other than '0' stays in front of the sign.
      {42, 10, 1, 6, 0, '*', 0, "***-42"},
      {0xFFFFFFFF, 16, 0, 0, 0, ' ', 0, "ffffffff"},
      {0x80060000, 16, 0, 8, 0, '0', 0, "80060000"},
      {0x0123CDEF, 16, 1, 0, 0, ' ', 1, "-123CDEF"},
  };
  for (const NumberCase& c : cases) {
    std::vector<char> buffer(FIELD_BUFFER_SIZE + 16, SENTINEL);
    const int32_t length = lp_FormatNumber(buffer.data(), c.value, c.base, c.negative, c.width,
                                           c.left_adjust, c.pad_char, c.upper_case);
    ASSERT_EQ(length, static_cast<int32_t>(c.field.size())) << describe(c);
    EXPECT_EQ(std::string(buffer.data(), length), c.field) << describe(c);
    const std::vector<char> untouched(buffer.size() - length, SENTINEL);
    EXPECT_EQ(std::vector<char>(buffer.begin() + length, buffer.end()), untouched)
        << describe(c) << ": bytes behind the field changed";
  }
}

// The field length follows from the arguments alone: a buffer of exactly that size is
// enough, for every base and both signs, up to the widest field.
TEST(FormatNumberTest, NeedsNoRoomBeyondTheField) {
  for (uint32_t base : {2u, 8u, 10u, 16u}) {
    for (uint32_t negative : {0u, 1u}) {
      for (int32_t width : {0, 1, 33, 34, 256}) {
        for (uint32_t value : {0u, 1u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
          uint32_t digits = 1;
          for (uint32_t rest = value; rest >= base; rest /= base) {
            ++digits;
          }
          const int32_t text = static_cast<int32_t>(digits + negative);
          const int32_t expected = width > text ? width : text;
          // Exact size: a write past the field is an AddressSanitizer error.
          std::vector<char> buffer(expected);
          EXPECT_EQ(lp_FormatNumber(buffer.data(), value, base, negative, width, 0, '0', 0),
                    expected)
              << "value " << value << ", base " << base << ", negative " << negative
              << ", width " << width;
        }
      }
    }
  }
}

}  // namespace
