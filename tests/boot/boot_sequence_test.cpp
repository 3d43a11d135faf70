// The boot sequence run natively: the real console and decoder over simulated target memory,
// a recording UART, and the platform layer's trace of cache operations. What the board would
// do at the hand-off or in the halt loop arrives here as KernelEntry or IdleLoop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include "boot/boot.hpp"
#include "boot/memory_map.hpp"
#include "lzma/probability_table.hpp"
#include "platform/platform.hpp"
#include "tests/support/failing_payloads.hpp"
#include "tests/support/link_map.hpp"
#include "tests/support/recording_uart.hpp"
#include "tools/lzma-alone/lzma_alone.hpp"

namespace {

using platform::host::IdleLoop;
using platform::host::KernelEntry;
using platform::host::TraceEvent;
using platform::host::TraceOp;

constexpr uint32_t PAYLOAD_START = LOADER_LINK_ADDRESS + 0x1600;
constexpr uint8_t GARBAGE = 0xA5;

const std::string BANNER = std::string("\n\r\n\rVostrel kernel loader for AR7XXX/AR9XXX\n\r") +
                           [] {
                             std::string line = BANNER_SECOND_LINE;
                             line.insert(line.size(), "\r");
                             return line;
                           }();
const std::string GOOD_TAIL =
    "Decompressing kernel... done!\n\rStarting kernel at 80060000...\n\r\n\r";
const std::string BAD_PROPERTIES_TAIL = "Incorrect LZMA stream properties!\n\r\n\rSystem halted!\n\r";
const std::string DATA_ERROR_TAIL =
    "Decompressing kernel... failed, data error!\n\r\n\rSystem halted!\n\r";

struct BootOutcome {
  std::string wire;
  // For each byte on the wire, how many cache operations had been made before it went out.
  std::vector<std::size_t> trace_before_byte;
  std::variant<KernelEntry, IdleLoop> end;
  std::vector<TraceEvent> trace;
  std::vector<uint8_t> kernel_region;  // the first bytes at KERNEL_LOAD_ADDRESS
};

// The recording UART, with a note of the cache trace's length at every byte written: one
// order for the console and the cache operations.
class OrderedUart final : public platform::host::MmioDevice {
 public:
  uint32_t read32(uint32_t address) override { return uart.read32(address); }
  void write32(uint32_t address, uint32_t value) override {
    trace_before_byte.push_back(platform::host::cache_trace().size());
    uart.write32(address, value);
  }
  test_support::RecordingUart uart;
  std::vector<std::size_t> trace_before_byte;
};

class BootSequence : public ::testing::Test {
 protected:
  void SetUp() override { platform::host::reset(); }
  void TearDown() override { platform::host::reset(); }

  // Lays out the image's link-derived addresses around the payload, maps the payload, a
  // cleared LoaderState, the probability table and the kernel region (filled with GARBAGE),
  // and runs boot_main with the four firmware values.
  BootOutcome boot(const std::vector<uint8_t>& payload, uint32_t kernel_bytes_to_keep,
                   uint32_t a0 = 0x11111111, uint32_t a1 = 0x22222222, uint32_t a2 = 0x33333333,
                   uint32_t a3 = 0x44444444) {
    test_support::set_link_map(PAYLOAD_START, static_cast<uint32_t>(payload.size()));
    const platform::host::LinkMap& map = platform::host::link_map();

    auto& memory = platform::host::target_memory();
    uint8_t* payload_bytes = memory.map(PAYLOAD_START, static_cast<uint32_t>(payload.size()));
    std::copy(payload.begin(), payload.end(), payload_bytes);
    memory.map(map.state_area, STATE_AREA_SIZE, 0);
    const uint32_t largest_table = probability_table_entries(8, 4) * 4;  // lc 8, lp 4
    memory.map(map.probability_workspace, largest_table, GARBAGE);
    const uint8_t* kernel = memory.map(KERNEL_LOAD_ADDRESS, KERNEL_REGION_SIZE, GARBAGE);

    OrderedUart ordered;
    platform::host::set_mmio_device(&ordered);
    BootOutcome outcome;
    outcome.end = IdleLoop{};
    try {
      boot_main(a0, a1, a2, a3);
      ADD_FAILURE() << "boot_main returned";
    } catch (const KernelEntry& entry) {
      outcome.end = entry;
    } catch (const IdleLoop& idle) {
      outcome.end = idle;
    }
    outcome.wire.assign(ordered.uart.wire().begin(), ordered.uart.wire().end());
    outcome.trace_before_byte = ordered.trace_before_byte;
    outcome.trace = platform::host::cache_trace();
    outcome.kernel_region.assign(kernel, kernel + kernel_bytes_to_keep);
    platform::host::set_mmio_device(nullptr);
    return outcome;
  }
};

std::vector<TraceEvent> kernel_lines(uint32_t first_line, uint32_t count) {
  std::vector<TraceEvent> trace;
  for (uint32_t i = 0; i < count; ++i) {
    trace.push_back({TraceOp::writeback_invalidate_d, first_line + i * CACHE_LINE_SIZE});
    trace.push_back({TraceOp::invalidate_i, first_line + i * CACHE_LINE_SIZE});
  }
  return trace;
}

std::vector<uint8_t> sample_kernel(std::size_t size) {
  std::vector<uint8_t> kernel(size);
  for (std::size_t i = 0; i < size; ++i) {
    kernel[i] = static_cast<uint8_t>((i * 7) ^ (i >> 5));
  }
  return kernel;
}

TEST_F(BootSequence, GoodBootUnpacksCleansEveryKernelLineAndHandsOverTheFirmwareValues) {
  // Properties byte 224, the largest the loader accepts.
  const LzmaAloneOptions largest_properties{.lc = 8, .lp = 4, .pb = 4};
  struct Case {
    const char* name;
    std::size_t kernel_size;
    uint32_t lines;
    LzmaAloneOptions packing;
  };
  const Case cases[] = {
      {"one byte", 1, 1, {}},
      {"one line", 32, 1, {}},
      {"one byte past a line", 33, 2, {}},
      {"33 lines", 1036, 33, {}},
      {"properties byte 224", 1036, 33, largest_properties},
  };
  // The kernel's pass comes between "done!" and "Starting kernel at".
  const std::size_t before_starting = (BANNER + GOOD_TAIL).find("Starting kernel at");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::host::reset();
    const std::vector<uint8_t> kernel = sample_kernel(c.kernel_size);
    const BootOutcome outcome = boot(lzma_alone_pack(kernel, c.packing), c.kernel_size + 1, 0,
                                     0xFFFFFFFF, 0x80000000, 0x12345678);
    EXPECT_EQ(outcome.wire, BANNER + GOOD_TAIL);
    EXPECT_EQ(outcome.trace, kernel_lines(KERNEL_LOAD_ADDRESS, c.lines));
    ASSERT_EQ(outcome.trace_before_byte.size(), outcome.wire.size());
    EXPECT_EQ(outcome.trace_before_byte[before_starting - 1], 0u)
        << "a cache operation before \"done!\" was complete";
    EXPECT_EQ(outcome.trace_before_byte[before_starting], outcome.trace.size())
        << "the kernel's pass was not complete when \"Starting kernel at\" began";
    EXPECT_TRUE(std::equal(kernel.begin(), kernel.end(), outcome.kernel_region.begin()));
    EXPECT_EQ(outcome.kernel_region.back(), GARBAGE) << "wrote past the kernel";
    ASSERT_TRUE(std::holds_alternative<KernelEntry>(outcome.end));
    const KernelEntry entry = std::get<KernelEntry>(outcome.end);
    EXPECT_EQ(entry.entry, uint32_t{KERNEL_LOAD_ADDRESS});
    EXPECT_EQ(entry.stack_pointer, platform::host::link_map().stack_top - STACK_TOP_RESERVE);
    EXPECT_EQ(entry.a0, 0u);
    EXPECT_EQ(entry.a1, 0xFFFFFFFFu);
    EXPECT_EQ(entry.a2, 0x80000000u);
    EXPECT_EQ(entry.a3, 0x12345678u);
  }
}

TEST_F(BootSequence, SetsItsThreeStateFieldsBeforeTheHeaderIsRead) {
  const std::vector<uint8_t> payload = lzma_alone_pack(sample_kernel(100), {});
  boot(payload, 0);
  const LoaderState& state = loader_state();
  EXPECT_EQ(state.kernel_load_address, uint32_t{KERNEL_LOAD_ADDRESS});
  // The header reader moved both by its 13 bytes; nothing else moves them.
  EXPECT_EQ(state.payload_cursor, PAYLOAD_START + 13);
  EXPECT_EQ(state.payload_remaining, payload.size() - 13);
  EXPECT_EQ(state.unpacked_size, 100u);
}

TEST_F(BootSequence, AStreamThatProducesNoByteCleansNothingAndStillStartsTheKernel) {
  LzmaAloneOptions end_marker_first;
  end_marker_first.state_size = false;
  end_marker_first.end_marker = true;
  const std::vector<uint8_t> payloads[] = {
      lzma_alone_pack({}, {}),                // unpacked size 0
      lzma_alone_pack({}, end_marker_first),  // no size, end marker first
  };
  for (const std::vector<uint8_t>& payload : payloads) {
    platform::host::reset();
    const BootOutcome outcome = boot(payload, 1);
    EXPECT_EQ(outcome.wire, BANNER + GOOD_TAIL);
    EXPECT_TRUE(outcome.trace.empty());
    EXPECT_EQ(outcome.kernel_region[0], GARBAGE);
    EXPECT_TRUE(std::holds_alternative<KernelEntry>(outcome.end));
  }
}

TEST_F(BootSequence, FailuresPrintTheirMessageAndHaltWithoutTouchingTheKernelCaches) {
  const std::vector<uint8_t> good = lzma_alone_pack(sample_kernel(5000), {});
  for (const test_support::FailingPayload& c : test_support::failing_payloads(good)) {
    SCOPED_TRACE(c.name);
    const bool bad_properties = c.failure == test_support::Failure::bad_properties;
    platform::host::reset();
    const BootOutcome outcome = boot(c.payload, 1);
    EXPECT_EQ(outcome.wire, BANNER + (bad_properties ? BAD_PROPERTIES_TAIL : DATA_ERROR_TAIL));
    EXPECT_TRUE(outcome.trace.empty());
    EXPECT_TRUE(std::holds_alternative<IdleLoop>(outcome.end));
    if (bad_properties) {
      EXPECT_EQ(outcome.kernel_region[0], GARBAGE);
    }
  }
}

}  // namespace
