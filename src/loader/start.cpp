// The restart loop: vm_start runs the image held in M (again after CHAIN_IMAGE),
// and the built-ins that end or replace the run (STOP, CHAIN_IMAGE).
#include "loader/start.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "loader/loader.h"
#include "vm/bif.h"
#include "vm/call.h"
#include "vm/error.h"
#include "vm/heap.h"
#include "vm/interp.h"
#include "vm/machine.h"
#include "vm/run.h"

void (*event_queue_reset_hook)() = nullptr;

namespace {

constexpr uint32_t STACK_SIZE = 200000;

// A slot implemented both natively and by the image is refused, except for the slots
// whose native routines hand cases to the image (bif_replaceable, vm/bif.h).
void check_duplicates() {
  for (uint32_t s = 0; s < BIF_SLOTS; s++) {
    if (!bif_native(s) || entry_offset(bif_impl(s)) == 0) continue;
    if (bif_replaceable(s)) continue;
    char buf[32];
    snprintf(buf, sizeof buf, "DUP %u\n", s);
    show_note(buf);
    fflush(stdout);
    exit(1);
  }
}

}  // namespace

// ---------------------------------------------------------------- vm_start

[[noreturn]] void vm_start() {
  if (!M.stack_base) {
    M.stack_base = mem_alloc(STACK_SIZE);
    if (!M.stack_base) fatal_report("Couldn't allocate stack.");
  }
  for (;;) {  // the image restart point
    try {
      prepare_image();
      interp_new_image();
      check_duplicates();
      M.fp = 0;
      M.run_mark = 0;
      M.stack_ceiling = M.stack_base + STACK_SIZE - 4;
      M.top = M.outer_fp = M.exit_watch = M.stack_ceiling;
      M.area_base[0] = M.area_base[1] = M.area_base[2] = 0;
      M.pending_owned = M.pending_refs = 0;
      error_reset();
      uint32_t h7 = mrd32(M.image + 4 * H_MAIN_ENTRY);
      uint32_t main_routine = entry_routine(h7);
      M.entry_ip = m2h(RD(main_routine)->base + entry_offset(h7));
      M.ip = M.entry_ip;
      routine_enter(main_routine);
      fpe_install();
      M.rnd_seed = 4294901760u;
      START.started = true;
      if (UI.new_run) UI.new_run();   // a new run (or image) starts with an empty queue
      if (event_queue_reset_hook) event_queue_reset_hook();
      vm_run();
    } catch (image_restart&) {
      continue;
    } catch (vm_restart&) {
      // A raise during the main program's entry has no handler to reach.
      fatal_report("uncaught exception");
    }
  }
}

// ---------------------------------------------------------------- built-ins

BIF(114, bif_stop) { program_end(fetch_int()); }

BIF(372, bif_chain_image) {
  string_body* I = fetch_str();
  string_body* A = fetch_str();
  START.chained_args.assign((const char*)A->text, (size_t)A->len);
  START.has_chained_args = true;
  uint32_t n = (uint32_t)I->len;
  maddr blk = heap_alloc(n ? n : 1);
  memcpy(m2h(blk), I->text, n);
  pop_all_frames();
  heap_free(M.rdesc);
  M.rdesc = 0;
  if (M.image_chained) heap_free(M.image);
  else mem_free(M.image);
  M.image = blk;
  M.image_len = n;
  M.image_chained = true;
  throw image_restart();
}
