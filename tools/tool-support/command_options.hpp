// What the tools share on their command lines: getopt_long's conventions (--name=value and
// --name value alike), its refusals put into words, and numbers that are decimal or
// hexadecimal after 0x (or 0X), the whole text. A leading 0 is plain decimal ("010" is ten),
// never octal; signs, spaces and empty texts are refused.
#pragma once

#include <getopt.h>
#include <stdint.h>

#include <optional>
#include <string>
#include <string_view>

// nullopt for anything else and for values above UINT64_MAX.
std::optional<uint64_t> parse_number_text(std::string_view text);

// An option's value from minimum to maximum; nullopt, with "--NAME takes a number from MIN
// to MAX, not 'TEXT'" in *error, for anything else.
std::optional<uint64_t> parse_option_number(std::string_view option, std::string_view text,
                                            uint64_t minimum, uint64_t maximum,
                                            std::string* error);

// What getopt_long's last '?' or ':' (with ':' first in its short options) meant: "unknown
// option --frob", "--kernel needs a value", "--end-marker takes no value". argv and options
// as given to getopt_long, which must have been called with opterr 0.
std::string describe_option_error(int result, char* const* argv, const option* options);
