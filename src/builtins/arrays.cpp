// Array built-ins: SIZE, LBOUND, MAXSIZE, the element maximum length of string arrays,
// and redimensioning an array in place from a packed bounds string.
//
// Each built-in exists twice, once for numeric and once for string arrays; the two
// differ only in the descriptor table their array operand is read through.
#include "builtins/array_util.h"

#include "vm/bif.h"
#include "vm/error.h"
#include "vm/heap.h"
#include "vm/machine.h"

namespace {

enum : int32_t {
  ERR_SIZE_INDEX = 4004,
  ERR_LBOUND_INDEX = 4008,
  ERR_ILLEGAL_BOUNDS = 6005,
};

// The image passes this dimension number when the program names none.
constexpr int32_t NO_DIMENSION = 2147483647;

using array_fetch = maddr (*)();

// SIZE: array, dimension, result. The whole array's element count, or the extent of
// dimension d (1 ... n). zero_is_whole: the older slots also take 0 for "whole array".
template <array_fetch F, bool zero_is_whole>
void size_builtin() {
  array_block* a = AB(mrd32(F()));
  int32_t d = fetch_int();
  num_cell* r = fetch_num();
  if (d == NO_DIMENSION || (zero_is_whole && d == 0)) { num_set_int(r, a->count); return; }
  if (d < 1 || d > a->dims) raise_error(ERR_SIZE_INDEX);
  num_set_int(r, a->bounds[2 * (d - 1) + 1]);
}

// LBOUND: array, dimension, result. Without a dimension the array must have only one.
template <array_fetch F, bool zero_is_only>
void lbound_builtin() {
  array_block* a = AB(mrd32(F()));
  int32_t d = fetch_int();
  num_cell* r = fetch_num();
  if (d == NO_DIMENSION || (zero_is_only && d == 0)) {
    if (a->dims > 1) raise_error(ERR_LBOUND_INDEX);
    d = 1;
  }
  if (d < 1 || d > a->dims) raise_error(ERR_LBOUND_INDEX);
  num_set_int(r, a->bounds[2 * (d - 1)]);
}

template <array_fetch F>
void maxsize_builtin() {
  F();
  store_int(2147483647);
}

// REDIM_BOUNDS: array, packed bounds (per dimension a big-endian lower bound and
// extent). The dimension count stays; elements keep their storage positions.
template <array_fetch F>
void redim_builtin() {
  maddr holder = F();
  string_body* bounds = fetch_str();
  array_block* a = AB(mrd32(holder));
  int32_t n = a->dims;
  int64_t count = 1;
  bool too_large = false, empty = false;
  for (int32_t d = 0; d < n; d++) {
    int32_t extent = (int32_t)body_be_word_at(bounds, 8 * d + 4);
    if (extent < 0) raise_error(ERR_ILLEGAL_BOUNDS);
    if (extent == 0) empty = true;
    count *= extent;
    if (count > 2147483647) { too_large = true; count = 1; }
  }
  if (empty) count = 0;
  else if (too_large) raise_error(ERR_OUT_OF_MEMORY);
  array_set_count(holder, count);
  a = AB(mrd32(holder));
  for (int32_t d = 0; d < n; d++) {
    a->bounds[2 * d] = (int32_t)body_be_word_at(bounds, 8 * d);
    a->bounds[2 * d + 1] = (int32_t)body_be_word_at(bounds, 8 * d + 4);
  }
}

}  // namespace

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

BIF(80, bif_redim_num) { redim_builtin<fetch_num_array>(); }
BIF(81, bif_redim_str) { redim_builtin<fetch_str_array>(); }

BIF(84, bif_size_num_old) { size_builtin<fetch_num_array, true>(); }
BIF(85, bif_size_str_old) { size_builtin<fetch_str_array, true>(); }
BIF(86, bif_lbound_num_old) { lbound_builtin<fetch_num_array, true>(); }
BIF(87, bif_lbound_str_old) { lbound_builtin<fetch_str_array, true>(); }
BIF(348, bif_size_num) { size_builtin<fetch_num_array, false>(); }
BIF(349, bif_size_str) { size_builtin<fetch_str_array, false>(); }
BIF(350, bif_lbound_num) { lbound_builtin<fetch_num_array, false>(); }
BIF(351, bif_lbound_str) { lbound_builtin<fetch_str_array, false>(); }

BIF(341, bif_maxsize_num) { maxsize_builtin<fetch_num_array>(); }
BIF(342, bif_maxsize_str) { maxsize_builtin<fetch_str_array>(); }

// MAXLEN of a string array: the maximum length of its elements.
BIF(344, bif_maxlen_str_array) {
  array_block* a = AB(mrd32(fetch_str_array()));
  store_int(a->elem_max);
}
