// The thin platform layer: everything that touches the hardware or depends on where target
// memory lives. The rest of the loader calls only these functions, so the same source runs on
// the board and in host tests.
//
//   mmio_read32 / mmio_write32     one 32-bit volatile access to a device register
//   cache_writeback_invalidate_d   CACHE Hit_Writeback_Inv_D (op 0x15) on one line
//   cache_invalidate_i             CACHE Hit_Invalidate_I (op 0x10) on one line
//   sync                           SYNC (type 0)
//   idle_forever                   branch to itself; never returns
//   jump_to_kernel                 sp and a0 to a3 set, then a jump without link
//   target_pointer<T>(address)     the memory behind a 32-bit target address
//
// On the target each is one instruction or one access (platform/target/). On the host they
// record what happened, and target memory is a set of regions that a test maps
// (platform/host/).
#pragma once

#include <stdint.h>

#if defined(LOADER_HOST)
#include "platform/host/platform_host.hpp"
#else
#include "platform/target/platform_target.hpp"
#endif
