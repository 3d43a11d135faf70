/*
 * Holds the simulated machine as process-wide state: one current device, one cache trace, one set
 * of memory regions and one link map. Loader code reaches them through the platform functions, so
 * a test must map memory and set the link map before running it. What one test leaves behind is
 * seen by the next unless reset runs between them.
 */
#include "platform/host/platform_host.hpp"

#include <cstdio>
#include <cstring>

namespace platform::host {
namespace {

class NoDevice final : public MmioDevice {
 public:
  uint32_t read32(uint32_t address) override { throw UnmappedAccess(describe("read", address)); }
  void write32(uint32_t address, uint32_t) override {
    throw UnmappedAccess(describe("write", address));
  }

 private:
  static std::string describe(const char* what, uint32_t address) {
    char text[80];
    std::snprintf(text, sizeof text, "device %s at 0x%08x with no device installed", what,
                  address);
    return text;
  }
};

NoDevice no_device;
MmioDevice* current_device = nullptr;

}  // namespace

// The pointer is borrowed, so the device must stay alive until it is replaced or removed.
void set_mmio_device(MmioDevice* device) { current_device = device; }

MmioDevice& mmio_device() { return current_device ? *current_device : no_device; }

std::vector<TraceEvent>& cache_trace() {
  static std::vector<TraceEvent> trace;
  return trace;
}

uint8_t* TargetMemory::map(uint32_t address, uint32_t size, uint8_t fill) {
  // The sum is taken in 64 bits, so a region may end exactly at 2^32.
  if (size == 0 || uint64_t{address} + size > (uint64_t{1} << 32)) {
    throw std::invalid_argument("region outside the 32-bit address space");
  }
  for (const Region& region : regions_) {
    if (address < region.address + uint64_t{region.size} &&
        region.address < address + uint64_t{size}) {
      throw std::invalid_argument("region overlaps a mapped region");
    }
  }
  Region region{address, size, std::make_unique<uint8_t[]>(size)};
  std::memset(region.bytes.get(), fill, size);
  regions_.push_back(std::move(region));
  // This pointer survives later map calls: a growing vector moves the owning pointers, not the
  // bytes.
  return regions_.back().bytes.get();
}

void TargetMemory::unmap_all() { regions_.clear(); }

void* TargetMemory::translate(uint32_t address, uint32_t length) {
  for (Region& region : regions_) {
    // An access must fit in one region; one that runs across two adjoining regions throws.
    if (address >= region.address &&
        uint64_t{address} + length <= uint64_t{region.address} + region.size) {
      return region.bytes.get() + (address - region.address);
    }
  }
  char text[80];
  std::snprintf(text, sizeof text, "target access at 0x%08x (%u bytes) outside mapped memory",
                address, length);
  throw UnmappedAccess(text);
}

TargetMemory& target_memory() {
  static TargetMemory memory;
  return memory;
}

LinkMap& link_map() {
  static LinkMap map;
  return map;
}

void reset() {
  cache_trace().clear();
  set_mmio_device(nullptr);
  target_memory().unmap_all();
  link_map() = LinkMap{};
}

}  // namespace platform::host
