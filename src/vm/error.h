// Run-time errors: numbered raises that unwind to a protected block.
//
// A raise that reaches a handler leaves the frames in between, sets ip to the handler
// and throws vm_restart, which the innermost running interpreter loop catches (its
// restart point). A raise no block takes is the fatal "uncaught exception".
#pragma once
#include <cstdint>
#include "vm/value.h"

// Thrown after unwinding; the interpreter loop continues at the new ip.
struct vm_restart {};

[[noreturn]] void raise_error(int32_t code);
[[noreturn]] void raise_error_msg(int32_t code, string_body* msg);
// Raises only when a routine nearby handles it; returns when the error is dropped.
void raise_soft(int32_t code);
// General form: origin flag, keep the trace, line override (0 = none), soft.
void raise_ex(int32_t code, string_body* msg, int origin, int keep_trace, int32_t line, int soft);

// Error codes raised by the machine.
enum : int32_t {
  ERR_OVERFLOW = 1002,
  ERR_STRING_TOO_LONG = 1106,
  ERR_SUBSCRIPT = 2001,
  ERR_DIV_ZERO = 3001,
  ERR_OUT_OF_MEMORY = 5000,
  ERR_ARRAY_TOO_LARGE = 5001,
  ERR_NO_SUCH_FILE = 9003,
  ERR_RETURN_WITHOUT_GOSUB = 10002,
  ERR_NO_SUCH_ROUTINE = -6,
  ERR_SYSTEM = -555,
};

// Error trace and last-error state (inspection built-ins and tests).
struct trace_entry { int32_t line; maddr name; };
struct error_state {
  trace_entry trace[10];
  int count = 0, read_pos = 0;
  int32_t line_override = 0;
  bool reset_pending = false;
  int32_t last_code = 0;
  maddr last_handler_fp = 0;
};
extern error_state ERR;
void error_reset();   // at machine start

// Floating-point trap set-up (machine start).
void fpe_install();
// Runs run(arg) so that a floating-point trap inside it raises 1002 ("Overflow.") from
// here, after the handler has left the signal context. Interpreter runs use it.
void fpe_guarded(void (*run)(int), int arg);

// Called instead of the handler search when a raise happens before the machine has a
// frame (unit tests of the value and heap layers set it to throw their own exception).
// When unset, such a raise is the fatal "uncaught exception".
extern void (*raise_unstarted_hook)(int32_t code);
