/*
 * Lays out simulated RAM for one decoder run, calls the header read and the decode in it, and
 * copies the outcome into a DecodeRun. The link map comes first because the mapped addresses
 * derive from it, and the loader state must be filled before lzma_read_header, whose lc and lp
 * then size the probability table. The simulated platform is shared state, reset at both ends of a
 * run.
 */
#include "tests/lzma/support/simulated_target.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "lzma/probability_table.hpp"
#include "platform/platform.hpp"
#include "tests/support/link_map.hpp"

namespace {

constexpr uint32_t HEADER_SIZE = 13;
constexpr uint32_t WINDOW_SLACK = 64;

// The header's unpacked size, read here so the window can be sized before decoding.
uint32_t stated_size(std::span<const uint8_t> payload) {
  // Only the low four bytes of the little-endian size are read, so SIZE_NOT_STATED gives
  // 0xFFFFFFFF and default_window then returns the full limit.
  return payload[5] | payload[6] << 8 | payload[7] << 16 | uint32_t{payload[8]} << 24;
}

}  // namespace

bool DecodeRun::untouched_from(uint32_t offset) const {
  // The clamp keeps the iterator in range; an offset at or past the end checks nothing and gives
  // true.
  return std::all_of(window.begin() + std::min<size_t>(offset, window.size()), window.end(),
                     [](uint8_t byte) { return byte == WINDOW_FILL; });
}

uint32_t default_window(uint32_t unpacked_size) {
  // Compared before adding, as 0xFFFFFFFF + 64 would wrap to 63.
  if (unpacked_size >= DECODER_OUTPUT_LIMIT - WINDOW_SLACK) return DECODER_OUTPUT_LIMIT;
  return unpacked_size + WINDOW_SLACK;
}

void set_link_map_for_payload(uint32_t payload_size) {
  test_support::set_link_map(SIMULATED_PAYLOAD_START, payload_size);
}

DecodeRun run_payload(std::span<const uint8_t> payload, uint32_t window_size) {
  if (payload.size() < HEADER_SIZE) throw std::invalid_argument("payload shorter than a header");
  platform::host::reset();
  set_link_map_for_payload(static_cast<uint32_t>(payload.size()));
  platform::host::TargetMemory& memory = platform::host::target_memory();
  uint8_t* const payload_bytes =
      memory.map(SIMULATED_PAYLOAD_START, static_cast<uint32_t>(payload.size()));
  std::memcpy(payload_bytes, payload.data(), payload.size());
  memory.map(memory_map::state_area(), STATE_AREA_SIZE, 0);

  // What the boot sequence sets before the header read.
  LoaderState& state = loader_state();
  state.kernel_load_address = KERNEL_LOAD_ADDRESS;
  state.payload_cursor = memory_map::payload_start();
  state.payload_remaining = memory_map::image_end() - memory_map::payload_start();

  DecodeRun run;
  run.header = lzma_read_header();
  if (run.header == DECODE_OK) {
    memory.map(memory_map::probability_workspace(),
               probability_table_entries(state.lc, state.lp) * 4, TABLE_FILL);
    if (window_size == 0) window_size = default_window(stated_size(payload));
    uint8_t* const window = memory.map(KERNEL_LOAD_ADDRESS, window_size, WINDOW_FILL);
    run.decoded = true;
    run.result = lzma_decode();
    // Copied now because window points into memory that the reset below releases. After a refused
    // header it stays empty.
    run.window.assign(window, window + window_size);
  }
  run.state = state;
  run.payload_intact = std::memcmp(payload_bytes, payload.data(), payload.size()) == 0;
  platform::host::reset();
  return run;
}
