/* CACHE and SYNC in a known order, then idles:
 *   a pass over three lines from 0x80100000 (Hit_Writeback_Inv_D then Hit_Invalidate_I on
 *   each, the same two instructions each time), SYNC;
 *   Hit_Writeback_Inv_D at 0x40(0x80200000), Hit_Invalidate_I at -32(0x80200000) (another
 *   line: two order violations), Hit_Writeback_D (0x19) at 0x80200000, SYNC 0x10. */
#include "tools/board-emu/board_hardware.hpp"

    .set noreorder
    .text
    .globl _start
_start:
    li    $t0, 0x80100000
    li    $t2, 0x80100060
pass:
    cache BOARD_CACHE_HIT_WRITEBACK_INV_D, 0($t0)
    cache BOARD_CACHE_HIT_INVALIDATE_I, 0($t0)
    addiu $t0, $t0, 32
    bne   $t0, $t2, pass
    nop
    sync
    li    $t1, 0x80200000
    cache BOARD_CACHE_HIT_WRITEBACK_INV_D, 0x40($t1)
    cache BOARD_CACHE_HIT_INVALIDATE_I, -32($t1)
    cache 0x19, 0($t1)
    sync  0x10
idle:
    b     idle
    nop
