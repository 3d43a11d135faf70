// The board on Unicorn 2.0.1. What this Unicorn does with a MIPS32 core, found by experiment
// and relied on below:
//
// - Addresses given to uc_mem_map*, uc_mmio_map and uc_mem_read/write in KSEG0 (0x80000000)
//   or KSEG1 (0xA0000000) are taken as physical: Unicorn strips the segment bits. RAM mapped
//   at 0x80000000 therefore sits at physical 0 and the UART mapped at 0xB8020000 at physical
//   0x18020000; the core translates KSEG0 and KSEG1 itself, so code reaches both through
//   either segment (the board cannot tell a cached UART access from an uncached one).
// - Of CP0 only Status, Config3 and UserLocal can be read or written through the API. Status
//   after uc_open is 0x00400004 (BEV, ERL). MTC0 and MFC0 reach the rest: Config's K0 field
//   (0 to 7; the rest of Config is read-only, 0x80008482 after uc_open, so K0 is 2), Cause's
//   DC, IV, WP, IP1 and IP0, all of WatchHi, and WatchLo without its I, R and W enables
//   (there are no watchpoints). Status takes 0x1278FF1F of its bits.
// - Count and Compare read 0 whatever was written to them: the board keeps both itself, from
//   hooks on the MTC0 and MFC0 words that name them. An MFC0 of Count ends its translated
//   block, one of Compare does not.
// - Neither a pending software interrupt (Cause IP0, IP1) nor any other is ever taken, with
//   interrupts enabled and unmasked or not.
// - A processor exception reaches UC_HOOK_INTR with QEMU's exception number (12 AdEL,
//   17 SYSCALL, 20 RI, ...); the PC then reads 0, not the faulting instruction, so the board
//   names the block that was running. An access to unmapped memory calls
//   UC_HOOK_MEM_*_UNMAPPED and ends uc_emu_start with UC_ERR_*_UNMAPPED; the PC is right.
// - uc_emu_stop from a block hook takes effect before the block's first instruction, so the
//   registers are those at the block's entry and uc_emu_start can resume there.
// - A fetch that faults (an address error in user mode, say) raises its exception before any
//   hook of the block it would start, so the last block hooked is the one that jumped there.
// - Memory hooks get the address the code used (KSEG0 and KSEG1 apart); the PC they read is
//   the start of the running block, not the store's.
// - A store into a page that holds translated code drops those translations (QEMU's
//   self-modifying-code detection), so instructions the program writes are the ones that
//   run. In this version every store takes that path (writable pages never turn "dirty"):
//   stores cost about half a microsecond, loads and register operations a few nanoseconds.
// - Whether an instruction calls the code hooks is decided when its block is translated,
//   from the hooks' address ranges; each call then walks the list of all code hooks. Code
//   hooks therefore cover single addresses, and only those that run (see watch_page).
#include "tools/board-emu/board.hpp"

#include <sys/mman.h>
#include <unicorn/unicorn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>
#include <stdexcept>

#include "tools/board-emu/board_hardware.hpp"
#include "tools/board-emu/boot_rom.hpp"
#include "tools/board-emu/elf_image.hpp"
#include "tools/board-emu/mips_words.hpp"
#include "tools/board-emu/profile.hpp"
#include "tools/board-emu/uart.hpp"
#include "tools/board-emu/unicorn_store_path.hpp"
#include "tools/tool-support/input_file.hpp"
#include "tools/tool-support/text_format.hpp"

namespace board {
namespace {

constexpr uint32_t kseg0_base = BOARD_RAM_BASE;
constexpr uint32_t kseg2_base = 0xC0000000;
constexpr uint32_t segment_offset_mask = 0x1FFFFFFF;
constexpr uint32_t page_size = 0x1000;
constexpr uint32_t page_shift = 12;
constexpr uint32_t uart_window = 0x1000;
constexpr uint32_t mips_sp = 29;
constexpr uint32_t mips_ra = 31;

// RAM comes straight from the kernel: page-aligned as Unicorn wants it, and outside the
// sanitizers' allocator, which would shadow every byte of it for nothing (only Unicorn and
// the board's own bounds-checked accessors touch it).
struct RamRelease {
  size_t size;
  void operator()(uint8_t* bytes) const { munmap(bytes, size); }
};

uint8_t* map_ram(size_t size) {
  void* bytes = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (bytes == MAP_FAILED) throw std::bad_alloc();
  // Large pages where the kernel has them: filling 64 MiB of small pages takes three times
  // as long, and every test makes a board.
  madvise(bytes, size, MADV_HUGEPAGE);
  return static_cast<uint8_t*>(bytes);
}

// QEMU's MIPS exception numbers, as UC_HOOK_INTR reports them.
const char* exception_name(uint32_t number) {
  static const char* const names[] = {
      "reset", "soft reset", "debug single step", "debug interrupt", "debug data break (load)",
      "debug data break (store)", "NMI", "machine check", "interrupt", "deferred watch",
      "debug instruction break", "instruction watch", "address error on load or fetch (AdEL)",
      "address error on store (AdES)", "TLB refill", "instruction bus error",
      "debug breakpoint", "SYSCALL", "BREAK", "coprocessor unusable", "reserved instruction",
      "integer overflow", "trap", "floating-point", "data watch", "TLB load (long)",
      "TLB miss on load or fetch", "TLB miss on store", "data bus error", "thread",
      "MDMX unusable", "CorExtend unusable", "cache error", "DSP disabled", "MSA disabled",
      "MSA floating-point", "TLB execute inhibit", "TLB read inhibit"};
  return number < std::size(names) ? names[number] : "unknown";
}

const char* access_name(uc_mem_type type) {
  switch (type) {
    case UC_MEM_READ_UNMAPPED:
    case UC_MEM_READ_PROT:
      return "read";
    case UC_MEM_WRITE_UNMAPPED:
    case UC_MEM_WRITE_PROT:
      return "write";
    case UC_MEM_FETCH_UNMAPPED:
    case UC_MEM_FETCH_PROT:
      return "instruction fetch";
    default:
      return "access";
  }
}

std::string text(const char* format, auto... args) {
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, format, args...);
  return buffer;
}

}  // namespace

struct Board::Machine {
  explicit Machine(const Options& chosen);
  ~Machine() {
    if (uc) uc_close(uc);
  }

  // RAM offset of [address, address + length) through KSEG0 or KSEG1.
  std::optional<uint32_t> ram_offset(uint32_t address, uint32_t length) const {
    if (address < kseg0_base || address >= kseg2_base) return std::nullopt;
    const uint32_t physical = address & segment_offset_mask;
    if (uint64_t{physical} + length > ram_size) return std::nullopt;
    return physical;
  }

  uint32_t word_at(uint32_t offset) const {
    const uint8_t* bytes = ram.get() + offset;
    return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 |
           bytes[3];
  }

  static bool in_rom(uint32_t address) {
    return address - firmware::rom_base < firmware::rom_size;
  }
  // The instruction word at address, in RAM or in the ROM (zero past the ROM's code).
  std::optional<uint32_t> code_word(uint32_t address) const {
    if (in_rom(address)) {
      const uint32_t index = (address - firmware::rom_base) / 4;
      return index < rom.size() ? rom[index] : 0;
    }
    if (const auto offset = ram_offset(address, 4)) return word_at(*offset);
    return std::nullopt;
  }

  void check(uc_err result, const char* what) const {
    if (result != UC_ERR_OK) {
      throw std::runtime_error(text("board: %s failed: %s", what, uc_strerror(result)));
    }
  }

  void note_watch_candidates(uint32_t image_base, const ElfSegment& segment, uint32_t address);
  void hook_timer_move(uint32_t address, uint32_t word);
  void hook_timer_moves_in_ram();
  uint32_t count_now() const {
    return count_written + static_cast<uint32_t>((instructions - count_written_at) / 2);
  }
  [[gnu::noinline]] void complete_timer_read();
  [[gnu::noinline]] void request_watch(uint32_t first_offset, uint32_t last_offset);
  void watch_page(uint32_t page);
  [[gnu::noinline]] void finish(Stop why, std::string what = {}) {
    if (stop) return;  // the first reason stands
    stop = why;
    fault = std::move(what);
    uc_emu_stop(uc);
  }
  // For the hot path, which must not build a string.
  [[gnu::noinline]] void finish_without_fault(Stop why) { finish(why); }
  CpuState read_cpu() const;

  [[gnu::noinline]] bool arrive(uint32_t address);

  static void on_block(uc_engine* uc, uint64_t address, uint32_t size, void* user);
  static void on_watched_instruction(uc_engine* uc, uint64_t address, uint32_t size,
                                     void* user);
  static void on_timer_move(uc_engine* uc, uint64_t address, uint32_t size, void* user);
  static void on_after_timer_read(uc_engine* uc, uint64_t address, uint32_t size, void* user);
  static void on_probe(uc_engine* uc, uint64_t address, uint32_t size, void* user);
  static void on_watched_store(uc_engine* uc, uc_mem_type type, uint64_t address, int size,
                               int64_t value, void* user);
  static void on_exception(uc_engine* uc, uint32_t number, void* user);
  static bool on_unmapped(uc_engine* uc, uc_mem_type type, uint64_t address, int size,
                          int64_t value, void* user);
  static uint64_t on_uart_read(uc_engine* uc, uint64_t offset, unsigned size, void* user);
  static void on_uart_write(uc_engine* uc, uint64_t offset, unsigned size, uint64_t value,
                            void* user);

  Options options;
  uint32_t ram_size;
  std::unique_ptr<uint8_t, RamRelease> ram;
  uc_engine* uc = nullptr;
  Uart uart;
  bool loaded = false;
  bool ran = false;
  uint32_t entry = 0;
  uint32_t load_address = 0;

  // KSEG0 addresses whose word in the loaded image is a CACHE or SYNC, sorted; and per RAM
  // page whether one of them there is not hooked yet.
  std::vector<uint32_t> watch_candidates;
  std::vector<uint8_t> page_unwatched;
  uint32_t unwatched_pages = 0;
  std::optional<uint32_t> page_to_watch;

  // The boot ROM's words, from firmware::rom_base.
  std::vector<uint32_t> rom;

  // Count and Compare (see Board): the value last written to Count and the instruction count
  // then; an MFC0 of either, run but not yet given its value.
  uint32_t count_written = 0;
  uint64_t count_written_at = 0;
  uint32_t compare = 0;
  std::vector<uint32_t> timer_moves_hooked;  // sorted
  bool timer_read_pending = false;
  uint32_t timer_read_register = 0;
  uint32_t timer_read_value = 0;

  // The tests' probes, as their hooks see them.
  struct ProbeHook {
    Machine* machine;
    const Probe* probe;
  };
  std::vector<ProbeHook> probe_hooks;

  // The run.
  bool first_block = true;
  bool scan_kernel = false;  // at the hand-off, before the kernel runs: find its timer moves
  bool handed_off = false;
  uint32_t current_block = 0;
  uint64_t instructions = 0;
  uint64_t instruction_limit = UINT64_MAX;
  std::optional<Stop> stop;
  std::string fault;
  std::optional<uint32_t> fault_pc;  // where the fault happened, when Unicorn's pc is not it
  std::optional<CpuState> handoff;
  std::vector<TraceEvent> trace;
};

Board::Machine::Machine(const Options& chosen)
    : options(chosen),
      ram_size(chosen.ram_mib << 20),
      ram(nullptr, RamRelease{ram_size}),
      uart(chosen.uart_busy, chosen.console_sink) {
  if (options.ram_mib < 1 || options.ram_mib > BOARD_RAM_MAX_MIB) {
    throw std::invalid_argument(
        text("RAM size %u MiB is outside 1 to %u MiB", options.ram_mib, BOARD_RAM_MAX_MIB));
  }
  if (options.max_instructions && !options.count_instructions) {
    throw std::invalid_argument("an instruction budget needs the instruction count");
  }
  if (options.profile && !options.count_instructions) {
    throw std::invalid_argument("a profile needs the instruction count");
  }
  if (options.max_instructions) instruction_limit = *options.max_instructions;
  ram.reset(map_ram(ram_size));
  if (options.fill != 0) std::memset(ram.get(), options.fill, ram_size);  // fresh pages are 0
  page_unwatched.assign(ram_size >> page_shift, 0);

  check(uc_open(UC_ARCH_MIPS, static_cast<uc_mode>(UC_MODE_MIPS32 | UC_MODE_BIG_ENDIAN), &uc),
        "uc_open");
  check(uc_ctl_set_cpu_model(uc, UC_CPU_MIPS32_24KC), "selecting the 24Kc core");
  check(uc_mem_map_ptr(uc, kseg0_base, ram_size, UC_PROT_ALL, ram.get()), "mapping RAM");
  check(uc_mmio_map(uc, BOARD_UART_BASE, uart_window, on_uart_read, this, on_uart_write, this),
        "mapping the UART");
  check(uc_mem_map(uc, firmware::rom_base, firmware::rom_size, UC_PROT_READ | UC_PROT_EXEC),
        "mapping the boot ROM");
  // No exit address: the run ends only when a hook asks.
  check(uc_ctl_exits_enable(uc), "switching to hook-driven stops");
  uc_hook hook;
  check(uc_hook_add(uc, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(on_block), this, 1, 0),
        "adding the block hook");
  check(uc_hook_add(uc, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(on_exception), this, 1, 0),
        "adding the exception hook");
  check(uc_hook_add(uc, &hook, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(on_unmapped), this,
                    1, 0),
        "adding the unmapped-memory hook");
}

void Board::Machine::note_watch_candidates(uint32_t image_base, const ElfSegment& segment,
                                           uint32_t address) {
  const uint32_t first_word = (4 - address % 4) % 4;
  for (uint64_t offset = first_word; offset + 4 <= segment.file_bytes.size(); offset += 4) {
    const uint8_t* bytes = segment.file_bytes.data() + offset;
    const uint32_t word = uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 |
                          uint32_t{bytes[2]} << 8 | bytes[3];
    const bool timer_move = mips::is_timer_move(word);
    if (!mips::is_cache(word) && !mips::is_sync(word) && !timer_move) continue;
    const uint32_t loaded_at = address + static_cast<uint32_t>(offset);
    for (uint32_t candidate : {loaded_at, BOARD_LOADER_COPY_ADDRESS + (loaded_at - image_base)}) {
      if (candidate >= kseg0_base + ram_size || candidate < kseg0_base) continue;
      if (timer_move) {
        // Few, and needed after the hand-off too: hooked at once rather than by page.
        hook_timer_move(candidate, word);
        continue;
      }
      watch_candidates.push_back(candidate);
      uint8_t& unwatched = page_unwatched[(candidate - kseg0_base) >> page_shift];
      unwatched_pages += unwatched == 0;
      unwatched = 1;
    }
  }
}

// An MTC0 or MFC0 of Count or Compare at address, where word is now or will be. A read is
// completed after it has run (Unicorn gives it 0): at the next instruction if that is in the
// same translated block, else as the next block begins (on_block), which also covers a read
// in a branch delay slot.
void Board::Machine::hook_timer_move(uint32_t address, uint32_t word) {
  const auto place =
      std::lower_bound(timer_moves_hooked.begin(), timer_moves_hooked.end(), address);
  if (place != timer_moves_hooked.end() && *place == address) return;
  timer_moves_hooked.insert(place, address);
  uc_hook hook;
  check(uc_hook_add(uc, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(on_timer_move), this,
                    address, address),
        "hooking a Count or Compare move");
  if (mips::is_mfc0(word)) {
    check(uc_hook_add(uc, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(on_after_timer_read),
                      this, address + 4, address + 4),
          "hooking the instruction after a Count or Compare read");
  }
  // Blocks already translated there do not call the new hooks.
  check(uc_ctl_remove_cache(uc, address, address + 8), "dropping translated blocks");
}

// At the hand-off the kernel is in RAM, unpacked where no word of the image said it would be.
// Left out of the sanitizers like on_block: it reads only RAM, within its bounds, and a
// sanitized scan of 64 MiB would cost every boot that runs its kernel a tenth of a second.
[[gnu::no_sanitize("address", "undefined")]] void Board::Machine::hook_timer_moves_in_ram() {
  const uint8_t* bytes = ram.get();
  for (uint32_t offset = 0; offset + 4 <= ram_size; offset += 4) {
    if (bytes[offset] != 0x40) [[likely]] continue;  // the first byte of every CP0 move
    const uint32_t word = word_at(offset);
    if (mips::is_timer_move(word)) hook_timer_move(kseg0_base + offset, word);
  }
}

void Board::Machine::complete_timer_read() {
  timer_read_pending = false;
  uc_reg_write(uc, UC_MIPS_REG_0 + static_cast<int>(timer_read_register), &timer_read_value);
}

// Hooking every CACHE or SYNC word of the image up front would mean thousands of hooks for a
// compressed payload, whose random bytes often look like CACHE instructions, and every call
// walks them all. Instead a page's words are hooked when a block there is first entered:
// on_block stops before the block runs, run() hooks the page and resumes.
void Board::Machine::request_watch(uint32_t first_offset, uint32_t last_offset) {
  const uint32_t first_page = first_offset >> page_shift;
  page_to_watch = page_unwatched[first_page] ? first_page : last_offset >> page_shift;
  uc_emu_stop(uc);
}

// Hooks every candidate word in the page and drops the page's translations, so the blocks
// are translated again with the hook calls in them.
void Board::Machine::watch_page(uint32_t page) {
  const uint32_t start = kseg0_base + (page << page_shift);
  auto first = std::lower_bound(watch_candidates.begin(), watch_candidates.end(), start);
  for (auto it = first; it != watch_candidates.end() && *it < start + page_size; ++it) {
    uc_hook hook;
    check(uc_hook_add(uc, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(on_watched_instruction),
                      this, *it, *it),
          "hooking a CACHE or SYNC instruction");
  }
  page_unwatched[page] = 0;
  --unwatched_pages;
  check(uc_ctl_remove_cache(uc, start, start + page_size), "dropping translated blocks");
}

// Runs before every block: the board's hot path, a few tests on plain fields with the rest
// out of line. It is left out of the sanitizers, which would cost a quarter of a sanitized
// boot here: it reads only the Machine's fields and, behind the RAM bounds tests below, one
// page flag or one RAM word.
[[gnu::no_sanitize("address", "undefined")]] void Board::Machine::on_block(
    uc_engine*, uint64_t address64, uint32_t size, void* user) {
  Machine& m = *static_cast<Machine*>(user);
  const uint32_t address = static_cast<uint32_t>(address64);
  m.current_block = address;
  if (m.timer_read_pending) [[unlikely]] m.complete_timer_read();
  const uint32_t offset = address - kseg0_base;  // wraps for addresses below KSEG0
  const bool in_ram = offset <= m.ram_size - 4;
  // The firmware's own code: not the image's, not counted.
  if (!in_ram && in_rom(address)) [[unlikely]] return;
  if (m.unwatched_pages > 0 && in_ram && !m.handed_off) {
    // A block is shorter than a page, so it touches at most two.
    const uint32_t end = size > 0 ? offset + size : offset + 1;
    const uint32_t last = (end < m.ram_size ? end : m.ram_size) - 1;
    const uint8_t* unwatched = m.page_unwatched.data();
    if ((unwatched[offset >> page_shift] | unwatched[last >> page_shift]) != 0) {
      m.request_watch(offset, last);
      return;
    }
  }
  if (m.first_block || address == BOARD_LOAD_ADDRESS) [[unlikely]] {
    if (m.arrive(address)) return;
  }
  // An idle loop is a branch and its delay slot, alone in their block.
  if (size == 8 && in_ram && mips::is_idle_branch(m.word_at(offset), address)) [[unlikely]] {
    m.finish_without_fault(m.handed_off ? Stop::kernel_idle : Stop::loader_idle);
    return;
  }
  if (m.options.count_instructions) {
    const uint64_t block_instructions = size / 4;
    if (m.instructions + block_instructions > m.instruction_limit) [[unlikely]] {
      m.finish_without_fault(Stop::instruction_budget);
      return;
    }
    m.instructions += block_instructions;
    if (m.options.profile && !m.handed_off) {
      m.options.profile->add(address, static_cast<uint32_t>(block_instructions));
    }
  }
}

// The image's first block, or one at BOARD_LOAD_ADDRESS: true when the run stops here (for
// good, or to find the kernel's timer moves before it goes on).
bool Board::Machine::arrive(uint32_t address) {
  const bool is_start = first_block;
  first_block = false;
  if (address != BOARD_LOAD_ADDRESS || is_start || handed_off) return false;
  handed_off = true;
  handoff = read_cpu();
  if (options.run_kernel) {
    scan_kernel = true;
    uc_emu_stop(uc);
    return true;
  }
  finish(Stop::kernel_handoff);
  return true;
}

void Board::Machine::on_watched_instruction(uc_engine* uc, uint64_t address64, uint32_t,
                                            void* user) {
  Machine& m = *static_cast<Machine*>(user);
  const uint32_t address = static_cast<uint32_t>(address64);
  const auto offset = m.ram_offset(address, 4);
  if (m.handed_off || !offset) return;
  const uint32_t word = m.word_at(*offset);  // the word now, not the one that was loaded
  if (!mips::is_sync(word) && !mips::is_cache(word)) return;
  if (m.trace.size() >= m.options.max_trace_events) {
    m.finish(Stop::fault, text("more than %llu CACHE and SYNC events (at pc 0x%08x)",
                               static_cast<unsigned long long>(m.options.max_trace_events),
                               address));
    return;
  }
  const uint64_t console_bytes = m.uart.console().size();
  if (mips::is_sync(word)) {
    m.trace.push_back({TraceOp::sync, 0, address, console_bytes});
    return;
  }
  uint32_t base = 0;
  uc_reg_read(uc, UC_MIPS_REG_0 + static_cast<int>(mips::cache_base_register(word)), &base);
  const uint32_t target = base + static_cast<uint32_t>(mips::cache_offset(word));
  const auto op = static_cast<TraceOp>(mips::cache_operation(word));
  m.trace.push_back({op, target, address, console_bytes});
  // The instruction cache forgets the line; so does the emulator, as the hardware would need
  // it to (stores into code pages already drop translations, so this is belt and braces).
  const uint32_t line = target & ~uint32_t{BOARD_CACHE_LINE_SIZE - 1};
  if (op == TraceOp::hit_invalidate_i && m.ram_offset(line, BOARD_CACHE_LINE_SIZE)) {
    uc_ctl_remove_cache(uc, line, line + BOARD_CACHE_LINE_SIZE);
  }
}

void Board::Machine::on_timer_move(uc_engine* uc, uint64_t address64, uint32_t, void* user) {
  Machine& m = *static_cast<Machine*>(user);
  const auto word = m.code_word(static_cast<uint32_t>(address64));
  if (!word || !mips::is_timer_move(*word)) return;  // the word is no longer a timer move
  const uint32_t gpr = mips::cp0_move_gpr(*word);
  const bool count = mips::cp0_move_register(*word) == mips::cp0_count;
  if (mips::is_mtc0(*word)) {
    uint32_t value = 0;
    uc_reg_read(uc, UC_MIPS_REG_0 + static_cast<int>(gpr), &value);
    if (count) {
      m.count_written = value;
      m.count_written_at = m.instructions;
    } else {
      m.compare = value;
    }
    return;
  }
  if (gpr == 0) return;
  m.timer_read_pending = true;
  m.timer_read_register = gpr;
  m.timer_read_value = count ? m.count_now() : m.compare;
}

void Board::Machine::on_after_timer_read(uc_engine*, uint64_t, uint32_t, void* user) {
  Machine& m = *static_cast<Machine*>(user);
  if (m.timer_read_pending) m.complete_timer_read();
}

void Board::Machine::on_probe(uc_engine*, uint64_t, uint32_t, void* user) {
  const ProbeHook& hook = *static_cast<const ProbeHook*>(user);
  hook.probe->reached(hook.machine->read_cpu());
}

void Board::Machine::on_watched_store(uc_engine*, uc_mem_type, uint64_t address, int size,
                                      int64_t value, void* user) {
  const StoreWatch& watch = *static_cast<const StoreWatch*>(user);
  const uint32_t bytes = static_cast<uint32_t>(size);
  const uint32_t mask = bytes >= 4 ? 0xFFFFFFFF : (uint32_t{1} << (8 * bytes)) - 1;
  watch.stored({static_cast<uint32_t>(address), bytes, static_cast<uint32_t>(value) & mask});
}

void Board::Machine::on_exception(uc_engine*, uint32_t number, void* user) {
  Machine& m = *static_cast<Machine*>(user);
  if (in_rom(m.current_block)) {
    // The ROM's own instructions do not fault; its jump into the image does, when the image's
    // first fetch does (a Status in user mode, an entry that is not a multiple of 4).
    m.fault_pc = m.entry;
    m.finish(Stop::fault, text("processor exception: %s (QEMU exception %u) at 0x%08x, the "
                               "image's entry, where the firmware jumped",
                               exception_name(number), number, m.entry));
    return;
  }
  m.finish(Stop::fault, text("processor exception: %s (QEMU exception %u) in the block at "
                             "0x%08x",
                             exception_name(number), number, m.current_block));
}

bool Board::Machine::on_unmapped(uc_engine* uc, uc_mem_type type, uint64_t address, int size,
                                 int64_t, void* user) {
  Machine& m = *static_cast<Machine*>(user);
  uint32_t pc = 0;
  uc_reg_read(uc, UC_MIPS_REG_PC, &pc);
  if (type == UC_MEM_WRITE_PROT) {
    m.finish(Stop::fault, text("%s of %d bytes at 0x%08x: the boot ROM is read-only (in the "
                               "block at 0x%08x)",
                               access_name(type), size, static_cast<uint32_t>(address),
                               m.current_block));
    return false;
  }
  m.finish(Stop::fault,
           text("%s of %d bytes at 0x%08x: nothing is mapped there (RAM is 0x80000000 to "
                "0x%08x, UART 0x%08x) at pc 0x%08x",
                access_name(type), size, static_cast<uint32_t>(address),
                kseg0_base + m.ram_size - 1, BOARD_UART_BASE, pc));
  return false;
}

uint64_t Board::Machine::on_uart_read(uc_engine*, uint64_t offset, unsigned size, void* user) {
  Machine& m = *static_cast<Machine*>(user);
  uint32_t value = 0;
  if (auto fault = m.uart.read(static_cast<uint32_t>(offset), size, &value)) {
    m.finish(Stop::fault, *fault + text(" (in the block at 0x%08x)", m.current_block));
  }
  return value;
}

void Board::Machine::on_uart_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value,
                                   void* user) {
  Machine& m = *static_cast<Machine*>(user);
  if (auto fault = m.uart.write(static_cast<uint32_t>(offset), size,
                                static_cast<uint32_t>(value))) {
    m.finish(Stop::fault, *fault + text(" (in the block at 0x%08x)", m.current_block));
  }
}

CpuState Board::Machine::read_cpu() const {
  CpuState state;
  for (int index = 0; index < 32; ++index) uc_reg_read(uc, UC_MIPS_REG_0 + index, &state.gpr[index]);
  uc_reg_read(uc, UC_MIPS_REG_PC, &state.pc);
  uc_reg_read(uc, UC_MIPS_REG_HI, &state.hi);
  uc_reg_read(uc, UC_MIPS_REG_LO, &state.lo);
  uc_reg_read(uc, UC_MIPS_REG_CP0_STATUS, &state.cp0_status);
  uc_reg_read(uc, UC_MIPS_REG_CP0_CONFIG3, &state.cp0_config3);
  uc_reg_read(uc, UC_MIPS_REG_CP0_USERLOCAL, &state.cp0_userlocal);
  state.cp0_count = count_now();
  state.cp0_compare = compare;
  state.sp = state.gpr[mips_sp];
  state.ra = state.gpr[mips_ra];
  for (int index = 0; index < 4; ++index) state.a[index] = state.gpr[4 + index];
  return state;
}

Board::Board(const Options& options) : machine_(std::make_unique<Machine>(options)) {}

Board::~Board() = default;

bool Board::load_elf(std::span<const uint8_t> file, std::string* error) {
  Machine& m = *machine_;
  auto refuse = [&](std::string why) {
    if (error) *error = std::move(why);
    return false;
  };
  if (m.loaded) return refuse("an image is already loaded");
  const std::optional<ElfImage> image = parse_elf_image(file, error);
  if (!image) return false;

  const uint32_t linked_base = image->lowest_address();
  uint32_t displacement = 0;
  if (m.options.load_at) {
    if (*m.options.load_at % 4 != 0) {
      return refuse(text("load address 0x%08x is not a multiple of 4", *m.options.load_at));
    }
    displacement = *m.options.load_at - linked_base;
  }
  for (size_t index = 0; index < image->segments.size(); ++index) {
    const ElfSegment& segment = image->segments[index];
    const uint32_t address = segment.address + displacement;
    const uint64_t end = uint64_t{address} + segment.memory_size;
    if (address < kseg0_base || end > uint64_t{kseg0_base} + m.ram_size) {
      return refuse(text("segment %zu at 0x%08x to 0x%08llx lies outside RAM (0x80000000 to "
                         "0x%08x)",
                         index, address, static_cast<unsigned long long>(end - 1),
                         kseg0_base + m.ram_size - 1));
    }
  }

  const uint32_t image_base = linked_base + displacement;
  for (const ElfSegment& segment : image->segments) {
    const uint32_t address = segment.address + displacement;
    uint8_t* destination = m.ram.get() + (address - kseg0_base);
    std::copy(segment.file_bytes.begin(), segment.file_bytes.end(), destination);
    std::fill(destination + segment.file_bytes.size(), destination + segment.memory_size, 0);
    m.note_watch_candidates(image_base, segment, address);
  }
  std::sort(m.watch_candidates.begin(), m.watch_candidates.end());
  m.watch_candidates.erase(std::unique(m.watch_candidates.begin(), m.watch_candidates.end()),
                           m.watch_candidates.end());
  m.entry = image->entry + displacement;
  m.load_address = image_base;
  m.loaded = true;
  return true;
}

bool Board::load_elf(const std::filesystem::path& path, std::string* error) {
  // A firmware holds the whole file in RAM before it copies the segments, so a larger file
  // is refused before it is read.
  const uint32_t ram = machine_->ram_size;
  std::string why;
  const auto bytes = read_input_file(
      path, "image", {ram, format_text("(the board's %u MiB of RAM)", ram >> 20)}, &why);
  if (bytes && load_elf(std::span<const uint8_t>(*bytes), &why)) return true;
  if (error) *error = bytes ? path.string() + ": " + why : why;
  return false;
}

bool Board::in_ram(uint32_t address, uint32_t length) const {
  return machine_->ram_offset(address, length).has_value();
}

void Board::write_memory(uint32_t address, std::span<const uint8_t> bytes) {
  const auto offset = machine_->ram_offset(address, static_cast<uint32_t>(bytes.size()));
  if (!offset || bytes.size() > UINT32_MAX) {
    throw std::out_of_range(text("write of %zu bytes at 0x%08x is outside RAM", bytes.size(), address));
  }
  std::copy(bytes.begin(), bytes.end(), machine_->ram.get() + *offset);
}

std::vector<uint8_t> Board::read_memory(uint32_t address, uint32_t length) const {
  const auto offset = machine_->ram_offset(address, length);
  if (!offset) {
    throw std::out_of_range(text("read of %u bytes at 0x%08x is outside RAM", length, address));
  }
  const uint8_t* bytes = machine_->ram.get() + *offset;
  return std::vector<uint8_t>(bytes, bytes + length);
}

uint32_t Board::entry() const { return machine_->entry; }

uint32_t Board::ram_bytes() const { return machine_->ram_size; }

Report Board::run() {
  Machine& m = *machine_;
  if (!m.loaded) throw std::logic_error("board: run() without a loaded image");
  if (m.ran) throw std::logic_error("board: run() called twice");
  m.ran = true;

  for (int index = 0; index < 4; ++index) {
    m.check(uc_reg_write(m.uc, UC_MIPS_REG_A0 + index, &m.options.a[index]), "setting a0-a3");
  }
  const uint32_t stack = kseg0_base + m.ram_size - 16;
  m.check(uc_reg_write(m.uc, UC_MIPS_REG_SP, &stack), "setting sp");

  // The ROM, and the hooks on its own Count and Compare writes.
  m.rom = firmware::boot_rom_code(m.entry, m.options.status, m.options.config_k0);
  std::vector<uint8_t> rom_bytes;
  for (const uint32_t word : m.rom) {
    for (int shift = 24; shift >= 0; shift -= 8) {
      rom_bytes.push_back(static_cast<uint8_t>(word >> shift));
    }
  }
  m.check(uc_mem_write(m.uc, firmware::rom_base, rom_bytes.data(), rom_bytes.size()),
          "writing the boot ROM");
  for (size_t index = 0; index < m.rom.size(); ++index) {
    if (mips::is_timer_move(m.rom[index])) {
      m.hook_timer_move(firmware::rom_base + static_cast<uint32_t>(4 * index), m.rom[index]);
    }
  }

  m.probe_hooks.reserve(m.options.probes.size());  // the hooks keep pointers into it
  for (const Probe& probe : m.options.probes) {
    m.probe_hooks.push_back({&m, &probe});
    uc_hook hook;
    m.check(uc_hook_add(m.uc, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(Machine::on_probe),
                        &m.probe_hooks.back(), probe.address, probe.address),
            "adding a probe");
  }
  for (StoreWatch& watch : m.options.store_watches) {
    if (watch.length == 0) continue;
    uc_hook hook;
    m.check(uc_hook_add(m.uc, &hook, UC_HOOK_MEM_WRITE,
                        reinterpret_cast<void*>(Machine::on_watched_store), &watch,
                        watch.address, uint64_t{watch.address} + watch.length - 1),
            "adding a store watch");
  }

  const auto started = std::chrono::steady_clock::now();
  uint32_t pc = firmware::rom_base;
  for (;;) {
    const uc_err result = uc_emu_start(m.uc, pc, 0, 0, 0);
    if (m.page_to_watch && !m.stop) {
      m.watch_page(*m.page_to_watch);
      m.page_to_watch.reset();
      pc = m.current_block;
      continue;
    }
    if (m.scan_kernel && !m.stop) {
      m.scan_kernel = false;
      m.hook_timer_moves_in_ram();
      pc = m.current_block;
      continue;
    }
    if (result != UC_ERR_OK && !m.stop) {
      m.finish(Stop::fault, text("emulation ended: %s in the block at 0x%08x",
                                 uc_strerror(result), m.current_block));
    }
    break;
  }
  if (!m.stop) m.finish(Stop::fault, "emulation ended without a stop condition");
  const auto finished = std::chrono::steady_clock::now();

  Report report;
  static_cast<CpuState&>(report) = m.read_cpu();
  if (m.fault_pc) report.pc = *m.fault_pc;
  report.stop = *m.stop;
  report.fault = m.fault;
  report.console = m.uart.console();
  report.instructions = m.instructions;
  report.instructions_counted = m.options.count_instructions;
  report.seconds = std::chrono::duration<double>(finished - started).count();
  report.fast_store_path = fast_store_path_active();
  report.entry = m.entry;
  report.load_address = m.load_address;
  report.handoff = m.handoff;
  report.trace = std::move(m.trace);
  report.uart = m.uart.counts();
  return report;
}

std::string_view stop_name(Stop stop) {
  switch (stop) {
    case Stop::kernel_handoff:
      return "kernel_handoff";
    case Stop::kernel_idle:
      return "kernel_idle";
    case Stop::loader_idle:
      return "loader_idle";
    case Stop::instruction_budget:
      return "instruction_budget";
    case Stop::fault:
      return "fault";
  }
  return "unknown";
}

std::string_view stop_description(Stop stop) {
  switch (stop) {
    case Stop::kernel_handoff:
      return "kernel hand-off: execution arrived at 0x80060000 again";
    case Stop::kernel_idle:
      return "the kernel idled after the hand-off";
    case Stop::loader_idle:
      return "idle loop before any hand-off (the loader's halt)";
    case Stop::instruction_budget:
      return "the instruction budget ran out";
    case Stop::fault:
      return "an unmapped or unmodelled access, or a processor exception";
  }
  return "unknown";
}

std::string_view Report::stop_name() const { return board::stop_name(stop); }

}  // namespace board
