// printf-style formatting into a std::string, for the tools' messages and reports. The
// compiler checks each format against its arguments.
#pragma once

#include <string>

[[gnu::format(printf, 1, 2)]] std::string format_text(const char* format, ...);
