// Values: numeric cells, string slots and bodies, array blocks.
//
// A num_cell is 8 bytes: an IEEE double (little-endian) or a tagged 32-bit integer
// (low word the value, high word 0xFFFFFFFF). Integer 0 is the only zero.
// A string_slot is {body address, maximum length}; a string_body is {reference count,
// length, bytes}. An array_block is {dims, kind, high-water count, element max length,
// element count, {lower, extent} per dimension, elements}.
#pragma once
#include "vm/mem.h"

constexpr uint32_t NUM_TAG = 0xFFFFFFFFu;
constexpr int32_t MAXLEN_NONE = 2147483647;

// The heap hands out 2-byte-aligned blocks and an image may place constants at any
// offset, so these records carry no alignment of their own (packed): every field
// access compiles to an unaligned-safe load or store instead of assuming 4 or 8 bytes.
// Never take the address of a field as an int32_t* or maddr*; copy it out instead.
#define KORVIN_CELL __attribute__((packed))

struct KORVIN_CELL num_cell { uint32_t lo, hi; };
struct KORVIN_CELL string_slot { maddr body; int32_t maxlen; };
struct KORVIN_CELL string_body { int32_t refs; int32_t len; uint8_t text[1]; };

struct KORVIN_CELL array_block {
  int32_t dims;       // 1 .. 30
  int32_t kind;       // -1 numeric, -2 string
  int32_t high_water; // largest element count held
  int32_t elem_max;   // element maximum length (string arrays)
  int32_t count;      // product of the extents
  int32_t bounds[1];  // dims pairs {lower, extent}, then the elements
};
constexpr int32_t ARRAY_NUM = -1;
constexpr int32_t ARRAY_STR = -2;
inline uint32_t array_header_size(int32_t dims) { return 20 + 8 * (uint32_t)dims; }
inline uint8_t* array_elems(array_block* a) { return (uint8_t*)a + array_header_size(a->dims); }

// --- typed views of machine addresses ---
inline num_cell* NC(maddr a) { return (num_cell*)m2h(a); }
inline string_slot* SS(maddr a) { return (string_slot*)m2h(a); }
inline string_body* SB(maddr a) { return (string_body*)m2h(a); }
inline array_block* AB(maddr a) { return (array_block*)m2h(a); }

// --- numeric cells ---
inline bool num_is_int(const num_cell* c) { return c->hi == NUM_TAG; }
inline int32_t num_int(const num_cell* c) { return (int32_t)c->lo; }
inline double num_dbl(const num_cell* c) { double d; memcpy(&d, c, 8); return d; }
inline double num_value(const num_cell* c) { return num_is_int(c) ? (double)num_int(c) : num_dbl(c); }
inline void num_set_int(num_cell* c, int32_t v) { c->lo = (uint32_t)v; c->hi = NUM_TAG; }
// Stores d as a double; ±0 and subnormals become the integer 0.
inline void store_double(num_cell* c, double d) {
  uint64_t bits; memcpy(&bits, &d, 8);
  if (((bits >> 52) & 0x7FF) == 0) { c->lo = 0; c->hi = NUM_TAG; return; }
  memcpy(c, &d, 8);
}
// Sign of a cell as the machine sees it: a tagged integer below 0 or a double with its sign bit.
inline bool num_negative(const num_cell* c) { return num_is_int(c) ? num_int(c) < 0 : (c->hi >> 31) != 0; }

void to_int_if_fits(num_cell* x);
void num_add(const num_cell* a, const num_cell* b, num_cell* r);
void num_sub(const num_cell* a, const num_cell* b, num_cell* r);
void num_mul(const num_cell* a, const num_cell* b, num_cell* r);
void num_div(const num_cell* a, const num_cell* b, num_cell* r);  // raises 3001
int num_less(const num_cell* a, const num_cell* b);
int num_equal(const num_cell* a, const num_cell* b);
void round_half_up(num_cell* x);   // ROUND, in place
void fuzzy_floor(num_cell* x);     // INT, in place
// Integer-argument rule: nearest integer, halves upward, saturated to 32 bits.
int32_t num_to_int_arg(const num_cell* c);

// --- string bodies ---
extern string_body* empty_body;   // shared empty body (never freed)
extern maddr empty_body_addr;
void values_init();               // allocates empty_body (after mem_init)

inline maddr body_addr(const string_body* b) { return h2m(b); }

// Reference counts saturate: a count that reaches REFS_PINNED stays there and its body
// is never freed (at worst a leak, never an overflow or an early free). Every place
// that takes a reference goes through body_retain.
constexpr int32_t REFS_PINNED = 2147483647;
inline void body_retain_n(string_body* b, uint32_t n) {
  int64_t r = (int64_t)b->refs + n;
  b->refs = r >= REFS_PINNED ? REFS_PINNED : (int32_t)r;
}
inline void body_retain(string_body* b) { body_retain_n(b, 1); }
inline string_body* slot_body(const string_slot* s) { return SB(s->body); }
// A body's length as a count of bytes to read: a negative length (a body the program
// overwrote) reads as empty.
inline size_t body_size(const string_body* b) { return b->len > 0 ? (size_t)b->len : 0; }
inline int32_t body_capacity(const string_body* b) { return (int32_t)rd32((const uint8_t*)b - 8) - 8; }

string_body* body_new(int32_t len);                        // refs 1, length len
void body_release(string_body* b);
string_body* slot_fresh(string_slot* s, int32_t len);      // raises 1106; returns the body
string_body* slot_writable(string_slot* s, int32_t len);   // raises 1106; keeps the text
void body_assign(string_slot* s, string_body* b);          // raises 1106
void body_share(maddr* place, string_body* b);             // no length check
void slot_set_bytes(string_slot* s, const void* bytes, int32_t len);
void slot_set_cstr(string_slot* s, const char* text);
void slot_set_empty(string_slot* s);                       // release and store empty_body
void body_to_cstr(char* buf, const string_body* b, int32_t size);
int body_byte_at(const string_body* b, int32_t i);
uint32_t body_be_word_at(const string_body* b, int32_t i);

// --- arrays ---
// template: an array block (or header) giving dims and bounds; returns the new block's address.
maddr array_new(const array_block* tmpl, int32_t elem_max);
maddr array_copy(const array_block* src);
void array_release(maddr block);
