// String built-ins: searching, case conversion, bit packing, conversions between
// numbers and strings, the string-held hash table of the image's compiler, and
// joining and splitting lists.
//
// Strings are byte strings with an explicit length; positions are 1-based. Operands are
// read in their documented order and every check is made before a result is written.
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "vm/array_util.h"
#include "vm/bif.h"
#include "vm/error.h"
#include "vm/machine.h"
#include "vm/text.h"

namespace {

enum : int32_t { ERR_BAD_NUM_STRING = -4020 };

// "LONG" read as a big-endian integer: the bit count that selects the 4-byte
// little-endian field of PACKB and UNPACKB.
constexpr int32_t LONG_FIELD = 0x4C4F4E47;

// Makes the slot's body private with room for new_len bytes (>= its length), keeping
// the text; the added bytes are zero. Raises 1106 when new_len exceeds the slot's
// maximum length.
string_body* grow_private(string_slot* s, int64_t new_len) {
  if (new_len > MAXLEN_NONE) raise_error(ERR_STRING_TOO_LONG);
  string_body* b = slot_writable(s, (int32_t)new_len);
  if (new_len > b->len) memset(b->text + b->len, 0, (size_t)(new_len - b->len));
  b->len = (int32_t)new_len;
  return b;
}

// ---------------------------------------------------------------- searching

// Searching works on the text 16 bytes at a time where the processor has SSE2 (every
// x86-64 one): most searches of a program end within a few blocks, where the set-up of
// the C library's routines costs more than the scan itself. Longer scans go to memchr
// and memmem.
#if defined(__SSE2__)
// Bit j set where h[j] == c, for the 16 bytes at h.
inline unsigned equal16(const uint8_t* h, __m128i c) {
  return (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128((const __m128i*)h), c));
}
#endif

// Offset of the first byte c in h[0, n), or -1.
inline int64_t find_byte(const uint8_t* h, int64_t n, uint8_t c) {
  int64_t i = 0;
#if defined(__SSE2__)
  const __m128i v = _mm_set1_epi8((char)c);
  for (; i + 16 <= n && i < 64; i += 16)
    if (unsigned hits = equal16(h + i, v)) return i + __builtin_ctz(hits);
#endif
  const void* hit = memchr(h + i, c, (size_t)(n - i));
  return hit ? (const uint8_t*)hit - h : -1;
}

// Offset of the first occurrence of t (m >= 2 bytes) in h[0, n), or -1. A needle of up
// to 16 bytes: candidates are found 16 positions at a time by their first and last
// bytes and confirmed byte by byte (at most 14 bytes each, so the time stays linear in
// the text); a longer needle goes to memmem.
__attribute__((noinline)) int64_t find_bytes(const uint8_t* h, int64_t n, const uint8_t* t, int64_t m) {
#if defined(__SSE2__)
  if (m <= 16) {
    auto inside = [&](int64_t k) {
      for (int64_t j = 1; j < m - 1; j++)
        if (h[k + j] != t[j]) return false;
      return true;
    };
    const __m128i first = _mm_set1_epi8((char)t[0]), last = _mm_set1_epi8((char)t[m - 1]);
    int64_t i = 0;
    for (; i + m - 1 + 16 <= n; i += 16) {
      for (unsigned hits = equal16(h + i, first) & equal16(h + i + m - 1, last); hits; hits &= hits - 1) {
        int64_t k = i + __builtin_ctz(hits);
        if (inside(k)) return k;
      }
    }
    for (; i + m <= n; i++)  // fewer than 16 positions left
      if (h[i] == t[0] && h[i + m - 1] == t[m - 1] && inside(i)) return i;
    return -1;
  }
#endif
  const void* hit = memmem(h, (size_t)n, t, (size_t)m);
  return hit ? (const uint8_t*)hit - h : -1;
}

// First position >= start at which t occurs in s (POS), or 0.
int32_t pos_forward(const string_body* s, const string_body* t, int32_t start) {
  int64_t f = (int64_t)start - 1;
  if (f < 0) f = 0;
  int64_t n = s->len, m = t->len;
  if (m == 0) return (int32_t)(f < n ? f + 1 : n + 1);
  if (f + m > n) return 0;
  int64_t k = m == 1 ? find_byte(s->text + f, n - f, t->text[0]) : find_bytes(s->text + f, n - f, t->text, m);
  return k < 0 ? 0 : (int32_t)(f + k) + 1;
}

// Last position <= start at which t occurs in s (POSR), or 0: candidates by their first
// byte, from the end.
int32_t pos_backward(const string_body* s, const string_body* t, int32_t start) {
  int64_t n = s->len, m = t->len;
  int64_t i = n - m;
  if ((int64_t)start - 1 < i) i = (int64_t)start - 1;
  if (i < 0) return 0;
  if (m == 0) return (int32_t)i + 1;
  while (i >= 0) {
    const void* hit = memrchr(s->text, t->text[0], (size_t)i + 1);
    if (!hit) return 0;
    i = (const uint8_t*)hit - s->text;
    if (memcmp(s->text + i + 1, t->text + 1, (size_t)(m - 1)) == 0) return (int32_t)i + 1;
    i--;
  }
  return 0;
}

// The bytes of a string as a membership bitmap.
struct byte_set {
  uint64_t bits[4] = {0, 0, 0, 0};
  explicit byte_set(const string_body* set) {
    for (int32_t i = 0; i < set->len; i++) bits[set->text[i] >> 6] |= (uint64_t)1 << (set->text[i] & 63);
  }
  bool has(uint8_t c) const { return (bits[c >> 6] >> (c & 63)) & 1; }
};

// CPOS (want = true) and NCPOS (want = false): first position >= start whose byte is
// (not) in set.
int32_t class_forward(const string_body* s, const string_body* set, int32_t start, bool want) {
  int64_t i = (int64_t)start - 1;
  if (i < 0) i = 0;
  int64_t n = s->len;
  if (i >= n) return 0;
  if (set->len == 0) return want ? 0 : (int32_t)i + 1;
  if (want && set->len == 1) {
    int64_t k = find_byte(s->text + i, n - i, set->text[0]);
    return k < 0 ? 0 : (int32_t)(i + k) + 1;
  }
  byte_set bs(set);
  for (; i < n; i++)
    if (bs.has(s->text[i]) == want) return (int32_t)i + 1;
  return 0;
}

// CPOSR and NCPOSR: last position <= start whose byte is (not) in set.
int32_t class_backward(const string_body* s, const string_body* set, int32_t start, bool want) {
  int64_t i = (int64_t)start - 1;
  if ((int64_t)s->len - 1 < i) i = (int64_t)s->len - 1;
  if (i < 0) return 0;
  if (set->len == 0) return want ? 0 : (int32_t)i + 1;
  if (want && set->len == 1) {
    const void* hit = memrchr(s->text, set->text[0], (size_t)i + 1);
    return hit ? (int32_t)((const uint8_t*)hit - s->text) + 1 : 0;
  }
  byte_set bs(set);
  for (; i >= 0; i--)
    if (bs.has(s->text[i]) == want) return (int32_t)i + 1;
  return 0;
}

// The search built-ins share one operand list: string s, string t, integer start, result.
template <int32_t (*F)(const string_body*, const string_body*, int32_t)>
void search_builtin() {
  string_body* s = fetch_str();
  string_body* t = fetch_str();
  int32_t start = fetch_int();
  store_int(F(s, t, start));
}

int32_t cpos(const string_body* s, const string_body* t, int32_t i) { return class_forward(s, t, i, true); }
int32_t ncpos(const string_body* s, const string_body* t, int32_t i) { return class_forward(s, t, i, false); }
int32_t cposr(const string_body* s, const string_body* t, int32_t i) { return class_backward(s, t, i, true); }
int32_t ncposr(const string_body* s, const string_body* t, int32_t i) { return class_backward(s, t, i, false); }

// ---------------------------------------------------------------- case conversion

// The result has the length of s; only ASCII letters change. When the result slot holds
// s itself unshared, the conversion happens in place.
template <bool upper>
void convert_case(const string_body* s, string_slot* r) {
  int32_t n = s->len;
  string_body* b = slot_fresh(r, n);
  const uint8_t lo = upper ? 'a' : 'A';
  for (int32_t i = 0; i < n; i++) {
    uint8_t c = s->text[i];
    b->text[i] = (uint8_t)(c - lo) < 26 ? (uint8_t)(upper ? c - 32 : c + 32) : c;
  }
  b->len = n;
}

// ---------------------------------------------------------------- string-held hash table

// Layout of the table text, in 32-bit little-endian words: word 0 the bucket count,
// words 1 ... 119 the chain heads, then entries {next, value, key length, key bytes
// padded to a word}. Word indexes are links; 0 ends a chain.
constexpr int32_t TAB_BUCKETS = 119;
constexpr int64_t TAB_HEADER_BYTES = 4 * (TAB_BUCKETS + 1);
constexpr int64_t TAB_FIRST_ENTRY = TAB_BUCKETS + 1;

int32_t tab_bucket(const uint8_t* key, int32_t len) {
  int32_t lane[3] = {0, 0, 0};   // c, b, a
  for (int32_t i = 0; i < len; i++) lane[i % 3] ^= (int32_t)(int8_t)key[i];
  int32_t h = (int32_t)((uint32_t)lane[0] * 65536u + (uint32_t)lane[1] * 256u + (uint32_t)lane[2]);
  int32_t r = h % TAB_BUCKETS;
  return r < 0 ? -r : r;
}

// Word w of the table text; words beyond the text read as 0.
uint32_t tab_word(const string_body* t, int64_t w) {
  return 4 * w + 4 <= t->len ? rd32(t->text + 4 * w) : 0;
}

struct tab_hit {
  int64_t entry;   // word index of the entry holding the key, 0 when missing
  int64_t last;    // last entry of the chain walked (0: the chain is empty)
};

// Walks the key's chain. Entries are appended, so a link always points further on; a
// link that does not (or that leaves the text) ends the walk, which keeps a damaged
// table from looping.
tab_hit tab_lookup(const string_body* t, const std::string& key, int32_t bucket) {
  int64_t prev = 0;
  int64_t e = tab_word(t, bucket + 1);
  while (e != 0) {
    if (e <= prev || e < TAB_FIRST_ENTRY || 4 * (e + 3) > t->len) break;
    int64_t klen = tab_word(t, e + 2);
    if (klen == (int64_t)key.size() && 4 * (e + 3) + klen <= t->len &&
        memcmp(t->text + 4 * (e + 3), key.data(), key.size()) == 0)
      return {e, prev};
    prev = e;
    e = tab_word(t, e);
  }
  return {0, prev};
}

// ---------------------------------------------------------------- numbers as text

bool val_fast(const string_body* s, int32_t* out) {
  int32_t n = s->len;
  if (n == 0 || n > 9) return false;
  int32_t i = s->text[0] == '-' ? 1 : 0;
  if (i == n) return false;
  int32_t v = 0;
  for (; i < n; i++) {
    uint8_t c = s->text[i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *out = s->text[0] == '-' ? -v : v;
  return true;
}

}  // namespace

// ---------------------------------------------------------------- NUM$, NUM, LEN

// NUM$: the 8 bytes of x as a double, most significant first.
static void num_pack(const num_cell* x, string_slot* s) {
  double d = num_value(x);
  uint64_t bits;
  memcpy(&bits, &d, 8);
  uint8_t out[8];
  for (int i = 0; i < 8; i++) out[i] = (uint8_t)(bits >> (56 - 8 * i));
  slot_set_bytes(s, out, 8);
}

BIF(8, bif_num_pack) {
  num_cell* x = fetch_num();
  num_pack(x, fetch_slot());
}
BIF_DIRECT(8, BD_N_S, num_pack);

// NUM: the double packed in an 8-byte string. An infinity gives the largest finite
// double of its sign; a NaN or another length is an improper string.
static void num_unpack(const string_body* s, num_cell* r) {
  if (s->len != 8) raise_error(ERR_BAD_NUM_STRING);
  const uint8_t* t = s->text;
  uint64_t bits = 0;
  for (int i = 0; i < 8; i++) bits = (bits << 8) | t[i];
  if ((t[0] & 0x7F) == 0x7F && t[1] >= 0xF0) {
    if ((bits & 0x000FFFFFFFFFFFFFull) != 0) raise_error(ERR_BAD_NUM_STRING);
    store_double(r, (t[0] & 0x80) ? -1.7976931348623157e308 : 1.7976931348623157e308);
    return;
  }
  double d;
  memcpy(&d, &bits, 8);
  store_double(r, d);
}

BIF(9, bif_num_unpack) {
  string_body* s = fetch_str();
  num_unpack(s, fetch_num());
}
BIF_DIRECT(9, BD_S_N, num_unpack);

static int32_t str_len(const string_body* s) { return s->len; }

BIF(10, bif_len) {
  string_body* s = fetch_str();
  store_int(str_len(s));
}

BIF(380, bif_len_alias) {
  string_body* s = fetch_str();
  store_int(str_len(s));
}
BIF_DIRECT(10, BD_S_I, str_len);
BIF_DIRECT(380, BD_S_I, str_len);

// ---------------------------------------------------------------- STR$, VAL fast paths

// STR$ of a tagged integer of at most eight digits; every other value is converted by
// the image's own routine for this slot, which reads the same operands.
BIF_REPLACEABLE(13, bif_str) {
  uint8_t* first = M.ip;
  num_cell v = *fetch_num();
  if (num_is_int(&v) && num_int(&v) >= -99999999 && num_int(&v) <= 99999999) {
    string_slot* s = fetch_slot();
    string_body* b = slot_fresh(s, 20);
    char buf[16];
    int n = snprintf(buf, sizeof buf, "%d", (int)num_int(&v));
    memcpy(b->text, buf, (size_t)n);
    b->len = n;
    return;
  }
  M.ip = first;
  enter_image_builtin(13);
}

// VAL of an optional "-" and one to nine digits (nine bytes at most); anything else
// goes to the image's routine for this slot.
BIF_REPLACEABLE(14, bif_val) {
  uint8_t* first = M.ip;
  string_body* s = fetch_str();
  int32_t v;
  if (val_fast(s, &v)) {
    store_int(v);
    return;
  }
  M.ip = first;
  enter_image_builtin(14);
}

// ---------------------------------------------------------------- searching

BIF(15, bif_pos) { search_builtin<pos_forward>(); }
BIF(381, bif_pos_alias) { search_builtin<pos_forward>(); }
BIF(494, bif_pos_alias2) { search_builtin<pos_forward>(); }
BIF(254, bif_posr) { search_builtin<pos_backward>(); }
BIF(250, bif_ncposr) { search_builtin<ncposr>(); }
BIF(251, bif_ncpos) { search_builtin<ncpos>(); }
BIF(252, bif_cposr) { search_builtin<cposr>(); }
BIF(253, bif_cpos) { search_builtin<cpos>(); }
BIF_DIRECT(15, BD_SSN_I, pos_forward);
BIF_DIRECT(381, BD_SSN_I, pos_forward);
BIF_DIRECT(494, BD_SSN_I, pos_forward);
BIF_DIRECT(254, BD_SSN_I, pos_backward);
BIF_DIRECT(250, BD_SSN_I, ncposr);
BIF_DIRECT(251, BD_SSN_I, ncpos);
BIF_DIRECT(252, BD_SSN_I, cposr);
BIF_DIRECT(253, BD_SSN_I, cpos);

// ---------------------------------------------------------------- case

BIF(19, bif_ucase) {
  string_body* s = fetch_str();
  convert_case<true>(s, fetch_slot());
}
BIF(20, bif_lcase) {
  string_body* s = fetch_str();
  convert_case<false>(s, fetch_slot());
}
BIF_DIRECT(19, BD_S_S, convert_case<true>);
BIF_DIRECT(20, BD_S_S, convert_case<false>);

// ---------------------------------------------------------------- bit fields

// PACKB: string variable s, position, bit count, value. Bits are numbered from the
// most significant bit of the first byte; the string grows (with zero bytes) to hold
// the field. A bit count of "LONG" stores four bytes, least significant first.
BIF(22, bif_packb) {
  string_slot* s = fetch_slot();
  int64_t p = (int64_t)fetch_int() - 1;
  int32_t bits = fetch_int();
  uint32_t value = (uint32_t)fetch_int();
  int64_t len = slot_body(s)->len;
  if (bits == LONG_FIELD) {
    int64_t o = p < len ? p : len;
    if (o < 0) o = 0;
    string_body* b = grow_private(s, o + 4 > len ? o + 4 : len);
    for (int i = 0; i < 4; i++) b->text[o + i] = (uint8_t)(value >> (8 * i));
    return;
  }
  int64_t nb = bits < 0 ? -(int64_t)bits : bits;
  if (p < 0) p = 0;
  if (p > 8 * len) p = 8 * len;
  if (nb == 0) return;
  int64_t need = (p + nb + 7) / 8;
  string_body* b = grow_private(s, need > len ? need : len);
  uint8_t* t = b->text;
  if (p % 8 == 0 && nb % 8 == 0) {
    int64_t first = p / 8, count = nb / 8;
    int64_t zeros = count > 4 ? count - 4 : 0;   // bytes above the value's 32 bits
    memset(t + first, 0, (size_t)zeros);
    for (int64_t i = zeros; i < count; i++) {
      int64_t remaining = nb - 8 * i;
      t[first + i] = (uint8_t)(value >> (remaining - 8));
    }
    return;
  }
  for (int64_t q = 0; q < nb; q++) {
    int64_t k = nb - 1 - q;
    bool bit = k < 32 && ((value >> k) & 1u);
    int64_t at = p + q;
    uint8_t mask = (uint8_t)(0x80u >> (at & 7));
    if (bit) t[at >> 3] |= mask;
    else t[at >> 3] &= (uint8_t)~mask;
  }
}

// UNPACKB: string s, position, bit count (negative: a signed field), result. Bits
// beyond the end read as 0; the arithmetic wraps at 32 bits.
BIF(23, bif_unpackb) {
  string_body* s = fetch_str();
  int64_t p = (int64_t)fetch_int() - 1;
  int32_t bits = fetch_int();
  num_cell* r = fetch_num();
  int64_t len = s->len;
  const uint8_t* t = s->text;
  if (bits == LONG_FIELD) {
    if (p < 0 || len < p + 4) { num_set_int(r, 0); return; }
    num_set_int(r, (int32_t)rd32(t + p));
    return;
  }
  if (p < 0) p = 0;
  bool is_signed = bits < 0;
  int64_t nb = bits < 0 ? -(int64_t)bits : bits;
  uint32_t res = 0;
  if (p % 8 == 0 && nb % 8 == 0) {
    int64_t first = p / 8, count = nb / 8;
    int64_t exist = len - first < count ? len - first : count;
    if (exist < 0) exist = 0;
    for (int64_t i = 0; i < exist; i++) {
      uint8_t c = t[first + i];
      res = res * 256u;
      if (is_signed && i == 0) res = (uint32_t)(int32_t)(int8_t)c;
      else res += c;
    }
    int64_t rest = count - exist;   // missing bytes read as 0
    res = rest >= 4 ? 0 : res << (8 * rest);
  } else {
    int64_t exist = 8 * len - p < nb ? 8 * len - p : nb;
    if (exist < 0) exist = 0;
    for (int64_t q = 0; q < exist; q++) {
      int64_t at = p + q;
      uint32_t bit = (t[at >> 3] >> (7 - (at & 7))) & 1u;
      res = res * 2u + bit;
      if (is_signed && q == 0 && bit) res = 0xFFFFFFFFu;
    }
    int64_t rest = nb - exist;
    res = rest >= 32 ? 0 : res << rest;
  }
  num_set_int(r, (int32_t)res);
}

// ---------------------------------------------------------------- STRTAB_SET, STRTAB_GET

// STRTAB_SET: string variable table, key, value. Creates the table in an empty string,
// overwrites the value of a known key, or appends a new entry at the tail of its chain.
BIF(95, bif_strtab_set) {
  string_slot* slot = fetch_slot();
  string_body* kb = fetch_str();
  std::string key = text_of(kb);   // the key may be the table itself
  uint32_t value = (uint32_t)fetch_int();
  int32_t bucket = tab_bucket((const uint8_t*)key.data(), (int32_t)key.size());
  string_body* t = slot_body(slot);
  tab_hit hit = tab_lookup(t, key, bucket);
  if (hit.entry) {
    string_body* b = grow_private(slot, t->len);
    wr32(b->text + 4 * (hit.entry + 1), value);
    return;
  }
  int64_t old_len = t->len;
  // An empty string becomes a new table; a damaged one too short for its bucket heads
  // is padded with empty heads. Entries start on a word boundary.
  int64_t base = old_len < TAB_HEADER_BYTES ? TAB_HEADER_BYTES : (old_len + 3) / 4 * 4;
  int64_t klen = (int64_t)key.size();
  int64_t new_len = base + 12 + (klen + 3) / 4 * 4;
  string_body* b = grow_private(slot, new_len);
  uint8_t* x = b->text;
  if (old_len == 0) wr32(x, TAB_BUCKETS);
  int64_t e = base / 4;
  wr32(x + 4 * e, 0);
  wr32(x + 4 * (e + 1), value);
  wr32(x + 4 * (e + 2), (uint32_t)klen);
  memcpy(x + 4 * (e + 3), key.data(), (size_t)klen);
  int64_t link = hit.last ? hit.last : bucket + 1;
  wr32(x + 4 * link, (uint32_t)e);
}

// STRTAB_GET: table, key, result: the key's value, or -1.
BIF(96, bif_strtab_get) {
  string_body* t = fetch_str();
  string_body* kb = fetch_str();
  num_cell* r = fetch_num();
  std::string key = text_of(kb);
  if (t->len == 0) { num_set_int(r, -1); return; }
  tab_hit hit = tab_lookup(t, key, tab_bucket((const uint8_t*)key.data(), (int32_t)key.size()));
  num_set_int(r, hit.entry ? (int32_t)tab_word(t, hit.entry + 1) : -1);
}

// ---------------------------------------------------------------- MAXLEN, JOIN_SPLIT

BIF(343, bif_maxlen) {
  string_slot* s = fetch_slot();
  store_int(s->maxlen);
}

// JOIN_SPLIT: string s, string array a, direction. Joining (direction != 0) puts the
// elements into s separated by the list delimiter; splitting (0) makes a hold the
// parts of s, resizing its first dimension.
BIF(458, bif_join_split) {
  string_slot* s = fetch_slot();
  maddr holder = fetch_str_array();
  int32_t direction = fetch_int();
  array_block* a = AB(mrd32(holder));
  string_slot* elems = (string_slot*)array_elems(a);
  if (direction != 0) {
    int32_t count = a->count;
    if (count == 0) {
      slot_set_empty(s);
    } else if (count == 1) {
      body_assign(s, slot_body(&elems[0]));
    } else {
      std::string joined;
      for (int32_t i = 0; i < count; i++) {
        const string_body* e = slot_body(&elems[i]);
        joined.append((const char*)e->text, body_size(e));
        if (i + 1 < count) joined.push_back((char)list_delimiter);
      }
      if ((int64_t)joined.size() > MAXLEN_NONE) raise_error(ERR_STRING_TOO_LONG);
      slot_set_bytes(s, joined.data(), (int32_t)joined.size());
    }
    return;
  }
  // Split. The text is copied first: s may itself be an element of a.
  const string_body* src = slot_body(s);
  std::string text = text_of(src);
  std::vector<std::pair<size_t, size_t>> parts;   // offset, length
  if (!text.empty()) {
    size_t from = 0;
    for (;;) {
      size_t at = text.find((char)list_delimiter, from);
      if (at == std::string::npos) { parts.push_back({from, text.size() - from}); break; }
      parts.push_back({from, at - from});
      from = at + 1;
    }
  }
  int64_t k = (int64_t)parts.size();
  // The other dimensions keep their extents (the array is expected to have one).
  int64_t rest = 1;
  for (int32_t d = 1; d < a->dims; d++) rest *= a->bounds[2 * d + 1];
  int64_t new_count = k * rest;
  if (new_count > MAXLEN_NONE) raise_error(ERR_OUT_OF_MEMORY);
  int64_t stored = k < new_count ? k : new_count;
  // Every part must fit its element before anything changes.
  for (int64_t i = 0; i < stored; i++) {
    int32_t maxlen = i < a->count ? elems[i].maxlen : a->elem_max;
    if ((int64_t)parts[i].second > maxlen) raise_error(ERR_STRING_TOO_LONG);
  }
  array_set_count(holder, new_count);
  a = AB(mrd32(holder));
  a->bounds[1] = (int32_t)k;
  elems = (string_slot*)array_elems(a);
  for (int64_t i = 0; i < stored; i++)
    slot_set_bytes(&elems[i], text.data() + parts[i].first, (int32_t)parts[i].second);
}

// ---------------------------------------------------------------- operand-only slots

BIF(491, bif_str3_ignore) { fetch_str(); fetch_str(); fetch_str(); }
BIF(377, bif_str2_ignore) { fetch_str(); fetch_str(); }

// A string that is ignored, then an integer k: the result is k.
BIF(385, bif_pass_int) {
  fetch_str();
  store_int(fetch_int());
}
BIF(391, bif_pass_int2) {
  fetch_str();
  store_int(fetch_int());
}

BIF(392, bif_text_nop1) {}
BIF(397, bif_text_nop2) {}
BIF(423, bif_text_nop3) {}
