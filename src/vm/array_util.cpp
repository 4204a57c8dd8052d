// Array block helpers shared by the array, string and device built-ins.
#include "vm/array_util.h"

#include <cstring>

#include "vm/error.h"
#include "vm/heap.h"
#include "vm/value.h"

void array_set_count(maddr holder, int64_t count) {
  maddr blk = mrd32(holder);
  array_block* a = AB(blk);
  int64_t old = a->count;
  uint64_t need = array_header_size(a->dims) + 8 * (uint64_t)count;
  // The block keeps room for its high-water count; it grows only beyond it (or when it
  // was copied at a smaller size than its high-water count says).
  if (count > a->high_water || heap_size(blk) < need) {
    if (need > 0xFFFFFFFFu) raise_error(ERR_OUT_OF_MEMORY);
    blk = heap_realloc(blk, (uint32_t)need);
    mwr32(holder, blk);
    a = AB(blk);
  }
  uint8_t* e = array_elems(a);
  if (a->kind == ARRAY_STR) {
    for (int64_t i = old; i < count; i++) {
      string_slot s{empty_body_addr, a->elem_max};
      memcpy(e + 8 * i, &s, 8);
      body_retain(empty_body);
    }
    for (int64_t i = count; i < old; i++) body_release(SB(rd32(e + 8 * i)));
  } else {
    for (int64_t i = old; i < count; i++) {
      num_cell z{0, NUM_TAG};
      memcpy(e + 8 * i, &z, 8);
    }
  }
  a->count = (int32_t)count;
  if (a->high_water < count) a->high_water = (int32_t)count;
}

// ---------------------------------------------------------------- numeric arrays (device results)

namespace {

array_block* block_of(maddr holder) {
  maddr b = mrd32(holder);
  return b ? AB(b) : nullptr;
}

num_cell* element(maddr holder, int32_t i) {
  array_block* a = AB(mrd32(holder));
  return (num_cell*)(array_elems(a) + 8 * (size_t)i);
}

}  // namespace

int32_t array_count(maddr holder) {
  array_block* a = block_of(holder);
  return a ? a->count : 0;
}

int32_t array_int(maddr holder, int32_t i) { return num_to_int_arg(element(holder, i)); }

void array_set_int(maddr holder, int32_t i, int32_t v) { num_set_int(element(holder, i), v); }

void array_resize(maddr holder, int32_t k) {
  if (k < 0) k = 0;
  if (!block_of(holder)) {
    // No block yet: a one-dimensional array with lower bound 1.
    uint8_t buf[28] = {};
    array_block* t = (array_block*)buf;
    t->dims = 1;
    t->kind = ARRAY_NUM;
    t->high_water = k;
    t->count = k;
    t->bounds[0] = 1;
    t->bounds[1] = k;
    mwr32(holder, array_new(t, 0));
    return;
  }
  array_set_count(holder, k);
  array_block* a = block_of(holder);
  a->bounds[1] = k;
  for (int32_t d = 1; d < a->dims; d++) a->bounds[2 * d + 1] = 1;
}

