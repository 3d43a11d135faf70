// The few MIPS32 instruction encodings the board recognises in memory.
#pragma once

#include <stdint.h>

namespace board::mips {

// CACHE op, offset(base): opcode 0x2F, base in bits 25..21, op in 20..16, signed offset.
inline bool is_cache(uint32_t word) { return word >> 26 == 0x2F; }
inline uint32_t cache_base_register(uint32_t word) { return word >> 21 & 0x1F; }
inline uint8_t cache_operation(uint32_t word) { return static_cast<uint8_t>(word >> 16 & 0x1F); }
inline int32_t cache_offset(uint32_t word) { return static_cast<int16_t>(word & 0xFFFF); }

// SYNC stype: SPECIAL, bits 25..11 zero, stype in 10..6, function 0x0F.
inline bool is_sync(uint32_t word) { return (word & 0xFFFFF83F) == 0x0000000F; }

// MFC0 rt, rd, sel and MTC0 rt, rd, sel: COP0, MF 0x00 or MT 0x04 in bits 25..21, the general
// register in 20..16, the CP0 register in 15..11, bits 10..3 zero, the select in 2..0.
inline bool is_mfc0(uint32_t word) { return (word & 0xFFE007F8) == 0x40000000; }
inline bool is_mtc0(uint32_t word) { return (word & 0xFFE007F8) == 0x40800000; }
inline uint32_t cp0_move_gpr(uint32_t word) { return word >> 16 & 0x1F; }
inline uint32_t cp0_move_register(uint32_t word) { return word >> 11 & 0x1F; }
inline uint32_t cp0_move_select(uint32_t word) { return word & 0x7; }

// The CP0 timer: Count (register 9) and Compare (register 11), select 0.
inline constexpr uint32_t cp0_count = 9;
inline constexpr uint32_t cp0_compare = 11;
inline bool is_timer_move(uint32_t word) {
  const uint32_t cp0 = cp0_move_register(word);
  return (is_mfc0(word) || is_mtc0(word)) && cp0_move_select(word) == 0 &&
         (cp0 == cp0_count || cp0 == cp0_compare);
}

// A branch that can only go to itself: "b ." (beq r, r, -1, any r), "bgez $0, ." or
// "j ." at address. This is how the loader halts and how a kernel idles.
inline bool is_idle_branch(uint32_t word, uint32_t address) {
  const bool beq_to_itself = (word & 0xFC00FFFF) == 0x1000FFFF && (word >> 21 & 0x1F) == (word >> 16 & 0x1F);
  const bool bgez_zero_to_itself = word == 0x0401FFFF;
  const bool jump_to_itself = word >> 26 == 0x02 && (word & 0x03FFFFFF) == (address >> 2 & 0x03FFFFFF);
  return beq_to_itself || bgez_zero_to_itself || jump_to_itself;
}

}  // namespace board::mips
