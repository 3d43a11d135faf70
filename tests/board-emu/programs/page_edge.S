/* A branch in the last word of a page whose delay slot opens the next page, which holds
 * watched words (SYNC): the board stops before the first block there to hook them and
 * resumes, and the branch must still take its delay slot and only it. s1 ends as 1. */
    .set noreorder
    .text
    .globl _start
_start:
    li    $s0, 0
    b     before_edge
    nop
    .org 0xFF8
before_edge:
    nop
    b     target            /* the page's last word */
    addiu $s0, $s0, 1       /* its delay slot, the next page's first */
    addiu $s0, $s0, 100     /* skipped by the branch */
    sync
target:
    move  $s1, $s0
    sync
idle:
    b     idle
    nop
