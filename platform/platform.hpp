// The thin platform layer: everything that touches the hardware or depends on where target
// memory lives. The rest of the loader calls only these functions, so the same source runs on
// the board and in host tests.
//
//   mmio_read32 / mmio_write32     one 32-bit volatile access to a device register
//   cache_writeback_invalidate_d   CACHE Hit_Writeback_Inv_D on one line
//   cache_invalidate_i             CACHE Hit_Invalidate_I on one line
//   idle_forever                   branch to itself; never returns
//   jump_to_kernel                 sp and a0 to a3 set, then a jump without link
//   target_pointer<T>(address)     the memory behind a 32-bit target address
//   memory_map::image_end() ...    the addresses the link derives (boot/memory_map.hpp)
//   loader_state()                 LoaderState in STATE_AREA
//
// On the target each is one instruction or one access, and the derived addresses are the
// link's symbols (platform/target/). On the host they record what happened, target memory is
// a set of regions that a test maps, and the derived addresses are what the test sets
// (platform/host/).
#pragma once

#include <stdint.h>

#include "boot/memory_map.hpp"

#if defined(LOADER_HOST)
#include "platform/host/platform_host.hpp"
#else
#include "platform/target/platform_target.hpp"
#endif

inline LoaderState& loader_state() {
  return *platform::target_pointer<LoaderState>(memory_map::state_area());
}
