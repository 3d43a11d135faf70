// Writes the seed corpus of lzma_decode_fuzz: LZMA-alone streams that liblzma makes (through
// lzma_alone_pack) of the three kinds, at a few lc/lp/pb, of sizes on both sides of the fuzz
// build's output limit, some of them cut short; a few that the packer's own encoder makes
// for lc + lp above 4; and scripted ones whose last symbol, a literal, a short rep or a copy,
// meets the limit or the stated size. Fuzzing from them starts at whole streams and at the limit instead of
// at a few bytes.
//
// Usage: lzma_decode_fuzz_seeds DIRECTORY OUTPUT_LIMIT
// Replaces the seed files in DIRECTORY and writes DIRECTORY/seeds.txt, their paths separated
// by commas, as libFuzzer's -seed_inputs=@FILE takes them.
#include <stdint.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/lzma/support/scripted_stream.hpp"
#include "tests/support/sample_data.hpp"
#include "tests/support/stream_kinds.hpp"
#include "tools/lzma-alone/lzma_alone.hpp"

namespace {

constexpr size_t HEADER_SIZE = 13;
// The packer's window: more than any data packed here.
constexpr uint32_t PACK_DICTIONARY = 1u << 20;

struct Properties {
  uint32_t lc, lp, pb;
};

// liblzma's: xz's default, the loader's default, and the extremes of lc, lp and pb.
constexpr Properties LIBLZMA_PROPERTIES[] = {
    {3, 0, 2}, {1, 2, 2}, {0, 0, 0}, {4, 0, 4}, {0, 4, 1},
};
// The packer's own encoder, above what liblzma takes: lc 8 among them. Not lc + lp 9 to 12,
// which reach the decoder through mutation: a run with their table (up to 12.6 MB, set up
// twice with the round trip) costs as much as a few hundred others, and a seed there would
// have the fuzzer spend most of its time on them.
constexpr Properties GREEDY_PROPERTIES[] = {{8, 0, 0}, {5, 1, 0}, {2, 3, 3}};

class SeedWriter {
 public:
  explicit SeedWriter(std::filesystem::path directory) : directory_(std::move(directory)) {}

  void write(const std::vector<uint8_t>& seed) {
    char name[32];
    std::snprintf(name, sizeof name, "seed-%03zu", count_++);
    const std::filesystem::path path = directory_ / name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(seed.data()),
               static_cast<std::streamsize>(seed.size()));
    if (!list_.empty()) list_ += ',';
    list_ += path.string();
  }

  void finish() { std::ofstream(directory_ / "seeds.txt") << list_; }

 private:
  std::filesystem::path directory_;
  size_t count_ = 0;
  std::string list_;
};

std::vector<uint8_t> pack(const std::vector<uint8_t>& data, const Properties& properties,
                          const StreamKind& kind) {
  return lzma_alone_pack(data, {properties.lc, properties.lp, properties.pb, PACK_DICTIONARY,
                                kind.state_size, kind.end_marker});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: lzma_decode_fuzz_seeds DIRECTORY OUTPUT_LIMIT\n");
    return 2;
  }
  const std::filesystem::path directory = argv[1];
  const size_t limit = std::strtoul(argv[2], nullptr, 0);
  std::filesystem::remove_all(directory);
  std::filesystem::create_directories(directory);
  SeedWriter seeds(directory);

  // Below the limit, just at it, and past it by a byte and by more than a copy.
  const size_t sizes[] = {0, 300, limit - 1, limit, limit + 1, limit + 600};
  uint32_t data_seed = 1;
  for (const Properties& properties : LIBLZMA_PROPERTIES) {
    for (const StreamKind& kind : STREAM_KINDS) {
      for (size_t size : sizes) {
        const std::vector<uint8_t> stream = pack(mixed_bytes(size, data_seed++), properties, kind);
        seeds.write(stream);
        // Cut in the middle and one byte short, where decoding runs out of input.
        if (size == limit + 1 && properties.lc == LIBLZMA_PROPERTIES[0].lc) {
          const size_t coded = stream.size() - HEADER_SIZE;
          seeds.write({stream.begin(), stream.begin() + HEADER_SIZE + coded / 2});
          seeds.write({stream.begin(), stream.end() - 1});
        }
      }
    }
  }
  for (const Properties& properties : GREEDY_PROPERTIES) {
    for (const StreamKind& kind : STREAM_KINDS) {
      seeds.write(pack(mixed_bytes(limit / 2, data_seed++), properties, kind));
    }
  }
  // The last symbol at the limit (size not stated) or past the stated size: each kind of
  // write meets its check.
  const uint32_t at_limit = static_cast<uint32_t>(limit);
  const std::vector<Symbol> last_symbols[] = {{literal('x')}, {short_rep()}, {long_rep(0, 20)},
                                              {match(5, 30)}};
  for (const std::vector<Symbol>& last : last_symbols) {
    seeds.write(make_stream(fill_to(at_limit) + last, SIZE_NOT_STATED).payload);
    seeds.write(make_stream(fill_to(at_limit - 10) + last, SIZE_NOT_STATED).payload);
    seeds.write(make_stream(fill_to(300) + last, 310).payload);
  }
  seeds.finish();
  return 0;
}
