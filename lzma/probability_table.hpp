// The LZMA probability model: one 32-bit entry per adaptive bit probability, in units of
// 1/2048 of the chance that the next bit is 0. The groups lie back to back from
// PROBABILITY_WORKSPACE; each constant is the index of a group's first entry.
#pragma once

#include <stdint.h>

inline constexpr uint32_t kNumBitModelTotalBits = 11;
inline constexpr uint32_t kBitModelTotal = 1u << kNumBitModelTotalBits;
inline constexpr uint32_t kNumMoveBits = 5;
// Every entry starts at one half.
inline constexpr uint32_t PROBABILITY_INITIAL = kBitModelTotal / 2;

// IsMatch and IsRep0Long keep 16 position-state slots per state whatever pb is.
inline constexpr uint32_t POSITION_STATE_SLOTS = 16;
inline constexpr uint32_t STATE_COUNT = 12;

inline constexpr uint32_t IsMatch = 0;
inline constexpr uint32_t IsRep = IsMatch + STATE_COUNT * POSITION_STATE_SLOTS;  // 192
inline constexpr uint32_t IsRepG0 = IsRep + STATE_COUNT;                         // 204
inline constexpr uint32_t IsRepG1 = IsRepG0 + STATE_COUNT;                       // 216
inline constexpr uint32_t IsRepG2 = IsRepG1 + STATE_COUNT;                       // 228
inline constexpr uint32_t IsRep0Long = IsRepG2 + STATE_COUNT;                    // 240
// Four 6-bit trees, chosen by the length: codes 0, 1, 2, then all longer ones.
inline constexpr uint32_t PosSlot = IsRep0Long + STATE_COUNT * POSITION_STATE_SLOTS;  // 432
inline constexpr uint32_t POS_SLOT_BITS = 6;
inline constexpr uint32_t POS_SLOT_TREES = 4;
// Reverse trees for the low bits of distance slots 4 to 13, back to back in slot order.
inline constexpr uint32_t SpecPos = PosSlot + (POS_SLOT_TREES << POS_SLOT_BITS);  // 688
inline constexpr uint32_t FIRST_SPEC_POS_SLOT = 4;
inline constexpr uint32_t FIRST_DIRECT_SLOT = 14;
// The low four bits of distances from slot 14 on.
inline constexpr uint32_t Align = SpecPos + 114;  // 802
inline constexpr uint32_t ALIGN_BITS = 4;

// A length coder: two choice entries, 16 low and 16 mid 3-bit trees (one per position
// state), and one 8-bit high tree.
inline constexpr uint32_t LENGTH_CHOICE = 0;
inline constexpr uint32_t LENGTH_CHOICE2 = 1;
inline constexpr uint32_t LENGTH_LOW = 2;
inline constexpr uint32_t LENGTH_MID = LENGTH_LOW + POSITION_STATE_SLOTS * 8;   // +130
inline constexpr uint32_t LENGTH_HIGH = LENGTH_MID + POSITION_STATE_SLOTS * 8;  // +258
inline constexpr uint32_t LENGTH_LOW_BITS = 3;
inline constexpr uint32_t LENGTH_MID_BITS = 3;
inline constexpr uint32_t LENGTH_HIGH_BITS = 8;
inline constexpr uint32_t LENGTH_CODER_ENTRIES = LENGTH_HIGH + 256;  // 514

inline constexpr uint32_t LenCoder = Align + (1u << ALIGN_BITS);          // 818
inline constexpr uint32_t RepLenCoder = LenCoder + LENGTH_CODER_ENTRIES;  // 1332
// One block per literal context: the 8-bit tree at +1..+255 and the matched entries at
// +256 + node (match bit 0) and +512 + node (match bit 1).
inline constexpr uint32_t Literal = RepLenCoder + LENGTH_CODER_ENTRIES;  // 1846
inline constexpr uint32_t LITERAL_BLOCK_ENTRIES = 0x300;

static_assert(SpecPos == 688 && Align == 802 && LenCoder == 818 && RepLenCoder == 1332 &&
              Literal == 1846);

// lc + lp is at most 12, so this stays far below 2^32.
constexpr uint32_t probability_table_entries(uint32_t lc, uint32_t lp) {
  return Literal + (LITERAL_BLOCK_ENTRIES << (lc + lp));
}

// Points LoaderState's probabilities at PROBABILITY_WORKSPACE and sets each of the
// probability_table_entries(lc, lp) entries to one half.
void lzma_init_probabilities();
