// The CACHE instruction's operations that the loader uses, each on the line that holds the
// address. Plain macros, so that start-up's assembly and the platform layer share them.
#pragma once

// Data cache: the line is written back if dirty, then invalidated.
#define HIT_WRITEBACK_INV_D 0x15
// Instruction cache: the line is invalidated.
#define HIT_INVALIDATE_I 0x10
