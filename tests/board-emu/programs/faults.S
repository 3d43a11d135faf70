/* One fault each, chosen by a0 (the index into the table below). None of them should get as
 * far as the idle loop after it. */
#include "tools/board-emu/board_hardware.hpp"

#define BEYOND_RAM 0x90000000   /* KSEG0 at physical 0x10000000: past any RAM the tests map */

    .set noreorder
    .text
    .globl _start
_start:
    la    $t0, cases
    sll   $t1, $a0, 2
    addu  $t0, $t0, $t1
    lw    $t0, 0($t0)
    jr    $t0
    nop

read_unmapped:
    li    $t0, BEYOND_RAM
    lw    $t1, 0($t0)
    b     idle
    nop
write_unmapped:
    li    $t0, BEYOND_RAM
    sw    $zero, 0($t0)
    b     idle
    nop
fetch_unmapped:
    li    $t9, BEYOND_RAM
    jr    $t9
    nop
system_call:
    syscall
    b     idle
    nop
breakpoint:
    break
    b     idle
    nop
reserved_instruction:
    .word 0xFC000000
    b     idle
    nop
misaligned_load:
    li    $t0, 0x80100001
    lw    $t1, 0($t0)
    b     idle
    nop
trap:
    teq   $zero, $zero
    b     idle
    nop
uart_byte_write:
    li    $t0, BOARD_UART_BASE
    sb    $zero, 0($t0)
    b     idle
    nop
uart_halfword_read:
    li    $t0, BOARD_UART_BASE
    lh    $t1, BOARD_UART_LSR($t0)
    b     idle
    nop
uart_lsr_low_byte:
    li    $t0, BOARD_UART_BASE
    lbu   $t1, BOARD_UART_LSR + 3($t0)
    b     idle
    nop
uart_other_register_read:
    li    $t0, BOARD_UART_BASE
    lw    $t1, 0x08($t0)
    b     idle
    nop
uart_other_register_write:
    li    $t0, BOARD_UART_BASE
    sw    $zero, 0x0C($t0)
    b     idle
    nop
rom_write:
    li    $t0, 0xBFC00000       /* the boot ROM */
    sw    $zero, 0($t0)
    b     idle
    nop
idle:
    b     idle
    nop

    .section .rodata
    .align 2
cases:
    .word read_unmapped, write_unmapped, fetch_unmapped, system_call, breakpoint
    .word reserved_instruction, misaligned_load, trap, uart_byte_write, uart_halfword_read
    .word uart_lsr_low_byte, uart_other_register_read, uart_other_register_write, rom_write
