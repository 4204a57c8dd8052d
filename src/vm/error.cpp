// Errors and exceptions: the line-table scanner, raise and unwinding, error records,
// the trace, the inspection built-ins, RETRY and CONTINUE, and the floating-point trap.
#include "vm/error.h"

#include <cfenv>
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "loader/start.h"
#include "vm/bif.h"
#include "vm/call.h"
#include "vm/interp.h"
#include "vm/machine.h"

error_state ERR;
void (*raise_unstarted_hook)(int32_t code) = nullptr;

void error_reset() { ERR = error_state(); }

// ---------------------------------------------------------------- line-table scanner

namespace {

constexpr uint32_t NO_OFFSET = 0xFFFFFFFFu;
constexpr int32_t NO_LINE = 1 << 30;

struct scanner {
  maddr pos = 0;          // next table byte
  int32_t L = 0, S = 0;   // line and step
  uint32_t O = 0;         // code offset from the routine base
  int32_t W = 0, H = 0;   // protection depth, handler count
  maddr name = 0, name2 = 0;
  uint32_t stmt_start = 0;
};

// Scans until a stop condition (see the table codes below).
void scan(scanner& s, uint32_t target_off, int32_t target_line) {
  for (;;) {
    uint32_t b = *m2h(s.pos);
    if (b < 0x80) { s.S = (int32_t)b; s.pos++; continue; }
    if (b < 0xA0) {
      const uint8_t* p = m2h(s.pos);
      s.S = (int32_t)(((b & 0x1F) << 16) | (p[1] << 8) | p[2]);
      s.pos += 3;
      continue;
    }
    if (b >= 0xC0) {
      uint32_t D;
      if (b < 0xE0) { D = b & 0x1F; s.pos++; }
      else {
        const uint8_t* p = m2h(s.pos);
        D = ((b & 0x1F) << 16) | (p[1] << 8) | p[2];
        s.pos += 3;
      }
      s.L += s.S;
      s.O += D;
      if (s.O >= target_off || s.L == target_line) { s.stmt_start = s.O - D; return; }
      continue;
    }
    switch (b) {
      case 0xA0: s.W++; s.pos++; break;
      case 0xA1: case 0xA7: s.W--; s.pos++; if (s.W < 0) return; break;
      case 0xA2: s.pos++; break;
      case 0xA3: return;
      case 0xA4: s.H++; s.pos++; break;
      case 0xA5: s.pos++; if (s.H == 0) return; break;
      case 0xA6: s.H--; s.pos++; if (s.H < 0) return; break;
      case 0xA8: s.pos++; s.name = s.pos; s.name2 = 0; s.L = 0; break;
      case 0xA9: s.pos++; s.name2 = s.pos; s.L = 0; break;
      default: fatal_report("read_ln_tab bug");
    }
  }
}

scanner scanner_for(uint32_t routine) {
  scanner s;
  s.pos = RD(routine)->lines;
  return s;
}

// Handler search in one frame: true when the statement in progress is protected.
bool frame_protected(maddr p, scanner& s) {
  uint32_t routine = fr32(p, FR_ROUTINE);
  s = scanner_for(routine);
  s.H = 16384;
  scan(s, fr32(p, FR_RESUME) - RD(routine)->base, NO_LINE);
  return s.W > 0;
}

void trace_record(const scanner& s) {
  if (s.L == 0) return;
  if (ERR.reset_pending) { ERR.count = 0; ERR.read_pos = 0; ERR.reset_pending = false; }
  if (ERR.count == 10) {
    for (int i = 6; i < 10; i++) ERR.trace[i - 1] = ERR.trace[i];
    ERR.count = 9;
  }
  ERR.trace[ERR.count++] = {ERR.line_override ? ERR.line_override : s.L, s.name2 ? s.name2 : s.name};
  ERR.line_override = 0;
}

// Leaves a routine entry that a raise interrupted, releasing what it owned so far.
void abandon_entry() {
  maddr T = M.top;
  fw16(T, FR_OWNED, (int16_t)M.pending_owned);
  fw16(T, FR_REFS, 0);
  fw16(T, FR_CHANS, 0);
  if (M.fp) {
    fw32(M.fp, FR_RESUME, h2m(M.ip));
    fw32(M.fp, FR_ROUTINE, M.cur_routine);
  }
  M.pending_owned = 0;
  M.pending_refs = 0;
  M.fp = T;
  if (!routine_leave()) fatal_report("uncaught exception");
}

}  // namespace

// ---------------------------------------------------------------- raise

void raise_ex(int32_t code, string_body* msg, int origin, int keep_trace, int32_t line, int soft) {
  if (!M.fp && M.pending_owned == 0) {
    if (raise_unstarted_hook) raise_unstarted_hook(code);
    fatal_report("uncaught exception");
  }
  if (M.pending_owned != 0) abandon_entry();
  fw32(M.fp, FR_RESUME, h2m(M.ip));
  fw32(M.fp, FR_ROUTINE, M.cur_routine);
  ERR.reset_pending = keep_trace == 0;
  ERR.line_override = line;

  scanner s;
  maddr p = M.fp;
  for (;;) {
    if (fr32(p, FR_OUTER) == 0) {  // shared-area frame: not a routine
      p = fr32(p, FR_LINK);
      if (!p) fatal_report("uncaught exception");
      continue;
    }
    if (frame_protected(p, s)) break;
    if (s.L != 0) {
      if (soft) return;
      origin = 1;
    }
    if (!keep_trace) trace_record(s);
    p = fr32(p, FR_LINK);
    if (!p) fatal_report("uncaught exception");
    keep_trace = 0;
  }
  int32_t d = ERR.line_override ? ERR.line_override : s.L;
  if (!keep_trace) trace_record(s);

  string_body* m = msg ? msg : empty_body;
  body_retain(m);
  while (M.fp != p) routine_leave();  // resumes each caller, p's routine last

  // Handler address: continue the scan to the end of the protected part.
  s.W = 0;
  scan(s, NO_OFFSET, NO_LINE);
  M.ip = m2h(RD(M.cur_routine)->base + s.O);

  // The record is written for every new error. (Skipping it when the failing line
  // equals the line at the handler start would leave no record for a failure in the
  // last statement of a block, and RETRY or CONTINUE could then not find its line.)
  if (!keep_trace) {
    maddr place = fr32(p, FR_ERR_MSG);
    body_share(&place, m);
    fw32(p, FR_ERR_MSG, place);
    fw32(p, FR_ERR_CODE, (uint32_t)code);
    fw32(p, FR_ERR_LINE, ((uint32_t)d << 8) | (uint32_t)(origin & 0xFF));
  }
  ERR.last_code = code;
  ERR.last_handler_fp = p;
  body_release(m);
  frame_exit_check();
  throw vm_restart();
}

void raise_error(int32_t code) {
  raise_ex(code, empty_body, 0, 0, 0, 0);
  throw vm_restart();  // not reached: a hard raise never returns
}

void raise_error_msg(int32_t code, string_body* msg) {
  raise_ex(code, msg, 0, 0, 0, 0);
  throw vm_restart();
}

void raise_soft(int32_t code) { raise_ex(code, empty_body, 0, 0, 0, 1); }

// ---------------------------------------------------------------- error records

namespace {

// The nearest frame with an error record; the current frame gets an empty one when
// no frame has one.
maddr nearest_record() {
  for (maddr f = M.fp; f; f = fr32(f, FR_LINK))
    if (fr32(f, FR_ERR_MSG)) return f;
  body_retain(empty_body);
  fw32(M.fp, FR_ERR_MSG, empty_body_addr);
  fw32(M.fp, FR_ERR_CODE, 0);
  fw32(M.fp, FR_ERR_LINE, 0);
  return M.fp;
}

// find_line: positions a scanner of the current routine at recorded line n.
scanner find_line(int32_t n) {
  if (!fr32(M.fp, FR_ERR_MSG)) raise_error(ERR_SYSTEM);
  scanner s = scanner_for(M.cur_routine);
  s.H = 16384;
  for (;;) {
    scan(s, NO_OFFSET, n);
    if (s.L == n || *m2h(s.pos) == 0xA3) break;
  }
  if (s.L != n) raise_error(ERR_SYSTEM);
  return s;
}

int32_t recorded_line(maddr f) { return (int32_t)(fr32(f, FR_ERR_LINE) >> 8); }

}  // namespace

BIF(35, bif_err_trace_next) {
  num_cell* line = fetch_num();
  string_slot* name = fetch_slot();
  if (ERR.read_pos >= ERR.count) {
    num_set_int(line, -1);
    slot_set_empty(name);
    return;
  }
  const trace_entry& e = ERR.trace[ERR.read_pos++];
  num_set_int(line, e.line);
  const char* t = e.name ? (const char*)m2h(e.name) : "";
  slot_set_cstr(name, t);
}

BIF(37, bif_err_message) {
  string_slot* r = fetch_slot();
  maddr f = nearest_record();
  body_assign(r, SB(fr32(f, FR_ERR_MSG)));
}

BIF(38, bif_err_last_code) { num_set_int(fetch_num(), ERR.last_code); }

BIF(310, bif_err_line) {
  num_cell* r = fetch_num();
  num_set_int(r, recorded_line(nearest_record()));
}

BIF(311, bif_err_type) {
  num_cell* r = fetch_num();
  maddr f = nearest_record();
  int32_t code = (int32_t)fr32(f, FR_ERR_CODE);
  if (fr32(f, FR_ERR_LINE) & 0xFF) code += code < 0 ? -100000 : 100000;
  num_set_int(r, code);
}

BIF(345, bif_err_reraise) {
  maddr f = M.fp;
  if (!fr32(f, FR_ERR_MSG) || recorded_line(f) < 1) raise_error(ERR_SYSTEM);
  int32_t line = recorded_line(f);
  bool same = f == ERR.last_handler_fp && ERR.count > 0 && line == ERR.trace[ERR.count - 1].line;
  ERR.read_pos = 0;
  string_body* msg = SB(fr32(f, FR_ERR_MSG));
  raise_ex((int32_t)fr32(f, FR_ERR_CODE), msg, (int)(fr32(f, FR_ERR_LINE) & 0xFF), same, same ? 0 : line, 0);
}

BIF(346, bif_retry) {
  handler_context_leave();
  gosub_return();
  scanner s = find_line(recorded_line(M.fp));
  M.ip = m2h(RD(M.cur_routine)->base + s.stmt_start);
}

BIF(347, bif_continue) {
  handler_context_leave();
  gosub_return();
  int32_t line = recorded_line(M.fp);
  scanner s = find_line(line);
  int32_t h = s.H - (*m2h(s.pos) == 0xA5 ? 1 : 0);
  for (;;) {
    scan(s, 0, NO_LINE);
    if ((uint32_t)s.L > (uint32_t)line || *m2h(s.pos) == 0xA3) break;
  }
  if (s.H > h) {
    s.H = 0;
    while (s.H == 0 && *m2h(s.pos) != 0xA3) scan(s, NO_OFFSET, NO_LINE);
    M.ip = m2h(RD(M.cur_routine)->base + s.O);
  } else {
    M.ip = m2h(RD(M.cur_routine)->base + s.stmt_start);
  }
}

BIF(354, bif_err_signal) {
  int32_t code = fetch_int();
  raise_ex(code, empty_body, 0, 0, 0, 1);
}

// ---------------------------------------------------------------- floating-point trap

// A trap must not throw from inside the signal handler: the handler leaves by
// siglongjmp to the landing of the innermost interpreter run, and the run raises 1002
// from there as any instruction would.

namespace {

struct fpe_landing {
  sigjmp_buf jump;
  fpe_landing* outer;
};
fpe_landing* current_landing = nullptr;

void fpe_handler(int, siginfo_t* si, void*) {
  // Only a trap of the running code is an overflow; SIGFPE sent by another process
  // (si_code <= 0) is ignored. SA_NODEFER and no SA_RESETHAND keep the handler installed.
  if (si->si_code <= 0) return;
  if (current_landing) siglongjmp(current_landing->jump, 1);
  static const char text[] = "Overflow.\n";
  ssize_t w = write(2, text, sizeof text - 1);
  (void)w;
  _exit(1);
}

}  // namespace

void fpe_install() {
  feclearexcept(FE_ALL_EXCEPT);
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_sigaction = fpe_handler;
  sa.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigaction(SIGFPE, &sa, nullptr);
}

void fpe_guarded(void (*run)(int), int arg) {
  fpe_landing here;
  here.outer = current_landing;
  if (sigsetjmp(here.jump, 1)) {
    current_landing = here.outer;
    raise_error(ERR_OVERFLOW);
  }
  current_landing = &here;
  try {
    run(arg);
  } catch (...) {
    current_landing = here.outer;
    throw;
  }
  current_landing = here.outer;
}
