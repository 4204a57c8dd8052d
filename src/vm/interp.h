// The interpreter loop and its entry points.
#pragma once
#include <cstdint>

// Main loop: never returns (left by program end, a fatal report or an image restart).
[[noreturn]] void vm_run();
// Runs until the nested-run flag becomes non-zero (window code running program
// routines inside a toolkit callback). A raise whose handler lies outside the nested
// run ends the run and is finished by the outer loop after the callback returns.
void vm_run_nested();
// Runs a bounded burst (to the next multiple of 3200 instructions) without polling.
void vm_run_burst();
// Lets the toolkit process pending events, then polls the serial ports; re-raises in
// the caller's loop any unwinding that happened inside a callback.
void vm_poll();
// Recomputes when the loop next polls (after poll_interval or the count changes).
void vm_schedule_poll();

// Instruction budget (0 = none, the default): a run that has executed more instructions
// ends with the fatal report "instruction budget exhausted". The fuzzing harness sets it
// so that endless loops end; it is checked at the loop's check points (at least every
// 65536 instructions).
extern uint64_t vm_instruction_budget;

// Thrown by CHAIN_IMAGE: start-up continues at the image restart point.
struct image_restart {};

// Serial-port poll hook (set by the serial-port module).
extern void (*serial_poll_hook)();

// A restart that happened inside a toolkit callback and must be finished by the
// loop that called the toolkit (set by nested runs; checked by vm_poll and waits).
extern bool vm_deferred_restart;
void vm_finish_deferred();   // throws vm_restart when one is pending

// Drops every cache that depends on the image (NEXT cache, operand caches); called
// whenever an image has been prepared.
void interp_new_image();

// HANDLER_RETURN without its final RETURN: drops the handler's pending GOSUBs and
// restores the saved GOSUB depth.
void handler_context_leave();
// RETURN: pops a GOSUB return address into M.ip (raises 10002 without one).
void gosub_return();
