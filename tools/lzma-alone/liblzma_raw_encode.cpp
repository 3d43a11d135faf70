/*
 * Runs liblzma's raw encoder over the whole input in memory and returns the bytes without a
 * header. The preset supplies the base settings, the caller's options replace some of them, and
 * the output buffer grows until the encoder reports the end of the stream.
 */
#include "tools/lzma-alone/liblzma_raw_encode.hpp"

#include <lzma.h>

#include <stdexcept>
#include <string>

namespace {

std::runtime_error liblzma_failure(const char* step, lzma_ret result) {
  return std::runtime_error(std::string("liblzma ") + step + " failed with code " +
                            std::to_string(static_cast<int>(result)));
}

}  // namespace

std::vector<uint8_t> liblzma_raw_encode(std::span<const uint8_t> data,
                                        const LzmaAloneOptions& options) {
  lzma_options_lzma lzma_options{};
  if (lzma_lzma_preset(&lzma_options, options.preset)) {
    throw std::invalid_argument("lzma_alone_pack: preset " + std::to_string(options.preset) +
                                " is not a liblzma preset");
  }
  // These must follow the preset call, which fills the whole structure and would overwrite them.
  lzma_options.lc = options.lc;
  lzma_options.lp = options.lp;
  lzma_options.pb = options.pb;
  lzma_options.dict_size = options.dictionary_size;
  // LZMA1EXT writes the end marker only when asked; plain LZMA1 always writes it.
  lzma_options.ext_flags = options.end_marker ? LZMA_LZMA1EXT_ALLOW_EOPM : 0;

  const lzma_filter filters[] = {
      {LZMA_FILTER_LZMA1EXT, &lzma_options},
      {LZMA_VLI_UNKNOWN, nullptr},
  };

  lzma_stream stream = LZMA_STREAM_INIT;
  lzma_ret result = lzma_raw_encoder(&stream, filters);
  if (result != LZMA_OK) {
    throw liblzma_failure("raw encoder set-up", result);
  }

  // A first guess, not a limit: 1000 input bytes get 5596 bytes of room.
  std::vector<uint8_t> packed(data.size() + data.size() / 2 + 4096);
  stream.next_in = data.data();
  stream.avail_in = data.size();
  stream.next_out = packed.data();
  stream.avail_out = packed.size();
  for (;;) {
    // All input is already in place, so LZMA_FINISH is right from the first call and stays the
    // same on each further one.
    result = lzma_code(&stream, LZMA_FINISH);
    if (result == LZMA_STREAM_END) {
      break;
    }
    if (result != LZMA_OK) {
      lzma_end(&stream);
      throw liblzma_failure("encoding", result);
    }
    if (stream.avail_out == 0) {
      const size_t used = packed.size();
      packed.resize(used * 2);
      // resize may move the buffer, so the write pointer is derived anew, just past the bytes
      // already written.
      stream.next_out = packed.data() + used;
      stream.avail_out = packed.size() - used;
    }
  }
  packed.resize(stream.total_out);
  lzma_end(&stream);
  return packed;
}
