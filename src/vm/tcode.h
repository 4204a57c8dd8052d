// The translated form of routines: byte code decoded once into records that the
// dispatch loop runs directly.
//
// A translation is keyed by (routine, byte address): the same bytes mean different
// operands under different routines' descriptor tables. Translations are made lazily,
// a block at a time: from an address the translator decodes instructions in order
// until an unconditional transfer, an instruction whose length or successor is only
// known at run time (built-in calls, multi-subscript elements, calls whose callee
// header it cannot plan), or an address that already has a translation (then a link
// record continues there). Jump targets are resolved on first use.
//
// The byte code is never changed and stays the reference: every record keeps the
// address of its instruction, so errors, traces, resume addresses and GOSUB return
// addresses are the byte addresses they always were. A POKE into the image drops every
// translation (tc_drop); the loop notices by the epoch and re-finds its place.
#pragma once
#include <cstdint>
#include "vm/mem.h"

// Where an operand lives. SIMPLE: (fp & mask) + off, mask all ones for a frame
// operand (mode 1) and 0 for a fixed address (constants, late strings, main-program
// variables). FPREF: the word at fp + off (mode 3). OUTER, OUTER_REF: outer_fp + off and
// the word there (modes 0 and 2, a unit's variables seen from its internal routines).
// RAW: decoded at run time through the general decoder from byte address off (table:
// 0 numeric, 1 string, 2 numeric array, 3 string array, in mask): modes that follow
// shared areas, and anything the translator does not trust.
enum : uint32_t { TO_SIMPLE = 0, TO_FPREF = 1, TO_RAW = 2, TO_OUTER = 3, TO_OUTER_REF = 4 };
// cls tells the translator's specialisation (numeric operands): 1 a frame local, 2 a
// constant (its value then sits in the record), 3 a by-reference local, 4 a main-program
// variable (mode 7), 5 a unit's variable (mode 0), 0 anything else.
struct topnd { uint32_t mask, off, kind, cls; };

struct call_plan;
struct routine_host;

// One translated instruction.
struct tinsn {
  const void* h;         // handler in the dispatch loop
  uint8_t* ip;           // address of the opcode byte (for a link: of the target)
  uint8_t* next_ip;      // address after the instruction (for one whose length is only known
                         // at run time: after the part the translator decoded)
  tinsn* target;         // translated jump target (set with the block: the target's record
                         // or a RESOLVE one) / cached successor (0 until known) / for a
                         // RESOLVE record the jump it resolves
  uint8_t* target_ip;    // byte address of target
  topnd o[4];            // operands in instruction order
  uint64_t imm[2];       // values of constant operands 0 and 1 (specialised forms); in an
                         // arithmetic or comparison record with one constant, the other
                         // word holds the constant's value as a double (double forms)
  int32_t aux;           // displacement, slot number, element destination, ...
  uint32_t aux2;         // ON_GOTO base / callee routine
  uint32_t aux3;         // ON_GOTO count / width
  union {
    call_plan* plan;     // planned routine entry (CALL)
    void (*direct)();    // the slot's function (direct built-in records, vm/bif.h)
  };
};

// Handler kinds: the dispatch loop's label table is built from the same list.
// Specialised forms (suffix _LL, _LI, _IL: first and second operand a frame local (L)
// or a constant held in the record (I), any destination a frame local, or with the
// further suffix _R a by-reference local) take the place of the general record when
// the translator sees those operand kinds.
#define TC_VARIANTS(X, K, l) X(K##_LL, l##_ll) X(K##_LI, l##_li) X(K##_IL, l##_il)
// A fused comparison of a by-reference local (R: an element reference or a by-reference
// parameter, the usual way a search compares with an element) with a frame local or a
// constant, in either order: suffixes _LR, _RL, _IR, _RI.
#define TC_VARIANTS_X(X, K, l) X(K##_LR, l##_lr) X(K##_RL, l##_rl) X(K##_IR, l##_ir) X(K##_RI, l##_ri)
// The same three forms on main-program variables seen from another routine (place G,
// fixed addresses) or on a unit's variables seen from its internal routines (place U,
// at outer_fp): suffixes _LL_G ... _IL_U (L then stands for a variable of that place).
#define TC_VARIANTS_P(X, K, l, P, p) X(K##_LL_##P, l##_##p##_ll) X(K##_LI_##P, l##_##p##_li) X(K##_IL_##P, l##_##p##_il)
#define TC_PLACE_KINDS(X, P, p)                                                                   \
  TC_VARIANTS_P(X, ADD, add, P, p) TC_VARIANTS_P(X, SUB, sub, P, p) TC_VARIANTS_P(X, MUL, mul, P, p) \
  TC_VARIANTS_P(X, EQ, eq, P, p) TC_VARIANTS_P(X, GT, gt, P, p) TC_VARIANTS_P(X, GE, ge, P, p)     \
  TC_VARIANTS_P(X, EQ_JT, eq_jt, P, p) TC_VARIANTS_P(X, EQ_JF, eq_jf, P, p)                        \
  TC_VARIANTS_P(X, GT_JT, gt_jt, P, p) TC_VARIANTS_P(X, GT_JF, gt_jf, P, p)                        \
  TC_VARIANTS_P(X, GE_JT, ge_jt, P, p) TC_VARIANTS_P(X, GE_JF, ge_jf, P, p)
#define TC_VARIANTS_R(X, K, l) X(K##_LL_R, l##_ll_r) X(K##_LI_R, l##_li_r) X(K##_IL_R, l##_il_r)
#define TC_KINDS(X)                                                                      \
  X(ILLEGAL, illegal) X(LINK, link) X(RESOLVE, resolve) X(ENTER_BODY, enter_body)         \
  X(JUMP_TRUE, jump_true) X(JUMP_FALSE, jump_false) X(JUMP, jump) X(ON_GOTO, on_goto)     \
  X(FOR, for) X(NEXT, next) X(NEXT_CONST, next_const) X(NEXT_CONST_DOWN, next_const_down) \
  X(GOSUB, gosub) X(RETURN, return) X(CALL, call) X(CALL_PLANNED, call_planned)           \
  X(END_ROUTINE, end_routine) X(BUILTIN, builtin)                                        \
  X(BUILTIN_SSN_I, builtin_ssn_i) X(BUILTIN_S_I, builtin_s_i) X(BUILTIN_S_N, builtin_s_n)     \
  X(BUILTIN_S_S, builtin_s_s) X(BUILTIN_N_S, builtin_n_s) X(STOP, stop) X(NOP, nop) X(CAUSE, cause) \
  X(GOSUB_HANDLER, gosub_handler) X(HANDLER_RETURN, handler_return) X(MOVE_NUM, move_num) \
  X(MOVE_L, move_l) X(MOVE_I, move_i) X(NUM_ELEM1, num_elem1) X(NUM_ELEMN, num_elemn)     \
  X(EQ_NUM, eq_num) X(GT_NUM, gt_num) X(GE_NUM, ge_num) X(ADD, add) X(SUB, sub) X(MUL, mul) \
  X(DIV, div) X(MOVE_STR, move_str) X(STR_ELEM1, str_elem1) X(STR_ELEMN, str_elemn)       \
  X(EQ_STR, eq_str) X(GT_STR, gt_str) X(GE_STR, ge_str) X(CONCAT, concat) X(SUBSTR, substr) \
  X(SUBSTR_SET, substr_set)                                                                \
  X(EQ_JT, eq_jt) X(EQ_JF, eq_jf) X(GT_JT, gt_jt) X(GT_JF, gt_jf) X(GE_JT, ge_jt) X(GE_JF, ge_jf) \
  X(BIND_NUM_L, bind_num_l) X(BIND_NUM_I, bind_num_i) X(BIND_REF_L, bind_ref_l)                \
  X(BIND_NUM_R, bind_num_r) X(BIND_REF_R, bind_ref_r)                                          \
  X(BIND_RES_NUM, bind_res_num) X(BIND_RES_STR, bind_res_str) X(BIND_STR, bind_str)             \
  X(BIND_SLOTS, bind_slots) X(BIND_END, bind_end)                                              \
  X(CALL_PLAIN, call_plain) X(CALL_FAST, call_fast) \
  X(CALL_FAST_V0, call_fast_v0) X(CALL_FAST_V1, call_fast_v1) X(CALL_FAST_V2, call_fast_v2) \
  X(CALL_FAST_V3, call_fast_v3) X(CALL_FAST_V4, call_fast_v4) X(CALL_FAST_V0A, call_fast_v0a) \
  X(CALL_FAST_V1A, call_fast_v1a) X(CALL_FAST_V2A, call_fast_v2a) X(CALL_FAST_V3A, call_fast_v3a) \
  X(CALL_FAST_V1L, call_fast_v1l) X(CALL_FAST_V2L, call_fast_v2l) X(CALL_FAST_V3L, call_fast_v3l) X(CALL_FAST_V4L, call_fast_v4l) \
  X(CALL_FAST_V1AL, call_fast_v1al) X(CALL_FAST_V2AL, call_fast_v2al) X(CALL_FAST_V3AL, call_fast_v3al) \
  X(ELEM1_SL, elem1_sl) X(ELEM1_RL, elem1_rl) \
  X(ELEM1_SL_EQ, elem1_sl_eq) X(ELEM1_SL_NE, elem1_sl_ne) \
  X(ELEM1_SL_GT, elem1_sl_gt) X(ELEM1_SL_LE, elem1_sl_le) X(ELEM1_SL_LT, elem1_sl_lt) X(ELEM1_SL_GE, elem1_sl_ge) \
  X(ELEM1_RL_EQ, elem1_rl_eq) X(ELEM1_RL_NE, elem1_rl_ne) X(ELEM1_RL_GT, elem1_rl_gt) X(ELEM1_RL_LE, elem1_rl_le) \
  X(ELEM1_RL_LT, elem1_rl_lt) X(ELEM1_RL_GE, elem1_rl_ge) \
  X(ELEM1_SL_SET, elem1_sl_set) X(ELEM1_RL_SET, elem1_rl_set) TC_VARIANTS(X, DIV, div) \
  X(DIV_LI_P2, div_li_p2)                                                                  \
  TC_VARIANTS_X(X, EQ_JT, eq_jt) TC_VARIANTS_X(X, EQ_JF, eq_jf) TC_VARIANTS_X(X, GT_JT, gt_jt) \
  TC_VARIANTS_X(X, GT_JF, gt_jf) TC_VARIANTS_X(X, GE_JT, ge_jt) TC_VARIANTS_X(X, GE_JF, ge_jf) \
  TC_VARIANTS(X, ADD, add) TC_VARIANTS(X, SUB, sub) TC_VARIANTS(X, MUL, mul)               \
  TC_VARIANTS_R(X, ADD, add) TC_VARIANTS_R(X, SUB, sub) TC_VARIANTS_R(X, MUL, mul)         \
  X(MOVE_LR, move_lr) X(MOVE_IR, move_ir)                                                  \
  TC_VARIANTS(X, EQ, eq) TC_VARIANTS(X, GT, gt) TC_VARIANTS(X, GE, ge)                     \
  TC_VARIANTS(X, EQ_JT, eq_jt) TC_VARIANTS(X, EQ_JF, eq_jf) TC_VARIANTS(X, GT_JT, gt_jt)   \
  TC_VARIANTS(X, GT_JF, gt_jf) TC_VARIANTS(X, GE_JT, ge_jt) TC_VARIANTS(X, GE_JF, ge_jf)   \
  TC_PLACE_KINDS(X, G, g) TC_PLACE_KINDS(X, U, u)

#define TC_ENUM(k, l) TK_##k,
enum tkind : uint32_t { TC_KINDS(TC_ENUM) TK_COUNT };
#undef TC_ENUM

// A routine entry whose frame header binds only plain locals and parameters (no
// arrays, channels, shared areas or external procedures): the header decoded once,
// with the caller's argument operands of one call site. Every step writes at a fixed
// offset from the new frame (the layout follows from the header alone), in header
// order, so that a result parameter cleared early is seen by a later argument.
enum : uint32_t {
  PB_NUM_L,    // numeric by value from a caller's frame local (arg.off from fp)
  PB_NUM_I,    // numeric by value from a constant (its value in v)
  PB_NUM,      // numeric by value from any other operand
  PB_REF_L,    // by reference to a caller's frame local
  PB_NUM_R,    // numeric by value from a caller's by-reference local (the word at fp + arg.off)
  PB_REF_R,    // by reference, passing on a caller's by-reference local
  PB_REF,      // by reference (numeric, string or array word) to any other operand
  PB_RES_NUM,  // numeric result parameter: the caller's cell becomes integer 0
  PB_RES_STR,  // string result parameter: the caller's slot is emptied
  PB_STR,      // string by value: the caller's body shared into an owned slot
  PB_SLOTS,    // v 8-byte words of the same pattern (w): string locals with a maximum
               // length (the empty body) or reference temporaries (0)
};
// A plain plan takes its operands only from frame locals, fixed addresses, constants
// and by-reference locals (no operand that needs the general decoder); in the
// translation each of its steps is a record of its own (a BIND_ kind: o[0] the operand,
// aux the destination, imm the value or pattern) right after the CALL, so that the loop
// walks them with its record pointer. Every planned CALL is followed by a BIND_END
// record (after the step records of a plain plan) that finishes the entry: it holds the
// plan, the caller's resume word (imm[0]: address, then routine) and the caller's
// descriptor tables (imm[1]); the record after it is where the caller goes on. A plain
// plan for a routine without string locals is run by the CALL_PLAIN record, which does
// only what that frame layout needs; every other plan by CALL_PLANNED, the steps of one
// that is not plain by one helper.
//
// A plain plan of a routine without string locals whose steps are at most four
// argument reads or addresses and zeroed temporaries is run by one CALL_FAST record
// instead (no step records, no BIND_END): o[] holds the steps (mask and off as an
// operand, kind one of the FB_ forms, cls the destination relative to the new frame),
// the FB_VAL ones first; aux their count in bits 0-2 and the count of the others in
// bits 3-5; aux2 and aux3 the first temporary's destination and the temporaries'
// count; plan, imm[0] and imm[1] are those of a BIND_END, and the record after it is
// where the caller goes on. Without temporaries, n values followed by no other step
// take the form CALL_FAST_Vn, followed by one address (FB_ADDR or FB_ADDR_R)
// CALL_FAST_VnA: the same record run by code written out for that shape; when every
// value is a frame local (mask all ones), CALL_FAST_VnL and CALL_FAST_VnAL.
enum : uint32_t {
  FB_VAL,    // the 8 bytes at (fp & mask) + off (a frame local or a constant)
  FB_ADDR,   // the address (fp & mask) + off itself
  FB_VAL_R,  // the 8 bytes at the address held in the word at fp + off
  FB_ADDR_R, // the address held in the word at fp + off
};
struct call_bind { uint32_t op; int32_t dst; topnd arg; uint64_t v, w; };
struct call_plan {
  uint32_t callee;
  const routine_host* rt;    // the callee's descriptor tables
  uint32_t size;             // frame size in bytes (2F)
  uint32_t N, S;             // numeric locals, plain string locals
  uint32_t empties;          // references to the empty body the entry takes
  bool unit;                 // end code 32: a new program unit
  bool plain;                // only steps that read frame locals and constants
  uint64_t counts;           // the 8 bytes at T - 32: owned and reference counts, no
                             // channels, GOSUB depth 0
  uint8_t* body_ip;          // first instruction of the callee
  tinsn* body;               // its translation; until the first entry, first_entry
  tinsn first_entry;         // an ENTER_BODY record: translates the body, notes it in body
  uint32_t nbinds;           // steps
  call_bind binds[1];        // nbinds entries (at least one allocated)
};

// Handler addresses, indexed by tkind (set by the dispatch loop before translating).
extern const void* const* tc_handlers;
// Bumped whenever translations are dropped; records of an older epoch are gone.
extern uint32_t tc_epoch;

// The translation of the instruction at ip under routine r (translating when needed).
// A small direct-mapped table of recent answers sits in front of the full one.
struct tc_recent_entry { const uint8_t* ip; uint32_t r; tinsn* t; };
constexpr uint32_t TC_RECENT = 2048;
extern tc_recent_entry tc_recent[TC_RECENT];
tinsn* tc_find_slow(uint32_t r, uint8_t* ip);
inline tc_recent_entry& tc_recent_for(uint32_t r, const uint8_t* ip) {
  return tc_recent[((uintptr_t)ip ^ ((uintptr_t)r << 6)) & (TC_RECENT - 1)];
}
inline tinsn* tc_find(uint32_t r, uint8_t* ip) {
  tc_recent_entry& e = tc_recent_for(r, ip);
  return e.ip == ip && e.r == r ? e.t : tc_find_slow(r, ip);
}
// Return records: the BIND_END record of the planned CALL that made the frame at T, so
// that leaving the frame resumes at the record after it without a look-up. An entry is
// only a hint: it is used when its resume word equals the one in the caller's frame (frames made
// by the general entry, or a stale entry, fail that test and take the look-up). The
// stack block is smaller than 4 * TC_RETURNS bytes, so every frame has its own entry.
constexpr uint32_t TC_RETURNS = 65536;
// An entry no planned CALL has set holds tc_no_return, whose resume word (all ones)
// matches no frame's: routine numbers stay far below 2^32 - 1.
extern tinsn* tc_returns[TC_RETURNS];
extern tinsn tc_no_return;
inline tinsn*& tc_return_for(maddr T) { return tc_returns[(T >> 2) & (TC_RETURNS - 1)]; }
// Drops every translation (new image, or a write into the image).
void tc_drop();
// A byte of the machine's memory at address a was written by the program: drops the
// translations when it lies inside the image.
void tc_note_write(maddr a);
