/*
 * Hands the coded bytes to liblzma's raw LZMA1 decoder as one buffer and turns the return code of
 * each lzma_code call into a reason for stopping. Output written before a refusal is kept, while
 * failed set-up and unexpected codes throw. The tests on a result depend on their order: end,
 * refusal, full output, then lack of progress.
 */
#include "tests/lzma/support/liblzma_raw_run.hpp"

#include <lzma.h>

#include <stdexcept>
#include <string>

namespace {

std::runtime_error liblzma_failure(const char* step, lzma_ret result) {
  return std::runtime_error(std::string("liblzma ") + step + " failed with code " +
                            std::to_string(static_cast<int>(result)));
}

}  // namespace

LiblzmaRawRun liblzma_raw_run(std::span<const uint8_t> coded, const LiblzmaRawSettings& settings) {
  lzma_options_lzma options{};
  options.lc = settings.lc;
  options.lp = settings.lp;
  options.pb = settings.pb;
  options.dict_size = settings.dictionary_size;
  // Plain LZMA1 has no size and ends only at an end marker; LZMA1EXT takes a size and, with
  // no flags, refuses an end marker.
  if (settings.size) lzma_set_ext_size(options, *settings.size);
  const lzma_filter filters[] = {
      {settings.size ? LZMA_FILTER_LZMA1EXT : LZMA_FILTER_LZMA1, &options},
      {LZMA_VLI_UNKNOWN, nullptr},
  };
  lzma_stream stream = LZMA_STREAM_INIT;
  const lzma_ret setup = lzma_raw_decoder(&stream, filters);
  if (setup != LZMA_OK) throw liblzma_failure("raw decoder set-up", setup);

  LiblzmaRawRun run{LiblzmaStop::OUTPUT_FULL, std::vector<uint8_t>(settings.output_capacity)};
  stream.next_in = coded.data();
  stream.avail_in = coded.size();
  stream.next_out = run.output.data();
  stream.avail_out = run.output.size();
  for (;;) {
    const lzma_ret result = lzma_code(&stream, LZMA_RUN);
    if (result == LZMA_STREAM_END) {
      run.stop = LiblzmaStop::END;
      break;
    }
    if (result == LZMA_DATA_ERROR) {
      run.stop = LiblzmaStop::DATA_ERROR;
      break;
    }
    if (result != LZMA_OK && result != LZMA_BUF_ERROR) {
      lzma_end(&stream);
      throw liblzma_failure("decoding", result);
    }
    // Tested before LZMA_BUF_ERROR, which liblzma also gives when the output has no room. LZMA_OK
    // with room left goes round again: liblzma reports LZMA_BUF_ERROR only from the second call in
    // a row without progress.
    if (stream.avail_out == 0) {
      run.stop = LiblzmaStop::OUTPUT_FULL;
      break;
    }
    // LZMA_BUF_ERROR: a call made no progress, with room left for output.
    if (result == LZMA_BUF_ERROR) {
      run.stop = LiblzmaStop::INPUT_USED_UP;
      break;
    }
  }
  // The vector was made output_capacity bytes long for liblzma to write into, so the unwritten
  // tail goes.
  run.output.resize(stream.total_out);
  run.input_read = stream.total_in;
  lzma_end(&stream);
  return run;
}
