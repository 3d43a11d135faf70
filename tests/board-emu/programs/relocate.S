/* Behaves as the loader does on the board, in miniature. Entered wherever the firmware put it,
 * it copies itself to BOARD_LOADER_COPY_ADDRESS (unless it runs there already), cleans the copy's
 * lines and issues one SYNC, continues at the copy, writes a tiny kernel to
 * BOARD_LOAD_ADDRESS over its own first copy, cleans the kernel's lines (no SYNC) and jumps
 * to it. The kernel prints "K" and idles. Everything before the jump to the copy is position
 * independent. */
#include "uart.inc"

#define LINE 32
/* Offsets in the image, as immediates: the assembler cannot fold a label defined further
 * down into li's constant, only into an instruction's 16-bit field. */
#define OFFSET(label) ((label) - _start)

    .set noreorder
    .text
    .globl _start
_start:
    bal   here                      /* where do I run? */
    nop
here:
    addiu $s0, $ra, _start - here   /* s0: the running copy's first byte */
    li    $s1, BOARD_LOADER_COPY_ADDRESS
    beq   $s0, $s1, at_link
    nop

    move  $t0, $s0                  /* copy the image, a word at a time */
    move  $t1, $s1
    addiu $t2, $s1, OFFSET(image_end)
copy:
    lw    $t3, 0($t0)
    addiu $t0, $t0, 4
    sw    $t3, 0($t1)
    addiu $t1, $t1, 4
    bne   $t1, $t2, copy
    nop

    move  $t0, $s1                  /* clean the copy's lines, then SYNC */
clean_copy:
    cache BOARD_CACHE_HIT_WRITEBACK_INV_D, 0($t0)
    cache BOARD_CACHE_HIT_INVALIDATE_I, 0($t0)
    addiu $t0, $t0, LINE
    bne   $t0, $t2, clean_copy
    nop
    sync
    addiu $t9, $s1, OFFSET(at_link)
    jr    $t9
    nop

at_link:                            /* from here on at BOARD_LOADER_COPY_ADDRESS */
    li    $s1, BOARD_LOADER_COPY_ADDRESS
    addiu $t0, $s1, OFFSET(kernel)
    li    $t1, BOARD_LOAD_ADDRESS
    addiu $t2, $s1, OFFSET(kernel_end)
write_kernel:
    lw    $t3, 0($t0)
    addiu $t0, $t0, 4
    sw    $t3, 0($t1)
    bne   $t0, $t2, write_kernel
    addiu $t1, $t1, 4

    li    $t0, BOARD_LOAD_ADDRESS  /* clean the kernel's lines, no SYNC */
    addiu $t2, $t0, kernel_end - kernel
clean_kernel:
    cache BOARD_CACHE_HIT_WRITEBACK_INV_D, 0($t0)
    cache BOARD_CACHE_HIT_INVALIDATE_I, 0($t0)
    addiu $t0, $t0, LINE
    sltu  $t3, $t0, $t2
    bnez  $t3, clean_kernel
    nop
    li    $t9, BOARD_LOAD_ADDRESS
    jr    $t9
    nop

    .align 2
kernel:                             /* runs at BOARD_LOAD_ADDRESS */
    li    $a0, 'K'
    put_char_polled
kernel_idle:
    b     kernel_idle
    nop
kernel_end:

    .align 5                        /* the copy and its cache pass cover whole lines */
image_end:
