// Routine calls: frame headers, entry and exit, shared areas, channel resolution,
// external routines, built-in dispatch and the frame-related built-ins.
#include "vm/call.h"

#include <dlfcn.h>
#include <map>
#include <string>
#include <vector>

#include "vm/bif.h"
#include "vm/error.h"
#include "vm/heap.h"
#include "vm/interp.h"
#include "vm/machine.h"
#include "vm/run.h"

// ---------------------------------------------------------------- slot release

namespace {

// Releases what an owned slot holds: an array block (second word of the object is a
// negative kind) or a string body.
void release_owned(maddr slot) {
  maddr obj = mrd32(slot);
  if (!obj) return;
  if ((int32_t)mrd32(obj + 4) < 0) array_release(obj);
  else body_release(SB(obj));
}

void release_frame_values(maddr T) {
  maddr msg = fr32(T, FR_ERR_MSG);
  if (msg) { fw32(T, FR_ERR_MSG, 0); body_release(SB(msg)); }
  int owned = fr16(T, FR_OWNED);
  for (int i = 0; i < owned; i++) release_owned(T - FR_SLOTS - 8 * (uint32_t)i);
  fw16(T, FR_OWNED, 0);
}

// ---------------------------------------------------------------- external routines

// Procedures bound by external references; the image holds the index into this table
// (a 32-bit image field cannot hold a host address).
std::vector<void (*)(void*)> bound_procs;
std::map<std::string, uint32_t> bound_by_name;  // "lib\0proc" -> index, for short names

// Binds the external reference at p (already bound: 0xFF and the index; otherwise the
// procedure and library names) and steps p over it. Returns the procedure's index.
uint32_t bind_external(uint8_t*& p) {
  if (*p == 0xFF) {
    uint32_t index = rd32(p + 1);
    p += 5;
    if (index >= bound_procs.size()) fatal_report("corrupt image: external routine binding");
    return index;
  }
  uint8_t* name = p;
  const char* proc = (const char*)p;
  size_t pl = strnlen(proc, 4096);
  const char* lib = proc + pl + 1;
  size_t ll = strnlen(lib, 4096);
  std::string procname(proc, pl), libname(lib, ll);
  p = (uint8_t*)lib + ll + 1;
  std::string key = libname + '\0' + procname;
  auto known = bound_by_name.find(key);
  if (known != bound_by_name.end()) return known->second;
  void* h = dlopen(libname.c_str(), RTLD_NOW);
  if (!h) h = dlopen((libname + ".so").c_str(), RTLD_NOW);
  if (!h && libname.find('/') == std::string::npos) {
    h = dlopen(("./" + libname).c_str(), RTLD_NOW);
    if (!h) h = dlopen(("./" + libname + ".so").c_str(), RTLD_NOW);
  }
  if (!h) raise_error(ERR_NO_SUCH_FILE);
  void* sym = dlsym(h, procname.c_str());
  if (!sym) { dlclose(h); raise_error(ERR_NO_SUCH_ROUTINE); }
  bound_procs.push_back((void (*)(void*))sym);
  uint32_t index = (uint32_t)bound_procs.size() - 1;
  bound_by_name[key] = index;
  if (pl >= 4) {  // room to record the binding in place of the name
    name[0] = 0xFF;
    wr32(name + 1, index);
  }
  return index;
}

void call_external(maddr T, maddr down, uint8_t*& p) {
  uint32_t index = bind_external(p);
  // The slot bound last by the downward cursor; earlier ones follow 8 bytes apart upward.
  bound_procs[index](m2h(down + 8));
  // Release what the call owned and drop the half-built frame.
  fw16(T, FR_OWNED, (int16_t)M.pending_owned);
  release_frame_values(T);
  M.pending_owned = 0;
  M.pending_refs = 0;
}

}  // namespace

// ---------------------------------------------------------------- routine entry

namespace {

// Frame-header codes that create a slot the frame owns.
inline bool owned_code(uint32_t code) {
  return code == FC_STR_MAX || code == FC_NUM_ARRAY || code == FC_STR_ARRAY || code == FC_VAL_STR ||
         code == FC_VAL_NUMARR || code == FC_VAL_STRARR;
}

}  // namespace

void routine_enter(uint32_t callee) {
  maddr link = M.fp;  // dynamic link of the frame being built
  uint8_t* e = M.entry_ip;
  uint8_t* const mb = mem_base;
  for (;;) {
    uint32_t F = read_uvarint(e);
    maddr T = M.top;
    if (T - M.stack_base < 2 * F) raise_error(ERR_OUT_OF_MEMORY);
    uint8_t* t = mb + T;
    wr32(t - FR_LINK, link);
    wr32(t - FR_OUTER, M.outer_fp);
    wr32(t - FR_ERR_MSG, 0);
    wr32(t - FR_GOSUB - 2, 0);  // GOSUB depth and channel count
    wr32(t - FR_REFS - 2, 0);   // reference and owned counts
    maddr up = T - 2 * F + 4;
    uint32_t N = read_uvarint(e);
    for (uint8_t* c = mb + up; N > 0; N--, c += 8, up += 8) wr32(c, 0), wr32(c + 4, NUM_TAG);
    uint32_t S = read_uvarint(e);
    maddr down = T - FR_SLOTS;
    M.pending_refs = 0;
    M.pending_owned = (int32_t)S;
    body_retain_n(empty_body, S);
    for (uint8_t* c = mb + down; S > 0; S--, c -= 8, down -= 8) wr32(c, empty_body_addr), wr32(c + 4, MAXLEN_NONE);
    int16_t chans = 0;
    for (;;) {
      uint32_t code = *e++;
      // Codes 8 ... 28 bind the caller's operands; the main program has no caller
      // (nor operand tables when it is entered), so its header must not use them.
      if (code - 8 <= 20 && !M.fp) fatal_report("stack frame error");
      // Owned slots precede reference slots: the exit releases the first owned-count
      // slots, so an owned slot after a reference one would release the caller's
      // variable.
      if (M.pending_refs && owned_code(code)) fatal_report("stack frame error");
      switch (code) {
        case FC_NOTHING: break;
        case FC_STR_MAX: {
          int32_t m = (e[0] << 16) | (e[1] << 8) | e[2];
          e += 3;
          mwr32(down, empty_body_addr), mwr32(down + 4, (uint32_t)m);
          body_retain(empty_body);
          down -= 8;
          M.pending_owned++;
          break;
        }
        case FC_NUM_ARRAY: case FC_STR_ARRAY: {
          int32_t n = (int8_t)*e++;
          if (n > 30 || n < 1) raise_error(ERR_ARRAY_TOO_LARGE);
          uint8_t tmpl[20 + 8 * 30];
          array_block* t = (array_block*)tmpl;
          t->dims = n;
          t->kind = code == FC_NUM_ARRAY ? ARRAY_NUM : ARRAY_STR;
          int64_t count = 1;
          for (int32_t j = 0; j < n; j++) {
            int32_t lo = (int32_t)read_be32(e), ext = (int32_t)read_be32(e);
            if (ext < 0) ext = 0;
            wr32(tmpl + 20 + 8 * j, (uint32_t)lo);
            wr32(tmpl + 24 + 8 * j, (uint32_t)ext);
            count *= ext;
            if (count > 0x0FFFFFFF) raise_error(ERR_ARRAY_TOO_LARGE);
          }
          int32_t m = (int32_t)read_be32(e);
          t->count = (int32_t)count;
          t->high_water = (int32_t)count;
          t->elem_max = m;
          maddr blk = array_new(t, m);
          mwr32(down, blk), mwr32(down + 4, 0);
          down -= 8;
          M.pending_owned++;
          break;
        }
        case FC_VAL_NUM: {
          maddr a = operand_at(M.ip, M.rt->num);
          memcpy(mb + up, mb + a, 8);
          up += 8;
          break;
        }
        case FC_VAL_STR: {
          string_body* b = fetch_str();
          body_retain(b);
          mwr32(down, body_addr(b)), mwr32(down + 4, MAXLEN_NONE);
          down -= 8;
          M.pending_owned++;
          break;
        }
        case FC_VAL_NUMARR: case FC_VAL_STRARR: {
          maddr w = code == FC_VAL_NUMARR ? fetch_num_array() : fetch_str_array();
          maddr blk = array_copy(AB(mrd32(w)));
          mwr32(down, blk), mwr32(down + 4, 0);
          down -= 8;
          M.pending_owned++;
          break;
        }
        case FC_REF_NUM: case FC_REF_STR: case FC_REF_NUMARR: case FC_REF_STRARR:
        case FC_RES_NUM: case FC_RES_STR: {
          maddr a = (code == FC_REF_NUM || code == FC_RES_NUM) ? fetch_num_addr()
                  : (code == FC_REF_STR || code == FC_RES_STR) ? fetch_slot_addr()
                  : code == FC_REF_NUMARR ? fetch_num_array() : fetch_str_array();
          if (code == FC_RES_NUM) num_set_int(NC(a), 0);
          if (code == FC_RES_STR) slot_set_empty(SS(a));
          wr32(mb + down, a), wr32(mb + down + 4, 0);
          down -= 8;
          M.pending_refs++;
          break;
        }
        case FC_CHANNEL: {
          uint32_t k = read_uvarint(e);
          int32_t m = fetch_int();
          int32_t index;
          maddr owner;
          resolve_channel(m, M.fp, &index, &owner);
          mwr32(up, owner);
          mwr16(up + 4, (uint16_t)index);
          mwr16(up + 6, (uint16_t)k);
          up += 8;
          fw16(T, FR_CHANS, ++chans);
          break;
        }
        case FC_TEMPS: {
          uint32_t k = read_uvarint(e);
          for (uint32_t i = 0; i < k; i++, down -= 8) mwr32(down, 0), mwr32(down + 4, 0);
          M.pending_refs += (int32_t)k;
          break;
        }
        case FC_END_UNIT: case FC_END_INTERNAL: case FC_SHARED: {
          if (up != down + 8) fatal_report("stack frame error");
          wr16(t - FR_OWNED, (uint16_t)M.pending_owned);
          wr16(t - FR_REFS, (uint16_t)M.pending_refs);
          M.pending_owned = 0;
          M.pending_refs = 0;
          if (code == FC_SHARED) {
            int a = (int8_t)*e++;
            if (a < 9 || a > 11) fatal_report("shared stack error");
            fw32(T, FR_OUTER, 0);
            fw32(T, FR_ROUTINE, 0);
            fw32(T, FR_RESUME, 0);
            M.top = T - 2 * F;
            mwr32(M.top, M.area_base[a - 9]);
            mwr32(M.top - 4, (uint32_t)(a - 9));
            M.area_base[a - 9] = T;
            M.top -= 8;
            // The routine's own frame header follows; its dynamic link is T.
            link = T;
            goto next_header;
          }
          if (M.fp) {
            wr32(mb + M.fp - FR_RESUME, (maddr)(M.ip - mb));
            wr32(mb + M.fp - FR_ROUTINE, M.cur_routine);
          }
          if (code == FC_END_UNIT) M.outer_fp = T;
          M.fp = T;
          M.top = T - 2 * F;
          M.ip = e;
          set_routine(callee);
          return;
        }
        case FC_EXTERNAL: {
          call_external(T, down, e);
          return;
        }
        default:
          fatal_report("stack frame error");
      }
    }
  next_header:;
  }
}

// ---------------------------------------------------------------- routine exit

bool routine_leave_plain() {
  uint8_t* const mb = mem_base;
  maddr T = M.fp;
  const uint8_t* t = mb + T;
  maddr caller = rd32(t - FR_LINK);
  if (rd32(t - FR_ERR_MSG) != 0 || rd16(t - FR_OWNED) != 0 || !caller) return false;
  const uint8_t* c = mb + caller;
  if (rd32(c - FR_OUTER) == 0) return false;
  M.outer_fp = rd32(t - FR_OUTER);
  M.top = T;
  M.fp = caller;
  M.ip = mb + rd32(c - FR_RESUME);
  set_routine(rd32(c - FR_ROUTINE));
  return true;
}

bool routine_leave() {
  if (routine_leave_plain()) return true;
  uint8_t* const mb = mem_base;
  bool shared = false;
  for (;;) {
    maddr T = M.fp;
    const uint8_t* t = mb + T;
    // A shared-area frame holds 0 in place of a saved outer_fp; the routine frame
    // above it already restored the caller's.
    if (!shared) M.outer_fp = rd32(t - FR_OUTER);
    if (rd32(t - FR_ERR_MSG) != 0 || rd16(t - FR_OWNED) != 0) release_frame_values(T);
    M.top = T;
    maddr caller = rd32(t - FR_LINK);
    M.fp = caller;
    if (!caller) return false;
    const uint8_t* c = mb + caller;
    if (rd32(c - FR_OUTER) == 0) {
      // The 8 bytes just above the frame that was left hold the area number (at T + 4)
      // and the area's previous base (at T + 8).
      uint32_t area = rd32(t + 4);
      if (area <= 2) M.area_base[area] = rd32(t + 8);
      shared = true;
      continue;
    }
    M.ip = mb + rd32(c - FR_RESUME);
    set_routine(rd32(c - FR_ROUTINE));
    return true;
  }
}

void frame_exit_check() {
  if (M.fp > M.exit_watch) {
    M.exit_watch = M.stack_ceiling;
    enter_image_builtin(103);
  }
}

void pop_all_frames() {
  while (M.fp) routine_leave();
}

void end_routine() {
  if (!routine_leave()) program_end(0);
  frame_exit_check();
}

// ---------------------------------------------------------------- channels

void resolve_channel(int32_t m, maddr frame, int32_t* index, maddr* owner) {
  auto search = [&](maddr T) -> bool {
    int n = fr16(T, FR_CHANS);
    uint32_t slots = (uint32_t)(fr16(T, FR_OWNED) + fr16(T, FR_REFS));
    maddr e = T - FR_SLOTS - 8 * slots;  // highest channel entry
    for (int i = 0; i < n; i++, e -= 8) {
      if ((int16_t)mrd16(e + 6) == (int16_t)m) {
        *owner = mrd32(e);
        *index = (int16_t)mrd16(e + 4);
        return true;
      }
    }
    return false;
  };
  if (frame && search(frame)) return;
  if (frame != M.outer_fp && M.outer_fp && search(M.outer_fp)) return;
  maddr tbl = RD(M.cur_routine)->chans;
  int n = (int8_t)*m2h(tbl);
  int area = (int8_t)*m2h(tbl + 1);
  int16_t base = (int16_t)mrd16(tbl + 2);
  for (int i = 0; i < n; i++) {
    if ((int16_t)mrd16(tbl + 4 + 2 * (uint32_t)i) == (int16_t)m) {
      if (area < 9 || area > 11) fatal_report("Bad shared file display number");
      *owner = M.area_base[area - 9];
      *index = base + i;
      return;
    }
  }
  *owner = M.outer_fp;
  *index = m;
}
