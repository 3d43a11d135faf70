// The start-up seen where it ends, at boot_main's first instruction: registers and memory as
// the boot sequence finds them, on every way the firmware may enter the image. And the
// processor set-up as the demo kernel finds it after a whole boot, whatever the firmware left.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/boot-image/support/boot_images.hpp"
#include "tests/support/files.hpp"
#include "tools/board-emu/boot_rom.hpp"
#include "tools/lzma-alone/lzma_alone.hpp"

namespace {

using namespace boot_image;

// One way into the image. An empty load_at stands for LOAD_ADDRESS, while a and status are handed
// to the board options of the same names.
struct Entry {
  const char* name;
  std::optional<uint32_t> load_at;
  std::array<uint32_t, 4> a;
  uint32_t status;
};

// What the probe at boot_main's first instruction saw.
struct AtBootMain {
  // The probe overwrites the other fields at each hit, so they can be relied on only when this is
  // exactly 1.
  int times = 0;
  board::CpuState cpu;
  std::vector<uint8_t> state_area;
  std::vector<uint8_t> copy;  // from the link address up to STATE_AREA
  std::size_t console_bytes = 0;
};

TEST(StartUp, BootMainStartsAtItsLinkAddressWithStateClearedTheStackSetAndNothingPrinted) {
  const Entry entries[] = {
      {"at the load address", std::nullopt, board::Options{}.a, board::Options{}.status},
      {"at the link address", LINK_ADDRESS, {0, 0xFFFFFFFF, 0x80000000, 0x7FFFFFFF}, 0x0040FF00},
      {"elsewhere in RAM", 0x80400000, {0xFFFFFFFF, 0, 0xFFFFFFFF, 0}, 0x0040FF00},
      {"interrupts enabled, EXL, ERL and KSU set", std::nullopt, {1, 2, 3, 4}, 0x1040FF1F},
  };
  // 5000 bytes end partway through a cache line: the last byte is at offset 4999, in the line that
  // starts at 4992, so the expected kernel pass has 157 lines and 314 events.
  const std::vector<uint8_t> kernel = test_kernel(5000);
  const BootImage image = make_boot_image(lzma_alone_pack(kernel, {}));
  const DerivedMap& map = image.map;
  const LoaderSymbols& symbols = loader_symbols();
  // loader_symbols() gives 0 for a symbol it could not find. Stopping here keeps the probe from
  // being set at such an address.
  ASSERT_GT(symbols.boot_main, LINK_ADDRESS);

  for (const Entry& entry : entries) {
    SCOPED_TRACE(entry.name);
    const uint32_t load_address = entry.load_at.value_or(LOAD_ADDRESS);
    // Declared ahead of the options because the probe captures it by reference, although the board
    // can only be built from the finished options. It is null when the lambda is made and set
    // before run() starts the code that reaches the probe.
    std::unique_ptr<board::Board> board;
    AtBootMain at;
    std::string console;
    board::Options options;
    options.a = entry.a;
    options.status = entry.status;
    options.load_at = entry.load_at;
    options.console_sink = [&](char c) { console += c; };
    options.max_instructions = BOOT_BUDGET;
    options.probes.push_back({symbols.boot_main, [&](const board::CpuState& cpu) {
                                ++at.times;
                                at.cpu = cpu;
                                at.state_area = board->read_memory(map.state_area, STATE_BYTES);
                                at.copy = board->read_memory(LINK_ADDRESS,
                                                             map.state_area - LINK_ADDRESS);
                                at.console_bytes = console.size();
                              }});
    board = std::make_unique<board::Board>(options);
    std::string error;
    ASSERT_TRUE(board->load_elf(std::span<const uint8_t>(image.elf), &error)) << error;
    // The marks must be in RAM before run(), or the copy and the clear would have nothing to show.
    // The address has to be the one the board loaded at, since the first mark directly follows the
    // image there.
    const MarkedMemory marks = mark_memory(*board, image, load_address);
    const board::Report report = board->run();
    EXPECT_EQ(report.stop, board::Stop::kernel_handoff) << report.stop_name() << " " << report.fault;
    EXPECT_EQ(report.console, GOOD_BOOT);
    // No copy, so no pass over it and no SYNC, when the image already runs at its link address.
    std::vector<TraceLine> expected_trace;
    if (load_address != LINK_ADDRESS) add_copy_pass(expected_trace, map);
    add_kernel_pass(expected_trace, static_cast<uint32_t>(kernel.size()));
    const std::vector<TraceLine> trace = trace_lines(report.trace);
    EXPECT_TRUE(trace == expected_trace) << first_difference(trace, expected_trace);

    // Fatal, because without a hit the checks below would only compare default values.
    ASSERT_EQ(at.times, 1) << "boot_main was not entered exactly once";
    EXPECT_EQ(at.cpu.pc, symbols.boot_main);
    EXPECT_EQ(at.cpu.sp, map.first_sp()) << "the first stack pointer";
    EXPECT_EQ(at.cpu.a, entry.a) << "a0 to a3 as the firmware left them";
    // The offset of probe_return within the image is added to where the image was loaded. If it
    // were linked at 0x81800020, an image loaded at 0x80060000 would leave 0x80060020 in ra.
    EXPECT_EQ(at.cpu.ra, load_address + (symbols.probe_return - LINK_ADDRESS))
        << "ra still holds the address probe's run-time return point";
    EXPECT_EQ(at.state_area, std::vector<uint8_t>(STATE_BYTES, 0)) << "STATE_AREA not cleared";
    // The raw image followed by the first gap() marked bytes is exactly as long as the range the
    // probe read, LINK_ADDRESS up to STATE_AREA. The gap is at most 31 bytes, so the 32 marked
    // ones suffice.
    std::vector<uint8_t> expected_copy = image.raw;
    expected_copy.insert(expected_copy.end(), marks.after_copy.begin(),
                         marks.after_copy.begin() + map.gap());
    EXPECT_TRUE(at.copy == expected_copy)
        << "the link address does not hold the image and the bytes that followed it";
    EXPECT_EQ(at.console_bytes, 0u) << "the start-up prints nothing";
    // For the last entry, 0x1040FF1F becomes 0x1040FF00: CU0 was already set and the low five bits
    // go.
    EXPECT_EQ(at.cpu.cp0_status, status_after_start_up(entry.status));
    EXPECT_EQ(at.cpu.cp0_compare, 0u);
    // Restarted from 0 before the copy: the firmware's 0x80000000 is far behind, and Count
    // ran through the copy, a count for every word moved at least (a load and a store each).
    EXPECT_LT(at.cpu.cp0_count, 0x01000000u);
    EXPECT_GT(at.cpu.cp0_count, 0u);
    if (load_address != LINK_ADDRESS) {
      EXPECT_GE(at.cpu.cp0_count, (map.state_area - LINK_ADDRESS) / 4)
          << "Count restarted after the copy";
    }
  }
}

// Each case boots the same image on a new board, lets the demo kernel run, and parses the
// registers it saw from the console line it prints.
TEST(ProcessorSetUp, TheKernelFindsTheStartUpsSetUpWhateverTheFirmwareLeft) {
  struct Case {
    const char* name;
    uint32_t status;
    uint8_t config_k0;
    std::optional<uint32_t> load_at;
  };
  const Case cases[] = {
      {"the board's defaults", board::Options{}.status, 2, std::nullopt},
      {"EXL, ERL, KSU and interrupt-mask bits set", 0x1040A51F, 2, std::nullopt},
      {"interrupts enabled and unmasked, BEV clear", 0x0000FF01, 2, std::nullopt},
      {"CU0 already set, no interrupt-mask bit", 0x10400000, 2, std::nullopt},
      {"KSEG0 uncached accelerated", board::Options{}.status, 7, std::nullopt},
      {"KSEG0 already cacheable", board::Options{}.status, 3, std::nullopt},
      {"loaded at the link address", board::Options{}.status, 2, LINK_ADDRESS},
  };
  const BootImage image = make_boot_image(lzma_alone_pack(test_support::read_file(DEMO_KERNEL), {}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    board::Options options;
    options.status = c.status;
    options.config_k0 = c.config_k0;
    options.load_at = c.load_at;
    // Carries the run past the hand-off, so the expected stop is kernel_idle and not the
    // kernel_handoff of the test above.
    options.run_kernel = true;
    const Boot run = boot(image, options);
    ASSERT_EQ(run.report.stop, board::Stop::kernel_idle) << run.report.fault;
    const auto seen = board::parse_demo_kernel_line(run.report.console);
    ASSERT_TRUE(seen.has_value()) << run.report.console;
    EXPECT_EQ(seen->a, options.a);
    EXPECT_EQ(seen->sp, image.map.first_sp());
    // Takes the same options the board was given, because the expected Status and Config are
    // derived from the firmware's values in them.
    expect_set_up_by_the_loader(*seen, options, run.report);
  }
}

}  // namespace
