/*
 * Checks the options, has the data encoded and puts the header in front. The sum of lc and lp
 * decides which of the two encoders runs; both return only the coded data, so the header is built
 * the same way for either.
 */
#include <stdexcept>
#include <string>

#include "tools/lzma-alone/greedy_lzma_encode.hpp"
#include "tools/lzma-alone/liblzma_raw_encode.hpp"
#include "tools/lzma-alone/lzma_alone.hpp"
#include "tools/lzma-alone/lzma_alone_header.hpp"

namespace {

void check_options(const LzmaAloneOptions& options) {
  // refuse throws, so the first option out of bounds is the one reported.
  auto refuse = [](const std::string& what) {
    throw std::invalid_argument("lzma_alone_pack: " + what);
  };
  if (options.lc > LZMA_ALONE_LC_MAX) refuse("lc " + std::to_string(options.lc) + " above 8");
  if (options.lp > LZMA_ALONE_LP_MAX) refuse("lp " + std::to_string(options.lp) + " above 4");
  if (options.pb > LZMA_ALONE_PB_MAX) refuse("pb " + std::to_string(options.pb) + " above 4");
  if (options.preset > LZMA_ALONE_PRESET_MAX) {
    refuse("preset " + std::to_string(options.preset) + " above 9");
  }
  if (options.dictionary_size < LZMA_ALONE_DICTIONARY_SIZE_MIN ||
      options.dictionary_size > LZMA_ALONE_DICTIONARY_SIZE_MAX) {
    refuse("dictionary size " + std::to_string(options.dictionary_size) +
           " outside 4096 to 1536 MiB");
  }
  if (!options.state_size && !options.end_marker) {
    refuse("a stream without a stated size needs the end marker");
  }
}

// Lowest byte first: 0x00800000 in 4 bytes gives 00 00 80 00.
void append_little_endian(std::vector<uint8_t>& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    out.push_back(static_cast<uint8_t>(value >> (8 * i)));
  }
}

}  // namespace

std::vector<uint8_t> lzma_alone_header(const LzmaAloneOptions& options, uint64_t size) {
  std::vector<uint8_t> header;
  // Packs three values into one byte: the defaults lc 1, lp 2, pb 2 give 1 + 18 + 90 = 109. The
  // largest permitted values give 8 + 36 + 180 = 224, which still fits.
  header.push_back(static_cast<uint8_t>(options.lc + 9 * options.lp + 45 * options.pb));
  append_little_endian(header, options.dictionary_size, 4);
  append_little_endian(header, options.state_size ? size : ~uint64_t{0}, 8);
  return header;
}

std::vector<uint8_t> lzma_alone_pack(std::span<const uint8_t> data,
                                     const LzmaAloneOptions& options) {
  check_options(options);
  // The default 1 + 2 goes to liblzma; lc 3 with lp 2 makes 5 and goes to the greedy encoder,
  // which does not use the preset.
  const std::vector<uint8_t> coded = options.lc + options.lp <= LIBLZMA_LCLP_MAX
                                         ? liblzma_raw_encode(data, options)
                                         : greedy_lzma_encode(data, options);

  // The size stated is that of the unpacked data, not of coded.
  std::vector<uint8_t> stream = lzma_alone_header(options, data.size());
  stream.insert(stream.end(), coded.begin(), coded.end());
  return stream;
}
