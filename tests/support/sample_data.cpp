#include "tests/support/sample_data.hpp"

#include <algorithm>
#include <filesystem>
#include <random>

#include "tests/support/files.hpp"

std::vector<uint8_t> mixed_bytes(size_t size, uint32_t seed) {
  std::mt19937 generator(seed);
  auto below = [&](uint32_t limit) {
    return std::uniform_int_distribution<uint32_t>(0, limit - 1)(generator);
  };
  std::vector<uint8_t> out;
  out.reserve(size);
  while (out.size() < size) {
    const size_t room = size - out.size();
    const uint32_t kind = below(8);
    if (kind < 3 || out.size() < 8) {
      // A short run of fresh bytes from a small alphabet, so literals have context to learn.
      const size_t run = std::min<size_t>(room, 1 + below(12));
      for (size_t i = 0; i < run; ++i) out.push_back(static_cast<uint8_t>('a' + below(20)));
    } else if (kind < 6) {
      // A copy from a recent or a distant earlier position, overlapping or not.
      const size_t distance = 1 + (kind == 5 ? below(static_cast<uint32_t>(out.size()))
                                             : below(std::min<uint32_t>(64, out.size())));
      const size_t run = std::min<size_t>(room, 2 + below(kind == 4 ? 300 : 20));
      for (size_t i = 0; i < run; ++i) out.push_back(out[out.size() - distance]);
    } else if (kind == 6) {
      const size_t run = std::min<size_t>(room, 1 + below(40));
      out.insert(out.end(), run, static_cast<uint8_t>(below(256)));
    } else {
      const size_t run = std::min<size_t>(room, 1 + below(8));
      for (size_t i = 0; i < run; ++i) out.push_back(static_cast<uint8_t>(below(256)));
    }
  }
  return out;
}

std::vector<uint8_t> random_bytes(size_t size, uint32_t seed) {
  std::mt19937 generator(seed);
  std::vector<uint8_t> out(size);
  for (uint8_t& byte : out) byte = static_cast<uint8_t>(generator());
  return out;
}

std::vector<uint8_t> mips_library_bytes(size_t size) {
  const std::filesystem::path directory = "/usr/mips-linux-gnu/lib";
  std::vector<std::filesystem::path> libraries;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
    // Symbolic links would repeat a library; the archives hold the same kind of code.
    if (entry.is_regular_file() && !entry.is_symlink()) libraries.push_back(entry.path());
  }
  // Sorted, so that every run packs the same bytes.
  std::sort(libraries.begin(), libraries.end());
  std::vector<uint8_t> out;
  for (const auto& library : libraries) {
    if (out.size() >= size) break;
    if (const auto contents = test_support::try_read_file(library)) {
      out.insert(out.end(), contents->begin(), contents->end());
    }
  }
  if (out.size() > size) out.resize(size);
  return out;
}
