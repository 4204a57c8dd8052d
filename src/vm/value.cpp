// Values: the numeric rules (mixed integer/double arithmetic, comparison, ROUND, INT)
// and the operations on string bodies, string slots and array blocks.
#include "vm/value.h"

#include <cmath>
#include <utility>

#include "vm/error.h"
#include "vm/heap.h"

string_body* empty_body = nullptr;
maddr empty_body_addr = 0;

namespace {

constexpr int64_t INT_LO = -2147483648LL, INT_HI = 2147483647LL;

inline bool fits(int64_t v) { return v >= INT_LO && v <= INT_HI; }

inline uint64_t bits_of(const num_cell* c) { uint64_t b; memcpy(&b, c, 8); return b; }
inline uint64_t bits_of(double d) { uint64_t b; memcpy(&b, &d, 8); return b; }
inline double dbl_of(uint64_t b) { double d; memcpy(&d, &b, 8); return d; }
inline uint32_t biased_exponent(uint64_t b) { return (uint32_t)(b >> 52) & 0x7FF; }

// Values with a biased exponent above this (|x| >= 2^44) are already integral for ROUND
// and INT and are returned unchanged.
constexpr uint32_t ROUND_EXP_LIMIT = 1066;
// Negative values are pulled this many units in the last place toward zero before ROUND
// and INT, so that a value a few ulps beyond a negative integer counts as that integer.
constexpr uint64_t NEG_FUZZ_ULPS = 21;

// Subtracts NEG_FUZZ_ULPS from the pattern of a negative double (its magnitude shrinks by
// that many ulps); a magnitude smaller than that stops at -0.0 instead of borrowing
// through the sign bit.
uint64_t pull_toward_zero(uint64_t b) {
  uint64_t mag = b & ~(1ull << 63);
  return mag < NEG_FUZZ_ULPS ? 1ull << 63 : b - NEG_FUZZ_ULPS;
}

}  // namespace

// --- numeric cells ---

void to_int_if_fits(num_cell* x) {
  if (num_is_int(x)) return;
  double d = num_dbl(x);
  if (d >= -2147483648.0 && d <= 2147483647.0) num_set_int(x, (int32_t)d);
}

void num_add(const num_cell* a, const num_cell* b, num_cell* r) {
  if (num_is_int(a) && num_is_int(b)) {
    int64_t s = (int64_t)num_int(a) + num_int(b);
    if (fits(s)) { num_set_int(r, (int32_t)s); return; }
  }
  store_double(r, num_value(a) + num_value(b));
}

void num_sub(const num_cell* a, const num_cell* b, num_cell* r) {
  if (num_is_int(a) && num_is_int(b)) {
    int64_t s = (int64_t)num_int(a) - num_int(b);
    if (fits(s)) { num_set_int(r, (int32_t)s); return; }
  }
  store_double(r, num_value(a) + -num_value(b));
}

void num_mul(const num_cell* a, const num_cell* b, num_cell* r) {
  if (num_is_int(a) && num_is_int(b)) {
    int64_t x = num_int(a), y = num_int(b);
    // |x| + |y| <= 92681 bounds the product by 46340 * 46341, inside 32 bits.
    if ((x < 0 ? -x : x) + (y < 0 ? -y : y) <= 92681) { num_set_int(r, (int32_t)(x * y)); return; }
  }
  store_double(r, num_value(a) * num_value(b));
}

void num_div(const num_cell* a, const num_cell* b, num_cell* r) {
  if (num_is_int(b) ? num_int(b) == 0 : (bits_of(b) << 1) == 0) raise_error(ERR_DIV_ZERO);
  if (num_is_int(a) && num_is_int(b)) {
    int64_t x = num_int(a), y = num_int(b);
    int64_t q = x / y;
    if (q * y == x && fits(q)) { num_set_int(r, (int32_t)q); return; }
  }
  store_double(r, num_value(a) / num_value(b));
}

int num_equal(const num_cell* a, const num_cell* b) {
  if (num_is_int(a) && num_is_int(b)) return num_int(a) == num_int(b);
  return bits_of(num_value(a)) == bits_of(num_value(b));
}

int num_less(const num_cell* a, const num_cell* b) {
  if (num_is_int(a) && num_is_int(b)) return num_int(a) < num_int(b);
  uint64_t x = bits_of(num_value(a)), y = bits_of(num_value(b));
  bool nx = (x >> 63) != 0, ny = (y >> 63) != 0;
  if (nx != ny) return nx;
  if (nx) std::swap(x, y);   // both negative: the larger pattern is the smaller number
  int32_t hx = (int32_t)(x >> 32), hy = (int32_t)(y >> 32);
  if (hx != hy) return hx < hy;
  return (uint32_t)x < (uint32_t)y;
}

void round_half_up(num_cell* x) {
  if (num_is_int(x)) return;
  uint64_t b = bits_of(x);
  if (biased_exponent(b) > ROUND_EXP_LIMIT) return;
  bool neg = (b >> 63) != 0;
  if (neg) b = pull_toward_zero(b);
  double mag = std::fabs(dbl_of(b));
  // Below one half the result is 0. From one half on, mag + 0.5 is exact or rounds
  // without crossing an integer, so truncating it is the truncation of the exact sum.
  double t = mag < 0.5 ? 0.0 : std::trunc(mag + 0.5);
  store_double(x, neg ? -t : t);
  to_int_if_fits(x);
}

void fuzzy_floor(num_cell* x) {
  if (num_is_int(x)) return;
  uint64_t b = bits_of(x);
  if (biased_exponent(b) > ROUND_EXP_LIMIT) return;
  if (b >> 63) b = pull_toward_zero(b);
  double d = dbl_of(b);
  if (d < 0) d -= 1.0;
  store_double(x, std::trunc(d));
  to_int_if_fits(x);
}

int32_t num_to_int_arg(const num_cell* c) {
  if (num_is_int(c)) return num_int(c);
  num_cell t = *c;
  round_half_up(&t);
  if (num_is_int(&t)) return num_int(&t);
  return (t.hi >> 31) ? (int32_t)INT_LO : (int32_t)INT_HI;
}

// --- string bodies ---

void values_init() {
  if (empty_body) return;
  // Laid out like a big heap block (marker 0, usable size 8 = no text capacity, no
  // handle) so the capacity test works on it; it is never handed to heap_free.
  maddr a = mem_alloc(32);
  if (!a) raise_error(ERR_OUT_OF_MEMORY);
  mwr32(a, 0);
  mwr32(a + 4, 8);
  mwr32(a + 8, 0);
  empty_body_addr = a + 12;
  empty_body = SB(empty_body_addr);
  empty_body->refs = 1;   // the machine's own reference
  empty_body->len = 0;
}

string_body* body_new(int32_t len) {
  uint64_t n = (uint64_t)len + 16;
  n += n / 4;
  if (len < 0 || n > 0xFFFFFFFFu) raise_error(ERR_OUT_OF_MEMORY);
  string_body* b = SB(heap_alloc((uint32_t)n));
  b->refs = 1;
  b->len = len;
  return b;
}

void body_release(string_body* b) {
  if (b->refs == REFS_PINNED) return;
  if (--b->refs <= 0 && b != empty_body) heap_free(body_addr(b));
}

string_body* slot_fresh(string_slot* s, int32_t len) {
  if (len > s->maxlen) raise_error(ERR_STRING_TOO_LONG);
  string_body* old = slot_body(s);
  if (old->refs == 1 && body_capacity(old) >= len) return old;
  string_body* b = body_new(len);
  body_release(old);
  s->body = body_addr(b);
  return b;
}

string_body* slot_writable(string_slot* s, int32_t len) {
  if (len > s->maxlen) raise_error(ERR_STRING_TOO_LONG);
  string_body* old = slot_body(s);
  if (old->refs == 1 && body_capacity(old) >= len) return old;
  string_body* b = body_new(len);
  int32_t keep = old->len < len ? old->len : len;
  if (keep > 0) memcpy(b->text, old->text, (size_t)keep);
  b->len = keep;
  body_release(old);
  s->body = body_addr(b);
  return b;
}

void body_assign(string_slot* s, string_body* b) {
  if (b->len > s->maxlen) raise_error(ERR_STRING_TOO_LONG);
  body_retain(b);
  body_release(slot_body(s));
  s->body = body_addr(b);
}

void body_share(maddr* place, string_body* b) {
  body_retain(b);
  if (*place) body_release(SB(*place));
  *place = body_addr(b);
}

void slot_set_bytes(string_slot* s, const void* bytes, int32_t len) {
  string_body* b = slot_fresh(s, len);
  b->len = len;
  if (len > 0) memmove(b->text, bytes, (size_t)len);
}

void slot_set_cstr(string_slot* s, const char* text) {
  slot_set_bytes(s, text, (int32_t)strlen(text));
}

void slot_set_empty(string_slot* s) {
  body_retain(empty_body);
  body_release(slot_body(s));
  s->body = empty_body_addr;
}

void body_to_cstr(char* buf, const string_body* b, int32_t size) {
  if (size <= 0) return;
  if (b->len < size) {
    size_t n = body_size(b);
    memcpy(buf, b->text, n);
    buf[n] = 0;
  } else {
    memcpy(buf, b->text, (size_t)size);
    buf[size - 1] = 0;
  }
}

int body_byte_at(const string_body* b, int32_t i) {
  return i >= 0 && i < b->len ? b->text[i] : 0;
}

uint32_t body_be_word_at(const string_body* b, int32_t i) {
  uint32_t w = 0;
  for (int k = 0; k < 4; k++) {
    int64_t j = (int64_t)i + k;
    w = (w << 8) | (j >= 0 && j < b->len ? b->text[j] : 0u);
  }
  return w;
}

// --- arrays ---

namespace {

maddr array_alloc(const array_block* a) {
  uint64_t size = (uint64_t)array_header_size(a->dims) + 8ull * (uint32_t)a->count;
  if (size > 0xFFFFFFFFu) raise_error(ERR_OUT_OF_MEMORY);
  maddr m = heap_alloc((uint32_t)size);
  // memmove: a damaged image can hand over an array word that points into the very
  // memory the new block takes.
  memmove(m2h(m), a, array_header_size(a->dims));
  return m;
}

}  // namespace

maddr array_new(const array_block* tmpl, int32_t elem_max) {
  maddr m = array_alloc(tmpl);
  array_block* a = AB(m);
  a->elem_max = elem_max;
  uint8_t* e = array_elems(a);
  if (a->kind == ARRAY_STR) {
    for (int32_t i = 0; i < a->count; i++) {
      string_slot s{empty_body_addr, elem_max};
      memcpy(e + 8 * (size_t)i, &s, 8);
    }
    body_retain_n(empty_body, (uint32_t)a->count);
  } else {
    for (int32_t i = 0; i < a->count; i++) {
      num_cell z{0, NUM_TAG};
      memcpy(e + 8 * (size_t)i, &z, 8);
    }
  }
  return m;
}

maddr array_copy(const array_block* src) {
  maddr m = array_alloc(src);
  array_block* a = AB(m);
  a->elem_max = MAXLEN_NONE;
  const uint8_t* from = (const uint8_t*)src + array_header_size(src->dims);
  uint8_t* to = array_elems(a);
  if (a->kind == ARRAY_STR) {
    for (int32_t i = 0; i < a->count; i++) {
      string_slot s;
      memcpy(&s, from + 8 * (size_t)i, 8);
      body_retain(SB(s.body));
      s.maxlen = MAXLEN_NONE;
      memcpy(to + 8 * (size_t)i, &s, 8);
    }
  } else {
    memmove(to, from, 8 * (size_t)(uint32_t)a->count);
  }
  return m;
}

void array_release(maddr block) {
  if (!block) return;
  array_block* a = AB(block);
  if (a->kind == ARRAY_STR) {
    uint8_t* e = array_elems(a);
    for (int32_t i = 0; i < a->count; i++) body_release(SB(rd32(e + 8 * (size_t)i)));
  }
  heap_free(block);
}
