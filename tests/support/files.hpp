// Whole files in and out of the tests.
#pragma once

#include <stdint.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace test_support {

// The file's bytes; nullopt when it cannot be read (for inputs a test may do without). Inline,
// so that programs without GoogleTest (the benchmark) read files the same way.
inline std::optional<std::vector<uint8_t>> try_read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
// The file's bytes; a file that cannot be read fails the calling test and gives none.
std::vector<uint8_t> read_file(const std::filesystem::path& path);
std::string read_text(const std::filesystem::path& path);
// Writes the bytes as the whole file; a failed write fails the calling test.
void write_file(const std::filesystem::path& path, std::span<const uint8_t> bytes);
void write_text(const std::filesystem::path& path, const std::string& text);

}  // namespace test_support
