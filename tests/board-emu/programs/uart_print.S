/* Prints the message below over the UART, then idles. a0 = 0: with the LSR wait before and
 * after each character; a0 = 1: writes THR without ever reading LSR. The message holds what
 * a console must pass through untouched: CR and LF, a NUL, bytes above 0x7F. */
#include "uart.inc"

    .set noreorder
    .text
    .globl _start
_start:
    move  $s0, $a0
    la    $s1, message
    la    $s2, message_end
next:
    beq   $s1, $s2, idle
    nop
    lbu   $a0, 0($s1)
    bnez  $s0, unpolled
    addiu $s1, $s1, 1
    put_char_polled
    b     next
    nop
unpolled:
    li    $t0, BOARD_UART_BASE
    b     next
    sw    $a0, BOARD_UART_THR($t0)
idle:
    b     idle
    nop

    .section .rodata
message:
    .ascii "Hello, board!\r\n"
    .byte 0x0A, 0x0D, 0x00, 0xE9, 0xFF, 0x80
    .ascii "end\n"
message_end:
