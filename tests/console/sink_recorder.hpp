// Records every piece that reaches console_write, then passes it on to the real sink.
//
// The test executables are linked with --wrap for console_write's symbol (see
// CMakeLists.txt), so lp_Print's calls land here first. A mismatch between the wrapped name
// and the function fails the link, through the reference to the real symbol.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace console_test {

struct Piece {
  const char* address;  // where the sink was asked to read
  int32_t length;
  std::string bytes;  // the length bytes at address; empty for a length of 0 or less
};

// Pieces since the last clear, in the order they were sent.
std::vector<Piece>& sink_pieces();

}  // namespace console_test
