// Fuzzes lzma_read_header and lzma_decode over arbitrary payloads, each in its own exact-size
// regions of simulated RAM: any access outside the payload, the output window and the
// probability table is a sanitizer error or an unmapped access. Beyond that: the header gives
// only DECODE_OK or DECODE_BAD_PROPERTIES, the decoder only DECODE_OK or DECODE_DATA_ERROR,
// never more bytes than unpacked_size, nothing past the bytes it reports, and no change to
// the payload.
//
// To keep each run cheap the harness rewrites two header fields before decoding: lc is
// lowered until lc + lp is at most 6 (a table of at most 204 KB), and an announced size above
// 16 KiB becomes 16 KiB. The largest tables and the output limit at LOADER_LINK_ADDRESS have
// their own tests.
#include <stdint.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tests/lzma/support/simulated_target.hpp"

namespace {

constexpr size_t HEADER_SIZE = 13;
constexpr uint32_t LCLP_CAP = 6;
constexpr uint32_t SIZE_CAP = 16u << 10;

void fail(const char* what) {
  std::fprintf(stderr, "lzma_decode_fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < HEADER_SIZE) return 0;
  std::vector<uint8_t> payload(data, data + size);

  if (payload[0] < 225) {
    uint32_t lc = payload[0] % 9;
    const uint32_t lp = payload[0] / 9 % 5;
    const uint32_t pb = payload[0] / 45;
    while (lc + lp > LCLP_CAP) --lc;
    payload[0] = static_cast<uint8_t>(lc + 9 * lp + 45 * pb);
  }
  uint32_t unpacked_size =
      payload[5] | payload[6] << 8 | payload[7] << 16 | uint32_t{payload[8]} << 24;
  if (unpacked_size > SIZE_CAP) {
    unpacked_size = SIZE_CAP;
    for (int i = 0; i < 4; ++i) payload[5 + i] = static_cast<uint8_t>(SIZE_CAP >> (8 * i));
  }

  // 64 bytes past the size, where a stray write would show.
  const DecodeRun run = run_payload(payload, unpacked_size + 64);
  if (!run.payload_intact) fail("the payload changed");
  if (run.header == DECODE_BAD_PROPERTIES) {
    if (payload[0] < 225) fail("properties below 225 refused");
    return 0;
  }
  if (run.header != DECODE_OK) fail("header result neither OK nor bad properties");
  if (payload[0] >= 225) fail("properties of 225 or more accepted");
  if (run.result.status != DECODE_OK && run.result.status != DECODE_DATA_ERROR) {
    fail("decode result neither OK nor data error");
  }
  if (run.result.bytes_written > unpacked_size) fail("more bytes than unpacked_size");
  if (!run.untouched_from(run.result.bytes_written)) fail("a byte written past the result");
  return 0;
}
