#include "tests/console/sink_recorder.hpp"

// The mangled name of void console_write(const char*, int32_t); it must match the --wrap
// option in CMakeLists.txt.
extern "C" void __real__Z13console_writePKci(const char* buffer, int32_t length);

extern "C" void __wrap__Z13console_writePKci(const char* buffer, int32_t length) {
  console_test::Piece piece{buffer, length, {}};
  if (length > 0) {
    piece.bytes.assign(buffer, static_cast<std::size_t>(length));
  }
  console_test::sink_pieces().push_back(std::move(piece));
  __real__Z13console_writePKci(buffer, length);
}

namespace console_test {

std::vector<Piece>& sink_pieces() {
  static std::vector<Piece> pieces;
  return pieces;
}

}  // namespace console_test
