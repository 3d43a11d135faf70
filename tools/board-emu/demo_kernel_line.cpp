/*
 * Finds the first demo kernel line in captured console text and turns its twelve fixed-order
 * register fields into a DemoKernelLine. The parser walks a string_view that take_field shortens
 * from the front, so each field must directly follow the one before, and the first mismatch makes
 * the whole result nullopt.
 */
#include <string_view>

#include "tools/board-emu/board.hpp"

namespace board {
namespace {

constexpr std::string_view line_prefix = "demo-kernel:";
constexpr std::string_view line_end = "\r\n";

// Reads " name=" followed by exactly eight lower-case hexadecimal digits from text.
bool take_field(std::string_view& text, std::string_view name, uint32_t* value) {
  const size_t header = 1 + name.size() + 1;
  // The length test comes first, so the indexing and slices after it stay in range. For "a0" the
  // header is 4 characters, so at least 12 must remain.
  if (text.size() < header + 8 || text[0] != ' ' || text.substr(1, name.size()) != name ||
      text[header - 1] != '=') {
    return false;
  }
  uint32_t result = 0;
  for (const char digit : text.substr(header, 8)) {
    uint32_t nibble;
    if (digit >= '0' && digit <= '9') {
      nibble = static_cast<uint32_t>(digit - '0');
    } else if (digit >= 'a' && digit <= 'f') {
      nibble = static_cast<uint32_t>(digit - 'a' + 10);
    } else {
      return false;
    }
    result = result << 4 | nibble;
  }
  *value = result;
  text.remove_prefix(header + 8);
  return true;
}

}  // namespace

std::optional<DemoKernelLine> parse_demo_kernel_line(std::string_view console) {
  const size_t start = console.find(line_prefix);
  if (start == std::string_view::npos) return std::nullopt;
  std::string_view text = console.substr(start + line_prefix.size());

  DemoKernelLine line;
  const struct {
    std::string_view name;
    uint32_t* value;
  } fields[] = {
      {"a0", &line.a[0]},          {"a1", &line.a[1]},        {"a2", &line.a[2]},
      {"a3", &line.a[3]},          {"sp", &line.sp},          {"status", &line.status},
      {"config", &line.config},    {"cause", &line.cause},    {"count", &line.count},
      {"compare", &line.compare},  {"watchlo", &line.watchlo}, {"watchhi", &line.watchhi},
  };
  for (const auto& field : fields) {
    if (!take_field(text, field.name, field.value)) return std::nullopt;
  }
  // Requiring the line end refuses a line cut off after its last digit and one whose last field
  // has a ninth digit.
  if (text.substr(0, line_end.size()) != line_end) return std::nullopt;
  return line;
}

}  // namespace board
