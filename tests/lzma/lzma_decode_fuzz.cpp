// Fuzzes lzma_read_header and lzma_decode over arbitrary payloads, taken whole as the boot
// sequence takes them (any properties byte, lc 0 to 8, any size field), each in its own
// exact-size regions of simulated RAM: an access outside the payload, the output window and
// the probability table is a sanitizer error or an unmapped access. The fuzz build's decoder
// keeps its output below DECODER_OUTPUT_LIMIT instead of the kernel region, so that the
// limit is reached; the window ends there.
//
// Every payload: the header gives only DECODE_OK or DECODE_BAD_PROPERTIES, as the properties
// byte says; the decoder only DECODE_OK or DECODE_DATA_ERROR, never more bytes than the size
// and the limit allow, nothing past the bytes it reports, no change to the payload or to the
// reader's fields.
//
// What it decodes:
//   - lc + lp at most 4: the bytes and the outcome are liblzma's, under the rules below where
//     the two decoders differ.
//   - lc + lp above 4, which liblzma refuses: the payload's bytes after the header, packed by
//     lzma_alone_pack with the header's properties, decode to exactly those bytes.
//
// Where the loader's decoder and liblzma differ, each applied once, where its name is marked:
//   FIRST RANGE BYTE: the loader reads it and never looks at it; liblzma refuses any value
//     but 0. The reference is given 0 there.
//   DICTIONARY FIELD: the loader ignores it, and a distance may reach back to the first byte
//     written; liblzma refuses a distance beyond its dictionary. The reference's dictionary
//     holds more than any output, whatever the field says.
//   HIGH HALF OF THE SIZE: the loader counts only the field's low 32 bits (all eight bytes
//     0xFF are 4,294,967,295 bytes like any other count). The reference is given the low half.
//   OUTPUT LIMIT: the loader ends in a data error at the symbol that would write a byte at or
//     past the limit, and writes none of it; liblzma goes on. The reference may run one byte
//     past the limit; where it does, the loader must have stopped with a data error within
//     one copy of the limit.
//   END MARKER BEFORE THE SIZE: the loader ends there with DECODE_OK; liblzma refuses an end
//     marker where a size is stated. The reference runs without a size, cut at the loader's.
//   A SIZE BELOW THE CODED DATA: the loader stops at the size with DECODE_OK, dropping the
//     rest of a copy; liblzma, given the size, refuses a stream that codes more. Where the
//     reference reaches the size, that refusal is the end of the stream. liblzma refuses a
//     copy running past the size before it asks for the byte that the range coder may want
//     at the end, so where no byte is left the refusal leaves the outcome open.
//   A FINAL CODE THAT IS NOT 0: the loader never looks at `code`; liblzma refuses an end
//     marker after which `code` is not 0. A refusal at the byte count at which the loader
//     took an end marker counts as that end marker.
#include <stdint.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "tests/lzma/support/liblzma_raw_run.hpp"
#include "tests/lzma/support/simulated_target.hpp"
#include "tests/support/stream_kinds.hpp"
#include "tools/lzma-alone/lzma_alone.hpp"

namespace {

constexpr size_t HEADER_SIZE = 13;
constexpr uint32_t PROPERTIES_LIMIT = 225;
constexpr uint32_t LIBLZMA_LCLP_MAX = 4;
constexpr uint32_t MATCH_LENGTH_MAX = 273;
constexpr size_t RANGE_CODER_INIT_BYTES = 5;
// DICTIONARY FIELD: more than the reference ever writes.
constexpr uint32_t REFERENCE_DICTIONARY = 2 * DECODER_OUTPUT_LIMIT;
static_assert(REFERENCE_DICTIONARY > DECODER_OUTPUT_LIMIT + 1 && REFERENCE_DICTIONARY >= 4096);
// The packer's window: more than any data packed here.
constexpr uint32_t PACK_DICTIONARY = 4 * DECODER_OUTPUT_LIMIT;

[[noreturn]] void fail(const DecodeRun& run, const char* format, ...) {
  std::fprintf(stderr, "lzma_decode_fuzz: ");
  va_list arguments;
  va_start(arguments, format);
  std::vfprintf(stderr, format, arguments);
  va_end(arguments);
  std::fprintf(stderr, "\n  lc %u lp %u pb %u, unpacked_size %u; decoded %s with %u bytes\n",
               run.state.lc, run.state.lp, run.state.pb, run.state.unpacked_size,
               run.result.status == DECODE_OK ? "DECODE_OK" : "DECODE_DATA_ERROR",
               run.result.bytes_written);
  std::abort();
}

// memcmp, which libFuzzer hooks cheaply, over count bytes that may be none.
bool same_bytes(const uint8_t* a, const uint8_t* b, size_t count) {
  return count == 0 || std::memcmp(a, b, count) == 0;
}

const char* stop_name(LiblzmaStop stop) {
  switch (stop) {
    case LiblzmaStop::END:
      return "the end";
    case LiblzmaStop::DATA_ERROR:
      return "a data error";
    case LiblzmaStop::INPUT_USED_UP:
      return "the input's end";
    case LiblzmaStop::OUTPUT_FULL:
      return "a full output";
  }
  return "?";
}

// The header as the format defines it, read here, not taken from the decoder.
struct Header {
  uint32_t properties;
  uint32_t lc, lp, pb;
  uint32_t size;  // HIGH HALF OF THE SIZE
};

Header read_header(std::span<const uint8_t> payload) {
  const uint32_t properties = payload[0];
  return {properties, properties % 9, properties / 9 % 5, properties / 45,
          payload[5] | payload[6] << 8 | payload[7] << 16 | uint32_t{payload[8]} << 24};
}

// What holds for every payload, whatever it decodes to.
void check_bounds(std::span<const uint8_t> payload, const Header& header, const DecodeRun& run) {
  if (!run.payload_intact) fail(run, "the payload changed");
  if (run.state.payload_cursor != SIMULATED_PAYLOAD_START + HEADER_SIZE ||
      run.state.payload_remaining != payload.size() - HEADER_SIZE) {
    fail(run, "the reader's fields moved by other than the header");
  }
  if (run.state.unpacked_size != header.size) fail(run, "a size other than %u", header.size);
  if (header.properties >= PROPERTIES_LIMIT) {
    if (run.header != DECODE_BAD_PROPERTIES || run.decoded) {
      fail(run, "properties byte %u accepted", header.properties);
    }
    if (run.state.lc != 0 || run.state.lp != 0 || run.state.pb != 0) {
      fail(run, "lc, lp or pb set by a refused properties byte");
    }
    return;
  }
  if (run.header != DECODE_OK) fail(run, "properties byte %u refused", header.properties);
  if (run.state.lc != header.lc || run.state.lp != header.lp || run.state.pb != header.pb) {
    fail(run, "properties byte %u split other than into lc %u, lp %u, pb %u", header.properties,
         header.lc, header.lp, header.pb);
  }
  if (run.result.status != DECODE_OK && run.result.status != DECODE_DATA_ERROR) {
    fail(run, "decode result neither OK nor data error");
  }
  if (run.result.bytes_written > header.size) fail(run, "more bytes than the size");
  if (run.result.bytes_written > DECODER_OUTPUT_LIMIT) fail(run, "bytes past the output limit");
  if (!run.untouched_from(run.result.bytes_written)) fail(run, "a byte written past the result");
}

void expect_status(const DecodeRun& run, DecodeStatus expected, const LiblzmaRawRun& reference) {
  if (run.result.status != expected) {
    fail(run, "liblzma stopped at %s after %zu bytes", stop_name(reference.stop),
         reference.output.size());
  }
}

// The reference has reached the loader's size (at or below the limit), and so has the
// loader. Whether the stream may end there: rc_final_check asks for one byte after the last
// one read when the range ends low.
void check_end_at_size(const std::vector<uint8_t>& coded, const Header& header,
                       LiblzmaRawSettings settings, const LiblzmaRawRun& reference,
                       const DecodeRun& run) {
  // A byte left after all those liblzma took is there for it.
  if (reference.input_read >= RANGE_CODER_INIT_BYTES && reference.input_read < coded.size()) {
    return expect_status(run, DECODE_OK, reference);
  }
  // Else liblzma with the size stated asks for that byte too, before it tests `code`.
  settings.size = header.size;
  settings.output_capacity = size_t{header.size} + 1;
  const LiblzmaRawRun sized = liblzma_raw_run(coded, settings);
  if (sized.output != reference.output) {
    fail(run, "liblzma with the size stated wrote %zu bytes, without %zu", sized.output.size(),
         reference.output.size());
  }
  switch (sized.stop) {
    case LiblzmaStop::END:
      return expect_status(run, DECODE_OK, sized);
    case LiblzmaStop::INPUT_USED_UP:
      return expect_status(run, DECODE_DATA_ERROR, sized);
    case LiblzmaStop::DATA_ERROR:
      // A SIZE BELOW THE CODED DATA: with no byte left, a copy running past the size is
      // refused before that byte is asked for, so either outcome may be right.
      return;
    case LiblzmaStop::OUTPUT_FULL:
      fail(run, "liblzma wrote past the size it was given");
  }
}

void check_against_liblzma(std::span<const uint8_t> payload, const Header& header,
                           const DecodeRun& run) {
  std::vector<uint8_t> coded(payload.begin() + HEADER_SIZE, payload.end());
  if (!coded.empty()) coded[0] = 0;  // FIRST RANGE BYTE
  LiblzmaRawSettings settings;
  settings.lc = header.lc;
  settings.lp = header.lp;
  settings.pb = header.pb;
  settings.dictionary_size = REFERENCE_DICTIONARY;
  settings.size = std::nullopt;  // END MARKER BEFORE THE SIZE
  settings.output_capacity =
      std::min<size_t>(header.size, DECODER_OUTPUT_LIMIT + 1);  // OUTPUT LIMIT
  const LiblzmaRawRun reference = liblzma_raw_run(coded, settings);

  const uint32_t written = run.result.bytes_written;
  if (written > reference.output.size() ||
      !same_bytes(reference.output.data(), run.window.data(), written)) {
    fail(run, "bytes other than liblzma's %zu", reference.output.size());
  }
  if (reference.output.size() > DECODER_OUTPUT_LIMIT) {
    // OUTPUT LIMIT
    expect_status(run, DECODE_DATA_ERROR, reference);
    if (written + MATCH_LENGTH_MAX <= DECODER_OUTPUT_LIMIT) {
      fail(run, "stopped more than a copy short of the output limit");
    }
    return;
  }
  if (written != reference.output.size()) {
    fail(run, "liblzma stopped at %s after %zu bytes", stop_name(reference.stop),
         reference.output.size());
  }
  if (reference.output.size() == header.size) {
    return check_end_at_size(coded, header, settings, reference, run);
  }
  switch (reference.stop) {
    case LiblzmaStop::END:
      return expect_status(run, DECODE_OK, reference);
    case LiblzmaStop::INPUT_USED_UP:
      return expect_status(run, DECODE_DATA_ERROR, reference);
    case LiblzmaStop::DATA_ERROR:
      // A FINAL CODE THAT IS NOT 0: the loader took an end marker here, or met the same
      // fault as liblzma.
      return;
    case LiblzmaStop::OUTPUT_FULL:
      fail(run, "liblzma's output full below its capacity");
  }
}

// The payload's bytes after the header as data, packed with the header's properties. The
// dictionary field, which the decoder never reads, picks the kind of stream.
void check_packer_round_trip(std::span<const uint8_t> payload, const Header& header) {
  const std::span<const uint8_t> data = payload.subspan(
      HEADER_SIZE, std::min<size_t>(payload.size() - HEADER_SIZE, DECODER_OUTPUT_LIMIT));
  const StreamKind& kind = STREAM_KINDS[payload[1] % std::size(STREAM_KINDS)];
  const LzmaAloneOptions options{header.lc,       header.lp,       header.pb,
                                 PACK_DICTIONARY, kind.state_size, kind.end_marker};
  const DecodeRun back = run_payload(lzma_alone_pack(data, options));
  if (back.result.status != DECODE_OK || back.result.bytes_written != data.size() ||
      !same_bytes(data.data(), back.window.data(), data.size()) ||
      !back.untouched_from(back.result.bytes_written)) {
    fail(back, "%zu bytes packed (%s) did not decode to themselves", data.size(), kind.name);
  }
}

}  // namespace

// The decoder allocates nothing, so ASan's quarantine (which holds freed blocks back to catch
// a use after free) has little to watch here, and the fresh pages it makes every run touch
// cost more than a short run itself.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=0"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < HEADER_SIZE) return 0;
  const std::span<const uint8_t> payload(data, size);
  const Header header = read_header(payload);
  const DecodeRun run = run_payload(payload);
  check_bounds(payload, header, run);
  if (!run.decoded) return 0;
  if (header.lc + header.lp <= LIBLZMA_LCLP_MAX) {
    check_against_liblzma(payload, header, run);
  } else {
    check_packer_round_trip(payload, header);
  }
  return 0;
}
