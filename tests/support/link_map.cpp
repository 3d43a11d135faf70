/*
 * Fills in the host platform's link map, each address derived from the one before it.
 */
#include "tests/support/link_map.hpp"

#include "boot/memory_map.hpp"
#include "platform/platform.hpp"

namespace test_support {

void set_link_map(uint32_t payload_start, uint32_t payload_size) {
  platform::host::LinkMap& map = platform::host::link_map();
  map.payload_start = payload_start;
  map.image_end = payload_start + payload_size;
  map.state_area = (map.image_end + CACHE_LINE_SIZE - 1) & ~uint32_t{CACHE_LINE_SIZE - 1};
  map.stack_top = map.state_area + STATE_AREA_SIZE + STACK_SIZE;
  map.probability_workspace = map.stack_top;
}

}  // namespace test_support
