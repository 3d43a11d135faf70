// The coprocessor 0 registers that start-up sets (select 0 of each), and the fields it sets
// in them. Plain macros, so that assembly and C++ share them; in assembly $CP0_STATUS names
// the register, since the preprocessor leaves the '$' in front of the number.
#pragma once

#define CP0_COUNT 9
#define CP0_COMPARE 11
#define CP0_STATUS 12
#define CP0_CAUSE 13
#define CP0_CONFIG 16
#define CP0_WATCHLO 18
#define CP0_WATCHHI 19

// Status: CU0 (bit 28), and IE, EXL, ERL and KSU (bits 0 to 4).
#define STATUS_CU0 0x10000000
#define STATUS_LOW_BITS 0x1F
// Config: K0 (bits 0 to 2), how KSEG0 is cached; 3 is cacheable.
#define CONFIG_K0_BITS 3
#define CONFIG_K0_CACHEABLE 3
