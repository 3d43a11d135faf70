// The board's boot ROM at the reset vector: the firmware's last steps before it enters the
// image, as MIPS code, because Unicorn lets the board set few CP0 registers directly. It
// leaves the processor as a firmware that had used a watchpoint, requested the software
// interrupts, run the timer and run uncached would: every one of these the loader must set up
// itself, and the demo kernel shows which it did.
#pragma once

#include <stdint.h>

#include <vector>

namespace board::firmware {

// The ROM: one page at the reset vector, in KSEG1 (physical 0x1FC00000, above any RAM and the
// UART), read-only.
inline constexpr uint32_t rom_base = 0xBFC00000;
inline constexpr uint32_t rom_size = 0x1000;

// What the ROM leaves in CP0, besides Status (the board's option) and Config's K0 field.
// WatchLo: a watchpoint on the image's entry with its I, R and W enables set.
inline constexpr uint32_t watchlo = 0x80060007;
// WatchHi: global (G), ASID 0xFF, every address-mask bit.
inline constexpr uint32_t watchhi = 0x40FF0FF8;
// Cause: the software interrupt requests IP0 and IP1, and IV (the special interrupt vector).
inline constexpr uint32_t cause = 0x00800300;
// Count, running on from here, and a Compare a little ahead of it.
inline constexpr uint32_t count = 0x80000000;
inline constexpr uint32_t compare = 0x80100000;

// The ROM's code, from rom_base: WatchLo, WatchHi, Cause, Config's K0 field (to kseg0), Count,
// Compare, Status, then a jump to entry. It uses k0 and k1 only and leaves both 0, so every
// other register is what the board set before it ran. A Status in kernel mode is written
// before a plain jump; one in user or supervisor mode (EXL and ERL clear) is entered through
// ERET, so the ROM's own instructions still run in kernel mode and the first fetch in the
// new mode is the entry's.
std::vector<uint32_t> boot_rom_code(uint32_t entry, uint32_t status, uint32_t kseg0);

}  // namespace board::firmware
