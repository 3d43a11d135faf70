/* Console bytes and cache events interleaved, then idles: "A", Hit_Writeback_Inv_D at
 * 0x80100000, "BC", SYNC, "D". */
#include "uart.inc"

    .set noreorder
    .text
    .globl _start
_start:
    li    $a0, 'A'
    put_char_polled
    li    $t2, 0x80100000
    cache BOARD_CACHE_HIT_WRITEBACK_INV_D, 0($t2)
    li    $a0, 'B'
    put_char_polled
    li    $a0, 'C'
    put_char_polled
    sync
    li    $a0, 'D'
    put_char_polled
idle:
    b     idle
    nop
