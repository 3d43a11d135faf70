/*
 * Decodes LZMA data with liblzma in two ways: the whole stream through the LZMA-alone decoder, or
 * the data after the header through a raw decoder set up from the header's fields. Both entry
 * points only initialise an lzma_stream; a shared loop then runs it, grows the output and frees
 * the decoder on each way out.
 */
#include "tests/support/liblzma_decode.hpp"

#include <lzma.h>

namespace {

constexpr size_t HEADER_SIZE = 13;

// Runs an initialised lzma_stream over input to its end; nullopt on any error.
std::optional<std::vector<uint8_t>> run_decoder(lzma_stream& stream,
                                                std::span<const uint8_t> input) {
  // Only a first guess at the output size; the loop doubles it when it fills.
  std::vector<uint8_t> out(input.size() * 4 + 4096);
  stream.next_in = input.data();
  stream.avail_in = input.size();
  stream.next_out = out.data();
  stream.avail_out = out.size();
  for (;;) {
    const lzma_ret result = lzma_code(&stream, LZMA_FINISH);
    if (result == LZMA_STREAM_END) {
      break;
    }
    if (result != LZMA_OK) {
      lzma_end(&stream);
      return std::nullopt;
    }
    // Full output is tested before used-up input, because the decoder may have taken the last
    // input byte and still hold output to deliver.
    if (stream.avail_out == 0) {
      const size_t used = out.size();
      out.resize(used * 2);
      // resize may move the buffer, so next_out is worked out afresh from data().
      stream.next_out = out.data() + used;
      stream.avail_out = out.size() - used;
    } else if (stream.avail_in == 0) {
      // Input used up before the end of the stream.
      lzma_end(&stream);
      return std::nullopt;
    }
  }
  // Drops the unused tail, leaving just the bytes the decoder produced.
  out.resize(stream.total_out);
  lzma_end(&stream);
  return out;
}

}  // namespace

std::optional<std::vector<uint8_t>> liblzma_alone_decode(std::span<const uint8_t> stream) {
  lzma_stream decoder = LZMA_STREAM_INIT;
  if (lzma_alone_decoder(&decoder, UINT64_MAX) != LZMA_OK) {
    return std::nullopt;
  }
  return run_decoder(decoder, stream);
}

std::optional<std::vector<uint8_t>> liblzma_raw_decode(std::span<const uint8_t> stream,
                                                       uint64_t expected_size,
                                                       bool allow_end_marker) {
  // The properties byte packs lc, lp and pb as (pb * 5 + lp) * 9 + lc, with lc below 9 and the
  // others below 5, so 224 is the largest valid value.
  if (stream.size() < HEADER_SIZE || stream[0] >= 225) {
    return std::nullopt;
  }
  lzma_options_lzma options{};
  // For example 93 gives lc = 93 % 9 = 3, lp = 10 % 5 = 0 and pb = 93 / 45 = 2.
  options.lc = stream[0] % 9;
  options.lp = stream[0] / 9 % 5;
  options.pb = stream[0] / 45;
  // The header's dictionary size, as liblzma's own LZMA-alone decoder would take it.
  const uint32_t stated_dictionary =
      stream[1] | stream[2] << 8 | stream[3] << 16 | uint32_t{stream[4]} << 24;
  options.dict_size =
      stated_dictionary < LZMA_DICT_SIZE_MIN ? LZMA_DICT_SIZE_MIN : stated_dictionary;
  options.ext_flags = allow_end_marker ? LZMA_LZMA1EXT_ALLOW_EOPM : 0;
  lzma_set_ext_size(options, expected_size);
  const lzma_filter filters[] = {
      {LZMA_FILTER_LZMA1EXT, &options},
      {LZMA_VLI_UNKNOWN, nullptr},
  };
  lzma_stream decoder = LZMA_STREAM_INIT;
  if (lzma_raw_decoder(&decoder, filters) != LZMA_OK) {
    return std::nullopt;
  }
  return run_decoder(decoder, stream.subspan(HEADER_SIZE));
}
