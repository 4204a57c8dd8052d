// Built-in dispatch: the 512-slot bif_table.
//
// A native built-in takes no arguments: it finds M.ip at its first operand, consumes
// exactly its operands with the fetch operations of vm/machine.h and writes results
// through result operands. Native routines register themselves with BIF(slot, name):
//
//   BIF(3, bif_int) { num_cell* x = fetch_num(); ... }
#pragma once
#include <cstdint>

typedef void (*bif_fn)();
extern bif_fn bif_table[512];
extern const char* bif_names[512];

struct bif_registrar { bif_registrar(int slot, bif_fn f, const char* name); };
#define BIF(slot, name) \
  static void name(); \
  static bif_registrar name##_registrar(slot, name, #name); \
  static void name()

// Slots that need the window system (the toolkit application and the default window),
// marked by the window system, which also sets the hook that starts it. The machine
// starts it on the first call of such a slot, so that a program that never uses a
// window never starts the toolkit.
extern bool bif_needs_windows[512];
extern void (*window_system_hook)();

// Native routine of the slot, or the image's implementation ("unimplemented bif" when none).
void call_builtin(uint32_t slot);
// Enters the image implementation of slot as a routine call with ip at the caller's operands.
void enter_image_builtin(uint32_t slot);
