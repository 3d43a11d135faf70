/* A program for the profile: a label, a sized function with a label at its address, and
 * code behind the function's end that no symbol covers. Runs 41 instructions, then idles:
 *   _start          3 + 2 (the call, then the branch past the function)
 *   loop_function   10 turns of 3, then the return's 2
 *   behind it       4, named by no symbol */
    .set noreorder
    .text
    .globl _start
_start:
    addiu $t0, $zero, 10
    jal   loop_function
    nop
    b     2f
    nop

    /* Local, so it comes first in the symbol table: the function must still win. */
alias_label:
    .globl loop_function
    .type loop_function, @function
loop_function:
1:  addiu $t0, $t0, -1
    bnez  $t0, 1b
    nop
    jr    $ra
    nop
    .size loop_function, . - loop_function

2:  addiu $t1, $zero, 1
    nop
halt_here:
    b     halt_here
    nop
