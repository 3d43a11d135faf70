// lzma_init_probabilities over exact-size tables: every entry one half, nothing past the end.
#include "lzma/probability_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "boot/memory_map.hpp"
#include "platform/platform.hpp"

namespace {

// PROBABILITY_WORKSPACE of the image as built.
constexpr uint32_t AS_BUILT_WORKSPACE = 0x81be0cc0;

class ProbabilityTableTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::host::reset(); }
  void TearDown() override { platform::host::reset(); }
};

TEST_F(ProbabilityTableTest, EveryEntryStartsAtOneHalf) {
  struct Case {
    uint32_t lc, lp, entries, end;  // end: first address past the table as built
  };
  const Case cases[] = {
      {0, 0, 2614, 0x81be3598},  {1, 2, 7990, 0x81be8998},   {3, 0, 7990, 0x81be8998},
      {4, 0, 14134, 0x81bee998}, {8, 0, 198454, 0x81ca2998}, {8, 4, 3147574, 0x827e2998},
  };
  for (const Case& c : cases) {
    platform::host::reset();
    platform::host::link_map().probability_workspace = AS_BUILT_WORKSPACE;
    platform::host::link_map().state_area = 0x81bdeca0;
    platform::host::target_memory().map(0x81bdeca0, STATE_AREA_SIZE, 0);
    LoaderState& loader = loader_state();
    loader.lc = c.lc;
    loader.lp = c.lp;
    ASSERT_EQ(probability_table_entries(c.lc, c.lp), c.entries);
    ASSERT_EQ(AS_BUILT_WORKSPACE + 4 * c.entries, c.end);
    // Exactly the table: a store past it leaves the heap block.
    auto* bytes = platform::host::target_memory().map(AS_BUILT_WORKSPACE, 4 * c.entries, 0xEE);
    lzma_init_probabilities();
    EXPECT_EQ(loader.probabilities, AS_BUILT_WORKSPACE);
    const uint32_t* entries = reinterpret_cast<const uint32_t*>(bytes);
    EXPECT_TRUE(std::all_of(entries, entries + c.entries,
                            [](uint32_t entry) { return entry == PROBABILITY_INITIAL; }))
        << "lc " << c.lc << " lp " << c.lp;
    EXPECT_EQ(loader.lc, c.lc);
    EXPECT_EQ(loader.lp, c.lp);
  }
}

}  // namespace
