#include "tools/board-emu/boot_rom.hpp"

#include "tools/board-emu/mips_words.hpp"

namespace board::firmware {
namespace {

// The general registers the ROM uses: zero, and the two reserved for exception code.
constexpr uint32_t zero = 0;
constexpr uint32_t k0 = 26;
constexpr uint32_t k1 = 27;

// CP0 registers, select 0; Count and Compare are the timer's, which the board keeps.
using mips::cp0_compare;
using mips::cp0_count;
constexpr uint32_t cp0_status = 12;
constexpr uint32_t cp0_cause = 13;
constexpr uint32_t cp0_epc = 14;
constexpr uint32_t cp0_config = 16;
constexpr uint32_t cp0_watchlo = 18;
constexpr uint32_t cp0_watchhi = 19;

constexpr uint32_t status_exl = 1u << 1;
constexpr uint32_t status_erl = 1u << 2;
constexpr uint32_t status_ksu = 3u << 3;

// MIPS32r2 encodings of the few instructions the ROM needs.
uint32_t lui(uint32_t rt, uint32_t immediate) { return 0x3C000000 | rt << 16 | immediate; }
uint32_t ori(uint32_t rt, uint32_t rs, uint32_t immediate) {
  return 0x34000000 | rs << 21 | rt << 16 | immediate;
}
uint32_t mfc0(uint32_t rt, uint32_t rd) { return 0x40000000 | rt << 16 | rd << 11; }
uint32_t mtc0(uint32_t rt, uint32_t rd) { return 0x40800000 | rt << 16 | rd << 11; }
// INS rt, rs, lsb, size: SPECIAL3, msb (lsb + size - 1) in bits 15..11, lsb in 10..6.
uint32_t ins(uint32_t rt, uint32_t rs, uint32_t lsb, uint32_t size) {
  return 0x7C000004 | rs << 21 | rt << 16 | (lsb + size - 1) << 11 | lsb << 6;
}
uint32_t move(uint32_t rd, uint32_t rs) { return rs << 21 | rd << 11 | 0x21; }  // ADDU rd, rs, $0
uint32_t jr(uint32_t rs) { return rs << 21 | 0x08; }
constexpr uint32_t ehb = 0x000000C0;
constexpr uint32_t eret = 0x42000018;

struct Code {
  std::vector<uint32_t> words;
  void add(uint32_t word) { words.push_back(word); }
  void load(uint32_t rt, uint32_t value) {
    add(lui(rt, value >> 16));
    add(ori(rt, rt, value & 0xFFFF));
  }
  void set_cp0(uint32_t rd, uint32_t value) {
    load(k0, value);
    add(mtc0(k0, rd));
  }
};

}  // namespace

std::vector<uint32_t> boot_rom_code(uint32_t entry, uint32_t status, uint32_t kseg0) {
  Code code;
  code.set_cp0(cp0_watchlo, watchlo);
  code.set_cp0(cp0_watchhi, watchhi);
  code.set_cp0(cp0_cause, cause);
  code.add(mfc0(k0, cp0_config));
  code.add(ins(k0, zero, 0, 3));
  code.add(ori(k0, k0, kseg0 & 7));
  code.add(mtc0(k0, cp0_config));
  code.set_cp0(cp0_count, count);
  code.set_cp0(cp0_compare, compare);
  code.add(ehb);

  code.load(k0, entry);
  const bool kernel_mode = (status & (status_exl | status_erl)) != 0 || (status & status_ksu) == 0;
  if (kernel_mode) {
    code.load(k1, status);
    code.add(mtc0(k1, cp0_status));
    code.add(ehb);
    code.add(move(k1, zero));
    code.add(jr(k0));
    code.add(move(k0, zero));  // in the delay slot: the jump has already read k0
  } else {
    // ERET clears EXL and jumps to EPC in one step.
    code.load(k1, status | status_exl);
    code.add(mtc0(k1, cp0_status));
    code.add(ehb);
    code.add(mtc0(k0, cp0_epc));
    code.add(ehb);
    code.add(move(k0, zero));
    code.add(move(k1, zero));
    code.add(eret);
  }
  return code.words;
}

}  // namespace board::firmware
