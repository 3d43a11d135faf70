// Boot images on the emulated board: the console transcript byte for byte (CR after every
// LF), the kernel region, the registers at the hand-off, the cache trace, and what the demo
// kernel saw when it was entered.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "boot/boot.hpp"
#include "boot/memory_map.hpp"
#include "tests/boot/failing_payloads.hpp"
#include "tools/board-emu/board.hpp"
#include "tools/lzma-alone/lzma_alone.hpp"
#include "tools/mkloader/boot_elf.hpp"
#include "tools/mkloader/loader_link.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using board::TraceOp;

constexpr uint32_t STATUS_CU0 = 0x10000000;
constexpr uint32_t STATUS_IE_EXL_ERL_KSU = 0x1F;
constexpr uint32_t CONFIG_K0 = 7;

// What the wire carries: every LF followed by CR.
std::string on_the_wire(std::string text) {
  std::string wire;
  for (char c : text) {
    wire += c;
    if (c == '\n') {
      wire += '\r';
    }
  }
  return wire;
}

const std::string BANNER =
    on_the_wire(std::string("\n\nVostrel kernel loader for AR7XXX/AR9XXX\n") + BANNER_SECOND_LINE);
const std::string GOOD_BOOT =
    BANNER + on_the_wire("Decompressing kernel... done!\nStarting kernel at 80060000...\n\n");
const std::string BAD_PROPERTIES =
    BANNER + on_the_wire("Incorrect LZMA stream properties!\n\nSystem halted!\n");
const std::string DATA_ERROR =
    BANNER + on_the_wire("Decompressing kernel... failed, data error!\n\nSystem halted!\n");

std::vector<uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "cannot read " << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The link-derived addresses, worked out from the image size alone.
struct DerivedMap {
  uint32_t image_size, image_end, state_area, stack_top;
  explicit DerivedMap(uint32_t size)
      : image_size(size),
        image_end(LOADER_LINK_ADDRESS + size),
        state_area((image_end + CACHE_LINE_SIZE - 1) & ~uint32_t{CACHE_LINE_SIZE - 1}),
        stack_top(state_area + STATE_AREA_SIZE + STACK_SIZE) {}
};

struct BootImage {
  std::vector<uint8_t> elf;
  std::vector<uint8_t> raw;
};

BootImage make_image(const std::vector<uint8_t>& payload) {
  mkloader::LinkedImage linked =
      mkloader::link_loader(payload, mkloader::LoaderToolchain::from_build());
  BootImage image;
  image.elf = mkloader::make_boot_elf(linked.raw_image);
  image.raw = std::move(linked.raw_image);
  return image;
}

using TraceLine = std::pair<TraceOp, uint32_t>;

std::vector<TraceLine> without_pc(const std::vector<board::TraceEvent>& trace) {
  std::vector<TraceLine> lines;
  for (const board::TraceEvent& event : trace) {
    lines.emplace_back(event.op, event.address);
  }
  return lines;
}

void add_lines(std::vector<TraceLine>& trace, uint32_t first, uint32_t end) {
  for (uint32_t line = first; line != end; line += CACHE_LINE_SIZE) {
    trace.emplace_back(TraceOp::hit_writeback_inv_d, line);
    trace.emplace_back(TraceOp::hit_invalidate_i, line);
  }
}

// The start-up's pass over the copy: every line from the link address up to STATE_AREA,
// then one SYNC.
std::vector<TraceLine> copy_pass(const DerivedMap& map) {
  std::vector<TraceLine> trace;
  add_lines(trace, LOADER_LINK_ADDRESS, map.state_area);
  trace.emplace_back(TraceOp::sync, 0);
  return trace;
}

// The boot sequence's pass over the kernel: every line holding one of its bytes, no SYNC.
void add_kernel_pass(std::vector<TraceLine>& trace, uint32_t kernel_bytes) {
  if (kernel_bytes != 0) {
    add_lines(trace, KERNEL_LOAD_ADDRESS,
              ((KERNEL_LOAD_ADDRESS + kernel_bytes - 1) & ~uint32_t{CACHE_LINE_SIZE - 1}) +
                  CACHE_LINE_SIZE);
  }
}

board::Report boot(const std::vector<uint8_t>& elf, board::Options options = {},
                   board::Board** keep = nullptr) {
  static std::unique_ptr<board::Board> last;
  last = std::make_unique<board::Board>(options);
  std::string error;
  EXPECT_TRUE(last->load_elf(std::span<const uint8_t>(elf), &error)) << error;
  if (keep) {
    *keep = last.get();
  }
  return last->run();
}

// What the demo kernel sees when the firmware enters it directly: the board's own Config.
uint32_t firmware_config() {
  static const uint32_t config = [] {
    board::Options options;
    options.run_kernel = true;
    board::Board board(options);
    std::string error;
    EXPECT_TRUE(board.load_elf(fs::path(LOADER_TARGET_BINARY_DIR) / "demo-kernel.elf", &error))
        << error;
    const board::Report report = board.run();
    const auto line = board::parse_demo_kernel_line(report.console);
    EXPECT_TRUE(line.has_value()) << report.console;
    return line ? line->config : 0;
  }();
  return config;
}

// The kernel-sized boot: one case per way the firmware may enter it.
struct KernelSizedCase {
  const char* name;
  std::array<uint32_t, 4> a;
  std::optional<uint32_t> load_at;
  uint32_t status;
  uint32_t uart_busy;
  bool garbage;  // STATE_AREA, the stack and the probability table hold garbage at entry
};

void PrintTo(const KernelSizedCase& c, std::ostream* out) { *out << c.name; }

class KernelSizedBoot : public ::testing::TestWithParam<KernelSizedCase> {};

TEST_P(KernelSizedBoot, UnpacksTheKernelCleansItsLinesAndEntersItAsTheFirmwareWould) {
  const KernelSizedCase& c = GetParam();
  const std::vector<uint8_t> kernel = read_file(KERNEL_SIZED);
  const std::vector<uint8_t> elf = read_file(KERNEL_SIZED_IMAGE);
  // The segment's size is the raw image's size (program header, file size field).
  const uint32_t image_size = uint32_t{elf[52 + 16]} << 24 | uint32_t{elf[52 + 17]} << 16 |
                              uint32_t{elf[52 + 18]} << 8 | elf[52 + 19];
  const DerivedMap derived(image_size);

  board::Options options;
  options.a = c.a;
  options.load_at = c.load_at;
  options.status = c.status;
  options.uart_busy = c.uart_busy;
  options.run_kernel = true;
  const std::unique_ptr<board::Board> board = std::make_unique<board::Board>(options);
  std::string error;
  ASSERT_TRUE(board->load_elf(std::span<const uint8_t>(elf), &error)) << error;
  if (c.garbage) {
    // lc 1 + lp 2: 7990 entries of the probability table above the stack.
    std::vector<uint8_t> garbage(derived.stack_top + 7990 * 4 - derived.state_area);
    for (std::size_t i = 0; i < garbage.size(); ++i) {
      garbage[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
    }
    board->write_memory(derived.state_area, garbage);
  }
  const board::Report report = board->run();

  ASSERT_EQ(report.stop, board::Stop::kernel_idle) << report.stop_name() << " " << report.fault;
  ASSERT_GE(report.console.size(), GOOD_BOOT.size());
  EXPECT_EQ(report.console.substr(0, GOOD_BOOT.size()), GOOD_BOOT);

  ASSERT_TRUE(report.handoff.has_value());
  EXPECT_EQ(report.handoff->pc, uint32_t{KERNEL_LOAD_ADDRESS});
  EXPECT_EQ(report.handoff->a, c.a);
  EXPECT_EQ(report.handoff->sp, derived.stack_top - 16);

  EXPECT_TRUE(board->read_memory(KERNEL_LOAD_ADDRESS, static_cast<uint32_t>(kernel.size())) ==
              kernel)
      << "the kernel region differs from the kernel that was packed";

  std::vector<TraceLine> expected_trace;
  if (!c.load_at || *c.load_at != LOADER_LINK_ADDRESS) {
    expected_trace = copy_pass(derived);
  }
  add_kernel_pass(expected_trace, static_cast<uint32_t>(kernel.size()));
  EXPECT_TRUE(without_pc(report.trace) == expected_trace)
      << report.trace.size() << " trace events, " << expected_trace.size() << " expected";

  const auto seen = board::parse_demo_kernel_line(report.console.substr(GOOD_BOOT.size()));
  ASSERT_TRUE(seen.has_value()) << report.console.substr(GOOD_BOOT.size());
  EXPECT_EQ(seen->a, c.a);
  EXPECT_EQ(seen->sp, derived.stack_top - 16);
  EXPECT_EQ(seen->status, (c.status | STATUS_CU0) & ~STATUS_IE_EXL_ERL_KSU);
  EXPECT_EQ(seen->config, (firmware_config() & ~CONFIG_K0) | 3);
  EXPECT_EQ(seen->cause, 0u);
  EXPECT_EQ(seen->compare, 0u);
  EXPECT_EQ(seen->watchlo, 0u);
  EXPECT_EQ(seen->watchhi, 0u);

  if (!c.garbage && c.uart_busy == 0 && !c.load_at) {
    // Figures for the record, not limits: instructions for the whole boot, and how deep the
    // stack went below the first stack pointer (the stack starts out holding the fill byte).
    const std::vector<uint8_t> stack =
        board->read_memory(derived.state_area + STATE_AREA_SIZE, STACK_SIZE);
    const auto used = std::find_if(stack.begin(), stack.end(), [&](uint8_t byte) {
      return byte != options.fill;
    });
    const uint32_t depth = static_cast<uint32_t>(stack.end() - used) - STACK_TOP_RESERVE;
    std::printf("kernel of %zu bytes: %llu instructions up to the kernel's idle loop, %.1f per "
                "kernel byte, %.1f s; deepest stack use %u bytes below the first stack pointer\n",
                kernel.size(), static_cast<unsigned long long>(report.instructions),
                double(report.instructions) / kernel.size(), report.seconds, depth);
    EXPECT_LT(depth, uint32_t{STACK_SIZE - STACK_TOP_RESERVE});
  }
}

INSTANTIATE_TEST_SUITE_P(
    Entries, KernelSizedBoot,
    ::testing::Values(
        KernelSizedCase{"AtTheLoadAddress", {0, 0xFFFFFFFF, 0x80000000, 0x7FFFFFFF}, {},
                        0x0040FF00, 0, false},
        KernelSizedCase{"AtTheLinkAddress", {0x12345678, 0x87654321, 0xA5C3E1F0, 0x0BADF00D},
                        LOADER_LINK_ADDRESS, 0x0040FF00, 0, false},
        KernelSizedCase{"OverGarbage", {0xFFFFFFFF, 0, 0xFFFFFFFF, 0}, {}, 0x0040FF00, 0, true},
        KernelSizedCase{"WithInterruptBitsSetAndABusyUart", {1, 2, 3, 4}, {}, 0x1040A51F, 3,
                        false}),
    [](const ::testing::TestParamInfo<KernelSizedCase>& info) { return info.param.name; });

std::vector<uint8_t> test_kernel(std::size_t size) {
  std::vector<uint8_t> kernel(size);
  for (std::size_t i = 0; i < size; ++i) {
    kernel[i] = static_cast<uint8_t>(i * 37 + (i >> 3));
  }
  return kernel;
}

TEST(SmallKernels, TheCachePassCoversExactlyTheLinesHoldingTheKernel) {
  LzmaAloneOptions end_marker_first;
  end_marker_first.state_size = false;
  end_marker_first.end_marker = true;
  struct Case {
    const char* name;
    std::size_t kernel_size;
    LzmaAloneOptions packing;
    uint32_t lines;
  };
  const Case cases[] = {
      {"unpacked size 0", 0, {}, 0},   {"end marker first", 0, end_marker_first, 0},
      {"one byte", 1, {}, 1},          {"32 bytes", 32, {}, 1},
      {"33 bytes", 33, {}, 2},         {"1036 bytes", 1036, {}, 33},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> kernel = test_kernel(c.kernel_size);
    const BootImage image = make_image(lzma_alone_pack(kernel, c.packing));
    const DerivedMap map(static_cast<uint32_t>(image.raw.size()));
    board::Board* board = nullptr;
    const board::Report report = boot(image.elf, {}, &board);

    ASSERT_EQ(report.stop, board::Stop::kernel_handoff) << report.fault;
    EXPECT_EQ(report.console, GOOD_BOOT);
    std::vector<TraceLine> expected = copy_pass(map);
    add_kernel_pass(expected, static_cast<uint32_t>(c.kernel_size));
    EXPECT_EQ(without_pc(report.trace).size() - copy_pass(map).size(), 2 * c.lines);
    EXPECT_TRUE(without_pc(report.trace) == expected);
    // The kernel, then the firmware's copy of the image where the kernel ended.
    const std::vector<uint8_t> region =
        board->read_memory(KERNEL_LOAD_ADDRESS, static_cast<uint32_t>(c.kernel_size + 64));
    EXPECT_TRUE(std::equal(kernel.begin(), kernel.end(), region.begin()));
    EXPECT_TRUE(std::equal(region.begin() + c.kernel_size, region.end(),
                           image.raw.begin() + c.kernel_size))
        << "a byte past the kernel was written";
    ASSERT_TRUE(report.handoff.has_value());
    EXPECT_EQ(report.handoff->sp, map.stack_top - 16);
  }
}

TEST(Failures, EachEndsInItsMessageAndTheHaltWithNoKernelCacheOperation) {
  const std::vector<uint8_t> good = lzma_alone_pack(test_kernel(20000), {});
  for (const boot_test::FailingPayload& c : boot_test::failing_payloads(good)) {
    SCOPED_TRACE(c.name);
    const bool bad_properties = c.failure == boot_test::Failure::bad_properties;
    const BootImage image = make_image(c.payload);
    const DerivedMap map(static_cast<uint32_t>(image.raw.size()));
    board::Board* board = nullptr;
    const board::Report report = boot(image.elf, {}, &board);

    EXPECT_EQ(report.stop, board::Stop::loader_idle) << report.stop_name() << " " << report.fault;
    EXPECT_EQ(report.console, bad_properties ? BAD_PROPERTIES : DATA_ERROR);
    EXPECT_TRUE(without_pc(report.trace) == copy_pass(map)) << "a cache operation after start-up";
    EXPECT_GE(report.pc, uint32_t{LOADER_LINK_ADDRESS});
    EXPECT_LT(report.pc, map.image_end);
    EXPECT_FALSE(report.handoff.has_value());
    if (bad_properties) {
      EXPECT_TRUE(board->read_memory(KERNEL_LOAD_ADDRESS, map.image_size) == image.raw)
          << "a byte at 0x80060000 was written";
    }
  }
}

// Runs xz with the kernel on standard input, the stream on standard output; no shell.
std::vector<uint8_t> xz_lzma(const fs::path& input, const fs::path& output) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  char xz[] = "xz", format[] = "--format=lzma", stdout_flag[] = "-c";
  char* argv[] = {xz, format, stdout_flag, nullptr};
  pid_t child = 0;
  EXPECT_EQ(posix_spawnp(&child, "xz", &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return read_file(output);
}

TEST(ForeignStreams, AStreamFromXzWithNoSizeAndAnEndMarkerBoots) {
  const fs::path directory = fs::temp_directory_path() / "boot-image-xz";
  fs::create_directories(directory);
  std::vector<uint8_t> kernel = read_file(DEMO_KERNEL);
  const std::vector<uint8_t> bulk = test_kernel(300000);
  kernel.insert(kernel.end(), bulk.begin(), bulk.end());
  {
    std::ofstream(directory / "kernel.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(kernel.data()), static_cast<std::streamsize>(kernel.size()));
  }
  const std::vector<uint8_t> payload = xz_lzma(directory / "kernel.bin", directory / "kernel.lzma");
  fs::remove_all(directory);
  ASSERT_GT(payload.size(), 13u);
  EXPECT_TRUE(std::all_of(payload.begin() + 5, payload.begin() + 13,
                          [](uint8_t byte) { return byte == 0xFF; }))
      << "xz states no size";

  board::Options options;
  options.run_kernel = true;
  board::Board* board = nullptr;
  const board::Report report = boot(make_image(payload).elf, options, &board);
  ASSERT_EQ(report.stop, board::Stop::kernel_idle) << report.stop_name() << " " << report.fault;
  EXPECT_EQ(report.console.substr(0, GOOD_BOOT.size()), GOOD_BOOT);
  EXPECT_TRUE(board::parse_demo_kernel_line(report.console).has_value());
  EXPECT_TRUE(board->read_memory(KERNEL_LOAD_ADDRESS, static_cast<uint32_t>(kernel.size())) ==
              kernel);
}

TEST(ImageSizes, StateAreaAndStackMoveWithTheImageAndTheGapTakesWhatFollowedIt) {
  const std::vector<uint8_t> kernel = test_kernel(3000);
  const std::vector<uint8_t> stream = lzma_alone_pack(kernel, {});
  const uint32_t base_size = static_cast<uint32_t>(make_image(stream).raw.size());
  // Bytes after the stream are never read; they only move IMAGE_END.
  for (uint32_t image_end_mod_32 : {0u, 1u, 27u, 31u}) {
    SCOPED_TRACE("image size modulo 32: " + std::to_string(image_end_mod_32));
    std::vector<uint8_t> payload = stream;
    payload.resize(stream.size() + (image_end_mod_32 - base_size % 32 + 64) % 32 + 32, 0x5A);
    const BootImage image = make_image(payload);
    const DerivedMap map(static_cast<uint32_t>(image.raw.size()));
    ASSERT_EQ(map.image_size % 32, image_end_mod_32);
    if (image_end_mod_32 == 0) {
      EXPECT_EQ(map.state_area, map.image_end) << "no gap";
    }
    board::Options options;
    options.fill = 0x3C;
    board::Board* board = nullptr;
    const board::Report report = boot(image.elf, options, &board);

    ASSERT_EQ(report.stop, board::Stop::kernel_handoff) << report.fault;
    EXPECT_EQ(report.console, GOOD_BOOT);
    ASSERT_TRUE(report.handoff.has_value());
    EXPECT_EQ(report.handoff->sp, map.stack_top - 16);
    std::vector<TraceLine> expected = copy_pass(map);
    add_kernel_pass(expected, static_cast<uint32_t>(kernel.size()));
    EXPECT_TRUE(without_pc(report.trace) == expected);
    // The gap holds the bytes that followed the firmware's copy: RAM the firmware left alone.
    const std::vector<uint8_t> gap =
        board->read_memory(map.image_end, map.state_area - map.image_end);
    EXPECT_TRUE(std::all_of(gap.begin(), gap.end(), [](uint8_t byte) { return byte == 0x3C; }));
  }
}

}  // namespace
