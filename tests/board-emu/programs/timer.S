/* Count and Compare as the board keeps them, then idles:
 *   s0  Count as the firmware left it, read first
 *   s1  Count after "mtc0 $0, Count" and a1 turns of a four-instruction loop
 *   s2  Compare after a2 was written to it; s3 = s2 + 1, worked out by the next instruction
 *   s4  Count read in a branch delay slot; s5 = s4, worked out at the branch target
 * probe_point is the instruction after the last of them. */
    .set noreorder
    .text
    .globl _start
_start:
    mfc0  $s0, $9
    mtc0  $zero, $9
1:  addiu $a1, $a1, -1
    nop
    bnez  $a1, 1b
    nop
    mfc0  $s1, $9
    mtc0  $a2, $11
    mfc0  $s2, $11
    addiu $s3, $s2, 1
    b     2f
    mfc0  $s4, $9
    nop
2:  move  $s5, $s4
    .globl probe_point
probe_point:
    nop
idle:
    b     idle
    nop
