// What the boot-image tests share: boot images made by mkloader as a firmware builder makes
// them, the memory map worked out from an image's size alone, the console transcripts on the
// wire, RAM marked so that the start-up's copy and clear show, and the one ordered record of
// console bytes and cache events.
#pragma once

#include <stdint.h>

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "tools/board-emu/board.hpp"

namespace boot_image {

// The memory map as the tests know it, stated here rather than taken from the loader's
// header, so that a wrong number on either side shows as a failed test.
inline constexpr uint32_t LOAD_ADDRESS = 0x80060000;  // the firmware's and the kernel's
inline constexpr uint32_t LINK_ADDRESS = 0x81800000;  // the loader's own copy
inline constexpr uint32_t LINE = 32;                  // a cache line
inline constexpr uint32_t STATE_BYTES = 32;           // LoaderState, eight words
inline constexpr uint32_t STACK_BYTES = 8192;
inline constexpr uint32_t FIRST_SP_BELOW_TOP = 16;    // the first sp is STACK_TOP minus this

// What the wire carries: every LF followed by CR.
std::string on_the_wire(std::string_view text);

// The three consoles of a boot, as they leave the UART.
extern const std::string BANNER;  // both banner lines
extern const std::string GOOD_BOOT;
extern const std::string BAD_PROPERTIES;
extern const std::string DATA_ERROR;
// Console bytes before "Starting kernel at": where the kernel's cache pass belongs, after
// "done!".
uint64_t kernel_pass_position();

// The link-derived addresses, worked out from the image size alone.
struct DerivedMap {
  uint32_t image_size, image_end, state_area, stack_top;
  explicit DerivedMap(uint32_t size);
  uint32_t gap() const { return state_area - image_end; }
  uint32_t first_sp() const { return stack_top - FIRST_SP_BELOW_TOP; }
};

struct BootImage {
  std::vector<uint8_t> elf;
  std::vector<uint8_t> raw;
  DerivedMap map;
};

// Runs mkloader --payload on payload in a scratch directory; fails the test if it refuses.
BootImage make_boot_image(std::span<const uint8_t> payload);
// The boot image mkloader made of the kernel-sized test kernel at build time.
BootImage kernel_sized_image();

// Where two routines of the loader's code are linked: the same in every image, whatever its
// payload, since the code comes first. Read from the target build's link of the loader.
struct LoaderSymbols {
  uint32_t boot_main;
  uint32_t probe_return;  // the start-up's address probe: ra holds its run-time address
  uint32_t lzma_decode;
};
const LoaderSymbols& loader_symbols();

// RAM the firmware left with bytes that differ from its fill and from each other, written
// before the run: the 32 bytes after the firmware's copy of the image (which the start-up's
// copy carries into the gap below STATE_AREA), STATE_AREA itself (which the start-up clears)
// and the 32 bytes above it, the deepest of the stack (which nothing writes).
struct MarkedMemory {
  std::vector<uint8_t> after_copy;
  std::vector<uint8_t> state_area;
  std::vector<uint8_t> above_state_area;
};
MarkedMemory mark_memory(board::Board& board, const BootImage& image, uint32_t load_address);

// An instruction budget far above any boot here (the kernel-sized one takes under 800
// million), so that a loader that runs astray stops in seconds instead of hanging the test.
inline constexpr uint64_t BOOT_BUDGET = 2'000'000'000;

// One boot on a board of its own, within BOOT_BUDGET unless options set a budget; the board
// stays for reading memory afterwards.
struct Boot {
  std::unique_ptr<board::Board> board;
  board::Report report;
  MarkedMemory marks;
};
Boot boot(const BootImage& image, board::Options options = {});

// Checks what the start-up left in memory that the boot sequence never touches: the gap holds
// the bytes that followed the firmware's copy, and the stack's deepest bytes are unwritten.
void expect_gap_and_stack_bottom(const Boot& run, const BootImage& image);

// A cache event as the tests compare it: operation, address, and how many console bytes the
// UART had taken when it ran.
using TraceLine = std::tuple<board::TraceOp, uint32_t, uint64_t>;
std::vector<TraceLine> trace_lines(const std::vector<board::TraceEvent>& trace);
// The start-up's pass over the copy, before any console byte: every line from the link
// address up to STATE_AREA, then one SYNC.
void add_copy_pass(std::vector<TraceLine>& trace, const DerivedMap& map);
// The boot sequence's pass over the kernel, after "done!": every line holding one of its
// bytes, no SYNC.
void add_kernel_pass(std::vector<TraceLine>& trace, uint32_t kernel_bytes);
// A short account of where two traces first differ, for a failure message.
std::string first_difference(const std::vector<TraceLine>& seen,
                             const std::vector<TraceLine>& expected);

// Status as the start-up leaves it, from the firmware's: CU0 set; IE, EXL, ERL and KSU clear.
uint32_t status_after_start_up(uint32_t firmware_status);

// Checks what the demo kernel saw against the start-up's processor set-up: Status as above,
// Config's K0 = 3 with the rest as the firmware left it, Cause, WatchLo, WatchHi and Compare
// 0, and Count restarted from 0 and running (report is the whole run's).
void expect_set_up_by_the_loader(const board::DemoKernelLine& seen, const board::Options& options,
                                 const board::Report& report);

// Kernels of a given size whose bytes show a misplaced or shifted write.
std::vector<uint8_t> test_kernel(std::size_t size);

}  // namespace boot_image
