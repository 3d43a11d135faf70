// How fast the board runs: a figure for the record, printed and not asserted, and the one
// condition for it that a build can break, the store path being in effect.
#include <gtest/gtest.h>

#include <unicorn/unicorn.h>

#include <cstdio>

#include "tests/board-emu/support/programs.hpp"
#include "tools/board-emu/unicorn_store_path.hpp"

namespace {

TEST(Speed, StoresTakeTheBoardsPathAndTheRateIsReported) {
  if (!(UC_API_MAJOR == 2 && UC_API_MINOR == 0 && UC_API_PATCH == 1)) {
    GTEST_SKIP() << "the store path is replaced only for the Unicorn it was checked against";
  }
  EXPECT_TRUE(board::fast_store_path_active())
      << "this executable does not export the board's store path: link it with board_emu";

  // spin.S's count-down: four instructions and one store a turn.
  board::Options options = board_test::with_a0(2);
  options.a[1] = 2'000'000;
  const auto run = board_test::run_program("spin", options);
  ASSERT_EQ(run.report.stop, board::Stop::loader_idle) << run.report.fault;
  EXPECT_TRUE(run.report.fast_store_path);
  std::printf("board: %.1f million instructions per second (a store every 4), %llu in %.3f s\n",
              run.report.instructions / run.report.seconds / 1e6,
              static_cast<unsigned long long>(run.report.instructions), run.report.seconds);
}

}  // namespace
