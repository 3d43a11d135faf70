// Runs the decoder as the boot sequence does, over simulated target RAM: the payload at its
// link address, LoaderState in STATE_AREA, the probability table at PROBABILITY_WORKSPACE and
// an output window at KERNEL_LOAD_ADDRESS. Each is its own exact-size region, so an access
// outside them either misses every region (UnmappedAccess) or strays off a heap block
// (AddressSanitizer).
#pragma once

#include <stdint.h>

#include <span>
#include <vector>

#include "boot/memory_map.hpp"
#include "lzma/lzma_decode.hpp"

// What the window holds where nothing was written.
inline constexpr uint8_t WINDOW_FILL = 0xA5;
// What the table holds before lzma_init_probabilities.
inline constexpr uint8_t TABLE_FILL = 0xEE;
// Where the payload starts behind the simulated code and strings, as in the image as built.
inline constexpr uint32_t SIMULATED_PAYLOAD_START = LOADER_LINK_ADDRESS + 0x160c;
// The output limit lzma_decode is built with: the kernel region, or the fuzz build's smaller one.
#if defined(LOADER_FUZZ_OUTPUT_LIMIT)
inline constexpr uint32_t DECODER_OUTPUT_LIMIT = LOADER_FUZZ_OUTPUT_LIMIT;
#else
inline constexpr uint32_t DECODER_OUTPUT_LIMIT = KERNEL_REGION_SIZE;
#endif

struct DecodeRun {
  DecodeStatus header = DECODE_BAD_PROPERTIES;
  bool decoded = false;  // lzma_decode ran: the header gave DECODE_OK
  DecodeResult result{DECODE_DATA_ERROR, 0};
  LoaderState state{};  // after both calls
  std::vector<uint8_t> window;
  bool payload_intact = true;  // the payload's bytes are as given

  // The first n bytes of the window.
  std::vector<uint8_t> written(uint32_t n) const { return {window.begin(), window.begin() + n}; }
  // Whether every window byte from offset on still holds WINDOW_FILL.
  bool untouched_from(uint32_t offset) const;
};

// A window reaching 64 bytes past unpacked_size, where writes would show, but never past
// DECODER_OUTPUT_LIMIT: a byte written there leaves the window's heap block.
uint32_t default_window(uint32_t unpacked_size);

// Lays out the image around payload (the whole LZMA-alone stream, at least 13 bytes), then
// calls lzma_read_header and, if it gives DECODE_OK, lzma_decode with window_size bytes
// mapped from KERNEL_LOAD_ADDRESS (0: default_window of the header's size). All simulated
// memory is released before it returns.
DecodeRun run_payload(std::span<const uint8_t> payload, uint32_t window_size = 0);

// The link map of an image whose payload has payload_size bytes from SIMULATED_PAYLOAD_START.
void set_link_map_for_payload(uint32_t payload_size);
