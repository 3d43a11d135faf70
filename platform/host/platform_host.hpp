// Host side of the platform layer: the loader's code runs natively against simulated
// hardware that tests set up and inspect.
//   - device registers go to the MmioDevice a test installs (none installed: a test failure);
//   - CACHE operations are appended to a trace;
//   - idle_forever throws IdleLoop, so a test sees the halt instead of hanging, and
//     jump_to_kernel throws KernelEntry with what the kernel would be entered with;
//   - target addresses resolve through TargetMemory, a set of regions mapped by the test;
//     an address outside every region throws UnmappedAccess.
#pragma once

#include <stdint.h>

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/cache_operations.hpp"

namespace platform {
namespace host {

class MmioDevice {
 public:
  virtual ~MmioDevice() = default;
  virtual uint32_t read32(uint32_t address) = 0;
  virtual void write32(uint32_t address, uint32_t value) = 0;
};

// Installs the device that receives every register access (nullptr removes it).
void set_mmio_device(MmioDevice* device);
MmioDevice& mmio_device();

enum class TraceOp : uint8_t {
  writeback_invalidate_d = HIT_WRITEBACK_INV_D,  // CACHE Hit_Writeback_Inv_D
  invalidate_i = HIT_INVALIDATE_I,               // CACHE Hit_Invalidate_I
};

struct TraceEvent {
  TraceOp op;
  uint32_t address;
  bool operator==(const TraceEvent&) const = default;
};

std::vector<TraceEvent>& cache_trace();

// Thrown where the target would spin forever.
struct IdleLoop {};

// Thrown where the target would jump into the kernel: what the kernel would be entered with.
struct KernelEntry {
  uint32_t entry;
  uint32_t stack_pointer;
  uint32_t a0, a1, a2, a3;
};

// Thrown for a target address that no mapped region covers.
struct UnmappedAccess : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Simulated target RAM: regions of exact size, each its own heap block, so AddressSanitizer
// reports any access that strays past a region's ends.
class TargetMemory {
 public:
  // Maps [address, address + size) filled with fill; returns the host bytes behind it.
  uint8_t* map(uint32_t address, uint32_t size, uint8_t fill = 0);
  void unmap_all();
  // Host pointer for [address, address + length); throws UnmappedAccess if not covered.
  void* translate(uint32_t address, uint32_t length);

 private:
  struct Region {
    uint32_t address;
    uint32_t size;
    std::unique_ptr<uint8_t[]> bytes;
  };
  std::vector<Region> regions_;
};

TargetMemory& target_memory();

// The addresses that the link derives on the target. Host tests set them to the layout they
// want to simulate.
struct LinkMap {
  uint32_t image_end = 0;
  uint32_t state_area = 0;
  uint32_t stack_top = 0;
  uint32_t probability_workspace = 0;
  uint32_t payload_start = 0;
};

LinkMap& link_map();

// Clears the trace, removes the device, unmaps all memory and zeroes the link map.
void reset();

}  // namespace host

inline uint32_t mmio_read32(uint32_t address) { return host::mmio_device().read32(address); }

inline void mmio_write32(uint32_t address, uint32_t value) {
  host::mmio_device().write32(address, value);
}

inline void cache_writeback_invalidate_d(uint32_t address) {
  host::cache_trace().push_back({host::TraceOp::writeback_invalidate_d, address});
}

inline void cache_invalidate_i(uint32_t address) {
  host::cache_trace().push_back({host::TraceOp::invalidate_i, address});
}

[[noreturn]] inline void idle_forever() { throw host::IdleLoop{}; }

[[noreturn]] inline void jump_to_kernel(uint32_t entry, uint32_t stack_pointer, uint32_t a0,
                                       uint32_t a1, uint32_t a2, uint32_t a3) {
  throw host::KernelEntry{entry, stack_pointer, a0, a1, a2, a3};
}

template <typename T>
inline T* target_pointer(uint32_t address) {
  return static_cast<T*>(host::target_memory().translate(address, sizeof(T)));
}

}  // namespace platform

// The addresses the link derives on the target, as the test set them in the link map.
namespace memory_map {
inline uint32_t image_end() { return platform::host::link_map().image_end; }
inline uint32_t state_area() { return platform::host::link_map().state_area; }
inline uint32_t stack_top() { return platform::host::link_map().stack_top; }
inline uint32_t probability_workspace() {
  return platform::host::link_map().probability_workspace;
}
inline uint32_t payload_start() { return platform::host::link_map().payload_start; }
}  // namespace memory_map
