// Decodes a kernel-sized stream (about 12 MB of MIPS machine code, packed as the boot image's
// payload is: lc 1, lp 2, pb 2, an 8 MiB dictionary, size stated, no end marker) with
// lzma_decode over simulated RAM, and with liblzma's LZMA-alone decoder into a buffer.
// Throughput counts unpacked bytes. The figures are reported, never asserted.
#include <benchmark/benchmark.h>
#include <lzma.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "boot/memory_map.hpp"
#include "lzma/lzma_decode.hpp"
#include "lzma/probability_table.hpp"
#include "platform/platform.hpp"
#include "tests/lzma/support/simulated_target.hpp"
#include "tests/support/sample_data.hpp"
#include "tools/lzma-alone/lzma_alone.hpp"

namespace {

// Times two decoders on the same packed sample, so that their throughput can be compared. The
// sample is built on first use and shared. Each benchmark prepares its memory before the timed
// loop, checks status and length in each iteration, and compares the full contents once
// afterwards, outside the timing.
constexpr size_t KERNEL_SIZED = 12500000;

struct Sample {
  std::vector<uint8_t> data;
  std::vector<uint8_t> payload;
};

// The static local is filled by the first caller, and both benchmarks call this before their
// loops, so packing is not timed. Without the MIPS libraries the program exits with status 1, as
// there is nothing to measure.
const Sample& sample() {
  static const Sample packed = [] {
    Sample s;
    s.data = mips_library_bytes(KERNEL_SIZED);
    if (s.data.empty()) {
      std::fprintf(stderr, "no MIPS libraries under /usr/mips-linux-gnu/lib\n");
      std::exit(1);
    }
    s.payload = lzma_alone_pack(s.data, LzmaAloneOptions{});
    std::fprintf(stderr, "sample: %zu bytes packed into %zu\n", s.data.size(), s.payload.size());
    return s;
  }();
  return packed;
}

void BM_lzma_decode(benchmark::State& state) {
  const Sample& s = sample();
  const uint32_t payload_size = static_cast<uint32_t>(s.payload.size());
  platform::host::reset();
  set_link_map_for_payload(payload_size);
  auto& memory = platform::host::target_memory();
  std::memcpy(memory.map(SIMULATED_PAYLOAD_START, payload_size), s.payload.data(), payload_size);
  memory.map(memory_map::state_area(), STATE_AREA_SIZE, 0);
  // The 1 and 2 are the lc and lp the sample is packed with, and each entry takes 4 bytes. If the
  // packing options change, this size must change with them.
  memory.map(memory_map::probability_workspace(), probability_table_entries(1, 2) * 4);
  // The window is exactly as long as the data, leaving no mapped room here for extra output.
  uint8_t* const window = memory.map(KERNEL_LOAD_ADDRESS, static_cast<uint32_t>(s.data.size()));

  for (auto _ : state) {
    LoaderState& loader = loader_state();
    // Reading the header advances both reader fields, so they are put back each time. Otherwise
    // the second iteration would take coded data for a header.
    loader.payload_cursor = memory_map::payload_start();
    loader.payload_remaining = payload_size;
    if (lzma_read_header() != DECODE_OK) state.SkipWithError("header refused");
    const DecodeResult result = lzma_decode();
    if (result.status != DECODE_OK || result.bytes_written != s.data.size()) {
      state.SkipWithError("decoding failed");
    }
    benchmark::DoNotOptimize(window[result.bytes_written - 1]);
  }
  // All iterations write to the same window, so this checks what the last one left.
  if (std::memcmp(window, s.data.data(), s.data.size()) != 0) {
    state.SkipWithError("decoded bytes differ");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.data.size()));
  platform::host::reset();
}

void BM_liblzma_alone_decode(benchmark::State& state) {
  const Sample& s = sample();
  std::vector<uint8_t> out(s.data.size());
  for (auto _ : state) {
    // The decoder is set up and freed in each iteration, so liblzma's figure includes that cost.
    // UINT64_MAX lifts its memory limit.
    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_alone_decoder(&stream, UINT64_MAX) != LZMA_OK) state.SkipWithError("set-up");
    stream.next_in = s.payload.data();
    stream.avail_in = s.payload.size();
    stream.next_out = out.data();
    stream.avail_out = out.size();
    // All input is offered at once and the output has room for all of it, so one call must reach
    // LZMA_STREAM_END; any other result counts as a failure.
    const lzma_ret result = lzma_code(&stream, LZMA_FINISH);
    if (result != LZMA_STREAM_END || stream.total_out != s.data.size()) {
      state.SkipWithError("liblzma failed");
    }
    lzma_end(&stream);
    benchmark::DoNotOptimize(out.back());
  }
  if (out != s.data) state.SkipWithError("decoded bytes differ");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.data.size()));
}

// Each benchmark runs for at least 3 seconds, since a single pass over this much data would give
// an unsteady figure.
BENCHMARK(BM_lzma_decode)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_liblzma_alone_decode)->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace

BENCHMARK_MAIN();
