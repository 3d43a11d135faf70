/* Ways of spinning, chosen by a0:
 *   0  "b ." after a few instructions (the loader's halt)
 *   1  "j ." (a jump to itself is an idle loop too)
 *   2  a count-down from a1 (two blocks a turn), then "b ."
 *   3  a loop that is not a branch to itself: runs until the budget stops it */
    .set noreorder
    .text
    .globl _start
_start:
    beqz  $a0, halt
    addiu $a0, $a0, -1
    beqz  $a0, jump_to_itself
    addiu $a0, $a0, -1
    beqz  $a0, count_down
    nop
endless:
    nop
    b     endless
    nop
count_down:
    li    $t3, 0x80100000
    .globl count_down_turn
count_down_turn:
    addiu $a1, $a1, -1
    sw    $a1, 0($t3)       /* a store a turn, as real work has */
    bnez  $a1, count_down_turn
    nop
halt:
    addiu $t0, $zero, 1
    addiu $t0, $t0, 1
    .globl halt_loop
halt_loop:
    b     halt_loop
    nop
jump_to_itself:
    j     jump_to_itself
    nop
