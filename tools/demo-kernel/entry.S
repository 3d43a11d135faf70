/* The demo kernel's first instruction, at KERNEL_LOAD_ADDRESS. a0 to a3 stay as they came;
 * the stack pointer it was entered with becomes demo_kernel_main's fifth argument, and the
 * demo kernel moves to its own stack before calling anything. */
    .set noreorder
    .section .text.entry, "ax", @progbits
    .globl demo_kernel_entry
    .ent demo_kernel_entry
demo_kernel_entry:
    move  $t0, $sp
    la    $sp, demo_kernel_stack_top - 32   /* o32: four argument slots and the fifth */
    jal   demo_kernel_main
    sw    $t0, 16($sp)                      /* delay slot: the fifth argument */
1:  b     1b                                /* demo_kernel_main does not return */
    nop
    .end demo_kernel_entry
