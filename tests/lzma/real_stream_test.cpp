// Streams made by a real LZMA encoder (liblzma; this library's greedy encoder where liblzma
// refuses lc + lp above 4) decode to exactly the encoder's input, in all three kinds, for
// every lc, lp and pb.
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "tests/lzma/support/simulated_target.hpp"
#include "tests/support/sample_data.hpp"
#include "tests/support/stream_kinds.hpp"
#include "tools/lzma-alone/lzma_alone.hpp"

namespace {

// Packs the data as the given kind, decodes it and compares status, length, bytes and the
// properties read back. The kind replaces state_size and end_marker, so what the caller put there
// has no effect. A failed ASSERT leaves only this function, so the callers' loops go on with their
// next case.
void expect_round_trip(const std::vector<uint8_t>& data, LzmaAloneOptions options,
                       const StreamKind& kind, const std::string& label) {
  options.state_size = kind.state_size;
  options.end_marker = kind.end_marker;
  const std::vector<uint8_t> payload = lzma_alone_pack(data, options);
  // The window ends 64 bytes past the data, where any excess write shows.
  const DecodeRun run = run_payload(payload, static_cast<uint32_t>(data.size()) + 64);
  ASSERT_EQ(run.header, DECODE_OK) << label;
  ASSERT_EQ(run.result.status, DECODE_OK) << label;
  ASSERT_EQ(run.result.bytes_written, data.size()) << label;
  EXPECT_TRUE(run.written(static_cast<uint32_t>(data.size())) == data) << label;
  EXPECT_TRUE(run.untouched_from(static_cast<uint32_t>(data.size()))) << label;
  EXPECT_EQ(run.state.lc, options.lc) << label;
  EXPECT_EQ(run.state.lp, options.lp) << label;
  EXPECT_EQ(run.state.pb, options.pb) << label;
}

class EveryProperty : public ::testing::TestWithParam<std::tuple<uint32_t, int>> {};

// Each parameter pair runs all 45 pairs of lc and lp, so the 15 instances make 675 streams. The
// 900 mixed bytes are followed by 100 random ones, so that one small input holds both sorts of
// data.
TEST_P(EveryProperty, SmallInputRoundTrips) {
  const auto [pb, kind_index] = GetParam();
  const StreamKind& kind = STREAM_KINDS[kind_index];
  std::vector<uint8_t> data = mixed_bytes(900, 100 + pb);
  const std::vector<uint8_t> noise = random_bytes(100, pb);
  data.insert(data.end(), noise.begin(), noise.end());
  for (uint32_t lc = 0; lc <= 8; ++lc) {
    for (uint32_t lp = 0; lp <= 4; ++lp) {
      LzmaAloneOptions options{lc, lp, pb, 1u << 16};
      expect_round_trip(data, options, kind,
                        "lc " + std::to_string(lc) + " lp " + std::to_string(lp) + " pb " +
                            std::to_string(pb) + ", " + kind.name);
    }
  }
}

// The second list holds indexes into STREAM_KINDS. It is written out by hand, so a kind added to
// that table is tested here only once its index is added too.
INSTANTIATE_TEST_SUITE_P(PbAndKind, EveryProperty,
                         ::testing::Combine(::testing::Values(0u, 1u, 2u, 3u, 4u),
                                            ::testing::Values(0, 1, 2)));

TEST(RealStream, LargeInputsRoundTrip) {
  struct Input {
    const char* name;
    std::vector<uint8_t> bytes;
    LzmaAloneOptions options;
  };
  const std::vector<uint8_t> code = mips_library_bytes(2u << 20);
  // GTEST_SKIP returns from the whole test, so without the libraries the mixed, random and zero
  // inputs are not run either.
  if (code.empty()) GTEST_SKIP() << "no MIPS libraries under /usr/mips-linux-gnu/lib";
  // The fifth and sixth options are state_size and end_marker, which expect_round_trip overwrites
  // for each kind. The 300000-byte slice needs at least that much code. The second row's
  // dictionary of 1 MiB is half the code size asked for above, while the first row's 8 MiB exceeds
  // it.
  const Input inputs[] = {
      {"MIPS code 2 MiB, as built", code, {1, 2, 2, 8u << 20, true, false, 2}},
      {"MIPS code 2 MiB, lc 0 lp 0 pb 0", code, {0, 0, 0, 1u << 20, true, false, 2}},
      {"MIPS code 300 KiB, lc 8 lp 4 pb 4",
       std::vector<uint8_t>(code.begin(), code.begin() + 300000),
       {8, 4, 4, 8u << 20}},
      {"mixed 1 MiB, lc 3 lp 0 pb 2",
       mixed_bytes(1u << 20, 9),
       {3, 0, 2, 8u << 20, true, false, 2}},
      {"random 256 KiB", random_bytes(256u << 10, 4), {1, 2, 2, 1u << 20, true, false, 2}},
      {"zeros 3 MiB", std::vector<uint8_t>(3u << 20, 0), {1, 2, 2, 8u << 20, true, false, 2}},
  };
  for (const Input& input : inputs) {
    for (const StreamKind& kind : STREAM_KINDS) {
      expect_round_trip(input.bytes, input.options, kind,
                        std::string(input.name) + ", " + kind.name);
    }
  }
}

// Nothing of the header but the properties byte and the low half of the size matters, and
// nothing after the stream is looked at.
TEST(RealStream, IgnoredFieldsAndTrailingBytesChangeNothing) {
  const std::vector<uint8_t> data = mixed_bytes(30000, 21);
  const std::vector<uint8_t> payload = lzma_alone_pack(data, {});
  struct Change {
    const char* name;
    size_t offset;  // header bytes 1-4 hold the dictionary size, 9-12 the size's high half
    uint32_t value;
  };
  const Change changes[] = {
      {"dictionary size 0", 1, 0},
      {"dictionary size 1", 1, 1},
      {"dictionary size all ones", 1, 0xFFFFFFFF},
      {"high half 1", 9, 1},
      {"high half all ones", 9, 0xFFFFFFFF},
  };
  for (const Change& change : changes) {
    // Each change starts from a fresh copy, so a failure points to one field alone. The value is
    // stored lowest byte first: "high half 1" writes 01 00 00 00 to bytes 9 to 12, and the decoded
    // length must still be 30000.
    std::vector<uint8_t> changed = payload;
    for (int i = 0; i < 4; ++i)
      changed[change.offset + i] = static_cast<uint8_t>(change.value >> (8 * i));
    const DecodeRun run = run_payload(changed, static_cast<uint32_t>(data.size()) + 64);
    EXPECT_EQ(run.result.status, DECODE_OK) << change.name;
    EXPECT_TRUE(run.written(static_cast<uint32_t>(data.size())) == data) << change.name;
    EXPECT_TRUE(run.untouched_from(static_cast<uint32_t>(data.size()))) << change.name;
  }
  // Two fills are used so that a decoder reading on past the stream would meet quite different
  // bytes. Output and status must be the same as without them, and the 64 spare bytes of the
  // window must stay untouched in the changed-header runs above.
  for (uint8_t fill : {0x00, 0xFF}) {
    std::vector<uint8_t> trailing = payload;
    trailing.insert(trailing.end(), 1000, fill);
    const DecodeRun run = run_payload(trailing, static_cast<uint32_t>(data.size()) + 64);
    EXPECT_EQ(run.result.status, DECODE_OK) << "trailing " << int{fill};
    EXPECT_TRUE(run.written(static_cast<uint32_t>(data.size())) == data);
  }
}

}  // namespace
