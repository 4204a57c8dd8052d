// The interpreter loop: opcode dispatch, jumps, FOR/NEXT with its cache, GOSUB,
// numeric and string instructions, event polling, nested runs and bursts.
#include "vm/interp.h"

#include <vector>

#include "loader/start.h"
#include "toolkit/toolkit.h"
#include "vm/bif.h"
#include "vm/call.h"
#include "vm/error.h"
#include "vm/machine.h"

void (*serial_poll_hook)() = nullptr;
bool vm_deferred_restart = false;
uint64_t vm_instruction_budget = 0;

namespace {

// ---------------------------------------------------------------- NEXT cache

struct next_cache_t {
  uint8_t* key_ip = nullptr;   // address just after NEXT's displacement
  maddr key_fp = 0;
  maddr var = 0;
  num_cell limit{0, 0}, step{0, 0};
  bool step_neg = false;
  bool fast = false;
  uint8_t* exit_ip = nullptr;
  uint8_t* body_ip = nullptr;
};
next_cache_t NC_;

// Next instruction count at which the loop must look up from its work: a poll, or
// the end of a burst. 0 with no poll scheduled means "never" (the count wraps).
uint32_t check_at = 0;
bool check_armed = false;
enum run_mode { RUN_MAIN, RUN_NESTED, RUN_BURST };
int cur_mode = RUN_MAIN;
bool burst_done = false;

uint32_t next_multiple(uint32_t count, uint32_t n) { return count + (n - count % n); }

// Instructions charged against the budget, and the count at the last charge.
uint64_t budget_used = 0;
uint32_t budget_mark = 0;
constexpr uint32_t BUDGET_CHECK_EVERY = 65536;

void budget_charge() {
  budget_used += M.instr_count - budget_mark;
  budget_mark = M.instr_count;
  if (budget_used > vm_instruction_budget) fatal_report("instruction budget exhausted");
}

}  // namespace


void vm_schedule_poll() {
  if (cur_mode == RUN_BURST) {
    check_at = next_multiple(M.instr_count, 3200);
    check_armed = true;
  } else if (M.poll_interval) {
    check_at = next_multiple(M.instr_count, M.poll_interval);
    check_armed = true;
  } else if (vm_instruction_budget) {
    check_at = next_multiple(M.instr_count, BUDGET_CHECK_EVERY);
    check_armed = true;
  } else {
    check_armed = false;
  }
}

void vm_finish_deferred() {
  if (vm_deferred_restart) {
    vm_deferred_restart = false;
    throw vm_restart();
  }
}

void vm_poll() {
  tk::app_poll_events();
  if (serial_poll_hook) serial_poll_hook();
  vm_finish_deferred();
}

// ---------------------------------------------------------------- GOSUB helpers

void gosub_return() {
  int16_t depth = (int16_t)(fr16(M.fp, FR_GOSUB) - 1);
  if (depth < 0) {
    fw16(M.fp, FR_GOSUB, 0);
    raise_error(ERR_RETURN_WITHOUT_GOSUB);
  }
  fw16(M.fp, FR_GOSUB, depth);
  M.top += 4;
  M.ip = m2h(mrd32(M.top));
}

void handler_context_leave() {
  int32_t a = fr16(M.fp, FR_GOSUB);
  M.top += 4 * (uint32_t)a + 4;
  fw16(M.fp, FR_GOSUB, (int16_t)(int32_t)mrd32(M.top));
}

BIF(405, bif_leave_handler_context) { handler_context_leave(); }

// ---------------------------------------------------------------- slow paths

namespace {

void gosub(uint8_t* ret) {
  if (M.top - M.stack_base < 8) raise_error(ERR_OUT_OF_MEMORY);
  mwr32(M.top, h2m(ret));
  M.top -= 4;
  fw16(M.fp, FR_GOSUB, (int16_t)(fr16(M.fp, FR_GOSUB) + 1));
}

// Fills the NEXT cache for the NEXT whose displacement ends at p.
void next_fill(uint8_t* p, int32_t d) {
  uint8_t* q = p + d + 1;  // first operand of the FOR
  NC_.key_ip = p;
  NC_.key_fp = M.fp;
  NC_.var = operand_at(q, M.t_num);
  operand_disp(q, M.t_num);  // start
  NC_.limit = *NC(operand_at(q, M.t_num));
  NC_.step = *NC(operand_at(q, M.t_num));
  read_svarint(q);
  NC_.body_ip = q;
  NC_.exit_ip = p;
  NC_.step_neg = num_negative(&NC_.step);
  NC_.fast = num_is_int(&NC_.step) && num_is_int(&NC_.limit) && num_int(&NC_.step) >= -16777216 &&
             num_int(&NC_.step) <= 16777215;
}

bool str_gt(const string_body* a, const string_body* b, bool or_equal) {
  int32_t m = a->len < b->len ? a->len : b->len;
  int c = m > 0 ? memcmp(a->text, b->text, (size_t)m) : 0;
  if (c != 0) return c > 0;
  return or_equal ? b->len <= a->len : a->len > b->len;
}

void op_concat(string_body* a, string_body* b, string_slot* dst) {
  int64_t L64 = (int64_t)a->len + b->len;
  if (L64 > 0x7FFFFFF0) raise_error(ERR_OUT_OF_MEMORY);
  int32_t L = (int32_t)L64;
  if (L == 0) { slot_set_empty(dst); return; }
  string_body* cur = SB(dst->body);
  if (cur == b) {
    if (L > dst->maxlen) raise_error(ERR_STRING_TOO_LONG);
    string_body* n = body_new(L);
    memcpy(n->text, a->text, (size_t)a->len);
    memcpy(n->text + a->len, b->text, (size_t)b->len);
    n->len = L;
    dst->body = body_addr(n);
    body_release(b);
    return;
  }
  if (cur == a) {
    int32_t alen = a->len;
    string_body* n = slot_writable(dst, L);
    memcpy(n->text + alen, b->text, (size_t)b->len);
    n->len = L;
    return;
  }
  // b stays alive across slot_writable: it is not dst's body.
  string_body* n = slot_writable(dst, L);
  memmove(n->text, a->text, (size_t)a->len);
  memcpy(n->text + a->len, b->text, (size_t)b->len);
  n->len = L;
}

void op_substr(string_body* s, int32_t from, int32_t to, string_slot* dst) {
  if (from <= 0) from = 1;
  int32_t hi = to > 0 ? to : 0;
  if (hi > s->len) hi = s->len;
  int64_t count = (int64_t)hi - from + 1;
  if (count <= 0) { slot_set_empty(dst); return; }
  int32_t c = (int32_t)count;
  string_body* cur = SB(dst->body);
  if (cur != s) {
    body_retain(s);  // keep s while dst's old body is replaced
    string_body* n = slot_fresh(dst, c);
    memcpy(n->text, s->text + from - 1, (size_t)c);
    n->len = c;
    body_release(s);
  } else if (from == 1) {
    string_body* n = slot_writable(dst, c);
    n->len = c;
  } else {
    if (c > dst->maxlen) raise_error(ERR_STRING_TOO_LONG);
    string_body* n = body_new(c);
    memcpy(n->text, s->text + from - 1, (size_t)c);
    n->len = c;
    dst->body = body_addr(n);
    body_release(s);
  }
}

void op_substr_set(string_body* r, string_slot* dst, int32_t from, int32_t to) {
  string_body* cur = SB(dst->body);
  int32_t e = cur->len;
  int32_t s = from <= 0 ? 0 : from - 1;
  int32_t t = to < e ? to : e;
  if (t < s) { s = s < e ? s : e; t = s; }
  int64_t g = (int64_t)r->len - (t - s);
  int64_t L64 = e + g;
  if (L64 > 0x7FFFFFF0) raise_error(ERR_OUT_OF_MEMORY);
  int32_t L = (int32_t)L64;
  if (L == 0) { slot_set_empty(dst); return; }
  if (r == cur) {
    if (L > dst->maxlen) raise_error(ERR_STRING_TOO_LONG);
    string_body* n = body_new(L);
    memcpy(n->text, cur->text, (size_t)s);
    memcpy(n->text + s, r->text, (size_t)r->len);
    memcpy(n->text + s + r->len, cur->text + t, (size_t)(e - t));
    n->len = L;
    dst->body = body_addr(n);
    body_release(cur);
    return;
  }
  body_retain(r);  // r must survive a replacement of dst's body
  string_body* n;
  try {
    n = slot_writable(dst, g > 0 ? L : e);
  } catch (...) {
    body_release(r);
    throw;
  }
  n->len = L;
  memmove(n->text + t + g, n->text + t, (size_t)(e - t));
  memcpy(n->text + s, r->text, (size_t)r->len);
  body_release(r);
}

[[noreturn]] void illegal_op() { fatal_report("illegal op"); }

// Mixed-mode comparison on the bit patterns of two doubles: the negative one is
// smaller when the signs differ; otherwise the patterns compare as signed 64-bit
// values, exchanged when both are negative (ordinary order for all non-NaN values).
inline bool bits_less(const num_cell* a, const num_cell* b) {
  double x = num_value(a), y = num_value(b);
  int64_t p, q;
  memcpy(&p, &x, 8);
  memcpy(&q, &y, 8);
  if ((p ^ q) < 0) return p < 0;
  return p >= 0 ? p < q : q < p;
}
inline bool bits_equal(const num_cell* a, const num_cell* b) {
  double x = num_value(a), y = num_value(b);
  return memcmp(&x, &y, 8) == 0;
}

// Element address of an array instruction with M.ip at the array operand; leaves
// M.ip after the subscripts. (ip goes through M.ip so that the loop's own copy never
// has its address taken and stays in a register.)
maddr element_addr(const uint8_t* arr_tbl, bool multi) {
  maddr blk = mrd32(operand_at(M.ip, arr_tbl));
  array_block* a = AB(blk);
  int64_t off = 0;
  if (!multi) {
    int32_t i = fetch_int();
    int64_t k = (int64_t)i - a->bounds[0];
    if (k < 0 || k >= a->count) raise_error(ERR_SUBSCRIPT);
    off = k;
  } else {
    int32_t n = a->dims;
    for (int32_t j = 0; j < n; j++) {
      int32_t sj = fetch_int();
      int32_t lo = a->bounds[2 * j], ext = a->bounds[2 * j + 1];
      int64_t k = (int64_t)sj - lo;
      if (k < 0 || k >= ext) raise_error(ERR_SUBSCRIPT);
      off = off * ext + k;
    }
  }
  return blk + array_header_size(a->dims) + (maddr)(8 * off);
}

// ---------------------------------------------------------------- the loop

// Operand cache: for each routine, the numeric and string descriptor tables decoded
// into {offset, kind} pairs, filled entry by entry on first use. A frame-relative
// operand (mode 1) becomes frame + offset and an operand whose address is fixed for
// the image (constants, late strings, main-program variables) an absolute address;
// every other mode, and the escape entries, stay on the general path. Descriptor
// tables are not expected to change while the image runs (the machine never writes
// them); a new image drops every cache.
enum : uint32_t { OC_FP = 0, OC_ABS = 1, OC_FP_REF = 2, OC_SLOW = 3 };
struct op_cache_entry { int32_t off; uint32_t kind; };
struct routine_op_cache { op_cache_entry num[256], str[256]; };
std::vector<routine_op_cache*> op_caches;

routine_op_cache* op_cache_for(uint32_t routine) {
  if (op_caches.size() != M.routine_count) op_caches.assign(M.routine_count, nullptr);
  routine_op_cache*& c = op_caches[routine];
  if (!c) {
    c = new routine_op_cache;
    for (int i = 0; i < 256; i++) c->num[i] = c->str[i] = {0, OC_SLOW};
  }
  routine_hosts[routine].op_cache = c;
  return c;
}

}  // namespace

// A new image: its descriptor tables may lie where the old image's did, so every
// cached decoding goes (by the image's address alone a stale cache could survive).
void interp_new_image() {
  NC_.key_ip = nullptr;
  for (auto* c : op_caches) delete c;
  op_caches.clear();
}

namespace {

// The current routine's cache: one load once it exists.
inline routine_op_cache* current_op_cache() {
  void* c = routine_hosts[M.cur_routine].op_cache;
  return c ? (routine_op_cache*)c : op_cache_for(M.cur_routine);
}

struct slow_operand { maddr addr; uint8_t* ip; };

// Decodes the operand at p through the image's table and records it in the cache
// when its address rule allows.
__attribute__((noinline)) slow_operand operand_slow(uint8_t* p, const uint8_t* itbl, op_cache_entry* ctbl) {
  uint32_t b = *p;
  bool escape = rd16(itbl + 4 * b) == 64;
  uint32_t w = operand_desc(p, itbl);
  uint32_t mo = w & 0xFFFF, d = w >> 16;
  maddr a = operand_mode_addr(mo, d);
  if (!escape) {
    if (mo == 8) ctbl[b] = {-(int32_t)d, OC_FP};
    else if (mo == 24) ctbl[b] = {-(int32_t)d, OC_FP_REF};
    else if (mo == 32 || mo == 40 || mo == 48 || mo == 56) ctbl[b] = {(int32_t)a, OC_ABS};
  }
  return {a, p};
}

// Executes instructions until the mode's end condition. ip lives in a local and is
// written back to M.ip before anything that can raise, call out or inspect it.
void exec(int mode) {
  static void* const ops[256] = {
#define X(n) &&op_illegal
#define X8 X(0), X(0), X(0), X(0), X(0), X(0), X(0), X(0)
      X8, X8, X8, X8, X8, X8, X8, X8, X8, X8, X8, X8, X8, X8, X8, X8,  // 0..127
      &&op_jump_true, X(0), &&op_jump_false, X(0), &&op_jump, X(0), &&op_on_goto, X(0),
      &&op_for, X(0), &&op_next, X(0), &&op_gosub, X(0), &&op_return, X(0),
      &&op_call, X(0), &&op_end_routine, X(0), &&op_builtin, X(0), &&op_stop, X(0),
      &&op_nop, X(0), &&op_cause, X(0), &&op_builtin_high, X(0), &&op_gosub_handler, X(0),
      &&op_handler_return, X(0), X(0), X(0), X(0), X(0), X(0), X(0),   // 160..167
      X8, X8, X8,                                                        // 168..191
      &&op_move_num, X(0), &&op_num_elem1, X(0), &&op_num_elemn, X(0), &&op_eq_num, X(0),
      &&op_gt_num, X(0), &&op_ge_num, X(0), &&op_add, X(0), &&op_sub, X(0),
      &&op_mul, X(0), &&op_div, X(0), X(0), X(0), X(0), X(0),           // 208..215
      X8,                                                                // 216..223
      &&op_move_str, X(0), &&op_str_elem1, X(0), &&op_str_elemn, X(0), &&op_eq_str, X(0),
      &&op_gt_str, X(0), &&op_ge_str, X(0), &&op_concat, X(0), &&op_substr, X(0),
      &&op_substr_set, X(0), X(0), X(0), X(0), X(0), X(0), X(0),        // 240..247
      X(0), X(0), X(0), X(0), X(0), X(0), &&op_break, X(0),             // 248..255
#undef X8
#undef X
  };
  uint8_t* ip = M.ip;
  uint8_t* const mb = mem_base;   // never moves; a local copy stays in a register
  maddr fp = M.fp;                // changes only across call-outs (reloaded by LOAD)
  routine_op_cache* oc = current_op_cache();

#define NEXT_OP goto *ops[*ip++]
  uint32_t icnt = M.instr_count;  // the instruction count, kept in a register
  uint32_t chk = check_at;

#define SAVE() (M.ip = ip, M.instr_count = icnt)
#define LOAD() (ip = M.ip, fp = M.fp, oc = current_op_cache(), icnt = M.instr_count, chk = check_at)
// One operand through the cache: frame-relative or absolute, else the general path.
#define OPND(table, itable)                                                        \
  ({                                                                               \
    const op_cache_entry e_ = oc->table[*ip];                                      \
    maddr a_;                                                                      \
    if (__builtin_expect(e_.kind == OC_FP, 1)) { a_ = fp + (uint32_t)e_.off; ++ip; } \
    else if (e_.kind == OC_ABS) { a_ = (uint32_t)e_.off; ++ip; }                   \
    else if (e_.kind == OC_FP_REF) { a_ = rd32(mb + (maddr)(fp + (uint32_t)e_.off)); ++ip; } \
    else { slow_operand s_ = operand_slow(ip, itable, oc->table); a_ = s_.addr; ip = s_.ip; } \
    a_;                                                                            \
  })
#define NUMOP() ((num_cell*)(mb + OPND(num, M.t_num)))
#define STROP() ((string_slot*)(mb + OPND(str, M.t_str)))
#define STRBODY() ((string_body*)(mb + rd32(mb + OPND(str, M.t_str))))
// After every instruction: count it and see whether a poll or a stop is due.
#define DISPATCH()                                               \
  do {                                                           \
    if (__builtin_expect(++icnt == chk, 0) && check_armed) goto check; \
    NEXT_OP;                                                     \
  } while (0)

  NEXT_OP;

check:
  SAVE();
  if (vm_instruction_budget) budget_charge();
  if (mode == RUN_BURST) {
    burst_done = true;
    return;
  }
  if (M.poll_suspended == 0 && M.poll_events != 0 && M.poll_interval != 0) {
    vm_poll();
    LOAD();
  }
  vm_schedule_poll();
  chk = check_at;
  if (mode == RUN_NESTED && M.nested_flag) return;
  NEXT_OP;

op_illegal:
  SAVE();
  illegal_op();

op_jump_true: {
  int32_t d = read_svarint(ip);
  if (M.cond_flag) ip += d;
  DISPATCH();
}
op_jump_false: {
  int32_t d = read_svarint(ip);
  if (!M.cond_flag) ip += d;
  DISPATCH();
}
op_jump: {
  int32_t d = read_svarint(ip);
  ip += d;
  DISPATCH();
}
op_on_goto: {
  num_cell* x = NUMOP();
  int64_t i;
  if (num_is_int(x)) i = num_int(x);
  else {
    double v = num_dbl(x);
    i = (v < 0 || v > 2147483647.0 || v != (double)(int64_t)v) ? -1 : (int64_t)v;
  }
  uint32_t base = read_uvarint(ip);
  uint32_t n = read_uvarint(ip);
  i -= base;
  uint32_t width = (*ip & 0x80) ? 2 : 1;
  if (i >= 0 && i < (int64_t)n) {
    ip += (uint32_t)i * width;
    int32_t d = read_svarint(ip);
    ip += d;
  } else {
    ip += n * width;
  }
  DISPATCH();
}
op_for: {
  NC_.key_ip = nullptr;
  num_cell* var = NUMOP();
  num_cell start = *NUMOP();
  num_cell* limit = NUMOP();
  num_cell* step = NUMOP();
  int32_t d = read_svarint(ip);
  *var = start;
  bool finished = num_negative(step) ? num_less(var, limit) : num_less(limit, var);
  if (finished) ip += d;
  DISPATCH();
}
op_next: {
  int32_t d = read_svarint(ip);
  if (__builtin_expect(NC_.key_ip != ip || NC_.key_fp != fp, 0)) next_fill(ip, d);
  num_cell* var = (num_cell*)(mb + NC_.var);
  bool finished;
  if (NC_.fast && num_is_int(var) && num_int(var) >= -16777216 && num_int(var) <= 16777215) {
    int32_t v = num_int(var) + num_int(&NC_.step);
    var->lo = (uint32_t)v;
    finished = NC_.step_neg ? v < num_int(&NC_.limit) : v > num_int(&NC_.limit);
  } else {
    num_add(var, &NC_.step, var);
    finished = NC_.step_neg ? num_less(var, &NC_.limit) : num_less(&NC_.limit, var);
  }
  ip = finished ? NC_.exit_ip : NC_.body_ip;
  DISPATCH();
}
op_gosub: {
  int32_t d = read_svarint(ip);
  SAVE();
  gosub(ip);
  ip += d;
  DISPATCH();
}
op_return: {
  SAVE();
  gosub_return();
  ip = M.ip;
  DISPATCH();
}
op_gosub_handler: {
  int32_t d = read_svarint(ip);
  SAVE();
  gosub(ip);
  ip += d;
  mwr32(M.top, (uint32_t)(int32_t)fr16(M.fp, FR_GOSUB));
  M.top -= 4;
  fw16(M.fp, FR_GOSUB, 0);
  DISPATCH();
}
op_handler_return: {
  SAVE();
  handler_context_leave();
  gosub_return();
  ip = M.ip;
  DISPATCH();
}
op_call: {
  uint32_t k = read_uvarint(ip);
  const uint8_t* e = m2h(RD(M.cur_routine)->calls + 4 * k);
  uint32_t callee = rd16(e + 2);
  if (callee >= M.routine_count) { SAVE(); fatal_report("corrupt image: call to a missing routine"); }
  M.entry_ip = m2h(RD(callee)->base + rd16(e));
  SAVE();
  routine_enter(callee);
  LOAD();
  DISPATCH();
}
op_end_routine: {
  SAVE();
  end_routine();
  LOAD();
  DISPATCH();
}
op_builtin: {
  uint32_t s = *ip++;
  SAVE();
  call_builtin(s);
  LOAD();
  if (mode == RUN_NESTED && M.nested_flag) { ++M.instr_count; return; }
  DISPATCH();
}
op_builtin_high: {
  uint32_t s = 256u + *ip++;
  SAVE();
  call_builtin(s);
  LOAD();
  if (mode == RUN_NESTED && M.nested_flag) { ++M.instr_count; return; }
  DISPATCH();
}
op_stop: {
  SAVE();
  if (M.run_mark == 0 || M.run_mark <= M.fp) {
    int32_t status = fetch_int();
    program_end(status);
  }
  while (M.fp < M.run_mark) {
    if (!routine_leave()) program_end(0);
  }
  frame_exit_check();
  LOAD();
  DISPATCH();
}
op_nop:
op_break:
  DISPATCH();
op_cause: {
  SAVE();
  int32_t code = fetch_int();
  string_body* msg = fetch_str();
  raise_ex(code, msg, 0, 0, 0, 0);
  LOAD();
  DISPATCH();
}
op_move_num: {
  num_cell* src = NUMOP();
  num_cell* dst = NUMOP();
  *dst = *src;
  DISPATCH();
}
op_num_elem1: {
  // One subscript, held as a tagged integer: done here; anything else takes the
  // general path (rounding, errors).
  uint8_t* start = ip;
  maddr blk = rd32(mb + operand_at(ip, M.t_narr));
  num_cell* ic = NUMOP();
  const array_block* arr = (const array_block*)(mb + blk);
  int64_t k = (int64_t)num_int(ic) - arr->bounds[0];
  if (__builtin_expect(!num_is_int(ic) || k < 0 || k >= arr->count, 0)) {
    M.ip = start;
    M.instr_count = icnt;
    maddr a = element_addr(M.t_narr, false);
    ip = M.ip;
    uint32_t d = operand_disp(ip, M.t_num);
    mwr32(fp - d, a);
    DISPATCH();
  }
  uint32_t d = operand_disp(ip, M.t_num);
  wr32(mb + (maddr)(fp - d), blk + array_header_size(arr->dims) + (maddr)(8 * k));
  DISPATCH();
}
op_num_elemn: {
  SAVE();
  maddr a = element_addr(M.t_narr, true);
  ip = M.ip;
  uint32_t d = operand_disp(ip, M.t_num);
  mwr32(fp - d, a);
  DISPATCH();
}
op_str_elem1: {
  SAVE();
  maddr a = element_addr(M.t_sarr, false);
  ip = M.ip;
  uint32_t d = operand_disp(ip, M.t_str);
  mwr32(fp - d, a);
  DISPATCH();
}
op_str_elemn: {
  SAVE();
  maddr a = element_addr(M.t_sarr, true);
  ip = M.ip;
  uint32_t d = operand_disp(ip, M.t_str);
  mwr32(fp - d, a);
  DISPATCH();
}
op_eq_num: {
  num_cell* a = NUMOP();
  num_cell* b = NUMOP();
  M.cond_flag = (num_is_int(a) && num_is_int(b)) ? a->lo == b->lo : bits_equal(a, b);
  DISPATCH();
}
op_gt_num: {
  num_cell* a = NUMOP();
  num_cell* b = NUMOP();
  M.cond_flag = (num_is_int(a) && num_is_int(b)) ? num_int(a) > num_int(b) : bits_less(b, a);
  DISPATCH();
}
op_ge_num: {
  num_cell* a = NUMOP();
  num_cell* b = NUMOP();
  M.cond_flag = (num_is_int(a) && num_is_int(b)) ? num_int(a) >= num_int(b) : !bits_less(a, b);
  DISPATCH();
}
op_add: {
  num_cell* a = NUMOP();
  num_cell* b = NUMOP();
  num_cell* r = NUMOP();
  int32_t s;
  if (num_is_int(a) && num_is_int(b) && !__builtin_add_overflow(num_int(a), num_int(b), &s)) num_set_int(r, s);
  else store_double(r, num_value(a) + num_value(b));
  DISPATCH();
}
op_sub: {
  num_cell* a = NUMOP();
  num_cell* b = NUMOP();
  num_cell* r = NUMOP();
  int32_t s;
  if (num_is_int(a) && num_is_int(b) && !__builtin_sub_overflow(num_int(a), num_int(b), &s)) num_set_int(r, s);
  else store_double(r, num_value(a) - num_value(b));
  DISPATCH();
}
op_mul: {
  num_cell* a = NUMOP();
  num_cell* b = NUMOP();
  num_cell* r = NUMOP();
  if (num_is_int(a) && num_is_int(b)) {
    int64_t x = num_int(a), y = num_int(b);
    if ((x < 0 ? -x : x) + (y < 0 ? -y : y) <= 92681) { num_set_int(r, (int32_t)(x * y)); DISPATCH(); }
  }
  store_double(r, num_value(a) * num_value(b));
  DISPATCH();
}
op_div: {
  num_cell* a = NUMOP();
  num_cell* b = NUMOP();
  num_cell* r = NUMOP();
  SAVE();
  num_div(a, b, r);
  DISPATCH();
}
op_move_str: {
  string_body* src = STRBODY();
  string_slot* dst = STROP();
  SAVE();
  body_assign(dst, src);
  DISPATCH();
}
op_eq_str: {
  string_body* a = STRBODY();
  string_body* b = STRBODY();
  M.cond_flag = a->len == b->len && (a == b || memcmp(a->text, b->text, (size_t)a->len) == 0);
  DISPATCH();
}
op_gt_str: {
  string_body* a = STRBODY();
  string_body* b = STRBODY();
  M.cond_flag = str_gt(a, b, false);
  DISPATCH();
}
op_ge_str: {
  string_body* a = STRBODY();
  string_body* b = STRBODY();
  M.cond_flag = str_gt(a, b, true);
  DISPATCH();
}
op_concat: {
  string_body* a = STRBODY();
  string_body* b = STRBODY();
  string_slot* dst = STROP();
  SAVE();
  op_concat(a, b, dst);
  DISPATCH();
}
op_substr: {
  string_body* s = STRBODY();
  SAVE();
  int32_t from = fetch_int();
  int32_t to = fetch_int();
  string_slot* dst = fetch_slot();
  ip = M.ip;
  op_substr(s, from, to, dst);
  DISPATCH();
}
op_substr_set: {
  string_body* r = STRBODY();
  string_slot* dst = STROP();
  SAVE();
  int32_t from = fetch_int();
  int32_t to = fetch_int();
  ip = M.ip;
  op_substr_set(r, dst, from, to);
  DISPATCH();
}
#undef NEXT_OP
#undef SAVE
#undef LOAD
#undef NUMOP
#undef STROP
#undef DISPATCH
}

}  // namespace

// ---------------------------------------------------------------- entry points

void vm_run() {
  cur_mode = RUN_MAIN;
  vm_schedule_poll();
  for (;;) {
    try {
      fpe_guarded(exec, RUN_MAIN);
    } catch (vm_restart&) {
      vm_deferred_restart = false;
    }
  }
}

void vm_run_nested() {
  int saved = cur_mode;
  maddr outer = M.fp;  // frames at or above this one belong to the outer run
  cur_mode = RUN_NESTED;
  vm_schedule_poll();
  while (M.nested_flag == 0) {
    try {
      fpe_guarded(exec, RUN_NESTED);
    } catch (vm_restart&) {
      if (M.fp >= outer && outer) {
        // The handler lies outside this run: end it; the outer loop finishes the jump.
        M.nested_flag = 1;
        vm_deferred_restart = true;
        break;
      }
    }
  }
  cur_mode = saved;
  vm_schedule_poll();
}

void vm_run_burst() {
  if (M.in_wait) return;
  int saved = cur_mode;
  M.in_scroll_slice = 1;
  cur_mode = RUN_BURST;
  burst_done = false;
  // The first instruction always runs; the burst ends at the next multiple of 3200.
  vm_schedule_poll();
  try {
    while (!burst_done) fpe_guarded(exec, RUN_BURST);
  } catch (vm_restart&) {
    vm_deferred_restart = true;
  }
  M.in_scroll_slice = 0;
  cur_mode = saved;
  vm_schedule_poll();
}

// ---------------------------------------------------------------- polling built-ins

BIF(452, bif_poll_switch) {
  int32_t n = fetch_int();
  M.poll_suspended = n;
  if (n == 0 && M.poll_events != 0) {
    tk::app_process_pending_events();
    vm_finish_deferred();
  }
}

BIF(454, bif_poll_interval) {
  int32_t n = fetch_int();
  num_cell* r = fetch_num();
  uint32_t prev = M.poll_interval;
  M.poll_interval = (uint32_t)n;
  num_set_int(r, (int32_t)prev);
  vm_schedule_poll();
}

maddr operand_mode_addr(uint32_t mo, uint32_t d) {
  switch (mo) {
    case 0: return M.outer_fp - d;
    case 8: return M.fp - d;
    case 16: return mrd32(M.outer_fp - d);
    case 24: return mrd32(M.fp - d);
    case 32: return M.k_base + d;
    case 40: return M.late_base + d;
    case 48: return M.k2_base + d;
    case 56: return M.stack_ceiling - d;
    case 72: return M.area_base[0] - d;
    case 80: return M.area_base[1] - d;
    case 88: return M.area_base[2] - d;
    default: bad_operand_mode(mo);
  }
}

void bad_routine_index(uint32_t i) { fatal_reportf("corrupt image: routine %u does not exist", i); }

void bad_operand_mode(uint32_t mode_offset) {
  fatal_reportf("corrupt image: operand mode offset %u", mode_offset);
}
