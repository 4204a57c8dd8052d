// The translator: byte code of a routine into translated records, call plans, and the
// table that finds a translation by (routine, byte address).
#include "vm/tcode.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <unordered_map>
#include <vector>

#include "format/image_format.h"
#include "vm/bif.h"
#include "vm/machine.h"

const void* const* tc_handlers = nullptr;
uint32_t tc_epoch = 1;

tc_recent_entry tc_recent[TC_RECENT];
tinsn* tc_returns[TC_RETURNS];
// The entry of a frame no planned CALL made: its resume word matches no caller's.
tinsn tc_no_return = [] {
  tinsn t{};
  t.imm[0] = ~0ull;
  return t;
}();
namespace {
bool returns_filled = [] {
  std::fill(std::begin(tc_returns), std::end(tc_returns), &tc_no_return);
  return true;
}();
}  // namespace

namespace {

// ---------------------------------------------------------------- storage

std::vector<std::unique_ptr<tinsn[]>> blocks;
std::vector<std::unique_ptr<uint8_t[]>> plans;
std::unordered_map<uint64_t, tinsn*> by_address;
bool returns_used = false;  // some planned CALL may have filled tc_returns

inline uint64_t key_of(uint32_t r, const uint8_t* ip) { return ((uint64_t)r << 32) | h2m(ip); }

// ---------------------------------------------------------------- bounded reading

// Reads byte code without ever leaving the image: a translation may decode bytes that
// never run (after a conditional jump), and those must not fault.
struct reader {
  uint8_t* p;
  const uint8_t* end;
  bool bad = false;
  bool need(size_t n) {
    if (bad || (size_t)(end - p) < n) bad = true;
    return !bad;
  }
  uint32_t varint_len() { return !(*p & 0x80) ? 1 : !(*p & 0x40) ? 2 : 3; }
  uint32_t byte() { return need(1) ? *p++ : 0; }
  int32_t svar() { return need(1) && need(varint_len()) ? read_svarint(p) : 0; }
  uint32_t uvar() { return need(1) && need(varint_len()) ? read_uvarint(p) : 0; }
};

inline const uint8_t* image_end() { return m2h(M.image) + M.image_len; }
inline bool in_image(const uint8_t* q, size_t n) {
  return q >= m2h(M.image) && q <= image_end() && (size_t)(image_end() - q) >= n;
}

const uint8_t* table_of(uint32_t r, uint32_t table) {
  const routine_host& h = routine_hosts[r];
  return table == 0 ? h.num : table == 1 ? h.str : table == 2 ? h.narr : h.sarr;
}

// The descriptor word of the operand at rd.p (escapes resolved); false when the entry
// lies outside the image.
bool descriptor(reader& rd, const uint8_t* tbl, uint32_t* w) {
  if (!rd.need(1)) return false;
  uint32_t b = *rd.p;
  if (!in_image(tbl + 4 * b, 4)) { rd.bad = true; return false; }
  *w = rd32(tbl + 4 * b);
  if ((*w & 0xFFFF) == MO_ESCAPE) {
    uint32_t v = rd.uvar() + OPERAND_ESCAPE_BIAS;
    if (rd.bad || !in_image(tbl + 4 * v, 4)) { rd.bad = true; return false; }
    *w = rd32(tbl + 4 * v);
  } else {
    rd.p++;
  }
  return true;
}

topnd operand(reader& rd, uint32_t r, uint32_t table) {
  topnd raw{table, h2m(rd.p), TO_RAW, 0};
  uint32_t w;
  if (!descriptor(rd, table_of(r, table), &w)) return raw;
  uint32_t mo = w & 0xFFFF, d = w >> 16;
  if ((mo == MO_CONST || mo == MO_CONST2) && !in_image(m2h((mo == MO_CONST ? M.k_base : M.k2_base) + d), 8)) return raw;
  switch (mo) {
    case MO_LOCAL: return {~0u, (uint32_t)-(int32_t)d, TO_SIMPLE, table == 0 ? 1u : 0u};
    case MO_LOCAL_REF: return {0, (uint32_t)-(int32_t)d, TO_FPREF, table == 0 ? 3u : 0u};
    case MO_OUTER: return {0, (uint32_t)-(int32_t)d, TO_OUTER, table == 0 ? 5u : 0u};
    case MO_OUTER_REF: return {0, (uint32_t)-(int32_t)d, TO_OUTER_REF, 0};
    case MO_CONST: return {0, M.k_base + d, TO_SIMPLE, table == 0 ? 2u : 0u};
    case MO_LATE_STR: return {0, M.late_base + d, TO_SIMPLE, 0};
    case MO_CONST2: return {0, M.k2_base + d, TO_SIMPLE, table == 0 ? 2u : 0u};
    case MO_MAIN: return {0, M.stack_ceiling - d, TO_SIMPLE, table == 0 ? 4u : 0u};
    default: return raw;
  }
}

// Displacement of an element-reference destination.
int32_t destination(reader& rd, uint32_t r, uint32_t table) {
  uint32_t w = 0;
  descriptor(rd, table_of(r, table), &w);
  return (int32_t)(w >> 16);
}

// ---------------------------------------------------------------- call plans

// Plans the entry of callee through the header at hdr, decoding the caller's argument
// operands from args. Returns 0 when the header needs the general entry.
call_plan* plan_call(uint32_t r, uint32_t callee, uint8_t* hdr, reader& args) {
  reader h{hdr, image_end()};
  uint32_t F = h.uvar(), N = h.uvar(), S = h.uvar();
  std::vector<call_bind> binds;
  // Cursors relative to the new frame T: cells grow up from T - 2F + 4 after the N
  // numeric locals, slots grow down from T - 40 after the S string locals.
  int64_t up = -2 * (int64_t)F + 4 + 8 * (int64_t)N, down = -(int64_t)FR_SLOTS - 8 * (int64_t)S;
  uint32_t owned = S, refs = 0, empties = S;
  bool unit = false;
  auto slot = [&]() { int32_t d = (int32_t)down; down -= 8; return d; };
  for (bool done = false; !done;) {
    uint32_t code = h.byte();
    if (h.bad || args.bad) return nullptr;
    call_bind b{0, 0, {0, 0, 0, 0}, 0, 0};
    switch (code) {
      case FC_NOTHING: continue;
      case FC_STR_MAX: {
        if (refs || !h.need(3)) return nullptr;   // owned after a reference: the general entry refuses it
        uint32_t m = (h.p[0] << 16) | (h.p[1] << 8) | h.p[2];
        h.p += 3;
        b = {PB_SLOTS, slot(), {0, 0, 0, 0}, 1, empty_body_addr | (uint64_t)m << 32};
        owned++, empties++;
        break;
      }
      case FC_VAL_NUM:
        b.arg = operand(args, r, 0);
        b.op = b.arg.cls == 1 ? PB_NUM_L : b.arg.cls == 2 ? PB_NUM_I : b.arg.cls == 3 ? PB_NUM_R : PB_NUM;
        if (b.op == PB_NUM_I) b.v = rd64(m2h(b.arg.off));
        b.dst = (int32_t)up;
        up += 8;
        break;
      case FC_VAL_STR:
        if (refs) return nullptr;
        b = {PB_STR, slot(), operand(args, r, 1), 0, 0};
        owned++;
        break;
      case FC_REF_NUM: case FC_RES_NUM: case FC_REF_STR: case FC_RES_STR:
      case FC_REF_NUMARR: case FC_REF_STRARR: {
        uint32_t table = code == FC_REF_NUM || code == FC_RES_NUM ? 0
                       : code == FC_REF_STR || code == FC_RES_STR ? 1 : code == FC_REF_NUMARR ? 2 : 3;
        b.arg = operand(args, r, table);
        b.op = code == FC_RES_NUM ? PB_RES_NUM : code == FC_RES_STR ? PB_RES_STR
             : b.arg.kind == TO_SIMPLE && b.arg.mask ? PB_REF_L : b.arg.kind == TO_FPREF ? PB_REF_R : PB_REF;
        b.dst = slot();
        refs++;
        break;
      }
      case FC_TEMPS: {
        uint32_t k = h.uvar();
        if (k > 32767) return nullptr;
        refs += k;
        if (k == 0) continue;
        b = {PB_SLOTS, (int32_t)down, {0, 0, 0, 0}, k, 0};
        down -= 8 * (int64_t)k;
        break;
      }
      case FC_END_UNIT: case FC_END_INTERNAL: unit = code == FC_END_UNIT; done = true; continue;
      default: return nullptr;  // arrays, channels, shared areas, external procedures
    }
    if (args.bad || h.bad) return nullptr;
    binds.push_back(b);
  }
  // Cursors that do not meet are the general entry's fatal report.
  if (up != down + 8) return nullptr;
  if (owned > 32767 || refs > 32767) return nullptr;
  // Plain: every operand is a frame local, a fixed address or a by-reference local
  // (nothing that follows outer_fp or needs the general decoder).
  bool plain = true;
  for (call_bind& b : binds)
    if (b.op != PB_NUM_I && b.op != PB_SLOTS && b.arg.kind != TO_SIMPLE && b.arg.kind != TO_FPREF) plain = false;
  size_t size = sizeof(call_plan) + sizeof(call_bind) * (binds.size() ? binds.size() - 1 : 0);
  plans.emplace_back(new uint8_t[size]);
  call_plan* P = (call_plan*)plans.back().get();
  P->callee = callee;
  P->rt = &routine_hosts[callee];
  P->size = 2 * F;
  P->N = N, P->S = S;
  P->empties = empties;
  P->unit = unit;
  P->plain = plain;
  P->counts = owned | (uint64_t)refs << 16;
  P->body_ip = h.p;
  tinsn* first = new (&P->first_entry) tinsn{};
  first->h = tc_handlers[TK_ENTER_BODY];
  first->ip = h.p;  // a check due on arrival saves the body's address
  first->plan = P;
  P->body = first;
  P->nbinds = (uint32_t)binds.size();
  for (size_t i = 0; i < binds.size(); i++) P->binds[i] = binds[i];
  return P;
}

// ---------------------------------------------------------------- direct built-ins

// Resolves the operands of a built-in call whose slot has a direct form (t.aux) into t
// and moves rd past them. False (rd unchanged) when the slot has none, is gated, or an
// operand needs the general decoder or runs off the image: the record then stays a
// general built-in call.
bool direct_builtin(uint32_t r, tinsn& t, reader& rd) {
  uint32_t slot = (uint32_t)t.aux;
  uint8_t shape = bif_direct[slot].shape;
  if (shape == BD_NONE || bif_gate[slot] || !bif_table[slot]) return false;
  static const char* const kinds[] = {"", "ssnn", "sn", "sn", "ss", "ns"};
  const char* kind = kinds[shape];
  reader q = rd;
  for (uint32_t i = 0; kind[i]; i++) {
    t.o[i] = operand(q, r, kind[i] == 's' ? 1 : 0);
    if (q.bad || t.o[i].kind == TO_RAW) return false;
  }
  t.direct = bif_direct[slot].fn;
  rd = q;
  return true;
}

// ---------------------------------------------------------------- one instruction

// Decodes the instruction at t.ip into t. Returns true when the block ends after it.
bool translate_one(uint32_t r, tinsn& t, const uint8_t* end) {
  reader rd{t.ip + 1, end};
  uint32_t op = *(volatile uint8_t*)t.ip;  // outside the image this may fault, as running it would
  uint32_t k = TK_ILLEGAL;
  bool ends = false;
  auto num = [&](int i) { t.o[i] = operand(rd, r, 0); };
  auto str = [&](int i) { t.o[i] = operand(rd, r, 1); };
  auto jump = [&]() { int32_t d = rd.svar(); t.target_ip = rd.p + d; };
  switch (op) {
    case OP_JUMP_TRUE: k = TK_JUMP_TRUE; jump(); break;
    case OP_JUMP_FALSE: k = TK_JUMP_FALSE; jump(); break;
    case OP_JUMP: k = TK_JUMP; jump(); ends = true; break;
    case OP_ON_GOTO: {
      k = TK_ON_GOTO;
      num(0);
      t.aux2 = rd.uvar();
      uint32_t n = rd.uvar();
      if (!rd.need(1)) break;
      uint32_t width = (*rd.p & 0x80) ? 2 : 1;
      t.aux3 = n;
      t.aux = (int32_t)width;
      t.target_ip = rd.p;  // the entry table
      if (!rd.need((size_t)n * width)) break;
      rd.p += (size_t)n * width;
      break;
    }
    case OP_FOR: k = TK_FOR; num(0), num(1), num(2), num(3); jump(); break;
    case OP_NEXT: {
      k = TK_NEXT;
      t.aux = rd.svar();
      // A FOR whose limit and step are integer constants and whose variable is a
      // frame local: the NEXT needs no cache of them.
      uint8_t* q = rd.p + t.aux;
      if (rd.bad || !in_image(q, 1) || *q != OP_FOR) break;
      reader f{q + 1, image_end()};
      topnd var = operand(f, r, 0);
      operand(f, r, 0);
      topnd limit = operand(f, r, 0), step = operand(f, r, 0);
      f.svar();
      if (f.bad || var.cls != 1 || limit.cls != 2 || step.cls != 2) break;
      uint64_t lv = rd64(m2h(limit.off)), sv = rd64(m2h(step.off));
      if ((lv >> 32) != NUM_TAG || (sv >> 32) != NUM_TAG) break;
      k = (int32_t)(uint32_t)sv < 0 ? TK_NEXT_CONST_DOWN : TK_NEXT_CONST;
      t.o[0] = var;
      t.imm[0] = lv, t.imm[1] = sv;
      t.target_ip = f.p;
      break;
    }
    case OP_GOSUB: k = TK_GOSUB; jump(); ends = true; break;
    case OP_RETURN: k = TK_RETURN; ends = true; break;
    case OP_CALL: {
      uint32_t idx = rd.uvar();
      k = TK_CALL;
      ends = true;
      if (rd.bad) break;
      const uint8_t* e = m2h(RD(r)->calls + 4 * idx);
      if (!in_image(e, 4)) break;
      uint32_t callee = rd16(e + 2);
      if (callee >= M.routine_count) break;
      uint8_t* hdr = m2h(RD(callee)->base + rd16(e));
      reader args = rd;
      call_plan* P = plan_call(r, callee, hdr, args);
      if (!P) break;
      rd = args;
      t.plan = P;
      k = P->plain && P->empties == 0 ? TK_CALL_PLAIN : TK_CALL_PLANNED;
      returns_used = true;
      ends = false;
      break;
    }
    case OP_END_ROUTINE: k = TK_END_ROUTINE; ends = true; break;
    case OP_BUILTIN: case OP_BUILTIN_HIGH: {
      k = TK_BUILTIN;
      t.aux = (int32_t)rd.byte() + (op == OP_BUILTIN_HIGH ? 256 : 0);
      ends = true;
      if (!rd.bad && direct_builtin(r, t, rd)) k = TK_BUILTIN_SSN_I + bif_direct[t.aux].shape - BD_SSN_I, ends = false;
      break;
    }
    case OP_STOP: k = TK_STOP; ends = true; break;
    case OP_NOP: case OP_BREAK: k = TK_NOP; break;
    case OP_CAUSE: k = TK_CAUSE; ends = true; break;
    case OP_GOSUB_HANDLER: k = TK_GOSUB_HANDLER; jump(); ends = true; break;
    case OP_HANDLER_RETURN: k = TK_HANDLER_RETURN; ends = true; break;
    case OP_MOVE_NUM: k = TK_MOVE_NUM; num(0), num(1); break;
    case OP_NUM_ELEM1: k = TK_NUM_ELEM1; t.o[0] = operand(rd, r, 2); num(1); t.aux = destination(rd, r, 0); break;
    case OP_NUM_ELEMN: k = TK_NUM_ELEMN; ends = true; break;
    case OP_EQ_NUM: k = TK_EQ_NUM; num(0), num(1); break;
    case OP_GT_NUM: k = TK_GT_NUM; num(0), num(1); break;
    case OP_GE_NUM: k = TK_GE_NUM; num(0), num(1); break;
    case OP_ADD: k = TK_ADD; num(0), num(1), num(2); break;
    case OP_SUB: k = TK_SUB; num(0), num(1), num(2); break;
    case OP_MUL: k = TK_MUL; num(0), num(1), num(2); break;
    case OP_DIV: k = TK_DIV; num(0), num(1), num(2); break;
    case OP_MOVE_STR: k = TK_MOVE_STR; str(0), str(1); break;
    case OP_STR_ELEM1: k = TK_STR_ELEM1; t.o[0] = operand(rd, r, 3); num(1); t.aux = destination(rd, r, 1); break;
    case OP_STR_ELEMN: k = TK_STR_ELEMN; ends = true; break;
    case OP_EQ_STR: k = TK_EQ_STR; str(0), str(1); break;
    case OP_GT_STR: k = TK_GT_STR; str(0), str(1); break;
    case OP_GE_STR: k = TK_GE_STR; str(0), str(1); break;
    case OP_CONCAT: k = TK_CONCAT; str(0), str(1), str(2); break;
    case OP_SUBSTR: k = TK_SUBSTR; str(0), num(1), num(2), str(3); break;
    case OP_SUBSTR_SET: k = TK_SUBSTR_SET; str(0), str(1), num(2), num(3); break;
    default: ends = true; break;
  }
  // An instruction that runs off the image would fault in the general decoder too;
  // it ends the block as an illegal instruction.
  if (rd.bad) { k = TK_ILLEGAL; ends = true; }
  if (k == TK_ILLEGAL) ends = true;
  t.next_ip = rd.p;
  t.h = (void*)(uintptr_t)k;
  return ends;
}

// Numeric comparison followed by a conditional jump: one record does both.
uint32_t fused(uint32_t cmp, uint32_t jmp) {
  bool jt = jmp == TK_JUMP_TRUE;
  switch (cmp) {
    case TK_EQ_NUM: return jt ? TK_EQ_JT : TK_EQ_JF;
    case TK_GT_NUM: return jt ? TK_GT_JT : TK_GT_JF;
    case TK_GE_NUM: return jt ? TK_GE_JT : TK_GE_JF;
    default: return cmp;
  }
}

// The bits of a numeric cell's value as a double (a tagged integer converted exactly).
uint64_t as_double_bits(uint64_t v) {
  if ((v >> 32) != NUM_TAG) return v;
  double d = (double)(int32_t)(uint32_t)v;
  memcpy(&v, &d, 8);
  return v;
}

// The specialised forms on frame locals, and the same forms on main-program variables
// (place G) and on a unit's variables (place U), in one order.
#define TC_PLACE_ROW(P)                                                                          \
  {TK_ADD_LL##P, TK_SUB_LL##P, TK_MUL_LL##P, TK_EQ_LL##P, TK_GT_LL##P, TK_GE_LL##P, TK_EQ_JT_LL##P, \
   TK_EQ_JF_LL##P, TK_GT_JT_LL##P, TK_GT_JF_LL##P, TK_GE_JT_LL##P, TK_GE_JF_LL##P}
const uint32_t place_forms[3][12] = {TC_PLACE_ROW(), TC_PLACE_ROW(_G), TC_PLACE_ROW(_U)};
#undef TC_PLACE_ROW

// The _LL form of base's operation for variables of class cls (1, 4 or 5).
uint32_t in_place(uint32_t base, uint32_t cls) {
  for (int i = 0; i < 12; i++)
    if (place_forms[0][i] == base) return place_forms[cls == 4 ? 1 : cls == 5 ? 2 : 0][i];
  return base;
}

// The specialised form of a numeric instruction for its operand kinds, or k itself.
uint32_t specialised(uint32_t k, tinsn& t) {
  // L: the class of the variables (1 frame locals, 4 main-program, 5 unit variables).
  uint32_t L = 1;
  if (k >= TK_CALL_FAST && k <= TK_CALL_FAST_V3AL) return k;  // its operands are argument steps
  auto pair = [&](int a, int b) -> int {
    uint32_t ca = t.o[a].cls, cb = t.o[b].cls;
    if (ca == L && cb == L) return 0;
    if (ca == L && cb == 2) return 1;
    if (ca == 2 && cb == L) return 2;
    return -1;
  };
  for (int i = 0; i < 2; i++)
    if (t.o[i].cls == 2) t.imm[i] = rd64(m2h(t.o[i].off));
  uint32_t base;
  switch (k) {
    case TK_MOVE_NUM:
      if ((t.o[1].cls != 1 && t.o[1].cls != 3) || (t.o[0].cls != 1 && t.o[0].cls != 2)) return k;
      if (t.o[1].cls == 3) return t.o[0].cls == 1 ? TK_MOVE_LR : TK_MOVE_IR;
      return t.o[0].cls == 1 ? TK_MOVE_L : TK_MOVE_I;
    case TK_ADD: case TK_SUB: case TK_MUL:
      base = k == TK_ADD ? TK_ADD_LL : k == TK_SUB ? TK_SUB_LL : TK_MUL_LL;
      if (t.o[2].cls == 3) base = k == TK_ADD ? TK_ADD_LL_R : k == TK_SUB ? TK_SUB_LL_R : TK_MUL_LL_R;
      else if (t.o[2].cls == 4 || t.o[2].cls == 5) L = t.o[2].cls, base = in_place(base, L);
      else if (t.o[2].cls != 1) return k;
      break;
    case TK_NUM_ELEM1: case TK_STR_ELEM1:  // a frame-local subscript, a local, fixed or by-reference array
      if (t.o[1].cls != 1) return k;
      return t.o[0].kind == TO_SIMPLE ? TK_ELEM1_SL : t.o[0].kind == TO_FPREF ? TK_ELEM1_RL : k;
    case TK_DIV:
      if (t.o[2].cls != 1) return k;
      base = TK_DIV_LL;
      break;
    case TK_EQ_NUM: base = TK_EQ_LL; break;
    case TK_GT_NUM: base = TK_GT_LL; break;
    case TK_GE_NUM: base = TK_GE_LL; break;
    case TK_EQ_JT: base = TK_EQ_JT_LL; break;
    case TK_EQ_JF: base = TK_EQ_JF_LL; break;
    case TK_GT_JT: base = TK_GT_JT_LL; break;
    case TK_GT_JF: base = TK_GT_JF_LL; break;
    case TK_GE_JT: base = TK_GE_JT_LL; break;
    case TK_GE_JF: base = TK_GE_JF_LL; break;
    default: return k;
  }
  int v = pair(0, 1);
  // A comparison on variables of one other place.
  bool cmp = k != TK_ADD && k != TK_SUB && k != TK_MUL && k != TK_DIV;
  for (uint32_t c : {4u, 5u}) {
    if (v >= 0 || !cmp) break;
    L = c;
    if ((v = pair(0, 1)) >= 0) base = in_place(base, c);
  }
  // A frame local divided by a power of two held as an integer constant (halving
  // steps): exactness is a mask test and the quotient a shift (aux: the shift, aux3:
  // the mask).
  uint64_t q = t.imm[1];
  if (base == TK_DIV_LL && v == 1 && (q >> 32) == NUM_TAG && (int32_t)q > 0 && ((uint32_t)q & ((uint32_t)q - 1)) == 0) {
    t.aux = __builtin_ctz((uint32_t)q);
    t.aux3 = (uint32_t)q - 1;
    return TK_DIV_LI_P2;
  }
  if (v > 0 && k == TK_MUL) {
    // MUL with an integer constant c: its integer forms take a local x whose magnitude
    // is at most 92681 - |c| (so that |x| + |c| stays within the integer product's
    // bound), as the range test (uint32_t)x + aux2 <= aux3.
    uint64_t c = t.imm[v == 1 ? 1 : 0];
    int64_t m = (int32_t)(uint32_t)c;
    int64_t room = 92681 - (m < 0 ? -m : m);
    if ((c >> 32) == NUM_TAG) {
      t.aux2 = room < 0 ? 0 : (uint32_t)room;
      t.aux3 = room < 0 ? 0 : 2 * (uint32_t)room;
    }
  }
  if (v >= 0) {
    // The double forms read a constant operand as a double from the other word.
    if (v > 0) t.imm[v == 1 ? 0 : 1] = as_double_bits(t.imm[v == 1 ? 1 : 0]);
    return base + (uint32_t)v;
  }
  // Fused pairs with a by-reference operand: the _LR ... _RI forms, in the order of
  // the _LL ... _IL ones.
  static const uint32_t by_ref[] = {TK_EQ_JT_LR, TK_EQ_JF_LR, TK_GT_JT_LR, TK_GT_JF_LR, TK_GE_JT_LR, TK_GE_JF_LR};
  static const uint32_t plain[] = {TK_EQ_JT_LL, TK_EQ_JF_LL, TK_GT_JT_LL, TK_GT_JF_LL, TK_GE_JT_LL, TK_GE_JF_LL};
  uint32_t ca = t.o[0].cls, cb = t.o[1].cls;
  int x = ca == 1 && cb == 3 ? 0 : ca == 3 && cb == 1 ? 1 : ca == 2 && cb == 3 ? 2 : ca == 3 && cb == 2 ? 3 : -1;
  for (int i = 0; i < 6 && x >= 0; i++)
    if (base == plain[i]) return by_ref[i] + (uint32_t)x;
  return k;
}

// The records that follow a planned CALL: one per argument step of a plain plan (none
// for a plan bound by the general helper), then the record that finishes the entry,
// which carries the caller's resume word and descriptor tables for the return.
void call_records(uint32_t r, const tinsn& call, std::vector<tinsn>& v) {
  const call_plan* P = call.plan;
  if (P->plain) {
    for (uint32_t i = 0; i < P->nbinds; i++) {
      const call_bind& b = P->binds[i];
      tinsn s{};
      s.ip = call.ip;
      s.next_ip = call.next_ip;
      uint32_t k;
      switch (b.op) {
        case PB_NUM_L: case PB_NUM: k = TK_BIND_NUM_L; break;  // a frame local or a fixed cell
        case PB_NUM_I: k = TK_BIND_NUM_I; break;
        case PB_NUM_R: k = TK_BIND_NUM_R; break;
        case PB_REF_L: case PB_REF: k = TK_BIND_REF_L; break;  // the same for addresses
        case PB_REF_R: k = TK_BIND_REF_R; break;
        case PB_RES_NUM: k = TK_BIND_RES_NUM; break;
        case PB_RES_STR: k = TK_BIND_RES_STR; break;
        case PB_STR: k = TK_BIND_STR; break;
        default: k = TK_BIND_SLOTS; break;
      }
      s.h = (void*)(uintptr_t)k;
      s.aux = b.dst;
      s.o[0] = {b.arg.mask, b.arg.off, b.arg.kind, 0};
      s.imm[0] = b.v;
      s.imm[1] = b.w;
      v.push_back(s);
    }
  }
  tinsn e{};
  e.ip = call.ip;
  e.next_ip = call.next_ip;
  e.h = (void*)(uintptr_t)TK_BIND_END;
  e.plan = call.plan;
  e.imm[0] = h2m(call.next_ip) | (uint64_t)r << 32;
  e.imm[1] = (uintptr_t)&routine_hosts[r];
  v.push_back(e);
}

// Makes a CALL_PLAIN record a CALL_FAST one when its plan allows (see vm/tcode.h).
// The steps of a plain plan read the caller's frame and write only the new one, so
// their order does not matter: value reads of frame locals and constants come first.
bool call_fast(uint32_t r, tinsn& call) {
  const call_plan* P = call.plan;
  uint32_t temps = 0;
  int32_t temp_dst = 0;
  std::vector<topnd> vals, others;
  for (uint32_t i = 0; i < P->nbinds; i++) {
    const call_bind& b = P->binds[i];
    uint32_t kind;
    switch (b.op) {
      case PB_NUM_L: case PB_NUM_I: case PB_NUM: kind = FB_VAL; break;
      case PB_NUM_R: kind = FB_VAL_R; break;
      case PB_REF_L: case PB_REF: kind = FB_ADDR; break;
      case PB_REF_R: kind = FB_ADDR_R; break;
      case PB_SLOTS:
        if (b.w != 0 || temps) return false;
        temps = (uint32_t)b.v, temp_dst = b.dst;
        continue;
      default: return false;
    }
    if ((kind == FB_VAL || kind == FB_ADDR) && b.arg.kind != TO_SIMPLE) return false;
    if ((kind == FB_VAL_R || kind == FB_ADDR_R) && b.arg.kind != TO_FPREF) return false;
    // a by-reference local's word is at fp + off
    uint32_t mask = kind >= FB_VAL_R ? ~0u : b.arg.mask;
    (kind == FB_VAL ? vals : others).push_back({mask, b.arg.off, kind, (uint32_t)b.dst});
  }
  // Any number of steps up to four: with one or two the tests here cost a few more
  // instructions than the chain of step records, but the chain's indirect jumps cost
  // more time (fib: about 9 % more instructions, 9 % less time).
  size_t steps = vals.size() + others.size();
  if (steps > 4 || temps > 16) return false;
  // the usual shapes have forms of their own (values, then at most one other step,
  // no temporaries); the general form reads the shape from aux
  uint32_t kind = TK_CALL_FAST;
  if (temps == 0 && others.size() == 0) kind = TK_CALL_FAST_V0 + (uint32_t)vals.size();
  if (temps == 0 && others.size() == 1 && (others[0].kind == FB_ADDR || others[0].kind == FB_ADDR_R))
    kind = TK_CALL_FAST_V0A + (uint32_t)vals.size();
  // values that are all frame locals: the _L forms read them through the frame pointer
  bool locals = !vals.empty() && std::all_of(vals.begin(), vals.end(), [](const topnd& o) { return o.mask == ~0u; });
  if (locals && kind >= TK_CALL_FAST_V1 && kind <= TK_CALL_FAST_V4) kind = TK_CALL_FAST_V1L + (kind - TK_CALL_FAST_V1);
  if (locals && kind >= TK_CALL_FAST_V1A && kind <= TK_CALL_FAST_V3A) kind = TK_CALL_FAST_V1AL + (kind - TK_CALL_FAST_V1A);
  call.h = (void*)(uintptr_t)kind;
  uint32_t n = 0;
  for (const topnd& o : vals) call.o[n++] = o;
  for (const topnd& o : others) call.o[n++] = o;
  call.aux = (int32_t)(vals.size() | others.size() << 3);
  call.aux2 = (uint32_t)temp_dst;
  call.aux3 = temps;
  call.imm[0] = h2m(call.next_ip) | (uint64_t)r << 32;
  call.imm[1] = (uintptr_t)&routine_hosts[r];
  return true;
}

// An element read (e, of kind ek) whose temporary the fused comparison c (of kind ck,
// a _LR ... _RI form) compares with a frame local or a constant: e becomes the record
// that does all three (see the dispatch loop), c and its jump stay as they are for
// the cases it hands on to them.
void elem1_compare(uint32_t& ek, uint32_t ck, tinsn& e, const tinsn& c) {
  if (ck < TK_EQ_JT_LR || ck > TK_GE_JF_RI) return;
  uint32_t form = (ck - TK_EQ_JT_LR) % 4, op = (ck - TK_EQ_JT_LR) / 4;  // op: EQ, GT, GE, each JT then JF
  bool elem_first = form == 1 || form == 3;                             // _RL, _RI
  const topnd& ref = c.o[elem_first ? 0 : 1];
  if ((int32_t)ref.off != -e.aux) return;  // another by-reference operand than this temporary
  // The comparison as a condition on (element, other value), in the order of the
  // forms (EQ NE GT LE LT GE: a condition and its opposite side by side), then the
  // jump's condition: the opposite for a jump when false.
  // (One table indexed twice: GCC 12 with -fsanitize=undefined at -O1 miscompiles a
  // choice between two arrays that is then indexed.)
  static const uint32_t conds[2][3] = {{0, 4, 3}, {0, 2, 5}};  // element second, first
  bool when_false = op % 2 == 1;
  uint32_t cond = conds[elem_first][op / 2] ^ (when_false ? 1 : 0);
  e.aux2 = (uint32_t)-e.aux;  // the temporary's offset from fp
  e.aux3 = when_false;
  bool constant = form >= 2;
  e.o[2] = constant ? topnd{0, 0, 1, 0} : c.o[elem_first ? 1 : 0];
  e.o[2].kind = constant;
  if (constant) e.imm[0] = c.imm[elem_first ? 1 : 0];
  ek = (ek == TK_ELEM1_SL ? TK_ELEM1_SL_EQ : TK_ELEM1_RL_EQ) + cond;
}

// Every jump record of a new block gets its target now, so that a jump never tests
// for one: a record already translated, or else a RESOLVE record of its own that
// translates the target on first use and then points the jump at it (resolvers of a
// block live beside it and go with it).
void link_targets(uint32_t r, tinsn* out, const std::vector<uint32_t>& kinds) {
  auto jumps = [](uint32_t k) {
    return k == TK_LINK || k == TK_JUMP_TRUE || k == TK_JUMP_FALSE || k == TK_JUMP || k == TK_FOR ||
           k == TK_NEXT_CONST || k == TK_NEXT_CONST_DOWN || k == TK_GOSUB || k == TK_GOSUB_HANDLER;
  };
  size_t unresolved = 0;
  for (size_t i = 0; i < kinds.size(); i++) {
    if (!jumps(kinds[i])) continue;
    auto it = by_address.find(key_of(r, out[i].target_ip));
    if (it != by_address.end()) out[i].target = it->second;
    else unresolved++;
  }
  if (!unresolved) return;
  blocks.emplace_back(new tinsn[unresolved]);
  tinsn* res = blocks.back().get();
  for (size_t i = 0; i < kinds.size(); i++) {
    if (!jumps(kinds[i]) || out[i].target) continue;
    tinsn& x = *res++;
    x = tinsn{};
    x.h = tc_handlers[TK_RESOLVE];
    x.ip = x.target_ip = out[i].target_ip;  // a check due on arrival saves the target's address
    x.target = &out[i];                      // the jump to point at the translation
    out[i].target = &x;
  }
}

// An element read (e, of kind ek) whose temporary the MOVE_NUM m (of kind mk) that
// follows assigns a frame local or a constant: e becomes the record that also stores
// the element; m stays for the case it hands on to it.
void elem1_store(uint32_t& ek, uint32_t mk, tinsn& e, const tinsn& m) {
  if ((mk != TK_MOVE_LR && mk != TK_MOVE_IR) || (int32_t)m.o[1].off != -e.aux) return;
  e.aux2 = (uint32_t)-e.aux;
  bool constant = mk == TK_MOVE_IR;
  e.o[2] = m.o[0];
  e.o[2].kind = constant;
  if (constant) e.imm[0] = m.imm[0];
  ek = ek == TK_ELEM1_SL ? TK_ELEM1_SL_SET : TK_ELEM1_RL_SET;
}

inline bool is_call_record(uint32_t k) { return k >= TK_BIND_NUM_L && k <= TK_BIND_END; }

constexpr size_t MAX_BLOCK = 512;

tinsn* translate_block(uint32_t r, uint8_t* start) {
  std::vector<tinsn> v;
  uint8_t* p = start;
  // Code outside the image (a wild jump) is translated one instruction at a time and
  // read only as far as running it reads.
  bool outside = !in_image(start, 1);
  const uint8_t* end = outside ? mem_base + (1ull << 32) : image_end();
  for (;;) {
    if (!v.empty() && (outside || by_address.count(key_of(r, p)) || v.size() >= MAX_BLOCK)) {
      tinsn link{};
      link.ip = link.target_ip = p;
      link.h = (void*)(uintptr_t)TK_LINK;
      v.push_back(link);
      break;
    }
    tinsn t{};
    t.ip = p;
    bool ends = translate_one(r, t, end);
    v.push_back(t);
    uint32_t kind = (uint32_t)(uintptr_t)t.h;
    if (kind == TK_CALL_PLAIN && call_fast(r, v.back())) {
      // one record does the whole entry
    } else if (kind == TK_CALL_PLAIN || kind == TK_CALL_PLANNED) {
      call_records(r, t, v);
    }
    if (ends) break;
    p = t.next_ip;
  }
  for (size_t i = 0; i + 1 < v.size(); i++) {
    uint32_t a = (uint32_t)(uintptr_t)v[i].h, b = (uint32_t)(uintptr_t)v[i + 1].h;
    if (b == TK_JUMP_TRUE || b == TK_JUMP_FALSE) v[i].h = (void*)(uintptr_t)fused(a, b);
  }
  blocks.emplace_back(new tinsn[v.size()]);
  tinsn* out = blocks.back().get();
  std::vector<uint32_t> kinds(v.size());
  for (size_t i = 0; i < v.size(); i++) {
    out[i] = v[i];
    kinds[i] = specialised((uint32_t)(uintptr_t)v[i].h, out[i]);
    uint32_t k = (uint32_t)(uintptr_t)v[i].h;
    if ((i + 1 < v.size() || k != TK_LINK) && !is_call_record(k)) by_address.emplace(key_of(r, v[i].ip), &out[i]);
  }
  for (size_t i = 0; i + 2 < v.size(); i++)
    if (kinds[i] == TK_ELEM1_SL || kinds[i] == TK_ELEM1_RL) {
      elem1_compare(kinds[i], kinds[i + 1], out[i], out[i + 1]);
      elem1_store(kinds[i], kinds[i + 1], out[i], out[i + 1]);
    }
  for (size_t i = 0; i < v.size(); i++) out[i].h = tc_handlers[kinds[i]];
  link_targets(r, out, kinds);
  return out;
}

}  // namespace

tinsn* tc_find_slow(uint32_t r, uint8_t* ip) {
  tc_recent_entry& e = tc_recent_for(r, ip);
  auto it = by_address.find(key_of(r, ip));
  tinsn* t = it != by_address.end() ? it->second : translate_block(r, ip);
  e = {ip, r, t};
  return t;
}

void tc_drop() {
  blocks.clear();
  plans.clear();
  by_address.clear();
  for (auto& e : tc_recent) e = {nullptr, 0, nullptr};
  if (returns_used) std::fill(std::begin(tc_returns), std::end(tc_returns), &tc_no_return);
  returns_used = false;
  tc_epoch++;
}

void tc_note_write(maddr a) {
  if (a >= M.image && a - M.image < M.image_len) tc_drop();
}
