// The LZMA-alone conformance files of XZ Utils, read from the shared test data. What each
// must give follows from this decoder's rules, not from XZ Utils' verdicts: a stated size
// stops decoding however the stream goes on, an end marker before it is no error, and a
// stream that runs out before either is a data error.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/lzma/support/simulated_target.hpp"
#include "tests/support/files.hpp"
#include "tests/support/sample_data.hpp"

namespace {

// What the files code, except the last one.
const std::string DATA = "Hello\nWorld!\n";

TEST(Conformance, XzUtilsLzmaFiles) {
  const std::filesystem::path directory = std::filesystem::path(LOADER_TESTDATA_DIR) / "xz-lzma";
  if (!std::filesystem::is_directory(directory)) {
    GTEST_SKIP() << directory << " is absent";
  }
  struct Case {
    const char* file;
    DecodeStatus status;
    std::string written;  // with DECODE_DATA_ERROR: what must lead the window
  };
  const Case cases[] = {
      {"good-known_size-without_eopm.lzma", DECODE_OK, DATA},
      // The size is reached before the marker, which is never decoded.
      {"good-known_size-with_eopm.lzma", DECODE_OK, DATA},
      // No size: the marker ends it.
      {"good-unknown_size-with_eopm.lzma", DECODE_OK, DATA},
      // No size and no marker: decoding goes on past the data until the input runs out.
      {"bad-unknown_size-without_eopm.lzma", DECODE_DATA_ERROR, DATA},
      // A marker before the stated size is no error.
      {"bad-too_big_size-with_eopm.lzma", DECODE_OK, DATA},
      // A smaller stated size stops decoding there, in a match too.
      {"bad-too_small_size-without_eopm-1.lzma", DECODE_OK, DATA.substr(0, 12)},
      {"bad-too_small_size-without_eopm-2.lzma", DECODE_OK, DATA.substr(0, 3)},
      // This one codes "Hello\nYellow\n" (as liblzma decodes it with the size raised to 13),
      // the stated 9 bytes ending inside the match of "ello".
      {"bad-too_small_size-without_eopm-3.lzma", DECODE_OK, "Hello\nYel"},
  };
  for (const Case& c : cases) {
    const auto payload = test_support::try_read_file(directory / c.file);
    ASSERT_TRUE(payload.has_value()) << c.file;
    const DecodeRun run = run_payload(*payload);
    ASSERT_EQ(run.header, DECODE_OK) << c.file;
    EXPECT_EQ(run.result.status, c.status) << c.file;
    const std::vector<uint8_t> lead = run.written(static_cast<uint32_t>(c.written.size()));
    EXPECT_EQ(std::string(lead.begin(), lead.end()), c.written) << c.file;
    if (c.status == DECODE_OK) {
      EXPECT_EQ(run.result.bytes_written, c.written.size()) << c.file;
      EXPECT_TRUE(run.untouched_from(static_cast<uint32_t>(c.written.size()))) << c.file;
    } else {
      EXPECT_GE(run.result.bytes_written, c.written.size()) << c.file;
      EXPECT_TRUE(run.untouched_from(run.result.bytes_written)) << c.file;
    }
  }
}

}  // namespace
