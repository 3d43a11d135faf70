// The packer's three kinds of stream, checked against liblzma's own decoders: the LZMA-alone
// decoder for the whole stream, and the strict raw decoder for whether the end marker is
// there or not.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/files.hpp"
#include "tests/support/liblzma_decode.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/sample_data.hpp"
#include "tests/support/scratch_directory.hpp"
#include "tests/support/stream_kinds.hpp"
#include "tools/lzma-alone/greedy_lzma_encode.hpp"
#include "tools/lzma-alone/lzma_alone.hpp"
#include "tools/lzma-alone/lzma_alone_header.hpp"

namespace {

// Packs sample data for each entry of STREAM_KINDS and holds the result against its header fields
// and against liblzma. Most tests go through expect_stream_of_kind, which packs, reads the header
// back, decodes the whole stream and then asks the raw decoder about the marker. The greedy
// encoder's test joins header and coded data itself, since it calls the encoder below
// lzma_alone_pack. The last tests cover what that path cannot: properties liblzma does not read,
// the xz command line tool, and options that must be refused.
struct Input {
  const char* name;
  std::vector<uint8_t> bytes;
};

std::vector<Input> inputs() {
  return {
      {"empty", {}},
      {"one byte", {0x42}},
      {"mixed 20000", mixed_bytes(20000, 7)},
      {"random 5000", random_bytes(5000, 3)},
      {"zeros 70000", std::vector<uint8_t>(70000, 0)},
  };
}

// Starts at the highest byte, so each shift makes room for the next lower one: 00 00 80 00 gives
// 0x00800000. There is no bounds check, so callers first assert that the 13 header bytes exist. A
// count of 8 just fills the result.
uint64_t little_endian(const std::vector<uint8_t>& bytes, size_t offset, int count) {
  uint64_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes[offset + i];
  return value;
}

// A failed ASSERT returns from this helper only, so the calling loop still goes on to its next
// case. The label is what tells those cases apart in the output.
void expect_stream_of_kind(const std::vector<uint8_t>& data, const LzmaAloneOptions& options,
                           const StreamKind& kind, const std::string& label) {
  SCOPED_TRACE(label);
  const std::vector<uint8_t> stream = lzma_alone_pack(data, options);
  ASSERT_GE(stream.size(), 13u);
  // The format packs the three properties into one byte: lc 3, lp 0, pb 2 gives 3 + 0 + 90 = 93,
  // or 0x5D.
  EXPECT_EQ(stream[0], options.lc + 9 * options.lp + 45 * options.pb);
  EXPECT_EQ(little_endian(stream, 1, 4), options.dictionary_size);
  // All eight size bytes are 0xFF when the size is not stated, which reads back as UINT64_MAX.
  EXPECT_EQ(little_endian(stream, 5, 8), kind.state_size ? data.size() : UINT64_MAX);

  const auto whole = liblzma_alone_decode(stream);
  ASSERT_TRUE(whole.has_value()) << "liblzma's LZMA-alone decoder rejects the stream";
  EXPECT_EQ(*whole, data);

  if (kind.end_marker) {
    // An unknown size makes the raw decoder demand the marker.
    const auto marked = liblzma_raw_decode(stream, UINT64_MAX, true);
    ASSERT_TRUE(marked.has_value()) << "no end marker";
    EXPECT_EQ(*marked, data);
  } else {
    // A known size without ALLOW_EOPM makes the raw decoder reject a marker.
    const auto unmarked = liblzma_raw_decode(stream, data.size(), false);
    ASSERT_TRUE(unmarked.has_value()) << "an end marker where none was asked for";
    EXPECT_EQ(*unmarked, data);
  }
}

TEST(LzmaAlonePack, EveryKindDecodesWithLiblzma) {
  for (const Input& input : inputs()) {
    for (const StreamKind& kind : STREAM_KINDS) {
      // Only the two fields that make up the kind are set; the properties, dictionary and preset
      // keep their defaults.
      LzmaAloneOptions options;
      options.state_size = kind.state_size;
      options.end_marker = kind.end_marker;
      expect_stream_of_kind(input.bytes, options, kind, std::string(input.name) + ", " + kind.name);
    }
  }
}

TEST(LzmaAlonePack, PropertiesWithinLiblzmaRange) {
  const std::vector<uint8_t> data = mixed_bytes(3000, 11);
  struct Case {
    uint32_t lc, lp, pb, dictionary_size, preset;
  };
  // Each row keeps lc + lp at 4 or less, the most liblzma accepts. The rows also spread the
  // dictionary from its minimum of 4096 bytes to 8 MiB, and the preset from 0 to 9.
  const Case cases[] = {
      {0, 0, 0, 4096, 0},     {3, 0, 2, 1u << 16, 6}, {4, 0, 4, 8u << 20, 9},
      {0, 4, 0, 1u << 20, 1}, {2, 2, 1, 65536, 6},    {1, 2, 2, 8u << 20, 6},
  };
  for (const Case& c : cases) {
    for (const StreamKind& kind : STREAM_KINDS) {
      // The values are matched to the fields by position, so their order must follow the
      // declaration of LzmaAloneOptions: the two kind flags stand between the dictionary size and
      // the preset.
      LzmaAloneOptions options{
          c.lc, c.lp, c.pb, c.dictionary_size, kind.state_size, kind.end_marker, c.preset};
      expect_stream_of_kind(data, options, kind,
                            "lc " + std::to_string(c.lc) + " lp " + std::to_string(c.lp) + " pb " +
                                std::to_string(c.pb) + ", " + kind.name);
    }
  }
}

// The greedy encoder that serves lc + lp above 4 is checked by liblzma where liblzma can
// decode: the same code with lc + lp up to 4.
TEST(LzmaAlonePack, GreedyEncoderDecodesWithLiblzma) {
  // The 70000 zeros, and the 300000 bytes of machine code added here, are longer than the
  // 65536-byte dictionary used below, so a match that reached back too far could be refused by
  // liblzma.
  std::vector<Input> samples = inputs();
  samples.push_back({"MIPS code 300000", mips_library_bytes(300000)});
  struct Properties {
    uint32_t lc, lp, pb;
  };
  const Properties properties[] = {{0, 0, 0}, {3, 0, 2}, {1, 2, 2}, {4, 0, 4}, {0, 4, 1}};
  for (const Input& input : samples) {
    for (const Properties& p : properties) {
      for (const StreamKind& kind : STREAM_KINDS) {
        LzmaAloneOptions options{p.lc, p.lp, p.pb, 1u << 16, kind.state_size, kind.end_marker};
        // The encoder's result holds the coded data alone, so the header is made from the same
        // options and the input's length and put in front. Different options in the two calls
        // would make the decoder read the data with the wrong properties.
        std::vector<uint8_t> stream = lzma_alone_header(options, input.bytes.size());
        const std::vector<uint8_t> coded = greedy_lzma_encode(input.bytes, options);
        stream.insert(stream.end(), coded.begin(), coded.end());
        const auto decoded = liblzma_alone_decode(stream);
        // Unlike in expect_stream_of_kind, a failure here ends the whole test, because the
        // assertion stands in the test body. It also guards the dereference below.
        ASSERT_TRUE(decoded.has_value()) << input.name << ", lc " << p.lc << " lp " << p.lp
                                         << " pb " << p.pb << ", " << kind.name;
        EXPECT_EQ(*decoded, input.bytes) << input.name << ", " << kind.name;
        if (!kind.end_marker) {
          EXPECT_TRUE(liblzma_raw_decode(stream, input.bytes.size(), false).has_value())
              << input.name << ": an end marker where none was asked for";
        }
      }
    }
  }
}

TEST(LzmaAlonePack, LargeContextsStateTheirProperties) {
  const std::vector<uint8_t> data = mixed_bytes(2000, 2);
  LzmaAloneOptions options{8, 4, 4};
  const std::vector<uint8_t> stream = lzma_alone_pack(data, options);
  ASSERT_GE(stream.size(), 13u);
  // 8 + 9 * 4 + 45 * 4 = 224, the highest properties byte the format allows.
  EXPECT_EQ(stream[0], 224);
  EXPECT_EQ(little_endian(stream, 5, 8), data.size());
  // Its contents are checked by the decoder's tests; liblzma cannot read lc + lp above 4.
  EXPECT_FALSE(liblzma_alone_decode(stream).has_value());
}

TEST(LzmaAlonePack, XzToolReadsTheStreamWithoutSize) {
  // The shell returns a nonzero status when it finds no xz, so a machine without the tool skips
  // the test instead of failing it.
  if (std::system("xz --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no xz tool";
  const std::vector<uint8_t> data = mixed_bytes(50000, 5);
  LzmaAloneOptions options;
  // With no size in the header, the end marker is the only thing that tells xz where the data
  // stops.
  options.state_size = false;
  options.end_marker = true;
  const std::vector<uint8_t> stream = lzma_alone_pack(data, options);

  const test_support::ScratchDirectory scratch;
  const std::filesystem::path packed = scratch / "data.lzma", unpacked = scratch / "data";
  test_support::write_file(packed, stream);
  // With --stdout the unpacked bytes arrive on standard output, which is sent to a file so that
  // they can be compared as raw bytes.
  const int status = test_support::run_with_streams(
      {"xz", "--format=lzma", "--decompress", "--stdout", packed.string()}, "/dev/null", unpacked,
      scratch / "errors");
  ASSERT_EQ(status, 0) << "xz --format=lzma --decompress " << packed;
  const std::vector<uint8_t> decoded = test_support::read_file(unpacked);
  EXPECT_EQ(decoded, data);
}

TEST(LzmaAlonePack, RefusesImpossibleOptions) {
  struct Case {
    const char* name;
    LzmaAloneOptions options;
  };
  // Without a size or a marker, a decoder could not tell where the data ends, so this pair of
  // flags has to be refused.
  LzmaAloneOptions neither;
  neither.state_size = false;
  neither.end_marker = false;
  // Each numeric case lies one step outside its range: lc ends at 8, lp and pb at 4, the preset at
  // 9, and the dictionary starts at 4096. The other fields stay valid, so the named one must cause
  // the exception.
  const Case cases[] = {
      {"lc 9", {9, 0, 0}},
      {"lp 5", {0, 5, 0}},
      {"pb 5", {0, 0, 5}},
      {"dictionary below 4 KiB", {1, 2, 2, 4095}},
      {"preset 10", {1, 2, 2, 8u << 20, true, false, 10}},
      {"neither size nor end marker", neither},
  };
  const std::vector<uint8_t> data(100, 1);
  for (const Case& c : cases) {
    EXPECT_THROW(lzma_alone_pack(data, c.options), std::invalid_argument) << c.name;
  }
}

}  // namespace
