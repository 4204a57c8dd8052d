// The interpreter loop: opcode dispatch, jumps, FOR/NEXT with its cache, GOSUB,
// numeric and string instructions, event polling, nested runs and bursts.
#include "vm/interp.h"

#include <cfloat>
#include <vector>

#include "format/image_format.h"
#include "vm/bif.h"
#include "vm/call.h"
#include "vm/error.h"
#include "vm/machine.h"
#include "vm/run.h"
#include "vm/tcode.h"

void (*vm_poll_hook)() = nullptr;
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
  if (vm_poll_hook) vm_poll_hook();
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
  NC_.var = operand_at(q, M.rt->num);
  operand_disp(q, M.rt->num);  // start
  NC_.limit = *NC(operand_at(q, M.rt->num));
  NC_.step = *NC(operand_at(q, M.rt->num));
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
inline bool dbl_less(double x, double y) {
  // Distinct ordered values compare as doubles; equal ones (+0/-0) and NaNs by pattern.
  if (x < y) return true;
  if (x > y) return false;
  int64_t p, q;
  memcpy(&p, &x, 8);
  memcpy(&q, &y, 8);
  if ((p ^ q) < 0) return p < 0;
  return p >= 0 ? p < q : q < p;
}
inline bool dbl_equal(double x, double y) { return memcmp(&x, &y, 8) == 0; }
inline bool bits_less(const num_cell* a, const num_cell* b) { return dbl_less(num_value(a), num_value(b)); }
inline bool bits_equal(const num_cell* a, const num_cell* b) { return dbl_equal(num_value(a), num_value(b)); }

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

// Address of an operand that is neither a frame operand nor a fixed address.
__attribute__((noinline)) maddr operand_other(const topnd& o, maddr fp) {
  if (o.kind == TO_FPREF) return mrd32(fp + o.off);
  if (o.kind == TO_OUTER) return M.outer_fp + o.off;
  if (o.kind == TO_OUTER_REF) return mrd32(M.outer_fp + o.off);
  uint8_t* q = m2h(o.off);
  const uint8_t* tbl = o.mask == 0 ? M.rt->num : o.mask == 1 ? M.rt->str : o.mask == 2 ? M.rt->narr : M.rt->sarr;
  return operand_at(q, tbl);
}

constexpr uint64_t TAG_HI = (uint64_t)NUM_TAG << 32;
// The high word is the tag (all ones): the same test as (v >> 32) == NUM_TAG, written
// as one comparison of the whole word with a constant, which needs no shifted copy.
inline bool cell_int(uint64_t v) { return v >= TAG_HI; }
inline double cell_value(uint64_t v) {
  if (cell_int(v)) return (double)(int32_t)(uint32_t)v;
  double d;
  memcpy(&d, &v, 8);
  return d;
}
inline double cell_dbl(uint64_t v) {  // a cell known to hold a double
  double d;
  memcpy(&d, &v, 8);
  return d;
}
// The integer cases of num_add, num_sub and num_mul: false when the result must be a double.
inline bool int_add(uint64_t a, uint64_t b, int32_t* s) { return !__builtin_add_overflow((int32_t)a, (int32_t)b, s); }
inline bool int_sub(uint64_t a, uint64_t b, int32_t* s) { return !__builtin_sub_overflow((int32_t)a, (int32_t)b, s); }
inline bool int_mul(uint64_t a, uint64_t b, int32_t* s) {
  int64_t x = (int32_t)a, y = (int32_t)b;
  if ((x < 0 ? -x : x) + (y < 0 ? -y : y) > 92681) return false;
  *s = (int32_t)(x * y);
  return true;
}
// The same in the integer forms, which have one integer constant: MUL's bound on the
// sum of magnitudes becomes a range for the local's value, -aux2 ... aux2 (the
// translator's aux3 = 2 * aux2; both 0 when the constant alone exceeds the bound, where
// only a local of 0 is taken here, whose product 0 the double way would store as the
// integer 0 as well).
inline bool int_mul_bounded(uint64_t x, const tinsn* t, uint64_t c, int32_t* s) {
  if ((uint32_t)x + t->aux2 > t->aux3) return false;
  *s = (int32_t)x * (int32_t)c;
  return true;
}
#define int_add_li int_add
#define int_add_il int_add
#define int_sub_li int_sub
#define int_sub_il int_sub
#define int_mul_li(a, b, s) int_mul_bounded(a, t, b, s)
#define int_mul_il(a, b, s) int_mul_bounded(b, t, a, s)
// store_double on a raw cell.
inline void st_double(uint8_t* p, double d) {
  uint64_t bits;
  memcpy(&bits, &d, 8);
  wr64(p, ((bits >> 52) & 0x7FF) == 0 ? TAG_HI : bits);
}
inline void st_int(uint8_t* p, int32_t v) { wr64(p, TAG_HI | (uint32_t)v); }
// Whether a cell holds a double (its high word is not the integer tag), and its value
// as one: read apart, so that the value goes straight to the floating-point unit and
// the test is only a branch.
inline bool is_dbl(const uint8_t* p) { return rd32(p + 4) != NUM_TAG; }
inline double ld_dbl(const uint8_t* p) {
  double d;
  memcpy(&d, p, 8);
  return d;
}
// store_double with the zero-exponent test (|d| below the smallest normal double, so
// +-0 and subnormals) as a branch that corrects the store: the stored value does not
// wait for the test.
inline void st_dbl(uint8_t* p, double d) {
  memcpy(p, &d, 8);
  if (__builtin_expect(__builtin_fabs(d) < DBL_MIN, 0)) {
    __asm__ volatile("");  // keeps the compiler from turning the branch into a select
    wr64(p, TAG_HI);
  }
}


// p itself, unknown to the optimiser.
inline uint8_t* opaque(uint8_t* p) {
  __asm__("" : "+r"(p));
  return p;
}

// Address of a translated operand.
inline maddr operand_addr(const topnd& o, maddr fp) {
  if (__builtin_expect(o.kind == TO_SIMPLE, 1)) return (fp & o.mask) + o.off;
  if (o.kind == TO_FPREF) return mrd32(fp + o.off);
  return operand_other(o, fp);
}

constexpr uint64_t EMPTY_SLOT_HI = (uint64_t)MAXLEN_NONE << 32;

// Starts the frame of a planned entry at tp for a caller whose frame is fp: the fixed
// fields the entry sets and the numeric locals (integer 0). Returns tp.
inline uint8_t* frame_start(uint8_t* tp, maddr fp, const call_plan* P) {
  wr64(tp - FR_LINK, fp | (uint64_t)M.outer_fp << 32);
  wr64(tp - FR_OWNED, P->counts);  // owned and reference counts, channel count, GOSUB depth
  wr32(tp - FR_ERR_MSG, 0);
  uint8_t* up = tp - P->size + 4;
  // The numeric locals become integer 0: two to four of them by four stores that
  // overlap (the first two and the last two), which costs no test per local.
  uint32_t n = P->N;
  if (__builtin_expect(n - 2 <= 2, 1)) {
    uint8_t* last = up + 8 * n;
    wr64(up, TAG_HI);
    wr64(up + 8, TAG_HI);
    wr64(last - 16, TAG_HI);
    wr64(last - 8, TAG_HI);
  } else {
    for (uint32_t i = 0; i < n; i++) wr64(up + 8 * i, TAG_HI);
  }
  return tp;
}

// Binds the arguments of a planned entry into the frame at tp (the caller's frame is
// still fp): every kind of step, in header order.
__attribute__((noinline)) void plan_bind(const call_plan* P, uint8_t* tp, maddr fp) {
  uint8_t* const mb = mem_base;
  for (const call_bind *b = P->binds, *e = b + P->nbinds; b != e; b++) {
    uint8_t* d = tp + b->dst;
    switch (b->op) {
      case PB_NUM_L: case PB_NUM: case PB_NUM_R: wr64(d, rd64(mb + operand_addr(b->arg, fp))); break;
      case PB_NUM_I: wr64(d, b->v); break;
      case PB_REF_L: case PB_REF: case PB_REF_R: wr64(d, operand_addr(b->arg, fp)); break;
      case PB_RES_NUM: {
        maddr a = operand_addr(b->arg, fp);
        st_int(mb + a, 0);
        wr64(d, a);
        break;
      }
      case PB_RES_STR: {
        maddr a = operand_addr(b->arg, fp);
        slot_set_empty(SS(a));
        wr64(d, a);
        break;
      }
      case PB_STR: {
        maddr body = mrd32(operand_addr(b->arg, fp));
        body_retain(SB(body));
        wr64(d, EMPTY_SLOT_HI | body);
        break;
      }
      default:  // PB_SLOTS
        for (uint64_t j = 0; j < b->v; j++) wr64(d - 8 * j, b->w);
        break;
    }
  }
}

// Runs translated records until the mode's end condition. The current record, fp and
// the instruction count live in locals; M.ip is set to a byte address inside the
// instruction (never its opcode byte, so that line look-ups find its statement) before
// anything that can raise, call out or inspect it.
// Never inlined or cloned: translated records hold addresses of this one copy's labels.
__attribute__((noinline, noclone)) void exec(int mode) {
  // Indexed by tkind.
#define TC_LABEL(k, l) &&op_##l,
  static const void* const labels[TK_COUNT] = {TC_KINDS(TC_LABEL)};
#undef TC_LABEL
  tc_handlers = labels;
  uint8_t* const mb = mem_base;   // never moves; a local copy stays in a register
  maddr fp = M.fp;                // changes only across call-outs (reloaded by LOAD)
  // The host address of fp, changed with it (SET_FP). Nearly every record reads it; with
  // GCC on x86-64 it is kept in r15 (callee-saved, so call-outs keep it), since the
  // register allocator, left to itself, may move it to the stack when code is added
  // anywhere else in this function.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
  register uint8_t* fb asm("r15") = mb + fp;
#else
  uint8_t* fb = mb + fp;
#endif
  // The instruction count is chk - left: left counts down to the next check, so that
  // counting an instruction is one decrement and its test.
  uint32_t chk = check_at;
  uint32_t left = chk - M.instr_count;
  tinsn* t = tc_find(M.cur_routine, M.ip);

#define SAVE(at) (M.ip = (at), M.instr_count = chk - left)
#define SET_FP(x) (fp = (x), fb = mb + fp)
#define LOAD() (SET_FP(M.fp), chk = check_at, left = chk - M.instr_count)
// After a call-out that may have moved M.ip, changed routine or dropped translations.
#define RESYNC() (t = tc_find(M.cur_routine, M.ip))
// Count the instruction just done and go on with record nx (or look up from work).
#define GO(nx)                                                          \
  do {                                                                  \
    t = (nx);                                                           \
    if (__builtin_expect(--left == 0, 0) && check_armed) goto check;    \
    goto *t->h;                                                         \
  } while (0)
// Jump target of record x: always set (a RESOLVE record until first use).
#define TARGET(x) ((x)->target)
// Successor found at run time (M.ip), remembered in the record while it stays the same.
#define CACHED_SUCCESSOR(epoch0)                                                              \
  do {                                                                                        \
    if (tc_epoch != (epoch0)) { RESYNC(); break; }                                            \
    if (t->target && t->target_ip == M.ip && t->aux2 == M.cur_routine) { t = t->target; break; } \
    tinsn* n_ = tc_find(M.cur_routine, M.ip);                                                 \
    t->target = n_, t->target_ip = M.ip, t->aux2 = M.cur_routine;                             \
    t = n_;                                                                                   \
  } while (0)
#define OA(o)                                                   \
  (__builtin_expect((o).kind == TO_SIMPLE, 1) ? (fp & (o).mask) + (o).off \
   : (o).kind == TO_FPREF                     ? rd32(mb + (maddr)(fp + (o).off)) \
   : (o).kind == TO_OUTER                     ? M.outer_fp + (o).off \
                                              : operand_other((o), fp))
#define CELL(i) (mb + OA(t->o[i]))
// The frame local operand i. Its offset is -d with d at most 65535, and fp lies in the
// stack block, above the lowest 64 KiB that are never mapped: fp + offset never wraps,
// so the offset is added to the host address of fp as a signed value.
#define LOCAL(i) (PLACE_BASE + (PLACE_OFF)t->o[i].off)
// Where the specialised forms' operands (L) lie: frame locals at the host address of
// fp. The same forms are made again further down for main-program variables and for a
// unit's variables, with these two redefined.
#define PLACE_BASE fb
#define PLACE_OFF int32_t
// The word of a frame operand at offset off from fp (a frame local or a by-reference
// local's word), found the same way as LOCAL.
#define FRAME_AT(off) (fb + (int32_t)(off))
#define SLOT(i) ((string_slot*)(mb + OA(t->o[i])))
#define BODY(i) ((string_body*)(mb + rd32(mb + OA(t->o[i]))))

  goto *t->h;

check:
  // t is the next record to run.
  SAVE(t->ip);
  if (vm_instruction_budget) budget_charge();
  if (mode == RUN_BURST) {
    burst_done = true;
    return;
  }
  if (M.poll_suspended == 0 && M.poll_events != 0 && M.poll_interval != 0) {
    vm_poll();
    LOAD();
    RESYNC();
  }
  vm_schedule_poll();
  chk = check_at;
  left = chk - M.instr_count;
  if (mode == RUN_NESTED && M.nested_flag) return;
  goto *t->h;

op_illegal:
  SAVE(t->ip + 1);
  illegal_op();

op_link:
  t = TARGET(t);
  goto *t->h;
op_enter_body: {
  // The first entry through a plan: translate the callee's body and note it there (the
  // entry was counted, and the frame and routine are the callee's already).
  call_plan* P = t->plan;
  P->body = tc_find(P->callee, P->body_ip);
  t = P->body;
  goto *t->h;
}
op_resolve: {
  // The first arrival at a jump's target: translate it, point the jump at it, go on
  // there (the jump itself was counted).
  tinsn* n = tc_find(M.cur_routine, t->target_ip);
  t->target->target = n;
  t = n;
  goto *t->h;
}

op_jump_true:
  GO(M.cond_flag ? TARGET(t) : t + 1);
op_jump_false:
  GO(!M.cond_flag ? TARGET(t) : t + 1);
op_jump:
  GO(TARGET(t));
op_on_goto: {
  uint64_t x = rd64(CELL(0));
  int64_t i;
  if (cell_int(x)) i = (int32_t)(uint32_t)x;
  else {
    double v = cell_value(x);
    // Written so that a NaN fails the range test before any conversion.
    i = (v >= 0 && v <= 2147483647.0 && v == (double)(int64_t)v) ? (int64_t)v : -1;
  }
  i -= t->aux2;
  uint8_t* dest = t->next_ip;
  if (i >= 0 && i < (int64_t)t->aux3) {
    uint8_t* q = t->target_ip + (uint32_t)i * (uint32_t)t->aux;
    int32_t d = read_svarint(q);
    dest = q + d;
  }
  GO(tc_find(M.cur_routine, dest));
}
op_for: {
  NC_.key_ip = nullptr;
  num_cell* var = (num_cell*)CELL(0);
  num_cell start = *(num_cell*)CELL(1);
  num_cell* limit = (num_cell*)CELL(2);
  num_cell* step = (num_cell*)CELL(3);
  *var = start;
  bool finished = num_negative(step) ? num_less(var, limit) : num_less(limit, var);
  GO(finished ? TARGET(t) : t + 1);
}
op_next: {
  uint8_t* p = t->next_ip;
  if (__builtin_expect(NC_.key_ip != p || NC_.key_fp != fp, 0)) next_fill(p, t->aux);
  uint8_t* var = mb + NC_.var;
  uint64_t v = rd64(var);
  bool finished;
  int32_t n;
  // The integer case of num_add whenever the sum fits, not only inside the cache's
  // +-16777215 window: the result is the same.
  if (NC_.fast && cell_int(v) && !__builtin_add_overflow((int32_t)v, num_int(&NC_.step), &n)) {
    st_int(var, n);
    finished = NC_.step_neg ? n < num_int(&NC_.limit) : n > num_int(&NC_.limit);
  } else {
    num_cell* c = (num_cell*)var;
    num_add(c, &NC_.step, c);
    finished = NC_.step_neg ? num_less(c, &NC_.limit) : num_less(&NC_.limit, c);
  }
  if (finished) GO(t + 1);
  if (__builtin_expect(!t->target || t->target_ip != NC_.body_ip, 0)) {
    t->target_ip = NC_.body_ip;
    t->target = tc_find(M.cur_routine, NC_.body_ip);
  }
  GO(t->target);
}
// Limit and step are integer constants (imm[0], imm[1]): what the cache would hold.
// The cache is emptied so that another NEXT refills it, as it would have been. The
// translator picks the form for the step's sign (NEXT_CONST counts up, or with a zero
// step stays, NEXT_CONST_DOWN counts down).
#define NEXT_CONST_FORM(label, UP)                                                                   \
  op_##label: {                                                                                      \
    NC_.key_ip = nullptr;                                                                            \
    uint8_t* var = LOCAL(0);                                                                         \
    int32_t n;                                                                                       \
    bool finished;                                                                                   \
    if (__builtin_expect(!is_dbl(var) && !__builtin_add_overflow((int32_t)rd32(var), (int32_t)t->imm[1], &n), 1)) { \
      wr64(var, TAG_HI | (uint32_t)n);                                                               \
      /* the limit is read again from the record after the store rather than kept across   \
         it: in this large loop keeping it costs a spill */                                   \
      if (UP ? n <= (int32_t)t->imm[0] : n >= (int32_t)t->imm[0]) GO(TARGET(t));                    \
      GO(t + 1);                                                                                     \
    } else {                                                                                         \
      num_cell* c = (num_cell*)var;                                                                  \
      num_cell sc, lc;                                                                               \
      memcpy(&sc, &t->imm[1], 8);                                                                    \
      memcpy(&lc, &t->imm[0], 8);                                                                    \
      num_add(c, &sc, c);                                                                            \
      finished = UP ? num_less(&lc, c) : num_less(c, &lc);                                           \
    }                                                                                                \
    GO(finished ? t + 1 : TARGET(t));                                                                \
  }
NEXT_CONST_FORM(next_const, true)
NEXT_CONST_FORM(next_const_down, false)
#undef NEXT_CONST_FORM
op_gosub:
  SAVE(t->next_ip);
  gosub(t->next_ip);
  GO(TARGET(t));
op_return:
  SAVE(t->ip + 1);
  gosub_return();
  RESYNC();
  GO(t);
op_gosub_handler:
  SAVE(t->next_ip);
  gosub(t->next_ip);
  mwr32(M.top, (uint32_t)(int32_t)fr16(M.fp, FR_GOSUB));
  M.top -= 4;
  fw16(M.fp, FR_GOSUB, 0);
  GO(TARGET(t));
op_handler_return:
  SAVE(t->ip + 1);
  handler_context_leave();
  gosub_return();
  RESYNC();
  GO(t);
op_call: {
  uint8_t* q = t->ip + 1;
  uint32_t k = read_uvarint(q);
  SAVE(q);
  const uint8_t* e = m2h(RD(M.cur_routine)->calls + 4 * k);
  uint32_t callee = rd16(e + 2);
  if (callee >= M.routine_count) fatal_report("corrupt image: call to a missing routine");
  M.entry_ip = m2h(RD(callee)->base + rd16(e));
  routine_enter(callee);
  LOAD();
  RESYNC();
  GO(t);
}
// The end of a planned entry (record t holds the caller's resume word and descriptor
// tables): the caller's resume fields, the return record, then the new frame at T
// becomes the current one and its body runs.
#define ENTER_PLANNED(P, T)                                                              \
  {                                                                                      \
    wr64(fb - FR_RESUME, t->imm[0]); /* resume address and routine of the caller */      \
    tc_return_for(T) = t;                                                                \
    if ((P)->unit) M.outer_fp = T;                                                       \
    M.fp = T;                                                                            \
    SET_FP(T);                                                                           \
    M.top = T - (P)->size;                                                               \
    M.cur_routine = (P)->callee;                                                         \
    M.rt = (P)->rt;                                                                      \
    GO((P)->body);                                                                       \
  }
op_call_plain: {
  // A plain plan for a routine without string locals: the frame's fixed fields, its
  // numeric locals and the arguments (the step records that follow) are all the entry
  // writes.
  const call_plan* P = t->plan;
  maddr T = M.top;
  if (__builtin_expect(T - M.stack_base < P->size, 0)) goto op_call;
  frame_start(mb + T, fp, P);
  t++;
  goto *t->h;
}
// A plain entry in one record: the frame's fixed fields and numeric locals, up to
// four argument steps, zeroed temporaries, then what BIND_END does. The forms for the
// usual shapes (NV values, then NA addresses, no temporaries) are written out
// step by step; the general form (-1) reads the shape from the record.
#define FAST_VAL(i) wr64(tp + (int32_t)o[i].cls, rd64(mb + (maddr)((fp & o[i].mask) + o[i].off)))
// the same for a value that is a frame local (the _L forms: every value is one)
#define FAST_VAL_L(i) wr64(tp + (int32_t)o[i].cls, rd64(FRAME_AT(o[i].off)))
// the others: an address, or a by-reference local's word read or passed on
#define FAST_ANY(i)                                                          \
  {                                                                          \
    maddr a = (fp & o[i].mask) + o[i].off;                                   \
    if (o[i].kind >= FB_VAL_R) a = rd32(mb + a);                             \
    wr64(tp + (int32_t)o[i].cls, (o[i].kind & 1) ? (uint64_t)a : rd64(mb + a)); \
  }
// STEP(0) ... STEP(n - 1) for n up to 4, by tests in a row rather than a switch, whose
// jump table would cost the indirect jump this record saves.
#define FIRST_STEPS(n, STEP)  \
  if (n) {                    \
    STEP(0);                  \
    if (n > 1) {              \
      STEP(1);                \
      if (n > 2) {            \
        STEP(2);              \
        if (n > 3) STEP(3);   \
      }                       \
    }                         \
  }
#define CALL_FAST_FORM(label, NV, NA, VAL)                                             \
  op_##label: {                                                                        \
    const call_plan* P = t->plan;                                                      \
    maddr T = M.top;                                                                   \
    if (__builtin_expect(T - M.stack_base < P->size, 0)) goto op_call;                 \
    uint8_t* tp = frame_start(mb + T, fp, P);                                          \
    const topnd* o = t->o;                                                             \
    /* the shape from the record in the general form */                               \
    uint32_t nv = NV >= 0 ? (uint32_t)NV : (uint32_t)t->aux & 7;                       \
    uint32_t na = NA >= 0 ? (uint32_t)NA : (uint32_t)t->aux >> 3;                      \
    FIRST_STEPS(nv, VAL)                                                               \
    o += nv;                                                                           \
    if (NA == 1) {  /* the shape forms' one other step is an address (or one passed on) */ \
      maddr a = (fp & o[0].mask) + o[0].off;                                           \
      if (o[0].kind == FB_ADDR_R) a = rd32(mb + a);                                    \
      wr64(tp + (int32_t)o[0].cls, (uint64_t)a);                                       \
    } else {                                                                           \
      FIRST_STEPS(na, FAST_ANY)                                                        \
    }                                                                                  \
    if (NV < 0)                                                                        \
      for (uint32_t j = 0; j < t->aux3; j++) wr64(tp + (int32_t)t->aux2 - 8 * j, 0);   \
    ENTER_PLANNED(P, T)                                                                \
  }
CALL_FAST_FORM(call_fast, -1, -1, FAST_VAL)
CALL_FAST_FORM(call_fast_v0, 0, 0, FAST_VAL)
CALL_FAST_FORM(call_fast_v1, 1, 0, FAST_VAL)
CALL_FAST_FORM(call_fast_v2, 2, 0, FAST_VAL)
CALL_FAST_FORM(call_fast_v3, 3, 0, FAST_VAL)
CALL_FAST_FORM(call_fast_v4, 4, 0, FAST_VAL)
CALL_FAST_FORM(call_fast_v0a, 0, 1, FAST_VAL)
CALL_FAST_FORM(call_fast_v1a, 1, 1, FAST_VAL)
CALL_FAST_FORM(call_fast_v2a, 2, 1, FAST_VAL)
CALL_FAST_FORM(call_fast_v3a, 3, 1, FAST_VAL)
CALL_FAST_FORM(call_fast_v1l, 1, 0, FAST_VAL_L)
CALL_FAST_FORM(call_fast_v2l, 2, 0, FAST_VAL_L)
CALL_FAST_FORM(call_fast_v3l, 3, 0, FAST_VAL_L)
CALL_FAST_FORM(call_fast_v4l, 4, 0, FAST_VAL_L)
CALL_FAST_FORM(call_fast_v1al, 1, 1, FAST_VAL_L)
CALL_FAST_FORM(call_fast_v2al, 2, 1, FAST_VAL_L)
CALL_FAST_FORM(call_fast_v3al, 3, 1, FAST_VAL_L)
#undef CALL_FAST_FORM
#undef FIRST_STEPS
#undef FAST_VAL
#undef FAST_VAL_L
#undef FAST_ANY
op_call_planned: {
  // The general entry (routine_enter) with the header and the argument operands
  // decoded in advance; nothing here can raise once the room is checked.
  const call_plan* P = t->plan;
  maddr T = M.top;
  if (__builtin_expect(T - M.stack_base < P->size, 0)) goto op_call;
  uint8_t* tp = frame_start(mb + T, fp, P);
  if (P->empties) {  // string locals (and maximum-length slots) share the empty body
    body_retain_n(empty_body, P->empties);
    for (uint32_t i = 0, n = P->S; i < n; i++) wr64(tp - FR_SLOTS - 8 * i, EMPTY_SLOT_HI | empty_body_addr);
  }
  // A plain plan's steps are the records that follow; any other plan is bound here.
  if (!P->plain) plan_bind(P, tp, fp);
  t++;
  goto *t->h;
}
// Argument steps of a plain plan: the new frame is at M.top (the caller's frame is still
// fp); each writes one word and goes on with the next record, without counting.
#define BIND_DST (mb + (maddr)(M.top + (uint32_t)t->aux))
#define BIND_LOC ((maddr)((fp & t->o[0].mask) + t->o[0].off))
#define BIND_REF rd32(FRAME_AT(t->o[0].off))
#define BIND_ADDR (t->o[0].kind == TO_SIMPLE ? BIND_LOC : BIND_REF)
op_bind_num_l:
  wr64(BIND_DST, rd64(mb + BIND_LOC));
  t++;
  goto *t->h;
op_bind_num_i:
  wr64(BIND_DST, t->imm[0]);
  t++;
  goto *t->h;
op_bind_ref_l:
  wr64(BIND_DST, BIND_LOC);
  t++;
  goto *t->h;
op_bind_num_r:
  wr64(BIND_DST, rd64(mb + BIND_REF));
  t++;
  goto *t->h;
op_bind_ref_r:
  wr64(BIND_DST, BIND_REF);
  t++;
  goto *t->h;
op_bind_res_num: {  // the caller's cell becomes integer 0
  maddr a = BIND_ADDR;
  st_int(mb + a, 0);
  wr64(BIND_DST, a);
  t++;
  goto *t->h;
}
op_bind_res_str: {  // the caller's slot is emptied
  maddr a = BIND_ADDR;
  slot_set_empty(SS(a));
  wr64(BIND_DST, a);
  t++;
  goto *t->h;
}
op_bind_str: {  // the caller's body shared into an owned slot
  maddr body = rd32(mb + BIND_ADDR);
  body_retain(SB(body));
  wr64(BIND_DST, EMPTY_SLOT_HI | body);
  t++;
  goto *t->h;
}
op_bind_slots: {
  uint8_t* d = BIND_DST;
  for (uint64_t j = 0; j < t->imm[0]; j++) wr64(d - 8 * j, t->imm[1]);
  t++;
  goto *t->h;
}
#undef BIND_DST
#undef BIND_LOC
#undef BIND_REF
#undef BIND_ADDR
op_bind_end: {
  // The entry's end: the caller's resume fields, the return record, the new frame.
  const call_plan* P = t->plan;
  maddr T = M.top;
  ENTER_PLANNED(P, T)
}
op_end_routine: {
  // The common case inline: a frame that owns nothing and has no error record, left
  // for a routine frame below the frame-exit watch. When a planned CALL made the frame
  // (its resume word is the caller's), the record after it is where to go on. M.ip is
  // left alone: nothing reads it before the next record sets it.
  maddr callee = fp, caller = rd32(fb - FR_LINK), outer = rd32(fb - FR_OUTER);
  tinsn* c = tc_return_for(callee);
  if (__builtin_expect((rd32(fb - FR_ERR_MSG) | rd16(fb - FR_OWNED)) == 0 && caller - 1 < M.exit_watch, 1)) {
    // The loop's own frame pointer moves to the caller first (M.fp is still the
    // callee's, which is all the general path below reads).
    SET_FP(caller);
    if (__builtin_expect(rd32(fb - FR_OUTER) != 0, 1)) {
      uint64_t site = rd64(fb - FR_RESUME);
      uint32_t r = (uint32_t)(site >> 32);
      tinsn* n;
      if (__builtin_expect(c->imm[0] == site, 1)) {
        n = c + 1;
        M.rt = (const routine_host*)c->imm[1];
        M.cur_routine = r;
      } else if (r < M.routine_count) {
        set_routine_unchecked(r);
        n = tc_find(r, mb + (maddr)site);
      } else {
        goto end_routine_general;
      }
      M.outer_fp = outer;
      M.top = callee;
      M.fp = caller;
      GO(n);
    }
  }
end_routine_general:
  SAVE(t->ip + 1);
  end_routine();
  LOAD();
  RESYNC();
  GO(t);
}
op_builtin: {
  uint32_t epoch = tc_epoch;
  SAVE(t->ip + 2);
  call_builtin((uint32_t)t->aux);
  LOAD();
  if (mode == RUN_NESTED && M.nested_flag) { ++M.instr_count; return; }
  CACHED_SUCCESSOR(epoch);
  GO(t);
}
// Direct built-in records: the operands were resolved by the translator and the
// slot's function sits in the record (direct). The integer argument is read as the
// fetch would read it (a double goes through num_to_int_arg) and the result is written
// last, so a result operand that is also an argument is read first. The shapes that
// may raise save their place first, as the general call does.
op_builtin_ssn_i: {
  string_body* a = BODY(0);
  string_body* b = BODY(1);
  uint8_t* c = CELL(2);
  int32_t n = __builtin_expect(is_dbl(c), 0) ? num_to_int_arg((const num_cell*)c) : (int32_t)rd32(c);
  int32_t v = ((bd_ssn_i)t->direct)(a, b, n);
  st_int(CELL(3), v);
  GO(t + 1);
}
op_builtin_s_i: {
  int32_t v = ((bd_s_i)t->direct)(BODY(0));
  st_int(CELL(1), v);
  GO(t + 1);
}
op_builtin_s_n: {
  SAVE(t->ip + 2);
  string_body* a = BODY(0);
  ((bd_s_n)t->direct)(a, (num_cell*)CELL(1));
  GO(t + 1);
}
op_builtin_s_s: {
  SAVE(t->ip + 2);
  string_body* a = BODY(0);
  ((bd_s_s)t->direct)(a, SLOT(1));
  GO(t + 1);
}
op_builtin_n_s: {
  SAVE(t->ip + 2);
  const num_cell* x = (const num_cell*)CELL(0);
  ((bd_n_s)t->direct)(x, SLOT(1));
  GO(t + 1);
}
op_stop:
  SAVE(t->ip + 1);
  if (M.run_mark == 0 || M.run_mark <= M.fp) {
    int32_t status = fetch_int();
    program_end(status);
  }
  while (M.fp < M.run_mark) {
    if (!routine_leave()) program_end(0);
  }
  frame_exit_check();
  LOAD();
  RESYNC();
  GO(t);
op_nop:
  GO(t + 1);
op_cause: {
  SAVE(t->ip + 1);
  int32_t code = fetch_int();
  string_body* msg = fetch_str();
  raise_ex(code, msg, 0, 0, 0, 0);
  LOAD();
  RESYNC();
  GO(t);
}
op_move_num: {
  uint8_t* src = CELL(0);
  uint8_t* dst = CELL(1);
  wr64(dst, rd64(src));
  GO(t + 1);
}
// One subscript, held as a tagged integer inside the bounds: done here; anything else
// takes the general path (rounding, errors). The specialised forms read an array that
// is a frame local or a fixed one (_SL) or one passed by reference (_RL) with a frame
// local as the subscript. ELEM1_ADDR declares ea, the element's address.
#define ELEM1_ADDR(BLK, IDX)                                                                \
  maddr blk = BLK;                                                                          \
  uint64_t i = IDX;                                                                         \
  const uint8_t* arr = mb + blk;                                                            \
  int64_t k = (int64_t)(int32_t)(uint32_t)i - (int32_t)rd32(arr + 20);                      \
  if (__builtin_expect(!cell_int(i) || k < 0 || k >= (int32_t)rd32(arr + 16), 0)) goto elem1_general; \
  maddr ea = blk + array_header_size((int32_t)rd32(arr)) + (maddr)(8 * k);
#define ELEM1(BLK, IDX)                      \
  {                                          \
    ELEM1_ADDR(BLK, IDX)                     \
    wr32(FRAME_AT(-(int32_t)t->aux), ea);    \
    GO(t + 1);                               \
  }
#define ELEM1_SL_ARRAY rd32(mb + (maddr)((fp & t->o[0].mask) + t->o[0].off))
#define ELEM1_RL_ARRAY rd32(mb + rd32(FRAME_AT(t->o[0].off)))
op_num_elem1:
op_str_elem1:
  ELEM1(rd32(mb + OA(t->o[0])), rd64(CELL(1)))
op_elem1_sl:
  ELEM1(ELEM1_SL_ARRAY, rd64(FRAME_AT(t->o[1].off)))
op_elem1_rl:
  ELEM1(ELEM1_RL_ARRAY, rd64(FRAME_AT(t->o[1].off)))
// The other value of the element records below that do the next record's work too: a
// frame local at o[2], or when o[2].kind is set the constant in imm[0]. The temporary
// is at aux2 from fp.
#define ELEM1_OTHER rd64(t->o[2].kind ? (const uint8_t*)&t->imm[0] : FRAME_AT(t->o[2].off))
// An element read whose temporary the next record compares, fused with its jump
// (the ELEM1_SL_ and ELEM1_RL_ forms below, made by the translator from the three
// records): the element's address goes to the temporary as above, then, when both
// values are integers and no check is due within the three instructions, the
// comparison and the jump are done here. The form is the jump's condition on the
// element (x) and the other value (y); aux3 is 1 when the comparison's result is the
// condition's opposite (a jump when false). Anything else goes on with the comparison
// record itself, which then runs as it would have.
#define ELEM1_CMP(BLK, IDX, COND)                                                           \
  {                                                                                         \
    ELEM1_ADDR(BLK, IDX)                                                                    \
    wr32(FRAME_AT(t->aux2), ea);                                                            \
    uint64_t x = rd64(mb + ea), y = ELEM1_OTHER;                                            \
    if (__builtin_expect(!cell_int(x & y) || ((int32_t)left <= 3 && check_armed), 0)) GO(t + 1); \
    left -= 3;                                                                              \
    bool taken = (int32_t)x COND (int32_t)y;                                                \
    M.cond_flag = taken ^ t->aux3;                                                          \
    t = taken ? TARGET(t + 2) : t + 3;                                                      \
    goto *t->h;                                                                             \
  }
// An element read whose temporary the next record assigns (MOVE_NUM of a frame local
// or a constant into it): the element store in the same record (ELEM1_SL_SET,
// ELEM1_RL_SET); with a check due within the two instructions the MOVE record runs
// itself.
#define ELEM1_SET(BLK, IDX)                                                   \
  {                                                                           \
    ELEM1_ADDR(BLK, IDX)                                                      \
    wr32(FRAME_AT(t->aux2), ea);                                              \
    if (__builtin_expect((int32_t)left <= 2 && check_armed, 0)) GO(t + 1);    \
    left -= 2;                                                                \
    wr64(mb + ea, ELEM1_OTHER);                                               \
    t += 2;                                                                   \
    goto *t->h;                                                               \
  }
#define ELEM1_CMP_FORMS(form, ARRAY)                                     \
  op_elem1_##form##_eq: ELEM1_CMP(ARRAY, rd64(FRAME_AT(t->o[1].off)), ==) \
  op_elem1_##form##_ne: ELEM1_CMP(ARRAY, rd64(FRAME_AT(t->o[1].off)), !=) \
  op_elem1_##form##_gt: ELEM1_CMP(ARRAY, rd64(FRAME_AT(t->o[1].off)), >)  \
  op_elem1_##form##_le: ELEM1_CMP(ARRAY, rd64(FRAME_AT(t->o[1].off)), <=) \
  op_elem1_##form##_lt: ELEM1_CMP(ARRAY, rd64(FRAME_AT(t->o[1].off)), <)  \
  op_elem1_##form##_ge: ELEM1_CMP(ARRAY, rd64(FRAME_AT(t->o[1].off)), >=)
ELEM1_CMP_FORMS(sl, ELEM1_SL_ARRAY)
ELEM1_CMP_FORMS(rl, ELEM1_RL_ARRAY)
op_elem1_sl_set: ELEM1_SET(ELEM1_SL_ARRAY, rd64(FRAME_AT(t->o[1].off)))
op_elem1_rl_set: ELEM1_SET(ELEM1_RL_ARRAY, rd64(FRAME_AT(t->o[1].off)))
#undef ELEM1_CMP_FORMS
#undef ELEM1_SET
#undef ELEM1_OTHER
#undef ELEM1_SL_ARRAY
#undef ELEM1_RL_ARRAY
#undef ELEM1_CMP
#undef ELEM1
#undef ELEM1_ADDR
elem1_general: {
  SAVE(t->ip + 1);
  maddr a = element_addr(*t->ip == OP_NUM_ELEM1 ? M.rt->narr : M.rt->sarr, false);
  wr32(mb + (maddr)(fp - (uint32_t)t->aux), a);
  GO(t + 1);
}
op_num_elemn:
op_str_elemn: {
  bool num = *t->ip == OP_NUM_ELEMN;
  SAVE(t->ip + 1);
  maddr a = element_addr(num ? M.rt->narr : M.rt->sarr, true);
  uint32_t d = operand_disp(M.ip, num ? M.rt->num : M.rt->str);
  mwr32(fp - d, a);
  uint32_t epoch = tc_epoch;
  CACHED_SUCCESSOR(epoch);
  GO(t);
}

// Numeric comparisons: integers directly, anything else by the bit-pattern rules.
#define CMP_VALUES(A, B)           \
  uint64_t a = A;                  \
  uint64_t b = B;                  \
  num_cell ca, cb;                 \
  memcpy(&ca, &a, 8);              \
  memcpy(&cb, &b, 8);              \
  bool both = cell_int(a & b);  // both high words the tag
#define EQ_RESULT (both ? (uint32_t)a == (uint32_t)b : bits_equal(&ca, &cb))
#define GT_RESULT (both ? (int32_t)a > (int32_t)b : bits_less(&cb, &ca))
#define GE_RESULT (both ? (int32_t)a >= (int32_t)b : !bits_less(&ca, &cb))
// The same for the integer forms, whose operands are known integers (the low words).
#define EQ_RESULT_INT ((uint32_t)a == (uint32_t)b)
#define GT_RESULT_INT ((int32_t)a > (int32_t)b)
#define GE_RESULT_INT ((int32_t)a >= (int32_t)b)
// A comparison fused with the jump that follows it: both count as instructions, and a
// poll due between them happens between them. c is the comparison's result.
#define FUSED_JUMP(c, jump_if)                                           \
  {                                                                      \
    M.cond_flag = c;                                                     \
    tinsn* j = t + 1;                                                    \
    t = c == jump_if ? TARGET(j) : t + 2;                                \
    left -= 2;                                                           \
    /* armed, left was at least 1: now 0 (check due after the jump) or   \
       -1 (due after the comparison); unarmed it may be anything */      \
    if (__builtin_expect((int32_t)left <= 0, 0) && check_armed) {        \
      /* a poll due after the comparison comes before the jump */        \
      if (left + 1 == 0) left++, t = j;                                  \
      goto check;                                                        \
    }                                                                    \
    goto *t->h;                                                          \
  }
// form_step: what the record does about its form once the values are read (a and b).
#define FUSED_VALUES(A, B, result, jump_if, form_step) \
  {                                               \
    CMP_VALUES(A, B);                             \
    form_step;                                    \
    bool c = result;                              \
    FUSED_JUMP(c, jump_if)                        \
  }

// Arithmetic on values A and B into the cell at R: the tagged-integer case when both
// are integers and the result fits (int_op sets s), two doubles directly, anything else
// exactly as double through the mixed rules. int_step and form_step: what the record does about
// its form when both are integers, and when not (ia, ib).
#define ARITH(A, B, R, int_op, dbl_op, int_step, form_step)     \
  {                                                             \
    uint64_t a = A, b = B;                                      \
    uint8_t* r = R;                                             \
    int32_t s;                                                  \
    /* both high words the tag: two integers */                 \
    if (__builtin_expect(cell_int(a & b), 1)) {                 \
      int_step;                                                 \
      if (__builtin_expect(int_op(a, b, &s), 1)) {              \
        st_int(r, s);                                           \
        GO(t + 1);                                              \
      }                                                         \
    } else {                                                    \
      bool ia = cell_int(a), ib = cell_int(b);                  \
      form_step;                                                \
      if (!ia && !ib) {                                         \
        st_double(r, cell_dbl(a) dbl_op cell_dbl(b));           \
        GO(t + 1);                                              \
      }                                                         \
    }                                                           \
    st_double(r, cell_value(a) dbl_op cell_value(b));           \
    GO(t + 1);                                                  \
  }
// Division: two integers that divide exactly give an integer (num_div's own rule); a
// zero divisor and everything else go through num_div. The specialised forms (_LL,
// _LI, _IL into a frame local) follow the other arithmetic.
#define DIVIDE(PA, PB, PR)                                                 \
  {                                                                        \
    const uint8_t* pa = PA;                                                \
    const uint8_t* pb = PB;                                                \
    uint8_t* pr = PR;                                                      \
    uint64_t x = rd64(pa), y = rd64(pb);                                   \
    if (cell_int(x) && cell_int(y)) {                                      \
      int32_t p = (int32_t)x, q = (int32_t)y;                              \
      if (q != 0 && !(q == -1 && p == INT32_MIN) && p % q == 0) {          \
        st_int(pr, p / q);                                                 \
        GO(t + 1);                                                         \
      }                                                                    \
    }                                                                      \
    SAVE(t->next_ip);                                                      \
    num_div((const num_cell*)pa, (const num_cell*)pb, (num_cell*)pr);      \
    GO(t + 1);                                                             \
  }
op_div: DIVIDE(CELL(0), CELL(1), CELL(2))
op_div_ll: DIVIDE(FRAME_AT(t->o[0].off), FRAME_AT(t->o[1].off), FRAME_AT(t->o[2].off))
op_div_li: DIVIDE(FRAME_AT(t->o[0].off), (const uint8_t*)&t->imm[1], FRAME_AT(t->o[2].off))
op_div_il: DIVIDE((const uint8_t*)&t->imm[0], FRAME_AT(t->o[1].off), FRAME_AT(t->o[2].off))
#undef DIVIDE
op_div_li_p2: {
  // A divisor 2^aux: an integer dividend with its low aux bits clear divides exactly
  // (also a negative one), and the quotient is the arithmetic shift; anything else
  // takes the division record's way.
  uint64_t x = rd64(fb + (int32_t)t->o[0].off);
  if (__builtin_expect(cell_int(x) && ((uint32_t)x & t->aux3) == 0, 1)) {
    st_int(fb + (int32_t)t->o[2].off, (int32_t)(uint32_t)x >> t->aux);
    GO(t + 1);
  }
  goto op_div_li;
}
op_move_str: {
  string_body* src = BODY(0);
  string_slot* dst = SLOT(1);
  SAVE(t->next_ip);
  body_assign(dst, src);
  GO(t + 1);
}
op_eq_str: {
  string_body* a = BODY(0);
  string_body* b = BODY(1);
  M.cond_flag = a->len == b->len && (a == b || memcmp(a->text, b->text, (size_t)a->len) == 0);
  GO(t + 1);
}
op_gt_str: {
  string_body* a = BODY(0);
  string_body* b = BODY(1);
  M.cond_flag = str_gt(a, b, false);
  GO(t + 1);
}
op_ge_str: {
  string_body* a = BODY(0);
  string_body* b = BODY(1);
  M.cond_flag = str_gt(a, b, true);
  GO(t + 1);
}
op_concat: {
  string_body* a = BODY(0);
  string_body* b = BODY(1);
  string_slot* dst = SLOT(2);
  SAVE(t->next_ip);
  op_concat(a, b, dst);
  GO(t + 1);
}
op_substr: {
  string_body* s = BODY(0);
  int32_t from = num_to_int_arg((num_cell*)CELL(1));
  int32_t to = num_to_int_arg((num_cell*)CELL(2));
  string_slot* dst = SLOT(3);
  SAVE(t->next_ip);
  op_substr(s, from, to, dst);
  GO(t + 1);
}
op_substr_set: {
  string_body* r = BODY(0);
  string_slot* dst = SLOT(1);
  int32_t from = num_to_int_arg((num_cell*)CELL(2));
  int32_t to = num_to_int_arg((num_cell*)CELL(3));
  SAVE(t->next_ip);
  op_substr_set(r, dst, from, to);
  GO(t + 1);
}

// Specialised forms: frame locals (L) read at fp + offset, constants (I) from the record.
#define VAL_L(i) rd64(LOCAL(i))
#define VAL_I(i) (t->imm[i])
#define DST_L(i) LOCAL(i)
op_move_l:
  wr64(DST_L(1), VAL_L(0));
  GO(t + 1);
op_move_i:
  wr64(DST_L(1), VAL_I(0));
  GO(t + 1);
#define DST_R(i) (mb + rd32(LOCAL(i)))
op_move_lr:
  wr64(DST_R(1), VAL_L(0));
  GO(t + 1);
op_move_ir:
  wr64(DST_R(1), VAL_I(0));
  GO(t + 1);

// Double forms (suffix _D). A specialised arithmetic or comparison record whose local
// operands hold doubles puts its double form in its place (form_step). The double form reads
// its operands as doubles without looking at their tags (a constant's value as a double
// sits in the record's other constant word): a tagged integer read as a double is a
// NaN (high word all ones), and so is any result computed from one. A result that is
// a normal double therefore comes from two doubles and is stored as it is; a NaN,
// zero or subnormal result (or, for a comparison, equal or unordered operands) takes
// the exact way: with an integer operand the record puts its general specialised form
// back and runs that, otherwise the double result is stored by the store-double rule.
// So the rules stay exactly those of the mixed arithmetic.
// (Tested only on the exact way: the frame address is made opaque there, so that the
// common way does not keep operand addresses for it and reads them by indexing.)
#define IS_DBL_L(i) is_dbl(opaque(PLACE_BASE) + (PLACE_OFF)t->o[i].off)
#define DBL_L(i) ld_dbl(LOCAL(i))
#define DBL_K(i) ld_dbl((const uint8_t*)&t->imm[1 - (i)])
#define BACK_TO(general)     \
  {                          \
    t->h = general;          \
    goto *general;           \
  }
#define DARITH(ok, X, Y, R, dbl_op, general)                   \
  {                                                            \
    double v = X dbl_op Y;                                     \
    if (__builtin_expect(!(__builtin_fabs(v) >= DBL_MIN), 0)) { \
      if (!(ok)) BACK_TO(general);                             \
      st_dbl(R, v);                                            \
      GO(t + 1);                                               \
    }                                                          \
    memcpy(R, &v, 8);                                          \
    GO(t + 1);                                                 \
  }
// Integer forms (suffix _I) of a record with a local and an integer constant, put in
// place when both were integers: only the local's tag is tested; a double local puts
// the general specialised form back, an integer result out of range is left to it.
#define IARITH(L, A, B, R, int_op, general)                \
  {                                                        \
    if (__builtin_expect(is_dbl(L), 0)) BACK_TO(general);  \
    int32_t s;                                             \
    if (__builtin_expect(!int_op(A, B, &s), 0)) goto *general; \
    st_int(R, s);                                          \
    GO(t + 1);                                             \
  }
// The forms of one operation l for destination DST (label suffix sfx: none or _r).
#define ARITH_FORMS(l, int_op, dbl_op, DST, sfx)                                                   \
  op_##l##_ll##sfx: ARITH(VAL_L(0), VAL_L(1), DST(2), int_op, dbl_op, (void)0,                     \
                          if (!ia && !ib) t->h = &&op_##l##_ll##sfx##_d)                           \
  op_##l##_li##sfx: ARITH(VAL_L(0), VAL_I(1), DST(2), int_op, dbl_op, t->h = &&op_##l##_li##sfx##_i, \
                          if (!ia) t->h = &&op_##l##_li##sfx##_d)                                  \
  op_##l##_il##sfx: ARITH(VAL_I(0), VAL_L(1), DST(2), int_op, dbl_op, t->h = &&op_##l##_il##sfx##_i, \
                          if (!ib) t->h = &&op_##l##_il##sfx##_d)                                  \
  op_##l##_li##sfx##_i: IARITH(LOCAL(0), VAL_L(0), VAL_I(1), DST(2), int_op##_li, &&op_##l##_li##sfx) \
  op_##l##_il##sfx##_i: IARITH(LOCAL(1), VAL_I(0), VAL_L(1), DST(2), int_op##_il, &&op_##l##_il##sfx) \
  op_##l##_ll##sfx##_d: DARITH(IS_DBL_L(0) && IS_DBL_L(1), DBL_L(0), DBL_L(1), DST(2), dbl_op, &&op_##l##_ll##sfx) \
  op_##l##_li##sfx##_d: DARITH(IS_DBL_L(0), DBL_L(0), DBL_K(1), DST(2), dbl_op, &&op_##l##_li##sfx)  \
  op_##l##_il##sfx##_d: DARITH(IS_DBL_L(1), DBL_K(0), DBL_L(1), DST(2), dbl_op, &&op_##l##_il##sfx)
ARITH_FORMS(add, int_add, +, DST_L, )
ARITH_FORMS(sub, int_sub, -, DST_L, )
ARITH_FORMS(mul, int_mul, *, DST_L, )
ARITH_FORMS(add, int_add, +, DST_R, _r)
ARITH_FORMS(sub, int_sub, -, DST_R, _r)
ARITH_FORMS(mul, int_mul, *, DST_R, _r)

// Comparisons: the result into the flag (SET) or fused with the following jump (JT,
// JF). The double forms decide ordered distinct values directly; equal values and NaNs
// go by the bit-pattern rules.
#define CMP_SET(A, B, result, form_step) \
  {                                 \
    CMP_VALUES(A, B);               \
    form_step;                      \
    M.cond_flag = result;           \
    GO(t + 1);                      \
  }
#define CMP_JT(A, B, result, form_step) FUSED_VALUES(A, B, result, true, form_step)
#define CMP_JF(A, B, result, form_step) FUSED_VALUES(A, B, result, false, form_step)
// c: the result when x > y, when x < y, else by the exact rule of comparison R (D_R:
// R_EXACT, R_IF_GT, R_IF_LT; R is a bare name, not a macro, so it reaches here as is).
#define DCMP_VALUES(ok, X, Y, R, general)                      \
  double x = X, y = Y;                                         \
  bool c;                                                      \
  if (x > y) c = R##_IF_GT;                                    \
  else if (x < y) c = R##_IF_LT;                               \
  else {                                                       \
    /* equal, or unordered: a NaN or an integer operand */     \
    if (__builtin_expect(!(ok), 0)) BACK_TO(general);          \
    c = R##_EXACT;                                             \
  }
#define DCMP_SET(ok, X, Y, R, general)     \
  {                                        \
    DCMP_VALUES(ok, X, Y, R, general);     \
    M.cond_flag = c;                       \
    GO(t + 1);                             \
  }
#define DCMP_JT(ok, X, Y, R, general)      \
  {                                        \
    DCMP_VALUES(ok, X, Y, R, general);     \
    FUSED_JUMP(c, true)                    \
  }
#define DCMP_JF(ok, X, Y, R, general)      \
  {                                        \
    DCMP_VALUES(ok, X, Y, R, general);     \
    FUSED_JUMP(c, false)                   \
  }
#define D_EQ_EXACT dbl_equal(x, y)
#define D_EQ_IF_GT false
#define D_EQ_IF_LT false
#define D_GT_EXACT dbl_less(y, x)
#define D_GT_IF_GT true
#define D_GT_IF_LT false
#define D_GE_EXACT (!dbl_less(x, y))
#define D_GE_IF_GT true
#define D_GE_IF_LT false
// The comparison records of one kind: specialised (label l) and general (label g),
// each with its double form.
// Integer forms (_I) of a comparison of a local with an integer constant, put in place
// when both were integers: only the local's tag is tested and the low words are
// compared (the _INT results); a double puts the general specialised form back. The
// search for a double form tests !both first, so that two integers, the common case,
// do not test each tag again.
#define CMP_SPEC_FORMS(l, K, R, BODY, D_BODY)                                                       \
  op_##l##_ll: BODY(VAL_L(0), VAL_L(1), K##_RESULT, if (!both && !cell_int(a) && !cell_int(b)) t->h = &&op_##l##_ll_d) \
  op_##l##_li: BODY(VAL_L(0), VAL_I(1), K##_RESULT,                                                 \
                    t->h = !cell_int(a) ? &&op_##l##_li_d : cell_int(b) ? &&op_##l##_li_i : t->h)   \
  op_##l##_il: BODY(VAL_I(0), VAL_L(1), K##_RESULT,                                                 \
                    t->h = !cell_int(b) ? &&op_##l##_il_d : cell_int(a) ? &&op_##l##_il_i : t->h)   \
  op_##l##_li_i:                                                                                    \
    if (__builtin_expect(is_dbl(LOCAL(0)), 0)) BACK_TO(&&op_##l##_li);                              \
    BODY(rd32(LOCAL(0)), (uint32_t)VAL_I(1), K##_RESULT_INT, (void)both)                            \
  op_##l##_il_i:                                                                                    \
    if (__builtin_expect(is_dbl(LOCAL(1)), 0)) BACK_TO(&&op_##l##_il);                              \
    BODY((uint32_t)VAL_I(0), rd32(LOCAL(1)), K##_RESULT_INT, (void)both)                            \
  op_##l##_ll_d: D_BODY(IS_DBL_L(0) && IS_DBL_L(1), DBL_L(0), DBL_L(1), R, &&op_##l##_ll)           \
  op_##l##_li_d: D_BODY(IS_DBL_L(0), DBL_L(0), DBL_K(1), R, &&op_##l##_li)                          \
  op_##l##_il_d: D_BODY(IS_DBL_L(1), DBL_K(0), DBL_L(1), R, &&op_##l##_il)
#define CMP_FORMS(l, g, K, R, BODY, D_BODY)                                                         \
  CMP_SPEC_FORMS(l, K, R, BODY, D_BODY)                                                             \
  op_##g: BODY(rd64(CELL(0)), rd64(CELL(1)), K##_RESULT, if (!both && !cell_int(a) && !cell_int(b)) t->h = &&op_##g##_d) \
  op_##g##_d: D_BODY(ANY_DBL, DBL_C(0), DBL_C(1), R, &&op_##g)
// The general records' operands (any kind) for the double forms.
#define ANY_DBL is_dbl(CELL(0)) && is_dbl(CELL(1))
#define DBL_C(i) ld_dbl(CELL(i))
CMP_FORMS(eq, eq_num, EQ, D_EQ, CMP_SET, DCMP_SET)
CMP_FORMS(gt, gt_num, GT, D_GT, CMP_SET, DCMP_SET)
CMP_FORMS(ge, ge_num, GE, D_GE, CMP_SET, DCMP_SET)
CMP_FORMS(eq_jt, eq_jt, EQ, D_EQ, CMP_JT, DCMP_JT)
CMP_FORMS(eq_jf, eq_jf, EQ, D_EQ, CMP_JF, DCMP_JF)
CMP_FORMS(gt_jt, gt_jt, GT, D_GT, CMP_JT, DCMP_JT)
CMP_FORMS(gt_jf, gt_jf, GT, D_GT, CMP_JF, DCMP_JF)
CMP_FORMS(ge_jt, ge_jt, GE, D_GE, CMP_JT, DCMP_JT)
CMP_FORMS(ge_jf, ge_jf, GE, D_GE, CMP_JF, DCMP_JF)

// The general arithmetic records and their double forms.
#define GENERAL_ARITH(l, int_op, dbl_op)                                                          \
  op_##l: ARITH(rd64(CELL(0)), rd64(CELL(1)), CELL(2), int_op, dbl_op, (void)0,                  \
                if (!ia && !ib) t->h = &&op_##l##_d)                                              \
  op_##l##_d: DARITH(ANY_DBL, DBL_C(0), DBL_C(1), CELL(2), dbl_op, &&op_##l)
GENERAL_ARITH(add, int_add, +)
GENERAL_ARITH(sub, int_sub, -)
GENERAL_ARITH(mul, int_mul, *)

// Fused comparisons with a by-reference operand (R) against a local or a constant.
#define VAL_R(i) rd64(mb + rd32(FRAME_AT(t->o[i].off)))
#define FUSED_X(k, result, jump_if)                                         \
  op_##k##_lr: FUSED_VALUES(VAL_L(0), VAL_R(1), result, jump_if, (void)0)   \
  op_##k##_rl: FUSED_VALUES(VAL_R(0), VAL_L(1), result, jump_if, (void)0)   \
  op_##k##_ir: FUSED_VALUES(VAL_I(0), VAL_R(1), result, jump_if, (void)0)   \
  op_##k##_ri: FUSED_VALUES(VAL_R(0), VAL_I(1), result, jump_if, (void)0)
FUSED_X(eq_jt, EQ_RESULT, true)
FUSED_X(eq_jf, EQ_RESULT, false)
FUSED_X(gt_jt, GT_RESULT, true)
FUSED_X(gt_jf, GT_RESULT, false)
FUSED_X(ge_jt, GE_RESULT, true)
FUSED_X(ge_jf, GE_RESULT, false)
#undef FUSED_X

// The specialised arithmetic and comparisons again for two other places of variables
// (P): main-program variables seen from other routines (_g: fixed addresses, the
// offset is the address itself) and a unit's variables seen from its internal routines
// (_u: at outer_fp). A record takes one of them when its variables all lie in that
// place; the forms behave exactly as those on frame locals.
#define SPEC_FORMS(p)                                           \
  ARITH_FORMS(add_##p, int_add, +, DST_L, )                     \
  ARITH_FORMS(sub_##p, int_sub, -, DST_L, )                     \
  ARITH_FORMS(mul_##p, int_mul, *, DST_L, )                     \
  CMP_SPEC_FORMS(eq_##p, EQ, D_EQ, CMP_SET, DCMP_SET)           \
  CMP_SPEC_FORMS(gt_##p, GT, D_GT, CMP_SET, DCMP_SET)           \
  CMP_SPEC_FORMS(ge_##p, GE, D_GE, CMP_SET, DCMP_SET)           \
  CMP_SPEC_FORMS(eq_jt_##p, EQ, D_EQ, CMP_JT, DCMP_JT)          \
  CMP_SPEC_FORMS(eq_jf_##p, EQ, D_EQ, CMP_JF, DCMP_JF)          \
  CMP_SPEC_FORMS(gt_jt_##p, GT, D_GT, CMP_JT, DCMP_JT)          \
  CMP_SPEC_FORMS(gt_jf_##p, GT, D_GT, CMP_JF, DCMP_JF)          \
  CMP_SPEC_FORMS(ge_jt_##p, GE, D_GE, CMP_JT, DCMP_JT)          \
  CMP_SPEC_FORMS(ge_jf_##p, GE, D_GE, CMP_JF, DCMP_JF)
#undef PLACE_BASE
#undef PLACE_OFF
#define PLACE_BASE mb
#define PLACE_OFF uint32_t
SPEC_FORMS(g)
#undef PLACE_BASE
#undef PLACE_OFF
#define PLACE_BASE (mb + M.outer_fp)
#define PLACE_OFF int32_t
SPEC_FORMS(u)
#undef PLACE_BASE
#undef PLACE_OFF
#undef SPEC_FORMS
#undef CMP_SPEC_FORMS
#undef VAL_R
#undef LOCAL
#undef VAL_L
#undef VAL_I
#undef DST_L
#undef DST_R
#undef ARITH
#undef IS_DBL_L
#undef DBL_L
#undef DBL_K
#undef BACK_TO
#undef DARITH
#undef IARITH
#undef ARITH_FORMS
#undef CMP_SET
#undef CMP_JT
#undef CMP_JF
#undef DCMP_VALUES
#undef DCMP_SET
#undef DCMP_JT
#undef DCMP_JF
#undef D_EQ_EXACT
#undef D_EQ_IF_GT
#undef D_EQ_IF_LT
#undef D_GT_EXACT
#undef D_GT_IF_GT
#undef D_GT_IF_LT
#undef D_GE_EXACT
#undef D_GE_IF_GT
#undef D_GE_IF_LT
#undef CMP_FORMS
#undef ANY_DBL
#undef DBL_C
#undef GENERAL_ARITH
#undef FUSED_JUMP
#undef FUSED_VALUES
#undef CMP_VALUES
#undef SAVE
#undef LOAD
#undef SET_FP
#undef RESYNC
#undef GO
#undef TARGET
#undef CACHED_SUCCESSOR
#undef ENTER_PLANNED
#undef OA
#undef CELL
#undef SLOT
#undef BODY
#undef EQ_RESULT
#undef GT_RESULT
#undef GE_RESULT
}

}  // namespace

// A new image: every translation and the NEXT cache go.
void interp_new_image() {
  NC_.key_ip = nullptr;
  tc_drop();
}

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

maddr operand_mode_addr(uint32_t mo, uint32_t d) {
  switch (mo) {
    case MO_OUTER: return M.outer_fp - d;
    case MO_LOCAL: return M.fp - d;
    case MO_OUTER_REF: return mrd32(M.outer_fp - d);
    case MO_LOCAL_REF: return mrd32(M.fp - d);
    case MO_CONST: return M.k_base + d;
    case MO_LATE_STR: return M.late_base + d;
    case MO_CONST2: return M.k2_base + d;
    case MO_MAIN: return M.stack_ceiling - d;
    case MO_AREA9: return M.area_base[0] - d;
    case MO_AREA10: return M.area_base[1] - d;
    case MO_AREA11: return M.area_base[2] - d;
    default: bad_operand_mode(mo);
  }
}

void bad_routine_index(uint32_t i) { fatal_reportf("corrupt image: routine %u does not exist", i); }

void bad_operand_mode(uint32_t mode_offset) {
  fatal_reportf("corrupt image: operand mode offset %u", mode_offset);
}
