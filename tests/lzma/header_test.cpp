// The payload reader and the 13-byte header: what lzma_read_header sets, what it refuses,
// and that every header field but the properties byte is taken as it is.
#include <gtest/gtest.h>

#include <cstring>

#include "boot/memory_map.hpp"
#include "lzma/lzma_decode.hpp"
#include "platform/platform.hpp"
#include "tests/lzma/support/simulated_target.hpp"

namespace {

// Places a payload in simulated target memory, runs the reader on it and compares the LoaderState
// fields it leaves behind. The header function builds the 13 bytes, and load maps them and sets
// the state as it stands before the header is read. Each load starts from a reset platform, so
// cases in a loop do not see each other's state. The last test calls payload_read_byte directly,
// without a header.
constexpr uint32_t HEADER_SIZE = 13;

// Maps a payload of the given bytes and LoaderState as the boot sequence leaves them.
class HeaderTest : public ::testing::Test {
 protected:
  void TearDown() override { platform::host::reset(); }

  // The returned reference points into simulated memory that the next load resets, so a test must
  // take a new one for each payload. The link map is set before any address is asked of
  // memory_map, because it depends on the payload's size.
  LoaderState& load(const std::vector<uint8_t>& payload) {
    platform::host::reset();
    set_link_map_for_payload(static_cast<uint32_t>(payload.size()));
    auto& memory = platform::host::target_memory();
    std::memcpy(memory.map(SIMULATED_PAYLOAD_START, static_cast<uint32_t>(payload.size())),
                payload.data(), payload.size());
    // The zero fill matters: the refused cases expect lc, lp and pb still to be 0, and the
    // probabilities field is expected to stay 0 as well.
    memory.map(memory_map::state_area(), STATE_AREA_SIZE, 0);
    LoaderState& loader = loader_state();
    // Reading the header must leave this field alone; a known value here lets a test notice a
    // stray write.
    loader.kernel_load_address = KERNEL_LOAD_ADDRESS;
    loader.payload_cursor = memory_map::payload_start();
    loader.payload_remaining = static_cast<uint32_t>(payload.size());
    return loader;
  }
};

// The three words go out lowest byte first, so 0x00C12FA1 becomes A1 2F C1 00. One byte and three
// words make the 13 bytes.
std::vector<uint8_t> header(uint8_t properties, uint32_t dictionary, uint32_t size_low,
                            uint32_t size_high) {
  std::vector<uint8_t> bytes{properties};
  for (uint32_t word : {dictionary, size_low, size_high}) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(word >> (8 * i)));
  }
  return bytes;
}

TEST_F(HeaderTest, PropertiesByteSplitsOrIsRefused) {
  struct Case {
    uint8_t properties;
    DecodeStatus status;
    uint32_t lc, lp, pb;  // zero, as startup left them, when refused
  };
  // The byte is lc + 9 * lp + 45 * pb. For 0x6D, which is 109, the remainder by 9 gives lc 1 and
  // the quotient is 12; 12 splits by 5 into lp 2 and pb 2. 0xE0 is 224, the last valid value, and
  // 0xE1 the first refused one.
  const Case cases[] = {
      {0x00, DECODE_OK, 0, 0, 0},
      {0x5D, DECODE_OK, 3, 0, 2},
      {0x6D, DECODE_OK, 1, 2, 2},
      {0xE0, DECODE_OK, 8, 4, 4},
      {0x08, DECODE_OK, 8, 0, 0},
      {0x2C, DECODE_OK, 8, 4, 0},
      {0xE1, DECODE_BAD_PROPERTIES, 0, 0, 0},
      {0xFF, DECODE_BAD_PROPERTIES, 0, 0, 0},
  };
  for (const Case& c : cases) {
    LoaderState& loader = load(header(c.properties, 1u << 23, 12660641, 0));
    const DecodeStatus status = lzma_read_header();
    EXPECT_EQ(status, c.status) << "properties 0x" << std::hex << int{c.properties};
    EXPECT_EQ(loader.lc, c.lc) << "properties 0x" << std::hex << int{c.properties};
    EXPECT_EQ(loader.lp, c.lp) << "properties 0x" << std::hex << int{c.properties};
    EXPECT_EQ(loader.pb, c.pb) << "properties 0x" << std::hex << int{c.properties};
    // Refused or not, all 13 bytes are read and the size is set.
    EXPECT_EQ(loader.unpacked_size, 12660641u);
    EXPECT_EQ(loader.payload_cursor, SIMULATED_PAYLOAD_START + HEADER_SIZE);
    // The payload is nothing but the header, so reading all of it leaves no bytes.
    EXPECT_EQ(loader.payload_remaining, 0u);
    EXPECT_EQ(loader.probabilities, 0u);
    EXPECT_EQ(loader.kernel_load_address, uint32_t{KERNEL_LOAD_ADDRESS});
  }
}

TEST_F(HeaderTest, EveryAcceptedByteIsOneCombination) {
  // There are 9 * 5 * 5 = 225 combinations and 225 accepted bytes, so if none repeats, each
  // combination has been reached.
  bool seen[9][5][5] = {};
  for (uint32_t p = 0; p < 225; ++p) {
    LoaderState& loader = load(header(static_cast<uint8_t>(p), 0, 0, 0));
    ASSERT_EQ(lzma_read_header(), DECODE_OK) << p;
    ASSERT_EQ(loader.lc + 9 * loader.lp + 45 * loader.pb, p);
    // These bounds are asserted, not just expected, because the values index the array below.
    ASSERT_LE(loader.lc, 8u);
    ASSERT_LE(loader.lp, 4u);
    ASSERT_LE(loader.pb, 4u);
    EXPECT_FALSE(seen[loader.lc][loader.lp][loader.pb]) << p;
    seen[loader.lc][loader.lp][loader.pb] = true;
  }
  for (uint32_t p = 225; p < 256; ++p) {
    load(header(static_cast<uint8_t>(p), 0, 0, 0));
    EXPECT_EQ(lzma_read_header(), DECODE_BAD_PROPERTIES) << p;
  }
}

TEST_F(HeaderTest, SizeIsTheLowHalfAndNothingElseIsTested) {
  struct Case {
    const char* name;
    uint32_t dictionary, size_low, size_high, unpacked_size;
  };
  // 12660641 is 0x00C12FA1. The high half may hold anything without changing the result, and a low
  // half of all ones is taken as a plain count. A size above the kernel region is accepted too, so
  // this call does not enforce that limit.
  const Case cases[] = {
      {"as built", 0x00800000, 0x00C12FA1, 0, 12660641},
      {"high half 1", 0x00800000, 0x00C12FA1, 1, 12660641},
      {"high half all ones", 0x00800000, 0x00C12FA1, 0xFFFFFFFF, 12660641},
      {"size not stated", 0x00800000, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
      {"size above the kernel region", 0x00800000, 0x017A0001, 0, 0x017A0001},
      {"size 0, dictionary 0", 0, 0, 0, 0},
      {"dictionary 1", 1, 100, 0, 100},
      {"dictionary all ones", 0xFFFFFFFF, 100, 0, 100},
  };
  for (const Case& c : cases) {
    LoaderState& loader = load(header(0x6D, c.dictionary, c.size_low, c.size_high));
    EXPECT_EQ(lzma_read_header(), DECODE_OK) << c.name;
    EXPECT_EQ(loader.unpacked_size, c.unpacked_size) << c.name;
  }
}

TEST_F(HeaderTest, AsBuiltHeaderLeavesTheCodedDataCounted) {
  // The image as built: 4,052,623 payload bytes; only the header's are given values here.
  std::vector<uint8_t> payload(4052623, 0);
  const std::vector<uint8_t> head = header(0x6D, 0x00800000, 0x00C12FA1, 0);
  std::copy(head.begin(), head.end(), payload.begin());
  LoaderState& loader = load(payload);
  ASSERT_EQ(lzma_read_header(), DECODE_OK);
  EXPECT_EQ(loader.lc, 1u);
  EXPECT_EQ(loader.lp, 2u);
  EXPECT_EQ(loader.pb, 2u);
  EXPECT_EQ(loader.unpacked_size, 12660641u);
  // 4,052,623 - 13 = 4,052,610.
  EXPECT_EQ(loader.payload_remaining, 4052610u);
  // Each byte read moves the cursor up and the count down by one, so their sum stays at the
  // image's end.
  EXPECT_EQ(loader.payload_cursor + loader.payload_remaining, memory_map::image_end());
}

// With sign extension 0xFF would come back as 0xFFFFFFFF and 0x80 as 0xFFFFFF80. 0x7F is the
// highest byte that reads the same either way.
TEST_F(HeaderTest, ReaderWidensWithoutSign) {
  LoaderState& loader = load({0xFF, 0x80, 0x7F});
  EXPECT_EQ(payload_read_byte(), 255u);
  EXPECT_EQ(payload_read_byte(), 128u);
  EXPECT_EQ(payload_read_byte(), 127u);
  EXPECT_EQ(loader.payload_cursor, SIMULATED_PAYLOAD_START + 3);
  EXPECT_EQ(loader.payload_remaining, 0u);
}

}  // namespace
