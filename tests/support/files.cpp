/*
 * Puts GoogleTest checks around whole-file reads and writes; the text functions go through the
 * byte functions, so a failure is reported in one place.
 */
#include "tests/support/files.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace test_support {

std::vector<uint8_t> read_file(const std::filesystem::path& path) {
  std::optional<std::vector<uint8_t>> bytes = try_read_file(path);
  EXPECT_TRUE(bytes.has_value()) << "cannot read " << path;
  // EXPECT_TRUE lets the test run on after a failure, so an empty vector stands in for the missing
  // contents.
  return bytes ? std::move(*bytes) : std::vector<uint8_t>();
}

std::string read_text(const std::filesystem::path& path) {
  const std::vector<uint8_t> bytes = read_file(path);
  return std::string(bytes.begin(), bytes.end());
}

void write_file(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so an error that shows up only then is in the stream's state
  // before the check.
  out.close();
  ASSERT_TRUE(out) << "cannot write " << path;
}

void write_text(const std::filesystem::path& path, const std::string& text) {
  write_file(path, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

}  // namespace test_support
