/* Jumps to BOARD_LOAD_ADDRESS with sp set to 0x81be0cb0 and a0 to a3 as they came: the
 * board's hand-off. Run on past it, it arrives here again with that sp and idles. Position
 * independent up to the jump, so it also runs loaded elsewhere. */
#include "tools/board-emu/board_hardware.hpp"

#define HANDOFF_SP 0x81be0cb0

    .set noreorder
    .text
    .globl _start
_start:
    li    $t0, HANDOFF_SP
    beq   $sp, $t0, idle
    nop
    move  $sp, $t0
    li    $t9, BOARD_LOAD_ADDRESS
    jr    $t9
    nop
idle:
    b     idle
    nop
