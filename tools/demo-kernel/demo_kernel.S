/* The demo kernel: a stand-in for the kernel, entered at its first byte at
 * BOARD_LOAD_ADDRESS. It prints on the console, in one line, the registers it was entered
 * with and the CP0 registers it finds, then idles:
 *
 *   demo-kernel: a0=... a1=... a2=... a3=... sp=... status=... config=... cause=...
 *   count=... compare=... watchlo=... watchhi=...\r\n          (one line, 8 hex digits each)
 *
 * It writes no memory at all, only the UART: the kernel region stays byte for byte what was
 * unpacked, and the loader's stack what the loader left. So everything lives in registers,
 * and each routine keeps its return address in a register of its own:
 *   s0-s3 a0-a3 as entered, s4 sp as entered, s5-s7 t8 t9 k0 k1 the CP0 values;
 *   put_field returns through fp, put_text through v1, put_hex through v0, put_char
 *   (a leaf) through ra. Its UART output is its own, with the LSR wait before and after
 *   each character.
 */
#include "tools/board-emu/board_hardware.hpp"

    .text
    .section .text.entry, "ax", @progbits
    .globl demo_kernel_entry
    .ent demo_kernel_entry
demo_kernel_entry:
    move  $s0, $a0
    move  $s1, $a1
    move  $s2, $a2
    move  $s3, $a3
    move  $s4, $sp
    /* Read first: printing takes long enough for Count to move on real hardware. */
    mfc0  $s5, $12          /* Status */
    mfc0  $s6, $16          /* Config */
    mfc0  $s7, $13          /* Cause */
    mfc0  $t8, $9           /* Count */
    mfc0  $t9, $11          /* Compare */
    mfc0  $k0, $18          /* WatchLo */
    mfc0  $k1, $19          /* WatchHi */

    la    $a1, text_prefix
    jal   put_text
    la    $a1, name_a0
    move  $a2, $s0
    jal   put_field
    la    $a1, name_a1
    move  $a2, $s1
    jal   put_field
    la    $a1, name_a2
    move  $a2, $s2
    jal   put_field
    la    $a1, name_a3
    move  $a2, $s3
    jal   put_field
    la    $a1, name_sp
    move  $a2, $s4
    jal   put_field
    la    $a1, name_status
    move  $a2, $s5
    jal   put_field
    la    $a1, name_config
    move  $a2, $s6
    jal   put_field
    la    $a1, name_cause
    move  $a2, $s7
    jal   put_field
    la    $a1, name_count
    move  $a2, $t8
    jal   put_field
    la    $a1, name_compare
    move  $a2, $t9
    jal   put_field
    la    $a1, name_watchlo
    move  $a2, $k0
    jal   put_field
    la    $a1, name_watchhi
    move  $a2, $k1
    jal   put_field
    la    $a1, text_line_end
    jal   put_text

idle:
    b     idle              /* a kernel with nothing left to do */
    .end demo_kernel_entry

/* put_field: the name at a1 (" a0=" and so on), then a2 as eight hexadecimal digits. */
    .ent put_field
put_field:
    move  $fp, $ra
    jal   put_text
    jal   put_hex
    jr    $fp
    .end put_field

/* put_text: the NUL-terminated text at a1. */
    .ent put_text
put_text:
    move  $v1, $ra
1:  lbu   $a0, 0($a1)
    beqz  $a0, 2f
    jal   put_char
    addiu $a1, $a1, 1
    b     1b
2:  jr    $v1
    .end put_text

/* put_hex: a2 as eight lower-case hexadecimal digits, most significant first. */
    .ent put_hex
put_hex:
    move  $v0, $ra
    li    $t2, 28
1:  srlv  $a0, $a2, $t2
    andi  $a0, $a0, 0xF
    sltiu $t3, $a0, 10
    addiu $a0, $a0, '0'
    bnez  $t3, 2f
    addiu $a0, $a0, 'a' - '0' - 10
2:  jal   put_char
    addiu $t2, $t2, -4
    bgez  $t2, 1b
    jr    $v0
    .end put_hex

/* put_char: the character in a0, once the holding register is empty; returns when it is
 * empty again. */
    .ent put_char
put_char:
    li    $t0, BOARD_UART_BASE
1:  lw    $t1, BOARD_UART_LSR($t0)
    andi  $t1, $t1, BOARD_UART_LSR_THRE
    beqz  $t1, 1b
    sw    $a0, BOARD_UART_THR($t0)
2:  lw    $t1, BOARD_UART_LSR($t0)
    andi  $t1, $t1, BOARD_UART_LSR_THRE
    beqz  $t1, 2b
    jr    $ra
    .end put_char

    .section .rodata
text_prefix:    .asciz "demo-kernel:"
name_a0:        .asciz " a0="
name_a1:        .asciz " a1="
name_a2:        .asciz " a2="
name_a3:        .asciz " a3="
name_sp:        .asciz " sp="
name_status:    .asciz " status="
name_config:    .asciz " config="
name_cause:     .asciz " cause="
name_count:     .asciz " count="
name_compare:   .asciz " compare="
name_watchlo:   .asciz " watchlo="
name_watchhi:   .asciz " watchhi="
text_line_end:  .asciz "\r\n"
