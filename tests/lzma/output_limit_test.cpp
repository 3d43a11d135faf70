// The output never reaches LOADER_LINK_ADDRESS: a header may announce any size, but a symbol
// that would write a byte at or above it ends decoding with a data error and writes nothing.
// The window is the whole kernel region, so a byte past it leaves the heap block.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "boot/memory_map.hpp"
#include "tests/lzma/support/scripted_stream.hpp"
#include "tests/lzma/support/simulated_target.hpp"

namespace {

constexpr uint32_t LIMIT = LOADER_LINK_ADDRESS - KERNEL_LOAD_ADDRESS;
static_assert(LIMIT == 0x17A0000);

struct Case {
  const char* name;
  std::vector<Symbol> symbols;
  uint64_t size_field;
  DecodeStatus status;
  uint32_t written;
};

TEST(OutputLimit, NoByteAtOrAboveTheLoader) {
  const std::vector<Symbol> near_limit = fill_to(LIMIT - 10);
  const std::vector<Symbol> at_limit = fill_to(LIMIT);
  const Case cases[] = {
      {"no size, a copy across the limit", near_limit + std::vector{long_rep(0, 20)},
       SIZE_NOT_STATED, DECODE_DATA_ERROR, LIMIT - 10},
      {"size above the limit, a match across it", near_limit + std::vector{match(0, 11)},
       LIMIT + 1000, DECODE_DATA_ERROR, LIMIT - 10},
      {"no size, a literal at the limit", at_limit + std::vector{literal('x')}, SIZE_NOT_STATED,
       DECODE_DATA_ERROR, LIMIT},
      {"no size, a short rep at the limit", at_limit + std::vector{short_rep()}, SIZE_NOT_STATED,
       DECODE_DATA_ERROR, LIMIT},
      {"no size, the end marker at the limit", at_limit + std::vector{end_marker()},
       SIZE_NOT_STATED, DECODE_OK, LIMIT},
      {"no size, the end marker before the limit", near_limit + std::vector{end_marker()},
       SIZE_NOT_STATED, DECODE_OK, LIMIT - 10},
      {"size above the limit, the end marker before it", near_limit + std::vector{end_marker()},
       LIMIT + 1, DECODE_OK, LIMIT - 10},
      {"size exactly the limit, no marker", at_limit + std::vector{literal('x')}, LIMIT, DECODE_OK,
       LIMIT},
      {"a copy ending exactly at the limit",
       near_limit + std::vector{long_rep(0, 10), literal('y')}, SIZE_NOT_STATED, DECODE_DATA_ERROR,
       LIMIT},
  };
  for (const Case& c : cases) {
    const ScriptedStream stream = make_stream(c.symbols, c.size_field);
    const DecodeRun run = run_payload(stream.payload, LIMIT);
    ASSERT_EQ(run.header, DECODE_OK) << c.name;
    EXPECT_EQ(run.result.status, c.status) << c.name;
    EXPECT_EQ(run.result.bytes_written, c.written) << c.name;
    ASSERT_GE(stream.decoded.size(), c.written) << c.name;
    EXPECT_TRUE(
        std::equal(stream.decoded.begin(), stream.decoded.begin() + c.written, run.window.begin()))
        << c.name;
    EXPECT_TRUE(run.untouched_from(c.written)) << c.name;
  }
}

}  // namespace
