// The raw image as the link makes it: startup first, the code padded to 16, the strings each
// on a multiple of 4, the payload on the next multiple of 4 and ending the image, and the
// addresses derived from the image's size.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "boot/boot.hpp"
#include "boot/memory_map.hpp"
#include "tools/tool-support/big_endian.hpp"
#include "tools/mkloader/loader_link.hpp"

namespace {

std::vector<uint8_t> payload_of_size(uint32_t size) {
  std::vector<uint8_t> payload(size);
  for (uint32_t i = 0; i < size; ++i) {
    payload[i] = static_cast<uint8_t>(0xC3 ^ i);
  }
  return payload;
}

mkloader::LinkedImage link(uint32_t payload_size) {
  return mkloader::link_loader(payload_of_size(payload_size),
                               mkloader::LoaderToolchain::from_build());
}

TEST(RawImage, StartupFirstCodePaddedToSixteenStringsOnFourPayloadLast) {
  const mkloader::LinkedImage image = link(1001);
  const std::vector<uint8_t>& raw = image.raw_image;

  // The first instruction of startup: mtc0 $zero, WatchLo.
  EXPECT_EQ(big_endian::load32(raw, 0), 0x40809000u);
  EXPECT_EQ(image.strings_start % 16, 0u);
  EXPECT_GT(image.strings_start, uint32_t{LOADER_LINK_ADDRESS});

  // Walk the strings: each starts on a multiple of 4 and is followed by zero bytes up to the
  // next multiple of 4; the last one's padding ends where the payload begins.
  std::vector<std::string> strings;
  uint32_t offset = image.strings_start - LOADER_LINK_ADDRESS;
  const uint32_t payload_offset = image.payload_start - LOADER_LINK_ADDRESS;
  while (offset < payload_offset) {
    ASSERT_EQ(offset % 4, 0u);
    const std::string text(reinterpret_cast<const char*>(raw.data() + offset));
    strings.push_back(text);
    const uint32_t end = (offset + static_cast<uint32_t>(text.size()) + 1 + 3) & ~3u;
    for (uint32_t pad = offset + static_cast<uint32_t>(text.size()); pad < end; ++pad) {
      ASSERT_EQ(raw[pad], 0) << "padding after \"" << text << "\"";
    }
    offset = end;
  }
  EXPECT_EQ(offset, payload_offset);

  std::vector<std::string> expected = {
      "\n\nVostrel kernel loader for AR7XXX/AR9XXX\n",
      BANNER_SECOND_LINE,
      "Incorrect LZMA stream properties!\n",
      "Decompressing kernel... ",
      "failed, ",
      "data error!\n",
      "done!\n",
      "Starting kernel at %08x...\n\n",
      "\nSystem halted!\n",
      "fatal error in lp_Print!",
      "",
  };
  std::sort(expected.begin(), expected.end());
  std::sort(strings.begin(), strings.end());
  EXPECT_EQ(strings, expected);

  const std::vector<uint8_t> payload = payload_of_size(1001);
  ASSERT_EQ(raw.size(), payload_offset + payload.size());
  EXPECT_TRUE(std::equal(payload.begin(), payload.end(), raw.begin() + payload_offset));
}

TEST(RawImage, DerivedAddressesMoveWithThePayloadAndTheFixedOnesStay) {
  const mkloader::LinkedImage first = link(13);
  const uint32_t code_and_strings = first.payload_start - LOADER_LINK_ADDRESS;
  // Payload sizes that put IMAGE_END on a line boundary (no gap), one byte past it, and
  // one byte short of the next.
  for (uint32_t payload_size : {64 - code_and_strings % 32 + 32, 64 - code_and_strings % 32 + 33,
                                64 - code_and_strings % 32 + 63, 100000u}) {
    SCOPED_TRACE("payload of " + std::to_string(payload_size) + " bytes");
    const mkloader::LinkedImage image = link(payload_size);
    EXPECT_EQ(image.payload_start, first.payload_start);
    EXPECT_EQ(image.image_end, image.payload_start + payload_size);
    EXPECT_EQ(image.raw_image.size(), image.image_end - uint32_t{LOADER_LINK_ADDRESS});
    const uint32_t state_area = (image.image_end + 31) & ~31u;
    EXPECT_EQ(image.state_area, state_area);
    EXPECT_EQ(image.stack_top, state_area + 32 + 8192);
    EXPECT_EQ(image.probability_workspace, image.stack_top);
  }
  const mkloader::LinkedImage aligned = link(64 - code_and_strings % 32 + 32);
  EXPECT_EQ(aligned.image_end % 32, 0u);
  EXPECT_EQ(aligned.state_area, aligned.image_end) << "an image of a multiple of 32 has no gap";
}

}  // namespace
