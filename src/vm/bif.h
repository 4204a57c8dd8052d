// Built-in dispatch: the 512-slot bif_table.
//
// A native built-in takes no arguments: it finds M.ip at its first operand, consumes
// exactly its operands with the fetch operations of vm/machine.h and writes results
// through result operands. Native routines register themselves with BIF(slot, name):
//
//   BIF(3, bif_int) { num_cell* x = fetch_num(); ... }
#pragma once
#include <cstdint>

#include "vm/machine.h"

typedef void (*bif_fn)();
extern bif_fn bif_table[512];
extern const char* bif_names[512];

extern const char* bif_files[512];   // the source file of each native routine

struct bif_registrar { bif_registrar(int slot, bif_fn f, const char* name, const char* file); };
#define BIF(slot, name) \
  static void name(); \
  static bif_registrar name##_registrar(slot, name, #name, __FILE__); \
  static void name()

// Slots that the image may implement beside the machine: the native routine hands
// some or all cases to the image's implementation of its own slot. They are 13 STR$,
// 14 VAL, 94 (dynamic call) and 356 CHAIN; their routines register with
// BIF_REPLACEABLE. Start-up rejects an image that implements any other native slot.
constexpr bool bif_replaceable(uint32_t slot) { return slot == 13 || slot == 14 || slot == 94 || slot == 356; }
#define BIF_REPLACEABLE(slot, name) \
  static_assert(bif_replaceable(slot), "slot " #slot " is not one the image may replace"); \
  BIF(slot, name)

// The image's table entry of slot s: {u16 entry offset, u16 routine index}; an entry
// offset of 0 means the image does not implement the slot.
inline uint32_t bif_impl(uint32_t s) { return mrd32(M.image + BIF_TABLE_OFFSET + 4 * s); }

// Gates on slots, checked on every call: a slot whose routine belongs to the interface
// library (vm/run.h) while the library is not loaded (BG_INTERFACE: the call loads it),
// and a slot that needs the window system (BG_WINDOWS, marked by the window system,
// which also sets the hook that starts it: a program that never uses a window never
// starts the toolkit).
enum : uint8_t { BG_INTERFACE = 1, BG_WINDOWS = 2 };
extern uint8_t bif_gate[512];
extern void (*window_system_hook)();
// The interface library is attached: its slots no longer load it.
void bif_interface_loaded();

// Slots whose native routines belong to the interface library: they are native before
// the library is loaded, and their first call loads it.
bool bif_in_interface(uint32_t slot);
// Whether the slot has a native routine, loaded or not.
inline bool bif_native(uint32_t slot) { return bif_table[slot] || bif_in_interface(slot); }

// Native routine of the slot, or the image's implementation ("unimplemented bif" when none).
void call_builtin(uint32_t slot);
// Enters the image implementation of slot as a routine call with ip at the caller's operands.
void enter_image_builtin(uint32_t slot);
// True when the loaded image has its own routine for slot.
bool image_implements(uint32_t slot);

// Direct forms. A native routine of one of the shapes below may also register its work
// as a plain function with BIF_DIRECT(slot, shape, fn); a BUILTIN whose operands the
// translator can resolve then becomes a record of its own that reads the operands in
// place, hands their values to fn and stores the result straight into the result
// operand, with fn found once when the record is made. The slot's BIF routine stays
// the reference (every other call site runs it) and must do exactly what the direct
// form does: read the operands in order, convert the integer argument with
// num_to_int_arg, and write the result last.
//   BD_SSN_I  string, string, integer argument -> integer result; never raises
//   BD_S_I    string -> integer result; never raises
//   BD_S_N    string -> numeric result written by fn
//   BD_S_S    string -> string result written by fn
//   BD_N_S    number -> string result written by fn
// The last three may raise: the record saves its place first, so the error carries the
// instruction's line.
enum : uint8_t { BD_NONE = 0, BD_SSN_I, BD_S_I, BD_S_N, BD_S_S, BD_N_S };
typedef int32_t (*bd_ssn_i)(const string_body*, const string_body*, int32_t);
typedef int32_t (*bd_s_i)(const string_body*);
typedef void (*bd_s_n)(const string_body*, num_cell*);
typedef void (*bd_s_s)(const string_body*, string_slot*);
typedef void (*bd_n_s)(const num_cell*, string_slot*);
struct bif_direct_entry { uint8_t shape; void (*fn)(); };
extern bif_direct_entry bif_direct[512];
struct bif_direct_registrar { bif_direct_registrar(int slot, uint8_t shape, void (*fn)()); };
#define BIF_DIRECT_CAT2(a, b) a##b
#define BIF_DIRECT_CAT(a, b) BIF_DIRECT_CAT2(a, b)
#define BIF_DIRECT(slot, shape, fn) \
  static bif_direct_registrar BIF_DIRECT_CAT(bif_direct_reg_, slot)(slot, shape, (void (*)())(fn))
