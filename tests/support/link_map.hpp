// The link map of a boot image for code run over the host platform's simulated memory, laid
// out as the linker script lays out the real one: the payload from payload_start, STATE_AREA
// at the cache line after the payload's end, the stack above it and the probability table
// above the stack.
#pragma once

#include <stdint.h>

namespace test_support {

void set_link_map(uint32_t payload_start, uint32_t payload_size);

}  // namespace test_support
