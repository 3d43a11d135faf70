/* The image's entry point: the raw image's first byte, entered by the firmware with its own
 * values in a0 to a3, which nothing here touches. Until the final jump this code runs wherever
 * the firmware put it, so it branches only relative to the pc and uses absolute addresses only
 * for the destination (the link address, STATE_AREA, STACK_TOP, boot_main). No stack exists
 * yet: every working value lives in t0 to t9. */
#include "boot/memory_map.hpp"
#include "platform/cache_operations.hpp"
#include "platform/cp0_registers.hpp"

	.section .text.startup_entry, "ax", @progbits
	.set	noreorder
	.globl	startup
	.type	startup, @function
startup:
	/* Processor set-up: no watchpoint, no software interrupt request, the counter running. */
	mtc0	$zero, $CP0_WATCHLO
	mtc0	$zero, $CP0_WATCHHI
	mtc0	$zero, $CP0_CAUSE

	/* Kernel mode, interrupts disabled: set CU0 and bits 0 to 4, then flip bits 0 to 4 off;
	 * BEV and the interrupt mask keep the firmware's values. */
	mfc0	$t0, $CP0_STATUS
	li	$t1, STATUS_CU0 | STATUS_LOW_BITS
	or	$t0, $t0, $t1
	xori	$t0, $t0, STATUS_LOW_BITS
	mtc0	$t0, $CP0_STATUS
	ehb

	/* KSEG0 cacheable, the rest of Config as it was. */
	mfc0	$t0, $CP0_CONFIG
	ins	$t0, $zero, 0, CONFIG_K0_BITS
	ori	$t0, $t0, CONFIG_K0_CACHEABLE
	mtc0	$t0, $CP0_CONFIG
	nop

	/* Restart the counter; writing Compare also clears a pending timer interrupt. */
	mtc0	$zero, $CP0_COUNT
	mtc0	$zero, $CP0_COMPARE
	ehb

	/* Where are we? bal to the next instruction leaves its run-time address in ra;
	 * the displacement is that minus its link address. */
	la	$t2, probe_return
	bal	probe_return
	nop
probe_return:
	subu	$t3, $ra, $t2
	beqz	$t3, clear_state		/* already at the link address: nothing to move */
	nop

	/* Copy the image, and what follows it up to STATE_AREA, word by word to the link address.
	 * The test follows the store, so the first word always moves. */
	li	$t4, LOADER_LINK_ADDRESS		/* destination */
	addu	$t5, $t4, $t3			/* source: the running image */
	la	$t6, STATE_AREA			/* end of the copy */
copy_word:
	lw	$t7, 0($t5)
	sw	$t7, 0($t4)
	addiu	$t4, $t4, 4
	addiu	$t5, $t5, 4
	slt	$t8, $t4, $t6
	bnez	$t8, copy_word
	nop

	/* Write the copy back from the data cache and drop stale instruction-cache lines over it,
	 * so the first fetch at the link address sees the copied bytes. STATE_AREA is a multiple
	 * of the line size, so stopping at its line covers every line of the copy. */
	li	$t4, LOADER_LINK_ADDRESS
	ins	$t4, $zero, 0, CACHE_LINE_SHIFT
	la	$t6, STATE_AREA
	ins	$t6, $zero, 0, CACHE_LINE_SHIFT
	b	next_copy_line
	nop
maintain_copy_line:
	cache	HIT_WRITEBACK_INV_D, 0($t4)
	cache	HIT_INVALIDATE_I, 0($t4)
	addiu	$t4, $t4, CACHE_LINE_SIZE
next_copy_line:
	bne	$t4, $t6, maintain_copy_line
	nop
	sync

	/* LoaderState starts at zero on every entry, copy or not. */
clear_state:
	la	$t4, STATE_AREA
	la	$t6, STATE_AREA + STATE_AREA_SIZE
next_state_word:
	beq	$t4, $t6, set_stack
	nop
	sw	$zero, 0($t4)
	b	next_state_word
	addiu	$t4, $t4, 4

set_stack:
	la	$sp, STACK_TOP - STACK_TOP_RESERVE

	/* From here on everything runs at its link address. */
	la	$t9, boot_main
	jr	$t9
	nop
	.size	startup, . - startup
