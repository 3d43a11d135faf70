/*
 * Turns numbers on a command line into checked values, and getopt_long's failures into one-line
 * messages. The range check and its error text are layered on the plain number parser. The
 * messages are worked out from the globals optind and optopt, so they must be asked for before
 * getopt_long runs again, and from the caller's option table, which must end with a null name.
 */
#include "tools/tool-support/command_options.hpp"

#include <cstring>

#include "tools/tool-support/text_format.hpp"

std::optional<uint64_t> parse_number_text(std::string_view text) {
  unsigned base = 10;
  // A bare "0x" stays decimal and is refused at its 'x'.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (const char c : text) {
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    // Tested before multiplying, so value never wraps. After 1844674407370955161 a decimal 5 still
    // fits and gives UINT64_MAX; a 6 is refused.
    if (value > (UINT64_MAX - digit) / base) return std::nullopt;
    value = value * base + digit;
  }
  return value;
}

std::optional<uint64_t> parse_option_number(std::string_view option, std::string_view text,
                                            uint64_t minimum, uint64_t maximum,
                                            std::string* error) {
  const std::optional<uint64_t> value = parse_number_text(text);
  if (value && *value >= minimum && *value <= maximum) return value;
  *error = format_text("%.*s takes a number from %llu to %llu, not '%.*s'",
                       static_cast<int>(option.size()), option.data(),
                       static_cast<unsigned long long>(minimum),
                       static_cast<unsigned long long>(maximum), static_cast<int>(text.size()),
                       text.data());
  return std::nullopt;
}

namespace {

// "--name" for a long option's code, "-c" for a short one.
std::string option_name(int code, const option* options) {
  for (const option* entry = options; entry->name; ++entry) {
    if (entry->flag == nullptr && entry->val == code) return std::string("--") + entry->name;
  }
  return std::string("-") + static_cast<char>(code);
}

bool takes_no_value(int code, const option* options) {
  for (const option* entry = options; entry->name; ++entry) {
    if (entry->flag == nullptr && entry->val == code) return entry->has_arg == no_argument;
  }
  return false;
}

}  // namespace

std::string describe_option_error(int result, char* const* argv, const option* options) {
  // getopt_long has stepped past the argument it could not use.
  const std::string_view argument = argv[optind - 1];
  // optopt is 'o' for both -o and --output, so the argument's own spelling decides which name is
  // shown.
  if (result == ':') {
    const bool written_long = argument.starts_with("--");
    return (written_long ? option_name(optopt, options)
                         : std::string("-") + static_cast<char>(optopt)) +
           " needs a value";
  }
  // For a long option given an unwanted value, as in "--help=x", getopt_long sets optopt to its
  // code; for an unknown or ambiguous long name it leaves 0.
  if (optopt != 0 && argument.starts_with("--") && takes_no_value(optopt, options)) {
    return option_name(optopt, options) + " takes no value";
  }
  if (optopt != 0) return std::string("unknown option -") + static_cast<char>(optopt);
  // Unknown, or an abbreviation that fits more than one option.
  const std::string_view name = argument.substr(0, argument.find('='));
  std::string fitting;
  for (const option* entry = options; entry->name; ++entry) {
    if (std::string_view(entry->name).starts_with(name.substr(2))) {
      fitting += (fitting.empty() ? "" : ", ") + std::string("--") + entry->name;
    }
  }
  // A comma appears once two names fit: with mkloader's table "--p" fits --payload, --pb and
  // --preset.
  if (name.size() > 2 && fitting.find(',') != std::string::npos) {
    return "ambiguous option " + std::string(name) + " (" + fitting + ")";
  }
  return "unknown option " + std::string(name);
}
