/*
 * Decodes the 13-byte LZMA header and turns it, with the addresses from the link, into a readable
 * memory map. The highest address is tracked along the way, starting from the stack top and raised
 * by the probability table if that ends later, and the RAM figure is derived from it last.
 */
#include "tools/mkloader/memory_map_report.hpp"

#include <algorithm>

#include "boot/memory_map.hpp"
#include "lzma/probability_table.hpp"
#include "tools/tool-support/text_format.hpp"

namespace mkloader {
namespace {

constexpr uint64_t RAM_BASE = 0x80000000;
constexpr uint64_t MIB = 1 << 20;

// Pads the name to 22 columns so that the values line up; the value arrives already formatted.
std::string line(const char* name, const std::string& value) {
  return format_text("  %-22s%s\n", name, value.c_str());
}

}  // namespace

PayloadHeader read_payload_header(std::span<const uint8_t> payload) {
  PayloadHeader header{};
  header.properties = payload[0];
  // The byte packs (pb * 5 + lp) * 9 + lc. For 0x5d, which is 93, 93 / 45 gives pb 2, the
  // remainder 3 gives lp 0, and 93 % 9 gives lc 3.
  uint32_t value = header.properties;
  header.pb = value / 45;
  header.lp = value % 45 / 9;
  header.lc = value % 9;
  // Both fields are little-endian: dictionary bytes 00 00 80 00 give 0x00800000.
  for (int i = 0; i < 4; ++i) {
    header.dictionary_size |= uint32_t{payload[1 + i]} << (8 * i);
    header.unpacked_size |= uint32_t{payload[5 + i]} << (8 * i);
  }
  // Tests all eight size bytes, so a low half of 0xFFFFFFFF still counts as stated when the high
  // half differs.
  header.size_stated = !std::all_of(payload.begin() + 5, payload.begin() + LZMA_HEADER_SIZE,
                                    [](uint8_t byte) { return byte == 0xFF; });
  return header;
}

uint32_t probability_table_end(uint32_t probability_workspace, uint32_t lc, uint32_t lp) {
  // Each table entry takes 4 bytes.
  return probability_workspace + probability_table_entries(lc, lp) * 4;
}

std::string describe_memory_map(const LinkedImage& image, const PayloadHeader& header) {
  std::string text = "memory map:\n";
  text += line("LOADER_LINK_ADDRESS", format_text("0x%08x", LOADER_LINK_ADDRESS));
  text += line("payload", format_text("0x%08x (%u bytes)", image.payload_start,
               image.image_end - image.payload_start));
  text += line("IMAGE_END", format_text("0x%08x", image.image_end));
  text += line("STATE_AREA", format_text("0x%08x", image.state_area));
  text += line("STACK_TOP", format_text("0x%08x", image.stack_top));

  uint64_t highest = image.stack_top;
  // At 225 and above pb would be 5 or more, so lc and lp are not used to size a table, and no
  // kernel line is printed.
  if (header.properties >= LZMA_PROPERTIES_LIMIT) {
    text += line("probability table", format_text("none: the loader refuses properties byte 0x%02x",
                 header.properties));
  } else {
    const uint32_t table_end = probability_table_end(image.probability_workspace, header.lc,
                                                     header.lp);
    text += line("probability table", format_text("0x%08x to 0x%08x (lc %u, lp %u, pb %u)",
                 image.probability_workspace, table_end, header.lc, header.lp, header.pb));
    highest = std::max<uint64_t>(highest, table_end);

    // An exact end is printed only for a stated size that fits the region; otherwise the line
    // gives an upper bound.
    if (header.size_stated && header.unpacked_size <= KERNEL_REGION_SIZE) {
      text += line("kernel", format_text("0x%08x to 0x%08x (%u bytes)", KERNEL_LOAD_ADDRESS,
                   KERNEL_LOAD_ADDRESS + header.unpacked_size, header.unpacked_size));
    } else {
      text += line("kernel", format_text("0x%08x up to its end marker, at most to 0x%08x",
                   KERNEL_LOAD_ADDRESS, LOADER_LINK_ADDRESS));
    }
  }
  // highest is one past the last byte, so an end of 0x80a00000 needs 10 MiB and one byte more
  // needs 11. The sum is 64-bit, so rounding up cannot wrap at 4 GiB.
  const uint64_t ram_mib = (highest - RAM_BASE + MIB - 1) / MIB;
  text += line("RAM needed", format_text("%llu MiB (up to 0x%08llx)",
               static_cast<unsigned long long>(ram_mib),
               static_cast<unsigned long long>(highest - 1)));
  return text;
}

}  // namespace mkloader
