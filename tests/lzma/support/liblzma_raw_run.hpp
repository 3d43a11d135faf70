// liblzma's raw LZMA1 decoder, used as a black box that says why it stopped and keeps what it
// wrote before, refusals included: the reference that the decoder's fuzz target checks against.
#pragma once

#include <stdint.h>

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

enum class LiblzmaStop {
  END,            // the stream's end accepted: an end marker, or the stated size
  DATA_ERROR,     // liblzma refused the data
  INPUT_USED_UP,  // the input ran out first
  OUTPUT_FULL,    // output_capacity bytes were written
};

struct LiblzmaRawSettings {
  uint32_t lc = 0, lp = 0, pb = 0;  // lc + lp at most 4: liblzma refuses more
  uint32_t dictionary_size = 0;     // 4096 or more
  // The stated size, after which the stream must end, with no end marker; nullopt: no size,
  // and an end marker ends the stream.
  std::optional<uint64_t> size;
  size_t output_capacity = 0;
};

struct LiblzmaRawRun {
  LiblzmaStop stop;
  std::vector<uint8_t> output;
  size_t input_read = 0;  // bytes of coded that liblzma took
};

// Decodes coded (the range-coded data after an LZMA-alone header) until liblzma stops. Throws
// std::runtime_error when liblzma refuses the settings or fails for a reason of its own.
LiblzmaRawRun liblzma_raw_run(std::span<const uint8_t> coded, const LiblzmaRawSettings& settings);
