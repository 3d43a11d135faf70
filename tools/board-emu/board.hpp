// The emulated board: a big-endian MIPS32r2 core (Unicorn's 24Kc) in kernel mode, KSEG0 RAM,
// the console UART at 0xB8020000 and a boot firmware that loads an ELF image and enters it
// through a routine in its boot ROM (boot_rom.hpp).
// Tests and the board-emu program drive it the same way:
//
//   board::Board board(options);
//   std::string error;
//   if (!board.load_elf(path_or_bytes, &error)) ...   // as the firmware would, or refuses
//   board.write_memory(address, bytes);                // optional: chosen RAM contents
//   board::Report report = board.run();                // once
//   board.read_memory(address, length);                // RAM after the run
//
// The run stops at the first of: the hand-off to the kernel (execution arriving at
// BOARD_LOAD_ADDRESS again after the start; with run_kernel the kernel runs on until it
// idles), an idle loop (a branch to itself), the instruction budget, or a fault (an access to
// unmapped memory, a UART access the board does not model, or any processor exception).
#pragma once

#include <stdint.h>

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tools/board-emu/board_hardware.hpp"

namespace board {

class BlockProfile;  // profile.hpp

// The processor's state at one moment: what Unicorn lets the board read.
struct CpuState {
  uint32_t pc = 0;
  uint32_t sp = 0;
  uint32_t ra = 0;
  std::array<uint32_t, 4> a{};
  std::array<uint32_t, 32> gpr{};  // gpr[29] is sp, gpr[31] is ra, gpr[4..7] are a0 to a3
  uint32_t hi = 0;
  uint32_t lo = 0;
  // Unicorn 2.0.1 exposes these three CP0 registers only; the demo kernel prints the rest.
  uint32_t cp0_status = 0;
  uint32_t cp0_config3 = 0;
  uint32_t cp0_userlocal = 0;
  // Count and Compare as the board keeps them, since Unicorn does not (see Board).
  uint32_t cp0_count = 0;
  uint32_t cp0_compare = 0;
};

// A test's probe: just before each execution of the instruction at address, reached gets the
// registers. Meanwhile the board's memory can be read, or written to put a fault into the
// run; the registers cannot be changed.
struct Probe {
  uint32_t address = 0;
  std::function<void(const CpuState&)> reached;
};

// A store the image's code made: size bytes (1, 2 or 4) of value, big-endian, at address.
struct Store {
  uint32_t address = 0;
  uint32_t size = 0;
  uint32_t value = 0;
};

// A test's watch on stores into [address, address + length), by the address the code stores
// through (KSEG0 and KSEG1 are watched apart): stored gets each one just before it lands.
// Unicorn then runs every load and store of the run more slowly.
struct StoreWatch {
  uint32_t address = 0;
  uint32_t length = 0;
  std::function<void(const Store&)> stored;
};

struct Options {
  // What the firmware leaves in a0 to a3: distinct, non-zero, not all-ones, every byte
  // different, so a swapped, shifted or byte-reversed register shows.
  std::array<uint32_t, 4> a{0x12345678, 0x87654321, 0xA5C3E1F0, 0x0BADF00D};
  // CP0 Status at entry: BEV and all eight interrupt-mask bits set, IE, EXL and ERL clear, as
  // a firmware that ran with interrupts masked would leave it. The ROM writes it with MTC0,
  // so bits the core does not implement read as 0.
  uint32_t status = 0x0040FF00;
  // Where the firmware places the image instead of its own address; the entry point moves
  // with it.
  std::optional<uint32_t> load_at;
  uint32_t ram_mib = 64;  // RAM from physical 0, at BOARD_RAM_BASE; 1 to BOARD_RAM_MAX_MIB
  uint8_t fill = 0xA5;    // RAM the firmware does not load holds this byte
  uint32_t uart_busy = 0;  // LSR reads that report "not ready" before each "ready"
  std::optional<uint64_t> max_instructions;  // the budget; needs count_instructions
  bool run_kernel = false;                   // run on after the hand-off until the kernel idles
  bool count_instructions = true;
  // Receives every counted block up to the kernel hand-off (profile.hpp); needs
  // count_instructions. Not owned; must outlive the run.
  BlockProfile* profile = nullptr;
  // Receives each console byte as the UART takes it (the program prints them as they come).
  std::function<void(char)> console_sink;
  // Config's K0 field (KSEG0's cache mode) that the firmware leaves: 2, uncached, as after a
  // reset. Only its low three bits count.
  uint8_t config_k0 = 2;
  // The most CACHE and SYNC events a run records; one more stops it with a fault, where a
  // loader that runs astray in a cache loop would otherwise fill the host's memory. A boot
  // at the limits (the largest image and kernel) records about 3.1 million.
  uint64_t max_trace_events = uint64_t{1} << 24;
  // For tests that look inside a run, and only look (see Probe and StoreWatch).
  std::vector<Probe> probes;
  std::vector<StoreWatch> store_watches;
};

enum class Stop {
  kernel_handoff,      // execution arrived at BOARD_LOAD_ADDRESS again after the start
  kernel_idle,         // with run_kernel: the kernel reached an idle loop after the hand-off
  loader_idle,         // an idle loop before any hand-off: the loader's halt
  instruction_budget,  // max_instructions ran out
  fault,               // unmapped or unmodelled access, or a processor exception
};

// What a CACHE or SYNC instruction did. CACHE operations carry their 5-bit operation code;
// the two the loader uses are named.
enum class TraceOp : uint8_t {
  hit_invalidate_i = BOARD_CACHE_HIT_INVALIDATE_I,
  hit_writeback_inv_d = BOARD_CACHE_HIT_WRITEBACK_INV_D,
  sync = 0xFF,  // SYNC; its address is 0
};

struct TraceEvent {
  TraceOp op;
  uint32_t address;  // the effective address of the CACHE operation
  uint32_t pc;       // where the instruction executed
  // How many console bytes the UART had taken when it executed: places the event in the
  // console output, so that one record holds the order of both.
  uint64_t console_bytes_before = 0;
  bool operator==(const TraceEvent&) const = default;
};

struct UartCounts {
  uint64_t thr_writes = 0;
  uint64_t thr_reads = 0;  // the receive buffer shares THR's offset; nothing is ever received
  uint64_t lsr_reads = 0;
  uint64_t lsr_writes = 0;
  // THR writes made while the holding register still held the previous character: no LSR
  // read reported THRE since that write. A real UART would lose the byte; the board keeps it
  // on the console and counts it here.
  uint64_t overruns = 0;
};

struct Report : CpuState {  // the state where the run stopped
  Stop stop = Stop::fault;
  std::string fault;    // what went wrong, for Stop::fault
  std::string console;  // every byte written to THR, in order, CR and LF included
  uint64_t instructions = 0;  // whole translated blocks entered; 0 when not counted
  bool instructions_counted = false;
  double seconds = 0;  // wall-clock time of the run
  bool fast_store_path = false;  // see unicorn_store_path.hpp
  uint32_t entry = 0;  // where the firmware entered the image
  uint32_t load_address = 0;  // where the image's first segment was placed
  // The state at the kernel's first instruction, whenever the hand-off happened (with
  // run_kernel the run stops later, so this is the only record of it).
  std::optional<CpuState> handoff;
  // Every CACHE and SYNC the image's own instructions executed up to the hand-off, in order
  // (see Board for which instructions are watched).
  std::vector<TraceEvent> trace;
  UartCounts uart;

  std::string_view stop_name() const;  // "kernel_handoff", "loader_idle", ...
};

std::string_view stop_name(Stop stop);
std::string_view stop_description(Stop stop);

// The cache trace in brief, as the program reports it by default.
struct TraceOpSummary {
  TraceOp op;
  uint64_t count = 0;
  uint32_t first = 0;  // address of the first and the last event (pc for SYNC)
  uint32_t last = 0;
};

struct TraceSummary {
  std::vector<TraceOpSummary> ops;  // in order of first appearance
  // Breaks of the maintenance discipline (a Hit_Invalidate_I not directly preceded by
  // Hit_Writeback_Inv_D on its line, a Hit_Writeback_Inv_D not directly followed by
  // Hit_Invalidate_I on its line, a line not above the previous one without a SYNC between).
  uint64_t order_violations = 0;
  std::string first_violation;
  // Events after the last SYNC (all of them when there is none).
  uint64_t events_after_last_sync = 0;
};

TraceSummary summarize_trace(const std::vector<TraceEvent>& trace);

// The report as the program prints it (the trace in brief, or every event with full_trace).
std::string format_report(const Report& report, bool full_trace);
// The whole report as one JSON object; the trace list only with full_trace. Console bytes
// map one to one onto code points U+0000 to U+00FF.
std::string report_json(const Report& report, bool full_trace);

// The line the demo kernel prints:
//   "demo-kernel: a0=%08x a1=%08x a2=%08x a3=%08x sp=%08x status=%08x config=%08x
//    cause=%08x count=%08x compare=%08x watchlo=%08x watchhi=%08x\r\n" (one line)
struct DemoKernelLine {
  std::array<uint32_t, 4> a{};
  uint32_t sp = 0;
  uint32_t status = 0;
  uint32_t config = 0;
  uint32_t cause = 0;
  uint32_t count = 0;
  uint32_t compare = 0;
  uint32_t watchlo = 0;
  uint32_t watchhi = 0;
  bool operator==(const DemoKernelLine&) const = default;
};

// Finds the demo kernel's line in the console output (whatever came before it, such as the
// loader's messages); nullopt when there is none or it is malformed.
std::optional<DemoKernelLine> parse_demo_kernel_line(std::string_view console);

// The board. The run starts in the boot ROM, which sets up CP0 as a firmware leaves it (the
// Watch registers, Cause, Config's K0, Count and Compare, then Status from the options) and
// jumps to the image's entry. Registers at entry: a0 to a3 from the options, sp 16 bytes
// below the top of RAM (KSEG0), every other general register 0. The ROM's instructions are
// the firmware's, not the image's: they are not counted, the budget does not cover them, and
// Count does not advance while they run.
//
// Count and Compare: the board keeps them itself, since Unicorn keeps neither. Count advances
// by one every second instruction counted (a 24K counts every other cycle; the board takes an
// instruction per cycle); without the instruction count it stands still. Writes and reads of
// both are found among the words of the image when it is loaded, in the ROM, and, with
// run_kernel, in all of RAM at the hand-off (for the kernel that the loader unpacked); code
// written after that reads Unicorn's own 0. Count reaching Compare raises nothing.
//
// CACHE and SYNC tracing: the words of the loaded image that encode CACHE or SYNC are watched
// at their load address and at BOARD_LOADER_COPY_ADDRESS plus their offset in the image, where a
// loader that relocates itself runs them. A watched instruction is recorded only while the
// word there still is a CACHE or SYNC, since the kernel is decoded over the load address.
class Board {
 public:
  // Throws std::invalid_argument for options out of range.
  explicit Board(const Options& options);
  ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  // Loads an ELF32 big-endian MIPS executable as the firmware does: every PT_LOAD segment's
  // file bytes at its address (or moved by load_at), the rest of its memory size zeroed.
  // Refuses anything else, with the reason in *error, and then loads nothing. Once only.
  bool load_elf(std::span<const uint8_t> file, std::string* error);
  // From a file: only a regular one, of at most the RAM's size (judged before it is read);
  // every refusal starts with the path.
  bool load_elf(const std::filesystem::path& path, std::string* error);

  // RAM through its KSEG0 or KSEG1 address; std::out_of_range outside RAM.
  void write_memory(uint32_t address, std::span<const uint8_t> bytes);
  std::vector<uint8_t> read_memory(uint32_t address, uint32_t length) const;
  bool in_ram(uint32_t address, uint32_t length) const;

  uint32_t entry() const;
  uint32_t ram_bytes() const;

  // Runs the loaded image to its stop. Once only; std::logic_error without an image.
  Report run();

 private:
  struct Machine;
  std::unique_ptr<Machine> machine_;
};

}  // namespace board
