/* Rewrites code it has already run, then runs it again: calls patch_target twice (v0 = 1,
 * and a SYNC on the way), writes three new instructions over it (v0 = 2, the SYNC's word now
 * a nop), cleans the line with Hit_Writeback_Inv_D and Hit_Invalidate_I, calls it once more.
 * s1 holds the result of the second call, s2 of the third; then it idles. */
#include "tools/board-emu/board_hardware.hpp"

    .set noreorder
    .text
    .globl _start
_start:
    la    $s0, patch_target
    jal   patch_target
    nop
    jal   patch_target
    nop
    move  $s1, $v0
    la    $t0, new_code
    lw    $t1, 0($t0)
    sw    $t1, 0($s0)
    lw    $t1, 4($t0)
    sw    $t1, 4($s0)
    lw    $t1, 8($t0)
    sw    $t1, 8($s0)
    cache BOARD_CACHE_HIT_WRITEBACK_INV_D, 0($s0)
    cache BOARD_CACHE_HIT_INVALIDATE_I, 0($s0)
    jal   patch_target
    nop
    move  $s2, $v0
idle:
    b     idle
    nop

    .align 5            /* a line of its own */
    .globl patch_target
patch_target:
    li    $v0, 1
    sync
    jr    $ra
    nop

    .align 5
new_code:
    li    $v0, 2
    nop
    jr    $ra
    nop
