// Boot images on the emulated board: the console transcript byte for byte (CR after every
// LF), the kernel region, the registers at the hand-off, the cache trace placed among the
// console bytes, what the start-up left in memory, and what the demo kernel saw when it was
// entered.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/boot-image/support/boot_images.hpp"
#include "tests/support/failing_payloads.hpp"
#include "tests/support/files.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/scratch_directory.hpp"
#include "tools/lzma-alone/lzma_alone.hpp"

namespace {

namespace fs = std::filesystem;
using namespace boot_image;
using test_support::read_file;
using test_support::run_with_streams;
using test_support::ScratchDirectory;
using test_support::write_file;

// The kernel-sized boot: one case per way the firmware may enter it.
struct KernelSizedCase {
  const char* name;
  // The argument registers at entry. The kernel must find the same four values, so they need to
  // survive the whole boot.
  std::array<uint32_t, 4> a;
  // Empty means that the image sits at LOAD_ADDRESS and has to copy itself. LINK_ADDRESS means
  // that it already is where it runs, and no copy pass is expected.
  std::optional<uint32_t> load_at;
  uint32_t status;
  uint8_t config_k0;
  uint32_t uart_busy;
  bool garbage;  // the stack and the probability table hold garbage at entry
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// struct. Without it a failure would show the parameter as raw bytes.
void PrintTo(const KernelSizedCase& c, std::ostream* out) { *out << c.name; }

class KernelSizedBoot : public ::testing::TestWithParam<KernelSizedCase> {};

// Runs the whole path from the loaded image to the demo kernel's idle loop, then checks console,
// hand-off, memory and cache trace, and last what the kernel itself reported. The order before the
// run matters: load, mark memory, add garbage.
TEST_P(KernelSizedBoot, UnpacksTheKernelCleansItsLinesAndEntersItAsTheFirmwareWould) {
  const KernelSizedCase& c = GetParam();
  const std::vector<uint8_t> kernel = read_file(KERNEL_SIZED);
  const BootImage image = kernel_sized_image();
  const DerivedMap& map = image.map;
  ASSERT_EQ(image.raw.size(), map.image_size);

  board::Options options;
  options.a = c.a;
  options.load_at = c.load_at;
  options.status = c.status;
  options.config_k0 = c.config_k0;
  options.uart_busy = c.uart_busy;
  // The board goes on past the hand-off into the kernel, so the expected stop is kernel_idle and
  // not kernel_handoff.
  options.run_kernel = true;
  // A boot that hangs ends with the instruction_budget stop instead of holding up the test.
  options.max_instructions = BOOT_BUDGET;
  // The board is put together by hand because the garbage has to be written between loading and
  // running.
  Boot run{std::make_unique<board::Board>(options), {}, {}};
  std::string error;
  ASSERT_TRUE(run.board->load_elf(std::span<const uint8_t>(image.elf), &error)) << error;
  // The marks belong after the load and before the run, and they depend on where this case placed
  // the image.
  run.marks = mark_memory(*run.board, image, c.load_at.value_or(LOAD_ADDRESS));
  if (c.garbage) {
    // lc 1 + lp 2: 7990 entries of the probability table, and the stack below them.
    const uint32_t from = map.state_area + STATE_BYTES + 32;
    // The count is 1846 + 768 * 2^(lc + lp), so 1846 + 768 * 8 = 7990, at 4 bytes an entry. The
    // start leaves out the state area and the lowest 32 bytes of the stack.
    std::vector<uint8_t> garbage(map.stack_top + 7990 * 4 - from);
    for (std::size_t i = 0; i < garbage.size(); ++i) {
      // The multiplication comes before the shift, and the cast keeps the low 8 bits. The pattern
      // depends on the index alone, so each run sees the same garbage.
      garbage[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
    }
    run.board->write_memory(from, garbage);
  }
  run.report = run.board->run();
  const board::Report& report = run.report;

  ASSERT_EQ(report.stop, board::Stop::kernel_idle) << report.stop_name() << " " << report.fault;
  // A shorter console must end the test here, because the later substr from GOOD_BOOT.size()
  // throws when that position is past the end.
  ASSERT_GE(report.console.size(), GOOD_BOOT.size());
  EXPECT_EQ(report.console.substr(0, GOOD_BOOT.size()), GOOD_BOOT);

  ASSERT_TRUE(report.handoff.has_value());
  EXPECT_EQ(report.handoff->pc, LOAD_ADDRESS);
  EXPECT_EQ(report.handoff->a, c.a);
  // The kernel is entered with the stack pointer at its first value, so nothing of the loader's
  // calls is left on the stack.
  EXPECT_EQ(report.handoff->sp, map.first_sp());

  // The comparison sits inside EXPECT_TRUE so that a failure does not print two whole kernels.
  EXPECT_TRUE(run.board->read_memory(LOAD_ADDRESS, static_cast<uint32_t>(kernel.size())) == kernel)
      << "the kernel region differs from the kernel that was packed";
  expect_gap_and_stack_bottom(run, image);

  std::vector<TraceLine> expected_trace;
  // An image already at LINK_ADDRESS copies nothing, so its trace holds the kernel's pass alone.
  if (!c.load_at || *c.load_at != LINK_ADDRESS) add_copy_pass(expected_trace, map);
  add_kernel_pass(expected_trace, static_cast<uint32_t>(kernel.size()));
  const std::vector<TraceLine> trace = trace_lines(report.trace);
  EXPECT_TRUE(trace == expected_trace) << first_difference(trace, expected_trace);

  // What follows the loader's transcript is the line the demo kernel printed about its own
  // registers.
  const auto seen = board::parse_demo_kernel_line(report.console.substr(GOOD_BOOT.size()));
  ASSERT_TRUE(seen.has_value()) << report.console.substr(GOOD_BOOT.size());
  EXPECT_EQ(seen->a, c.a);
  EXPECT_EQ(seen->sp, map.first_sp());
  expect_set_up_by_the_loader(*seen, options, report);

  // The figures need the plain case: garbage would hide which stack bytes were used, and waiting
  // for a busy UART would add instructions.
  if (!c.garbage && c.uart_busy == 0 && !c.load_at) {
    // Figures for the record, not limits: instructions for the whole boot, and how deep the
    // stack went below the first stack pointer (the stack starts out holding the fill byte).
    const std::vector<uint8_t> stack =
        run.board->read_memory(map.state_area + STATE_BYTES, STACK_BYTES);
    // The stack grows down, so the first changed byte from the bottom marks the deepest use. The
    // lowest 32 bytes are skipped, as they are when the garbage is written.
    const auto used = std::find_if(stack.begin() + 32, stack.end(), [&](uint8_t byte) {
      return byte != options.fill;
    });
    const uint32_t depth = static_cast<uint32_t>(stack.end() - used) - FIRST_SP_BELOW_TOP;
    std::printf("kernel of %zu bytes: %llu instructions up to the kernel's idle loop, %.1f per "
                "kernel byte, %.1f s; deepest stack use %u bytes below the first stack pointer\n",
                kernel.size(), static_cast<unsigned long long>(report.instructions),
                double(report.instructions) / kernel.size(), report.seconds, depth);
    // Use has to stop short of the 32 bytes at the bottom that expect_gap_and_stack_bottom looks
    // after.
    EXPECT_LT(depth, STACK_BYTES - FIRST_SP_BELOW_TOP - 32);
  }
}

// The last argument turns each case's name into the test's name, so names must be unique and made
// of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Entries, KernelSizedBoot,
    ::testing::Values(
        KernelSizedCase{"AtTheLoadAddress", {0, 0xFFFFFFFF, 0x80000000, 0x7FFFFFFF}, {},
                        0x0040FF00, 2, 0, false},
        KernelSizedCase{"AtTheLinkAddress", {0x12345678, 0x87654321, 0xA5C3E1F0, 0x0BADF00D},
                        LINK_ADDRESS, 0x0040FF00, 2, 0, false},
        KernelSizedCase{"OverGarbage", {0xFFFFFFFF, 0, 0xFFFFFFFF, 0}, {}, 0x0040FF00, 2, 0, true},
        KernelSizedCase{"WithInterruptBitsSetKseg0UncachedAcceleratedAndABusyUart", {1, 2, 3, 4},
                        {}, 0x1040A51F, 7, 3, false}),
    [](const ::testing::TestParamInfo<KernelSizedCase>& info) { return info.param.name; });

TEST(SmallKernels, TheCachePassCoversExactlyTheLinesHoldingTheKernelBetweenDoneAndStarting) {
  // The header then gives no size and the decoder meets the end marker before any output, which is
  // a second way to reach an empty kernel.
  LzmaAloneOptions end_marker_first;
  end_marker_first.state_size = false;
  end_marker_first.end_marker = true;
  // Properties byte 224, the largest the loader accepts.
  const LzmaAloneOptions largest_properties{.lc = 8, .lp = 4, .pb = 4};
  struct Case {
    const char* name;
    std::size_t kernel_size;
    LzmaAloneOptions packing;
    uint32_t lines;
  };
  // The lines are the size divided by 32 and rounded up: 33 bytes touch 2 lines, 1036 touch 33 (32
  // * 32 = 1024, 12 over), and 3000 touch 94 (93 * 32 = 2976, 24 over).
  const Case cases[] = {
      {"unpacked size 0", 0, {}, 0},
      {"end marker first", 0, end_marker_first, 0},
      {"one byte", 1, {}, 1},
      {"32 bytes", 32, {}, 1},
      {"33 bytes", 33, {}, 2},
      {"1036 bytes", 1036, {}, 33},
      {"properties byte 224 (lc 8, lp 4, pb 4)", 3000, largest_properties, 94},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> kernel = test_kernel(c.kernel_size);
    const BootImage image = make_boot_image(lzma_alone_pack(kernel, c.packing));
    // With default options the board does not run the kernel but stops at the hand-off, so
    // test_kernel need not supply code that can run.
    const Boot run = boot(image);
    const board::Report& report = run.report;

    ASSERT_EQ(report.stop, board::Stop::kernel_handoff) << report.fault;
    EXPECT_EQ(report.console, GOOD_BOOT);
    std::vector<TraceLine> expected;
    add_copy_pass(expected, image.map);
    // Taken before the kernel's events are added, so that the kernel's share of the trace can be
    // counted apart from the copy's.
    const std::size_t copy_events = expected.size();
    add_kernel_pass(expected, static_cast<uint32_t>(c.kernel_size));
    const std::vector<TraceLine> trace = trace_lines(report.trace);
    // Two events for each line: one for the data cache and one for the instruction cache.
    EXPECT_EQ(trace.size() - copy_events, 2 * c.lines);
    EXPECT_TRUE(trace == expected) << first_difference(trace, expected);
    // The kernel, then the firmware's copy of the image where the kernel ended.
    const std::vector<uint8_t> region =
        run.board->read_memory(LOAD_ADDRESS, static_cast<uint32_t>(c.kernel_size + 64));
    EXPECT_TRUE(std::equal(kernel.begin(), kernel.end(), region.begin()));
    // The loader runs from its copy, so the image at LOAD_ADDRESS is overwritten only as far as
    // the kernel reaches. The comparison reads 64 bytes further, so the image must be at least
    // that much longer than the kernel: 3064 bytes for the 3000-byte case.
    EXPECT_TRUE(std::equal(region.begin() + c.kernel_size, region.end(),
                           image.raw.begin() + c.kernel_size))
        << "a byte past the kernel was written";
    ASSERT_TRUE(report.handoff.has_value());
    EXPECT_EQ(report.handoff->pc, LOAD_ADDRESS);
    EXPECT_EQ(report.handoff->sp, image.map.first_sp());
    EXPECT_EQ(report.handoff->a, board::Options{}.a);
    expect_gap_and_stack_bottom(run, image);
  }
}

// LoaderState's words after a halt, in their order in STATE_AREA.
std::vector<uint32_t> state_words(const board::Board& board, const DerivedMap& map) {
  const std::vector<uint8_t> bytes = board.read_memory(map.state_area, STATE_BYTES);
  std::vector<uint32_t> words;
  for (std::size_t index = 0; index < bytes.size(); index += 4) {
    // Memory is big-endian, so the byte at the lowest address goes to the top. Widening to
    // uint32_t first keeps the shift by 24 out of signed int.
    words.push_back(uint32_t{bytes[index]} << 24 | uint32_t{bytes[index + 1]} << 16 |
                    uint32_t{bytes[index + 2]} << 8 | bytes[index + 3]);
  }
  return words;
}

TEST(Failures, EachEndsInItsMessageAndTheHaltWithNoKernelCacheOperation) {
  const std::vector<uint8_t> good = lzma_alone_pack(test_kernel(20000), {});
  for (const test_support::FailingPayload& c : test_support::failing_payloads(good)) {
    SCOPED_TRACE(c.name);
    // The failures share two messages: one for rejected properties and one for the rest.
    const bool bad_properties = c.failure == test_support::Failure::bad_properties;
    const BootImage image = make_boot_image(c.payload);
    const Boot run = boot(image);
    const board::Report& report = run.report;

    EXPECT_EQ(report.stop, board::Stop::loader_idle) << report.stop_name() << " " << report.fault;
    EXPECT_EQ(report.console, bad_properties ? BAD_PROPERTIES : DATA_ERROR);
    std::vector<TraceLine> expected;
    // Only the start-up's pass is expected. A single event for the kernel region would make the
    // traces differ.
    add_copy_pass(expected, image.map);
    const std::vector<TraceLine> trace = trace_lines(report.trace);
    EXPECT_TRUE(trace == expected) << "a cache operation after start-up: "
                                   << first_difference(trace, expected);
    // The final halt must be in the copy at LINK_ADDRESS and not in the firmware's image at
    // LOAD_ADDRESS.
    EXPECT_GE(report.pc, LINK_ADDRESS);
    EXPECT_LT(report.pc, image.map.image_end);
    EXPECT_FALSE(report.handoff.has_value());
    expect_gap_and_stack_bottom(run, image);
    // This check is limited to rejected properties, which fail before any output. Other failures
    // may come after part of the kernel has been written over the image.
    if (bad_properties) {
      EXPECT_TRUE(run.board->read_memory(LOAD_ADDRESS, image.map.image_size) == image.raw)
          << "a byte at 0x80060000 was written";
      // The header was read, its size taken, and nothing else: the fields the decoder would
      // have set are still the start-up's zeros (STATE_AREA held other bytes at entry).
      const uint32_t payload_start = image.map.image_end - static_cast<uint32_t>(c.payload.size());
      // The size in the LZMA header is little-endian, unlike the big-endian words in the state
      // area. Bytes 5 to 8 are the low half of its 8 bytes.
      const uint32_t header_size = uint32_t{c.payload[5]} | uint32_t{c.payload[6]} << 8 |
                                   uint32_t{c.payload[7]} << 16 | uint32_t{c.payload[8]} << 24;
      // The header is 1 properties byte, 4 of dictionary size and 8 of unpacked size. Reading its
      // 13 bytes moves the cursor up and the remaining count down by the same amount.
      const std::vector<uint32_t> expected_state = {
          static_cast<uint32_t>(c.payload.size()) - 13,  // payload_remaining
          payload_start + 13,                            // payload_cursor
          0, 0, 0,                                       // lc, lp, pb
          0,                                             // probabilities
          header_size,                                   // unpacked_size
          LOAD_ADDRESS,                                  // kernel_load_address
      };
      EXPECT_EQ(state_words(*run.board, image.map), expected_state);
    }
  }
}

// Runs xz with the kernel on standard input, the stream on standard output.
std::vector<uint8_t> xz_lzma(const fs::path& input, const fs::path& output) {
  EXPECT_EQ(run_with_streams({"xz", "--format=lzma", "-c"}, input, output,
                             output.string() + ".errors"),
            0);
  return read_file(output);
}

TEST(ForeignStreams, AStreamFromXzWithNoSizeAndAnEndMarkerBoots) {
  const ScratchDirectory directory;
  // The demo kernel comes first, so the entry point is real code. The 300000 bytes after it only
  // make the stream longer.
  std::vector<uint8_t> kernel = read_file(DEMO_KERNEL);
  const std::vector<uint8_t> bulk = test_kernel(300000);
  kernel.insert(kernel.end(), bulk.begin(), bulk.end());
  write_file(directory / "kernel.bin", kernel);
  const std::vector<uint8_t> payload = xz_lzma(directory / "kernel.bin", directory / "kernel.lzma");
  // Bytes 5 to 12 are read next, so the header must be there in full.
  ASSERT_GT(payload.size(), 13u);
  EXPECT_TRUE(std::all_of(payload.begin() + 5, payload.begin() + 13,
                          [](uint8_t byte) { return byte == 0xFF; }))
      << "xz states no size";

  board::Options options;
  options.run_kernel = true;
  const Boot run = boot(make_boot_image(payload), options);
  const board::Report& report = run.report;
  ASSERT_EQ(report.stop, board::Stop::kernel_idle) << report.stop_name() << " " << report.fault;
  EXPECT_EQ(report.console.substr(0, GOOD_BOOT.size()), GOOD_BOOT);
  EXPECT_TRUE(board::parse_demo_kernel_line(report.console).has_value());
  EXPECT_TRUE(run.board->read_memory(LOAD_ADDRESS, static_cast<uint32_t>(kernel.size())) ==
              kernel);
}

TEST(ImageSizes, StateAreaAndStackMoveWithTheImageAndTheGapTakesWhatFollowedIt) {
  const std::vector<uint8_t> kernel = test_kernel(3000);
  const std::vector<uint8_t> stream = lzma_alone_pack(kernel, {});
  // The size before padding, from which the padding for each remainder is worked out.
  const uint32_t base_size = static_cast<uint32_t>(make_boot_image(stream).raw.size());
  // Bytes after the stream are never read; they only move IMAGE_END.
  for (uint32_t image_end_mod_32 : {0u, 1u, 27u, 31u}) {
    SCOPED_TRACE("image size modulo 32: " + std::to_string(image_end_mod_32));
    std::vector<uint8_t> payload = stream;
    // Adding 64 keeps the difference from going below zero, and the final 32 means there is
    // padding in each case. With a base remainder of 20 and a wanted 1: (1 - 20 + 64) % 32 = 13,
    // so 45 bytes are added, and 20 + 45 = 65 leaves 1.
    payload.resize(stream.size() + (image_end_mod_32 - base_size % 32 + 64) % 32 + 32, 0x5A);
    const BootImage image = make_boot_image(payload);
    // The sum above holds only if the image grows by one byte for each byte of payload.
    ASSERT_EQ(image.map.image_size % 32, image_end_mod_32);
    if (image_end_mod_32 == 0) {
      EXPECT_EQ(image.map.state_area, image.map.image_end) << "no gap";
    }
    board::Options options;
    options.fill = 0x3C;
    const Boot run = boot(image, options);
    const board::Report& report = run.report;

    ASSERT_EQ(report.stop, board::Stop::kernel_handoff) << report.fault;
    EXPECT_EQ(report.console, GOOD_BOOT);
    ASSERT_TRUE(report.handoff.has_value());
    EXPECT_EQ(report.handoff->sp, image.map.first_sp());
    std::vector<TraceLine> expected;
    add_copy_pass(expected, image.map);
    add_kernel_pass(expected, static_cast<uint32_t>(kernel.size()));
    const std::vector<TraceLine> trace = trace_lines(report.trace);
    EXPECT_TRUE(trace == expected) << first_difference(trace, expected);
    // The gap holds the bytes that followed the firmware's copy, and only those.
    expect_gap_and_stack_bottom(run, image);
  }
}

}  // namespace
