// The machine: registers, the loaded image and the operand fetches that every
// instruction and native built-in uses.
#pragma once
#include <cstdint>
#include "format/image_format.h"
#include "vm/mem.h"
#include "vm/value.h"

// --- routine descriptors: 8 words per routine, kept in the machine heap ---
// (a heap block, so only 2-byte aligned: a packed record like the value cells)
struct KORVIN_CELL routine_desc { maddr base, num, str, narr, sarr, calls, lines, chans; };

struct routine_host;

// --- the machine state (one machine per process) ---
struct vm_state {
  // registers
  uint8_t* ip = nullptr;        // next byte of the instruction stream (host pointer)
  maddr fp = 0;                 // current frame (0 = none)
  maddr outer_fp = 0;           // frame of the current program unit
  maddr top = 0;                // first free word below the frames
  maddr stack_base = 0;         // the 200000-byte stack block
  maddr stack_ceiling = 0;      // stack_base + 199996
  maddr area_base[3] = {0, 0, 0};
  uint32_t cur_routine = 0;
  uint8_t* entry_ip = nullptr;  // read position in a callee's frame header
  int32_t pending_owned = 0;
  int32_t pending_refs = 0;
  maddr exit_watch = 0;
  maddr run_mark = 0;           // frame that made the last dynamic call (0 = none)

  // current routine's descriptor tables (host pointers), switched with cur_routine
  const routine_host* rt = nullptr;

  int32_t cond_flag = 0;
  uint32_t instr_count = 0;
  uint32_t poll_interval = 320;
  int32_t poll_suspended = 0;
  int16_t poll_events = 1;
  int16_t nested_flag = 1;      // 0 while a nested run is active
  int16_t in_wait = 0;
  int16_t in_scroll_slice = 0;

  // image
  maddr image = 0;              // the image block
  uint32_t image_len = 0;
  bool image_chained = false;   // heap block (CHAIN_IMAGE) rather than a page block
  maddr k_base = 0, k2_base = 0, late_base = 0, bcode = 0;
  uint32_t routine_count = 0;
  maddr rdesc = 0;              // routine_desc array in the heap
  maddr empty_chan_table = 0;   // built-in empty channel share table (count 0)

  uint32_t rnd_seed = 4294901760u;
};
extern vm_state M;

inline routine_desc* RD(uint32_t i) { return (routine_desc*)m2h(M.rdesc + 32 * i); }

// Host-side copy of the routine descriptors' table addresses, built with them, so
// that switching routines costs a few loads.
struct routine_host { maddr base; const uint8_t *num, *str, *narr, *sarr; void* op_cache; };
extern routine_host* routine_hosts;

[[noreturn]] void bad_routine_index(uint32_t i);

// Makes routine i (known to exist) current: its descriptor tables serve the following
// fetches.
inline void set_routine_unchecked(uint32_t i) {
  M.cur_routine = i;
  M.rt = &routine_hosts[i];
}
inline void set_routine(uint32_t i) {
  if (__builtin_expect(i >= M.routine_count, 0)) bad_routine_index(i);
  set_routine_unchecked(i);
}

// --- frame fields, relative to the frame address T ---
enum : uint32_t {
  FR_OUTER = 0, FR_LINK = 4, FR_ROUTINE = 8, FR_RESUME = 12, FR_ERR_LINE = 16, FR_ERR_CODE = 20,
  FR_ERR_MSG = 24, FR_GOSUB = 26, FR_CHANS = 28, FR_REFS = 30, FR_OWNED = 32, FR_SLOTS = 40,
};
inline uint32_t fr32(maddr T, uint32_t f) { return mrd32(T - f); }
inline void fw32(maddr T, uint32_t f, uint32_t v) { mwr32(T - f, v); }
inline int16_t fr16(maddr T, uint32_t f) { return (int16_t)mrd16(T - f); }
inline void fw16(maddr T, uint32_t f, int16_t v) { mwr16(T - f, (uint16_t)v); }

// --- instruction-stream integers ---
__attribute__((always_inline)) inline int32_t read_svarint(uint8_t*& p) {
  uint32_t b = *p++;
  if (!(b & 0x80)) return (int32_t)b - 64;
  if (!(b & 0x40)) { uint32_t y = *p++; return ((int32_t)(b & 0x3F) - 32) * 256 + (int32_t)y; }
  uint32_t y = p[0], z = p[1]; p += 2;
  return ((int32_t)(b & 0x3F) - 32) * 65536 + (int32_t)(y * 256 + z);
}
__attribute__((always_inline)) inline uint32_t read_uvarint(uint8_t*& p) {
  uint32_t b = *p++;
  if (!(b & 0x80)) return b;
  if (!(b & 0x40)) { uint32_t y = *p++; return (b & 0x3F) * 256 + y; }
  uint32_t y = p[0], z = p[1]; p += 2;
  return (b & 0x3F) * 65536 + y * 256 + z;
}
inline void skip_varint(uint8_t*& p) {
  uint32_t b = *p;
  p += !(b & 0x80) ? 1 : !(b & 0x40) ? 2 : 3;
}
inline uint32_t read_be32(uint8_t*& p) {
  uint32_t v = ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
  p += 4;
  return v;
}

// --- operand decoding ---
[[noreturn]] void bad_operand_mode(uint32_t mode_offset);

// Address of an operand of any mode other than the escape.
maddr operand_mode_addr(uint32_t mo, uint32_t d);

// The descriptor word {mode offset, displacement} of the next operand at p in table
// tbl, with escapes resolved: an escape entry re-reads the operand as a u_varint v that
// starts at the same byte and designates entry v + 64.
__attribute__((always_inline)) inline uint32_t operand_desc(uint8_t*& p, const uint8_t* tbl) {
  uint32_t w = rd32(tbl + 4 * (uint32_t)*p++);
  if (__builtin_expect((w & 0xFFFF) == MO_ESCAPE, 0)) {
    --p;
    uint32_t v = read_uvarint(p);
    w = rd32(tbl + 4 * (v + OPERAND_ESCAPE_BIAS));
  }
  return w;
}

// Address designated by the next operand at p, through descriptor table tbl. The two
// commonest modes (routine locals and primary constants) are tested first.
__attribute__((always_inline)) inline maddr operand_at(uint8_t*& p, const uint8_t* tbl) {
  uint32_t w = operand_desc(p, tbl);
  uint32_t mo = w & 0xFFFF, d = w >> 16;
  if (__builtin_expect(mo == MO_LOCAL, 1)) return M.fp - d;
  if (mo == MO_CONST) return M.k_base + d;
  return operand_mode_addr(mo, d);
}

// Displacement of the next operand (element-reference destinations use only that).
__attribute__((always_inline)) inline uint32_t operand_disp(uint8_t*& p, const uint8_t* tbl) {
  return operand_desc(p, tbl) >> 16;
}

// The fetch operations of the native calling convention; each consumes one operand at M.ip.
inline maddr fetch_num_addr() { return operand_at(M.ip, M.rt->num); }
inline num_cell* fetch_num() { return NC(fetch_num_addr()); }
inline int32_t fetch_int() { return num_to_int_arg(fetch_num()); }
inline void store_int(int32_t v) { num_set_int(fetch_num(), v); }
inline void store_zero(int n) { while (n-- > 0) store_int(0); }
inline maddr fetch_slot_addr() { return operand_at(M.ip, M.rt->str); }
inline string_slot* fetch_slot() { return SS(fetch_slot_addr()); }
inline string_body* fetch_str() { return SB(mrd32(fetch_slot_addr())); }
// Address of the word holding the array block pointer.
inline maddr fetch_num_array() { return operand_at(M.ip, M.rt->narr); }
inline maddr fetch_str_array() { return operand_at(M.ip, M.rt->sarr); }
inline void skip_operands(int n) { while (n-- > 0) skip_varint(M.ip); }
