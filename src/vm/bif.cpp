// Built-in dispatch and the frame-related built-ins.
#include "vm/bif.h"

#include <cstdio>

#include "vm/call.h"
#include "vm/error.h"
#include "vm/heap.h"
#include "vm/interp.h"
#include "vm/machine.h"
#include "vm/run.h"

bif_fn bif_table[512];
const char* bif_names[512];
const char* bif_files[512];
bif_direct_entry bif_direct[512];

bif_direct_registrar::bif_direct_registrar(int slot, uint8_t shape, void (*fn)()) {
  if (slot < 0 || slot > 511 || bif_direct[slot].shape || shape == BD_NONE || shape > BD_N_S || !fn) {
    fprintf(stderr, "Internal error: direct form of built-in slot %d registered wrongly\n", slot);
    abort();
  }
  bif_direct[slot] = {shape, fn};
}

bif_registrar::bif_registrar(int slot, bif_fn f, const char* name, const char* file) {
  if (slot < 0 || slot > 511 || bif_table[slot]) {
    fprintf(stderr, "Internal error: built-in slot %d registered twice (%s)\n", slot, name);
    abort();
  }
  bif_table[slot] = f;
  bif_names[slot] = name;
  bif_files[slot] = file;
}

// The slots of the interface library's native routines (drawing, colours, events and
// waits, dialogs, images, journals, the clipboard, objects, printing). A test checks
// this list against the routines the library registers.
namespace {
constexpr uint16_t kInterfaceSlots[] = {
    40,  41,  43,  44,  45,  46,  47,  48,  49,  50,  51,  52,  53,  57,  58,  59,  117, 118, 119, 120,
    121, 335, 336, 399, 400, 401, 402, 403, 404, 426, 427, 428, 434, 435, 436, 440, 442, 443, 444, 446,
    448, 450, 459, 461, 463, 468, 471, 473, 476, 478, 479, 487, 488, 489, 490, 492, 497, 498, 508, 509,
};
struct slot_gates {
  uint8_t g[512] = {};
  constexpr slot_gates() {
    for (uint16_t s : kInterfaceSlots) g[s] = BG_INTERFACE;
  }
};
constexpr slot_gates kInterface;
}  // namespace

bool bif_in_interface(uint32_t slot) { return slot < 512 && kInterface.g[slot]; }

void enter_image_builtin(uint32_t slot) {
  uint32_t e = bif_impl(slot);
  if (entry_offset(e) == 0) fatal_report("unimplemented bif");
  uint32_t callee = entry_routine(e);
  M.entry_ip = m2h(RD(callee)->base + entry_offset(e));
  routine_enter(callee);
}

bool image_implements(uint32_t slot) { return slot < 512 && M.image && (bif_impl(slot) & 0xFFFF) != 0; }

uint8_t bif_gate[512];
void (*window_system_hook)() = nullptr;

namespace {
// Before the first call of the gated slots of the interface library.
struct gate_init {
  gate_init() {
    for (uint32_t s = 0; s < 512; ++s) bif_gate[s] |= kInterface.g[s];
  }
} gates;

__attribute__((noinline)) void open_gate(uint32_t slot) {
  if ((bif_gate[slot] & BG_INTERFACE) && UI.load) UI.load();
  if ((bif_gate[slot] & BG_WINDOWS) && window_system_hook) window_system_hook();
}
}  // namespace

void bif_interface_loaded() {
  for (uint32_t s = 0; s < 512; ++s) bif_gate[s] &= (uint8_t)~BG_INTERFACE;
}

void call_builtin(uint32_t slot) {
  if (__builtin_expect(bif_gate[slot], 0)) open_gate(slot);
  bif_fn f = bif_table[slot];
  if (f) f();
  else enter_image_builtin(slot);
}

// ---------------------------------------------------------------- frame built-ins

// Copies text into a block that is never freed, for passing to external routines; the
// result is the block's machine address.
BIF(90, bif_text_to_c) {
  string_body* s = fetch_str();
  num_cell* r = fetch_num();
  maddr b = heap_copy(s->text, (uint32_t)s->len);
  num_set_int(r, (int32_t)b);
}

// Dynamic call: routine index and entry offset, then the callee's arguments.
BIF_REPLACEABLE(94, bif_dynamic_call) {
  if (entry_offset(bif_impl(94))) { enter_image_builtin(94); return; }
  int32_t r = fetch_int();
  int32_t off = fetch_int();
  if (r < 0 || (uint32_t)r >= M.routine_count) fatal_report("corrupt image: dynamic call to a missing routine");
  M.run_mark = M.fp;
  M.entry_ip = m2h(RD((uint32_t)r)->base + (uint32_t)(off & 0xFFFF));
  routine_enter((uint32_t)r);
}

BIF(100, bif_channel_resolve) {
  int32_t m = fetch_int();
  int32_t index;
  maddr owner;
  resolve_channel(m, M.fp, &index, &owner);
  store_int(index);
  store_int((int32_t)(owner - M.stack_base));
}

BIF(101, bif_caller_frame) {
  int32_t n = fetch_int();
  maddr f = M.fp;
  for (int32_t i = 0; i < n; i++) {
    maddr up = fr32(f, FR_LINK);
    if (!up) break;
    f = up;
  }
  store_int((int32_t)(f - M.stack_base));
}

BIF(102, bif_frame_exit_watch) {
  int32_t off = fetch_int();
  int32_t cur = (int32_t)(M.fp - M.stack_base);
  if (off < cur || (off > 200000 && off < 1000000000)) {
    char buf[96];
    snprintf(buf, sizeof buf, "bogus next_env argument %ld %ld", (long)off, (long)cur);
    fatal_report(buf);
  }
  if (off > 200000) M.exit_watch = M.stack_ceiling;
  else M.exit_watch = M.stack_base + (uint32_t)off;
}

BIF(104, bif_frame_nop) {}
