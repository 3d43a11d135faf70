// Payloads cut short. Decoding ends in a data error as soon as a byte it needs is missing:
// every symbol completed before stays written, the one that needed the byte writes nothing,
// and nothing past the cut is read (the payload's heap block ends there).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/lzma/support/scripted_stream.hpp"
#include "tests/lzma/support/simulated_target.hpp"
#include "tests/support/sample_data.hpp"
#include "tools/lzma-alone/lzma_alone.hpp"

namespace {

constexpr size_t HEADER_SIZE = 13;

// With symbols whose read counts are known, the outcome of every cut is exact.
TEST(Truncation, EveryCutOfAScriptedStream) {
  for (bool marker : {false, true}) {
    std::vector<Symbol> symbols = random_valid_symbols(400, marker ? 5 : 6);
    if (marker) symbols.push_back(end_marker());
    const ScriptedStream probe = make_stream(symbols, 0);
    const uint64_t size = marker ? UINT64_MAX : probe.decoded.size();
    const ScriptedStream stream = make_stream(symbols, size);
    const size_t coded = stream.payload.size() - HEADER_SIZE;
    ASSERT_LE(stream.needed(), coded);

    for (size_t cut = 0; cut <= coded; ++cut) {
      const DecodeRun run = run_payload(cut_payload(stream.payload, cut),
                                        static_cast<uint32_t>(probe.decoded.size()) + 64);
      // The symbols that the cut lets complete.
      size_t complete = 0;
      for (size_t i = 0; i < symbols.size() && stream.read_after[i] <= cut; ++i) {
        complete = stream.decoded_after[i];
      }
      const bool whole = cut >= stream.needed();
      const std::string label = std::string(marker ? "marker" : "size") + ", cut at " +
                                std::to_string(cut) + " of " + std::to_string(coded);
      ASSERT_EQ(run.result.status, whole ? DECODE_OK : DECODE_DATA_ERROR) << label;
      const size_t expected = whole ? probe.decoded.size() : complete;
      ASSERT_EQ(run.result.bytes_written, expected) << label;
      ASSERT_TRUE(run.written(static_cast<uint32_t>(expected)) ==
                  std::vector<uint8_t>(stream.decoded.begin(), stream.decoded.begin() + expected))
          << label;
      ASSERT_TRUE(run.untouched_from(static_cast<uint32_t>(expected))) << label;
    }
  }
}

// A real encoder's stream: the output of a cut is a prefix of the input that grows with the
// cut, and from some length on every cut decodes all of it. Without an end marker that length
// is the whole stream: a standard encoder ends with exactly the bytes the decoder reads and
// the one rc_final_check asks for when the range ends low. (liblzma follows an end marker
// with bytes that decoding never needs.)
TEST(Truncation, EveryCutOfARealStream) {
  struct Input {
    const char* name;
    std::vector<uint8_t> bytes;
    size_t samples;  // cuts spread evenly over the stream, and all of the last 64
  };
  const std::vector<uint8_t> code = mips_library_bytes(100000);
  std::vector<Input> inputs = {{"mixed 4000", mixed_bytes(4000, 77), SIZE_MAX}};
  if (!code.empty()) inputs.push_back({"MIPS code 100000", code, 300});
  for (const Input& input : inputs) {
    for (bool marker : {false, true}) {
      LzmaAloneOptions options;
      options.end_marker = marker;
      const std::vector<uint8_t> payload = lzma_alone_pack(input.bytes, options);
      const size_t coded = payload.size() - HEADER_SIZE;
      const uint32_t window = static_cast<uint32_t>(input.bytes.size()) + 64;
      uint32_t previous = 0;
      size_t first_whole = SIZE_MAX;
      const size_t step = std::max<size_t>(1, coded / std::min(input.samples, coded));
      for (size_t cut = 0; cut <= coded;
           cut = cut + 64 >= coded ? cut + 1 : std::min(cut + step, coded - 64)) {
        const DecodeRun run = run_payload(cut_payload(payload, cut), window);
        const std::string label = std::string(input.name) + (marker ? ", marker" : ", size") +
                                  ", cut at " + std::to_string(cut) + " of " +
                                  std::to_string(coded);
        const uint32_t written = run.result.bytes_written;
        if (run.result.status == DECODE_OK) {
          ASSERT_EQ(written, input.bytes.size()) << label;
          if (first_whole == SIZE_MAX) first_whole = cut;
        } else {
          ASSERT_EQ(run.result.status, DECODE_DATA_ERROR) << label;
          ASSERT_EQ(first_whole, SIZE_MAX) << label << ": fails after a shorter cut decoded";
        }
        ASSERT_GE(written, previous) << label;
        ASSERT_LE(written, input.bytes.size()) << label;
        ASSERT_TRUE(run.written(written) ==
                    std::vector<uint8_t>(input.bytes.begin(), input.bytes.begin() + written))
            << label;
        ASSERT_TRUE(run.untouched_from(written)) << label;
        previous = written;
      }
      if (!marker) {
        EXPECT_EQ(first_whole, coded) << input.name;
      } else {
        EXPECT_LE(first_whole, coded) << input.name;
      }
    }
  }
}

}  // namespace
