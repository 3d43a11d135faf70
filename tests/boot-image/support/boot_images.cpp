/*
 * Builds boot images, boots them on an emulated board and works out what each boot should leave
 * behind. An image comes from running mkloader or from a prebuilt ELF, and its DerivedMap,
 * computed from the size alone, supplies the addresses that the marks, the expected cache traces
 * and the memory checks share. A boot loads the ELF, marks RAM and only then runs, so that later
 * reads can tell copied, cleared and untouched bytes apart. Expected traces are appended in the
 * order the passes happen, with positions counted in console bytes.
 */
#include "tests/boot-image/support/boot_images.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "boot/boot.hpp"
#include "tests/support/elf_symbols.hpp"
#include "tests/support/files.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/scratch_directory.hpp"

namespace boot_image {

namespace fs = std::filesystem;

using test_support::read_file;
using test_support::read_text;
using test_support::run_with_streams;
using test_support::ScratchDirectory;
using test_support::write_file;

std::string on_the_wire(std::string_view text) {
  std::string wire;
  for (const char c : text) {
    wire += c;
    if (c == '\n') wire += '\r';
  }
  return wire;
}

// Has to stay above the three transcripts and share their file: they are built from it during
// start-up, and initialisation follows the order of definition.
const std::string BANNER =
    on_the_wire(std::string("\n\nVostrel kernel loader for AR7XXX/AR9XXX\n") + BANNER_SECOND_LINE);
const std::string GOOD_BOOT =
    BANNER + on_the_wire("Decompressing kernel... done!\nStarting kernel at 80060000...\n\n");
const std::string BAD_PROPERTIES =
    BANNER + on_the_wire("Incorrect LZMA stream properties!\n\nSystem halted!\n");
const std::string DATA_ERROR =
    BANNER + on_the_wire("Decompressing kernel... failed, data error!\n\nSystem halted!\n");

// This text must remain a prefix of GOOD_BOOT up to "Starting kernel at", or the expected
// positions of the kernel pass shift.
uint64_t kernel_pass_position() {
  return (BANNER + on_the_wire("Decompressing kernel... done!\n")).size();
}

// Rounds the image end up to a cache line. A size of 0x1234 gives image_end 0x81801234, state_area
// 0x81801240, a gap of 12 bytes and stack_top 0x81803260; a size that is a multiple of 32 gives no
// gap.
DerivedMap::DerivedMap(uint32_t size)
    : image_size(size),
      image_end(LINK_ADDRESS + size),
      state_area((image_end + LINE - 1) & ~(LINE - 1)),
      stack_top(state_area + STATE_BYTES + STACK_BYTES) {}

namespace {

// Reads a big-endian word just past the 52-byte ELF32 header, so bytes 00 00 12 34 give 0x1234. A
// file too short to hold the field gives 0.
uint32_t segment_size(const std::vector<uint8_t>& elf) {
  const size_t field = 52 + 16;  // the one program header's p_filesz
  if (elf.size() < field + 4) return 0;
  return uint32_t{elf[field]} << 24 | uint32_t{elf[field + 1]} << 16 |
         uint32_t{elf[field + 2]} << 8 | elf[field + 3];
}

}  // namespace

// Both output files are read into memory before the scratch directory goes out of scope. The
// checks are EXPECT because gtest's ASSERT macros cannot be used in a function that returns a
// value.
BootImage make_boot_image(std::span<const uint8_t> payload) {
  const ScratchDirectory directory;
  write_file(directory / "payload.lzma", payload);
  const int status = run_with_streams({MKLOADER_PATH, "--payload",
                                       (directory / "payload.lzma").string(), "-o",
                                       (directory / "boot.elf").string()},
                                      "/dev/null", directory / "stdout", directory / "stderr");
  EXPECT_EQ(status, 0) << "mkloader: " << read_text(directory / "stderr");
  BootImage image{read_file(directory / "boot.elf"), read_file(directory / "boot.bin"),
                  DerivedMap(0)};
  // DerivedMap has no default constructor, so the map starts at size 0 and is replaced once the
  // raw image has been read.
  image.map = DerivedMap(static_cast<uint32_t>(image.raw.size()));
  // The board loads the ELF while the map rests on the raw file's size, so the two must agree.
  EXPECT_EQ(segment_size(image.elf), image.raw.size()) << "the segment is the raw image";
  return image;
}

BootImage kernel_sized_image() {
  std::vector<uint8_t> elf = read_file(KERNEL_SIZED_IMAGE);
  const uint32_t size = segment_size(elf);
  std::vector<uint8_t> raw;
  // The sum is made in 64 bits so that a huge size cannot wrap and pass the test. When the file is
  // too short, raw stays empty.
  if (elf.size() >= 0x1000 + uint64_t{size}) {
    raw.assign(elf.begin() + 0x1000, elf.begin() + 0x1000 + size);  // the segment's bytes
  }
  return {std::move(elf), std::move(raw), DerivedMap(size)};
}

const LoaderSymbols& loader_symbols() {
  // Runs once, at the first call. A missing symbol fails the test that made that call, and later
  // callers get the stored 0 without a new failure.
  static const LoaderSymbols symbols = [] {
    const fs::path linked = LOADER_LINK_CHECK_ELF;
    const auto boot_main = test_support::elf_symbol(linked, "boot_main");
    const auto probe_return = test_support::elf_symbol(linked, "probe_return");
    // The C++ mangled name of lzma_decode with no parameters; the other two symbols are looked up
    // unmangled.
    const auto lzma_decode = test_support::elf_symbol(linked, "_Z11lzma_decodev");
    EXPECT_TRUE(boot_main && probe_return && lzma_decode)
        << linked << " lacks boot_main, probe_return or lzma_decode";
    return LoaderSymbols{boot_main.value_or(0), probe_return.value_or(0), lzma_decode.value_or(0)};
  }();
  return symbols;
}

namespace {

// Steps by 3 modulo 256. As 3 is odd, no value repeats within 256 bytes, so a block moved by even
// one byte compares unequal.
std::vector<uint8_t> pattern(uint8_t first, std::size_t size) {
  std::vector<uint8_t> bytes(size);
  for (std::size_t index = 0; index < size; ++index) {
    bytes[index] = static_cast<uint8_t>(first + 3 * index);
  }
  return bytes;
}

}  // namespace

MarkedMemory mark_memory(board::Board& board, const BootImage& image, uint32_t load_address) {
  // None of the three patterns meets the board's fill (0xA5 unless a test says otherwise) or
  // zero, and they differ from each other byte for byte.
  MarkedMemory marks{pattern(0xC1, 32), pattern(0x11, STATE_BYTES), pattern(0x62, 32)};
  // In that order: loaded at the link address, the bytes after the copy are the gap and
  // STATE_AREA's first bytes, and STATE_AREA keeps its own marks.
  board.write_memory(load_address + image.map.image_size, marks.after_copy);
  // With an image of 0x1234 bytes loaded at the link address, the first mark spans 0x81801234 to
  // 0x81801254, and this write replaces its last 20 bytes, leaving the 12 of the gap.
  board.write_memory(image.map.state_area, marks.state_area);
  board.write_memory(image.map.state_area + STATE_BYTES, marks.above_state_area);
  return marks;
}

Boot boot(const BootImage& image, board::Options options) {
  if (!options.max_instructions) options.max_instructions = BOOT_BUDGET;
  Boot run{std::make_unique<board::Board>(options), {}, {}};
  std::string error;
  EXPECT_TRUE(run.board->load_elf(std::span<const uint8_t>(image.elf), &error)) << error;
  run.marks = mark_memory(*run.board, image, options.load_at.value_or(LOAD_ADDRESS));
  run.report = run.board->run();
  return run;
}

void expect_gap_and_stack_bottom(const Boot& run, const BootImage& image) {
  const uint32_t gap = image.map.gap();
  EXPECT_EQ(run.board->read_memory(image.map.image_end, gap),
            std::vector<uint8_t>(run.marks.after_copy.begin(), run.marks.after_copy.begin() + gap))
      << "the gap below STATE_AREA does not hold the " << gap
      << " bytes that followed the firmware's copy";
  EXPECT_EQ(run.board->read_memory(image.map.state_area + STATE_BYTES, 32),
            run.marks.above_state_area)
      << "the 32 bytes above STATE_AREA were written";
}

std::vector<TraceLine> trace_lines(const std::vector<board::TraceEvent>& trace) {
  std::vector<TraceLine> lines;
  for (const board::TraceEvent& event : trace) {
    lines.emplace_back(event.op, event.address, event.console_bytes_before);
  }
  return lines;
}

namespace {

// The loop ends on equality, so end must lie a whole number of lines after first. Within a line
// the D-cache write-back comes before the I-cache invalidate, so that a refetch finds the new
// bytes in memory.
void add_lines(std::vector<TraceLine>& trace, uint32_t first, uint32_t end, uint64_t position) {
  for (uint32_t line = first; line != end; line += LINE) {
    trace.emplace_back(board::TraceOp::hit_writeback_inv_d, line, position);
    trace.emplace_back(board::TraceOp::hit_invalidate_i, line, position);
  }
}

}  // namespace

void add_copy_pass(std::vector<TraceLine>& trace, const DerivedMap& map) {
  add_lines(trace, LINK_ADDRESS, map.state_area, 0);
  trace.emplace_back(board::TraceOp::sync, 0, 0);
}

void add_kernel_pass(std::vector<TraceLine>& trace, uint32_t kernel_bytes) {
  if (kernel_bytes == 0) return;
  // The line holding the last byte: 33 bytes give 0x80060020, hence two lines and four events.
  const uint32_t last_line = (LOAD_ADDRESS + kernel_bytes - 1) & ~(LINE - 1);
  add_lines(trace, LOAD_ADDRESS, last_line + LINE, kernel_pass_position());
}

std::string first_difference(const std::vector<TraceLine>& seen,
                             const std::vector<TraceLine>& expected) {
  auto show = [](const TraceLine& line) {
    std::ostringstream text;
    text << "op 0x" << std::hex << static_cast<unsigned>(std::get<0>(line)) << " at 0x"
         << std::get<1>(line) << std::dec << " after " << std::get<2>(line) << " console bytes";
    return text.str();
  };
  std::ostringstream text;
  text << seen.size() << " events, " << expected.size() << " expected";
  // Compares only the common length. If one trace is a prefix of the other, the two counts in the
  // message are the whole account.
  for (std::size_t index = 0; index < std::min(seen.size(), expected.size()); ++index) {
    if (seen[index] != expected[index]) {
      text << "; event " << index << " is " << show(seen[index]) << ", expected "
           << show(expected[index]);
      return text.str();
    }
  }
  return text.str();
}

uint32_t status_after_start_up(uint32_t firmware_status) {
  constexpr uint32_t cu0 = 0x10000000, ie_exl_erl_ksu = 0x1F;
  // For example, 0x0000FF01 becomes 0x1000FF00: the interrupt mask survives and IE does not.
  return (firmware_status | cu0) & ~ie_exl_erl_ksu;
}

namespace {

constexpr uint32_t CONFIG_K0 = 7;

// Config as the demo kernel sees it when the firmware enters it directly: the board's own,
// with the K0 field the firmware left.
uint32_t firmware_config(uint8_t k0) {
  // Starts the demo kernel on a separate board without the loader, which gives a reference for the
  // Config bits the start-up must preserve.
  board::Options options;
  options.config_k0 = k0;
  board::Board board(options);
  std::string error;
  EXPECT_TRUE(board.load_elf(fs::path(LOADER_TARGET_BINARY_DIR) / "demo-kernel.elf", &error))
      << error;
  const board::Report report = board.run();
  const auto line = board::parse_demo_kernel_line(report.console);
  EXPECT_TRUE(line.has_value()) << report.console;
  EXPECT_EQ(line ? line->config & CONFIG_K0 : 0u, uint32_t{k0} & CONFIG_K0);
  return line ? line->config : 0;
}

}  // namespace

void expect_set_up_by_the_loader(const board::DemoKernelLine& seen, const board::Options& options,
                                 const board::Report& report) {
  EXPECT_EQ(seen.status, status_after_start_up(options.status))
      << "CU0 set and IE, EXL, ERL, KSU cleared, the rest as the firmware left it";
  EXPECT_EQ(seen.config, (firmware_config(options.config_k0) & ~CONFIG_K0) | 3)
      << "K0 = 3 (cacheable), the rest of Config as it was";
  EXPECT_EQ(seen.cause, 0u) << "the firmware's software interrupt requests and IV cleared";
  EXPECT_EQ(seen.watchlo, 0u);
  EXPECT_EQ(seen.watchhi, 0u);
  EXPECT_EQ(seen.compare, 0u);
  // The firmware left Count at 0x80000000. Restarted from 0 by the start-up it has counted
  // fewer than half the instructions of the whole run, and running, more than none.
  EXPECT_GT(seen.count, 0u) << "Count does not run";
  // Within BOOT_BUDGET this limit is at most 1,000,000,000, below the 2,147,483,648 that Count
  // would start from without the restart.
  EXPECT_LE(seen.count, report.instructions / 2) << "Count was not restarted from 0";
}

std::vector<uint8_t> test_kernel(std::size_t size) {
  std::vector<uint8_t> kernel(size);
  for (std::size_t i = 0; i < size; ++i) {
    // The shifted term keeps the bytes from repeating every 256: byte 0 is 0, but byte 256 is 32.
    kernel[i] = static_cast<uint8_t>(i * 37 + (i >> 3));
  }
  return kernel;
}

}  // namespace boot_image
