// Values: numeric cells and the mixed arithmetic, comparison, ROUND/INT and integer
// argument rules; string bodies and slots; array blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "support/machine_fixture.h"
#include "vm/text.h"

namespace {

// Exercises the value layer through the MachineTest fixture. Small builders make integer or
// raw-double num_cells, and same() compares the whole 64-bit pattern, so a case fails on the wrong
// kind as well as the wrong value. Each TEST_F drives a table of cases through one operation and
// checks both the result and any side effects. String tests build slots over the fixture's shared
// empty body and raise empty_body->refs by hand wherever a slot is pointed at it without a
// counting call. Array tests assemble an int32 header in a std::vector and pass it to array_new as
// a template.
num_cell I(int32_t v) { num_cell c; num_set_int(&c, v); return c; }
// Copies the double's bytes straight into the cell, bypassing store_double, so expected patterns
// are exact and nothing is canonicalised on the way in.
num_cell D(double d) { num_cell c; memcpy(&c, &d, 8); return c; }

std::string show(const num_cell& c) {
  // Used only in failure messages: an integer cell prints its value, a double prints its value and
  // its raw bits, with hi as the upper 32 bits.
  return num_is_int(&c) ? "int " + std::to_string(num_int(&c))
                        : "double " + std::to_string(num_dbl(&c)) + " bits " +
                              std::to_string(((uint64_t)c.hi << 32) | c.lo);
}
// Same kind and same 64-bit pattern.
::testing::AssertionResult same(const num_cell& got, const num_cell& want) {
  // Comparing lo and hi rather than values makes I(3) and D(3.0) different, which is what the
  // kind-sensitive cases below rely on.
  if (got.lo == want.lo && got.hi == want.hi) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got " << show(got) << ", want " << show(want);
}

// Builds the string from len instead of stopping at a zero byte, so bodies holding embedded NULs
// compare correctly.
std::string text(const string_body* b) { return std::string((const char*)b->text, (size_t)b->len); }

class ValueTest : public MachineTest {
 protected:

  // A slot holding a fresh unshared body with the given text.
  string_slot slot(const char* t, int32_t maxlen = MAXLEN_NONE) {
    // Starting on the empty body with its count raised gives slot_set_cstr a properly counted
    // reference to drop or replace, keeping empty_body->refs in step across tests.
    string_slot s{empty_body_addr, maxlen};
    empty_body->refs++;
    slot_set_cstr(&s, t);
    return s;
  }
};

// --- numeric cells ---

TEST_F(ValueTest, StoreDoubleCanonicalisesZeroAndSubnormals) {
  // Both signed zeros and subnormals such as 5e-324 and -1e-310 are expected as integer 0. The
  // smallest normal double, 2.2250738585072014e-308, stays a double, as do 2.5 and the whole
  // number -7.0.
  struct { double d; num_cell want; } cases[] = {
      {0.0, I(0)}, {-0.0, I(0)}, {5e-324, I(0)}, {-1e-310, I(0)},
      {2.2250738585072014e-308, D(2.2250738585072014e-308)}, {2.5, D(2.5)}, {-7.0, D(-7.0)},
  };
  for (auto& c : cases) {
    // Seeding r with I(99) shows that store_double replaces the whole cell, not just part of it.
    num_cell r = I(99);
    store_double(&r, c.d);
    EXPECT_TRUE(same(r, c.want)) << c.d;
  }
}

TEST_F(ValueTest, ToIntIfFits) {
  // The exact int32 edges convert to integer cells, one step past either edge stays a double, and
  // an integer cell passes through unchanged.
  struct { num_cell x, want; } cases[] = {
      {D(2147483647.0), I(2147483647)}, {D(-2147483648.0), I(-2147483648)},
      {D(2147483648.0), D(2147483648.0)}, {D(-2147483649.0), D(-2147483649.0)},
      {D(12.0), I(12)}, {I(5), I(5)},
  };
  for (auto& c : cases) {
    num_cell r = c.x;
    to_int_if_fits(&r);
    EXPECT_TRUE(same(r, c.want)) << show(c.x);
  }
}

TEST_F(ValueTest, MixedArithmetic) {
  using op_fn = void (*)(const num_cell*, const num_cell*, num_cell*);
  // Integer results that overflow int32 come back as doubles: 2147483647 + 1 gives
  // D(2147483648.0). 46340 * 46341 = 2147441940 still fits, but 46341 * 46341 = 2147488281 does
  // not. Double results equal to zero collapse to I(0), including the underflow of 1e-200 *
  // 1e-200. Integer division stays integer only when exact, so 7 / 2 gives D(3.5). Nonzero double
  // whole-number results such as D(6.0) / I(3) stay D(2.0).
  struct { const char* name; op_fn op; num_cell a, b, want; } cases[] = {
      {"add", num_add, I(2), I(3), I(5)},
      {"add", num_add, I(2147483647), I(1), D(2147483648.0)},
      {"add", num_add, I(-2147483648), I(-1), D(-2147483649.0)},
      {"add", num_add, D(0.5), D(0.5), D(1.0)},
      {"add", num_add, I(1), D(0.5), D(1.5)},
      {"add", num_add, D(1.5), D(-1.5), I(0)},
      {"sub", num_sub, I(-2147483647), I(1), I(-2147483648)},
      {"sub", num_sub, I(0), I(-2147483648), D(2147483648.0)},
      {"sub", num_sub, I(-2147483648), I(1), D(-2147483649.0)},
      {"sub", num_sub, D(2.5), I(2), D(0.5)},
      {"sub", num_sub, D(2.5), D(2.5), I(0)},
      {"mul", num_mul, I(46340), I(46341), I(2147441940)},
      {"mul", num_mul, I(-46340), I(46341), I(-2147441940)},
      {"mul", num_mul, I(46341), I(46341), D(2147488281.0)},
      {"mul", num_mul, I(-2147483648), I(2), D(-4294967296.0)},
      {"mul", num_mul, I(100000), I(0), I(0)},
      {"mul", num_mul, I(0), D(1e300), I(0)},
      {"mul", num_mul, D(1e-200), D(1e-200), I(0)},
      {"mul", num_mul, D(1e200), D(1e200), D(INFINITY)},
      {"div", num_div, I(6), I(3), I(2)},
      {"div", num_div, I(-6), I(3), I(-2)},
      {"div", num_div, I(0), I(5), I(0)},
      {"div", num_div, I(7), I(2), D(3.5)},
      {"div", num_div, I(-2147483648), I(-1), D(2147483648.0)},
      {"div", num_div, D(6.0), I(3), D(2.0)},
      {"div", num_div, D(1e-300), D(1e100), I(0)},
  };
  for (auto& c : cases) {
    num_cell r = I(99);
    c.op(&c.a, &c.b, &r);
    EXPECT_TRUE(same(r, c.want)) << show(c.a) << " " << c.name << " " << show(c.b);
    // The result may be one of the operands.
    num_cell a = c.a;
    // Passing &a as both the left operand and the result catches any code that writes the result
    // before it has finished reading a.
    c.op(&a, &c.b, &a);
    EXPECT_TRUE(same(a, c.want)) << "in place: " << show(c.a) << " " << c.name << " " << show(c.b);
  }
}

TEST_F(ValueTest, DivisionByZeroRaisesAndLeavesTheResult) {
  // For integer zero and both signed double zeros, num_div must throw raised with ERR_DIV_ZERO and
  // leave the result cell holding its earlier D(4.25).
  for (num_cell zero : {I(0), D(0.0), D(-0.0)}) {
    num_cell a = I(1), r = D(4.25);
    int32_t code = 0;
    try {
      num_div(&a, &zero, &r);
    } catch (raised& e) {
      code = e.code;
    }
    EXPECT_EQ(code, ERR_DIV_ZERO) << show(zero);
    EXPECT_TRUE(same(r, D(4.25)));
  }
}

TEST_F(ValueTest, Comparison) {
  // less and equal are checked independently. An integer and a double of the same value are equal
  // in either order. In the negative pairs built from 1.0000000000000002, the larger low word is
  // the smaller value, so ordering must account for the sign.
  struct { num_cell a, b; int less, equal; } cases[] = {
      {I(3), D(3.0), 0, 1},
      {D(3.0), I(3), 0, 1},
      {I(-1), I(2), 1, 0},
      {I(2), I(-1), 0, 0},
      {D(-1.0), D(-2.0), 0, 0},
      {D(-2.0), D(-1.0), 1, 0},
      {D(1.5), I(2), 1, 0},
      {I(2), D(1.5), 0, 0},
      {D(-0.5), I(0), 1, 0},
      {I(0), D(1e-300), 1, 0},
      {D(-1e300), D(1e-300), 1, 0},
      {D(1.0), D(1.0000000000000002), 1, 0},           // high words equal, low words differ
      {D(1.0000000000000002), D(1.0), 0, 0},
      {D(-1.0000000000000002), D(-1.0), 1, 0},
      {D(-1.0), D(-1.0000000000000002), 0, 0},
      {D(4294967296.0), D(4294967296.0), 0, 1},
  };
  for (auto& c : cases) {
    EXPECT_EQ(num_less(&c.a, &c.b), c.less) << show(c.a) << " < " << show(c.b);
    EXPECT_EQ(num_equal(&c.a, &c.b), c.equal) << show(c.a) << " = " << show(c.b);
  }
}

// ROUND and INT cases below expect non-integral doubles beyond TWO44 in magnitude to come back
// unchanged.
constexpr double TWO44 = 17592186044416.0;

TEST_F(ValueTest, RoundHalfUp) {
  // Halves go toward positive infinity: 2.5 gives 3, -2.5 gives -2, -0.5 gives 0, but -0.51 gives
  // -1. Values just below a half, such as 0.49999999999999994, must not be pushed up by a naive
  // floating add of 0.5. Results that fit int32 become integer cells, while 2147483647.5 rounds to
  // 2147483648 and stays a double.
  struct { num_cell x, want; } cases[] = {
      {D(2.5), I(3)},
      {D(-2.5), I(-2)},
      {D(-3.5), I(-3)},
      {D(0.5), I(1)},
      {D(-0.5), I(0)},
      {D(-0.51), I(-1)},
      {D(0.49999999999999994), I(0)},
      {D(1.4999999999999998), I(1)},
      {D(0.7), I(1)},
      {D(1e-5), I(0)},
      {D(-2.0000000000000004), I(-2)},
      {D(2147483647.5), D(2147483648.0)},
      {D(-2147483648.4), I(-2147483648)},
      {D(3000000000.5), D(3000000001.0)},
      {D(TWO44 - 0.5), D(TWO44)},
      {D(TWO44 + 0.5), D(TWO44 + 0.5)},
      {D(-TWO44 - 0.5), D(-TWO44 - 0.5)},
      {I(-7), I(-7)},
  };
  for (auto& c : cases) {
    num_cell r = c.x;
    round_half_up(&r);
    EXPECT_TRUE(same(r, c.want)) << "ROUND " << show(c.x);
  }
}

TEST_F(ValueTest, FuzzyFloor) {
  // INT floors but treats values a few ulps below an integer as that integer. A tiny negative such
  // as -1e-300 still floors to -1, and results outside int32 stay doubles.
  struct { num_cell x, want; } cases[] = {
      {D(2.7), I(2)},
      {D(0.3), I(0)},
      {D(-0.5), I(-1)},
      {D(-2.5), I(-3)},
      {D(-2.0), I(-2)},
      {D(-2.0000000000000004), I(-2)},      // within 21 ulps of -2
      {D(-2.0000000000000098), I(-3)},      // 22 ulps beyond -2
      {D(-1e-300), I(-1)},
      {D(4294967296.5), D(4294967296.0)},
      {D(TWO44 + 0.5), D(TWO44 + 0.5)},
      {D(1e300), D(1e300)},
      {I(-5), I(-5)},
  };
  for (auto& c : cases) {
    num_cell r = c.x;
    fuzzy_floor(&r);
    EXPECT_TRUE(same(r, c.want)) << "INT " << show(c.x);
  }
}

TEST_F(ValueTest, IntegerArgumentRule) {
  // num_to_int_arg rounds half up like ROUND and then clamps to int32. So 2147483647.5, which
  // would round to 2147483648, gives 2147483647, and 1e10, 1e300 and -infinity saturate at the
  // int32 edges.
  struct { num_cell x; int32_t want; } cases[] = {
      {I(5), 5},
      {I(-2147483648), -2147483648},
      {D(2.5), 3},
      {D(-2.5), -2},
      {D(2147483647.4), 2147483647},
      {D(2147483647.5), 2147483647},
      {D(-2147483648.5), -2147483648},
      {D(-2147483649.0), -2147483648},
      {D(1e10), 2147483647},
      {D(-1e10), -2147483648},
      {D(1e300), 2147483647},
      {D(-INFINITY), -2147483648},
  };
  for (auto& c : cases) EXPECT_EQ(num_to_int_arg(&c.x), c.want) << show(c.x);
}

// --- string bodies ---

TEST_F(ValueTest, BodyNewRequestsLengthPlusSixteenPlusAQuarter) {
  // heap_size reports the usable bytes after the heap's own rounding. These expectations therefore
  // pin both body_new's request and the allocator's granularity. Every body must also allow at
  // least eight bytes of growth beyond len, as the body_capacity check shows.
  struct { int32_t len; uint32_t usable; } cases[] = {
      {0, 28},        // request 20 -> 20 + 8
      {4, 26},        // request 25 -> 25 + 1
      {100, 146},     // request 145 -> 145 + 1
      {5000, 6270},   // request 6270 -> big block
  };
  for (auto& c : cases) {
    string_body* b = body_new(c.len);
    EXPECT_EQ(b->refs, 1);
    EXPECT_EQ(b->len, c.len);
    EXPECT_EQ(heap_size(body_addr(b)), c.usable) << c.len;
    EXPECT_GE(body_capacity(b), c.len + 8);
    body_release(b);
  }
}

// The empty body has zero capacity, so any write must move off it. slot_set_empty takes a counted
// reference, and body_release gives that reference back.
TEST_F(ValueTest, EmptyBodyHasNoCapacityAndIsCounted) {
  EXPECT_EQ(empty_body->len, 0);
  EXPECT_EQ(body_capacity(empty_body), 0);
  int32_t refs = empty_body->refs;
  string_slot s = slot("abc");
  slot_set_empty(&s);
  EXPECT_EQ(s.body, empty_body_addr);
  EXPECT_EQ(empty_body->refs, refs + 1);
  body_release(slot_body(&s));
  EXPECT_EQ(empty_body->refs, refs);
}

// slot_fresh reuses an unshared body whose capacity covers the request and leaves len alone.
// Asking for one byte more forces a new body with refs 1, installed in the slot.
TEST_F(ValueTest, SlotFreshKeepsAnUnsharedBodyWithRoom) {
  string_slot s = slot("abcdef");
  string_body* b = slot_body(&s);
  EXPECT_EQ(slot_fresh(&s, body_capacity(b)), b);
  EXPECT_EQ(b->len, 6);   // the caller sets the length
  EXPECT_EQ(s.body, body_addr(b));
  string_body* n = slot_fresh(&s, body_capacity(b) + 1);
  EXPECT_NE(n, b);
  EXPECT_EQ(n->refs, 1);
  EXPECT_EQ(s.body, body_addr(n));
}

// When the slot's body is shared, slot_fresh installs a new body and drops one reference from the
// old one, so the other slot keeps its text and the old count falls from 2 to 1.
TEST_F(ValueTest, SlotFreshReplacesASharedBody) {
  string_slot s = slot("abcdef"), t{empty_body_addr, MAXLEN_NONE};
  empty_body->refs++;
  body_assign(&t, slot_body(&s));
  string_body* shared = slot_body(&s);
  EXPECT_EQ(shared->refs, 2);
  string_body* n = slot_fresh(&s, 2);
  EXPECT_NE(n, shared);
  EXPECT_EQ(shared->refs, 1);
  EXPECT_EQ(text(slot_body(&t)), "abcdef");
}

TEST_F(ValueTest, TooLongRaises1106AndLeavesTheSlot) {
  using fn = void (*)(string_slot*, string_body*);
  // Each lambda tries a different way to exceed the slot's maxlen of 5. Every one must raise
  // ERR_STRING_TOO_LONG before it touches the slot, its body, or the source body's count.
  fn ops[] = {
      [](string_slot* s, string_body*) { slot_fresh(s, 6); },
      [](string_slot* s, string_body*) { slot_writable(s, 6); },
      [](string_slot* s, string_body* b) { body_assign(s, b); },
      [](string_slot* s, string_body*) { slot_set_cstr(s, "toolong"); },
  };
  string_slot src = slot("sixsix");
  for (fn op : ops) {
    string_slot s = slot("abc", 5);
    string_slot before = s;
    string_body* b = slot_body(&s);
    int32_t code = 0;
    try {
      op(&s, slot_body(&src));
    } catch (raised& e) {
      code = e.code;
    }
    EXPECT_EQ(code, ERR_STRING_TOO_LONG);
    EXPECT_EQ(s.body, before.body);
    EXPECT_EQ(s.maxlen, 5);
    // refs staying 1 shows that the failed call neither released nor shared the slot's old body.
    EXPECT_EQ(b->refs, 1);
    EXPECT_EQ(text(b), "abc");
    EXPECT_EQ(slot_body(&src)->refs, 1);
  }
  // Exactly the maximum length is allowed.
  string_slot s = slot("abc", 5);
  slot_set_cstr(&s, "12345");
  EXPECT_EQ(text(slot_body(&s)), "12345");
}

TEST_F(ValueTest, SlotWritableKeepsTheText) {
  // On a shared body, slot_writable copies the text up to the requested length. Length 3 keeps
  // "abc", and length 40 keeps all six characters while capacity grows to at least 40.
  struct { int32_t len; std::string want; } cases[] = {{3, "abc"}, {6, "abcdef"}, {40, "abcdef"}};
  for (auto& c : cases) {
    string_slot s = slot("abcdef"), t{empty_body_addr, MAXLEN_NONE};
    empty_body->refs++;
    body_assign(&t, slot_body(&s));   // shared: a copy is made
    string_body* n = slot_writable(&s, c.len);
    EXPECT_NE(n, slot_body(&t));
    EXPECT_EQ(text(n), c.want) << c.len;
    EXPECT_GE(body_capacity(n), c.len);
    EXPECT_EQ(text(slot_body(&t)), "abcdef");
  }
  // Unshared with room: same body, text and length untouched.
  string_slot s = slot("abcdef");
  string_body* b = slot_body(&s);
  EXPECT_EQ(slot_writable(&s, 3), b);
  EXPECT_EQ(text(b), "abcdef");
}

// body_assign counts a reference on the source body and releases the slot's old body. The test
// takes a set low bit in the heap chunk's first word as the sign that the old body was freed.
TEST_F(ValueTest, AssignAndShareCountReferences) {
  string_slot s = slot("hello"), t = slot("old");
  maddr old = t.body;
  body_assign(&t, slot_body(&s));
  EXPECT_EQ(t.body, s.body);
  EXPECT_EQ(slot_body(&s)->refs, 2);
  EXPECT_EQ(mrd32(heap_chunk_of(old)) & 1, 1u);   // the old body's last reference went

  // Self-assignment leaves the count unchanged, also for the only reference.
  body_assign(&s, slot_body(&s));
  EXPECT_EQ(slot_body(&s)->refs, 2);
  string_slot solo = slot("solo");
  // With refs at 1, releasing before re-sharing would free the body under the slot. The count and
  // free bit check that self-assignment avoids this.
  body_assign(&solo, slot_body(&solo));
  EXPECT_EQ(slot_body(&solo)->refs, 1);
  EXPECT_EQ(mrd32(heap_chunk_of(solo.body)) & 1, 0u);
  EXPECT_EQ(text(slot_body(&solo)), "solo");

  // body_share ignores length limits and accepts an empty place.
  maddr place = 0;
  body_share(&place, slot_body(&s));
  EXPECT_EQ(place, s.body);
  EXPECT_EQ(slot_body(&s)->refs, 3);
  // Sharing into a place that already holds a body drops that body's reference, so s's count falls
  // from 3 to 2.
  body_share(&place, empty_body);
  EXPECT_EQ(place, empty_body_addr);
  EXPECT_EQ(slot_body(&s)->refs, 2);
}

TEST_F(ValueTest, SetBytesHandlesAnyBytes) {
  string_slot s = slot("");
  // Embedded NUL and 0xFF show that slot_set_bytes copies raw bytes by count rather than as a C
  // string.
  const char bytes[] = {'a', 0, 'b', (char)0xFF};
  slot_set_bytes(&s, bytes, 4);
  EXPECT_EQ(text(slot_body(&s)), std::string(bytes, 4));
  // A source inside the slot's own body.
  string_body* b = slot_body(&s);
  // The source overlaps the slot's own body, so the two bytes at offset 2 must be read before that
  // body is replaced or overwritten.
  slot_set_bytes(&s, b->text + 2, 2);
  EXPECT_EQ(text(slot_body(&s)), std::string("b\xFF"));
}

TEST_F(ValueTest, BodyToCstr) {
  string_slot s = slot("abcdef");
  // size is the whole buffer including the terminator. At most size - 1 characters are copied and
  // buf[size] must stay untouched, so size 1 yields an empty string.
  struct { int32_t size; std::string want; } cases[] = {
      {4, "abc"}, {10, "abcdef"}, {7, "abcdef"}, {6, "abcde"}, {1, ""},
  };
  for (auto& c : cases) {
    char buf[16];
    memset(buf, 'x', sizeof buf);
    body_to_cstr(buf, slot_body(&s), c.size);
    EXPECT_EQ(std::string(buf), c.want) << c.size;
    EXPECT_EQ(buf[c.size], 'x') << "wrote past " << c.size;
  }
}

TEST_F(ValueTest, ByteAndBigEndianWordAccess) {
  string_slot s{empty_body_addr, MAXLEN_NONE};
  empty_body->refs++;
  slot_set_bytes(&s, "\x01\x02\x03\x04\xF5", 5);
  string_body* b = slot_body(&s);
  // A word read takes four bytes big-endian from i, and positions outside 0..len-1 read as zero.
  // So i = -1 gives 0x00010203, i = 2 pads to 0x0304F500, and indices such as 5, -4 or 2147483647
  // give zero for both calls.
  struct { int32_t i; int byte; uint32_t word; } cases[] = {
      {-1, 0, 0x00010203}, {0, 1, 0x01020304}, {1, 2, 0x020304F5}, {2, 3, 0x0304F500},
      {4, 0xF5, 0xF5000000}, {5, 0, 0}, {-4, 0, 0}, {2147483647, 0, 0},
  };
  for (auto& c : cases) {
    EXPECT_EQ(body_byte_at(b, c.i), c.byte) << c.i;
    EXPECT_EQ(body_be_word_at(b, c.i), c.word) << c.i;
  }
}

// --- arrays ---

std::vector<int32_t> header(int32_t kind, std::vector<std::pair<int32_t, int32_t>> bounds) {
  int32_t count = 1;
  for (auto& b : bounds) count *= b.second;
  std::vector<int32_t> h = {(int32_t)bounds.size(), kind, count, 77, count};
  for (auto& b : bounds) { h.push_back(b.first); h.push_back(b.second); }
  return h;
}

// Elements are 8 bytes each, and the memcpy reads one without treating the block memory as a
// string_slot.
string_slot elem_slot(array_block* a, int i) {
  string_slot s;
  memcpy(&s, array_elems(a) + 8 * i, 8);
  return s;
}

TEST_F(ValueTest, ArrayNewNumeric) {
  auto h = header(ARRAY_NUM, {{0, 3}, {1, 4}});
  maddr m = array_new((const array_block*)h.data(), 9);
  array_block* a = AB(m);
  // The size is at least five header words (20 bytes), plus 16 bytes of bounds for two dimensions,
  // plus 12 cells of 8 bytes.
  EXPECT_GE(heap_size(m), 20u + 16 + 96);
  EXPECT_EQ(a->dims, 2);
  EXPECT_EQ(a->kind, ARRAY_NUM);
  EXPECT_EQ(a->count, 12);
  EXPECT_EQ(a->elem_max, 9);
  EXPECT_EQ(memcmp(a->bounds, h.data() + 5, 16), 0);
  // Numeric elements must start as integer 0, not as a double zero pattern.
  for (int i = 0; i < 12; i++) {
    num_cell c;
    memcpy(&c, array_elems(a) + 8 * i, 8);
    EXPECT_TRUE(same(c, I(0))) << i;
  }
  array_release(m);
}

TEST_F(ValueTest, ArrayNewAndReleaseString) {
  int32_t refs = empty_body->refs;
  auto h = header(ARRAY_STR, {{1, 5}});
  maddr m = array_new((const array_block*)h.data(), 12);
  array_block* a = AB(m);
  EXPECT_EQ(a->elem_max, 12);
  // Each string element starts on the empty body with the array's element maximum. Each takes one
  // counted reference, which array_release gives back.
  for (int i = 0; i < 5; i++) {
    string_slot s = elem_slot(a, i);
    EXPECT_EQ(s.body, empty_body_addr);
    EXPECT_EQ(s.maxlen, 12);
  }
  EXPECT_EQ(empty_body->refs, refs + 5);
  array_release(m);
  EXPECT_EQ(empty_body->refs, refs);
}

TEST_F(ValueTest, ArrayCopySharesBodiesWithoutLimits) {
  auto h = header(ARRAY_STR, {{0, 2}, {0, 2}});
  maddr m = array_new((const array_block*)h.data(), 10);
  array_block* a = AB(m);
  string_slot* e = (string_slot*)array_elems(a);
  slot_set_cstr(&e[1], "one");
  slot_set_cstr(&e[3], "three");
  // array_copy keeps dims, kind and count but sets the element maximum to MAXLEN_NONE. It shares
  // each string body with the source, so releasing the copy only lowers counts and leaves the
  // source text intact.
  maddr c = array_copy(a);
  array_block* b = AB(c);
  EXPECT_EQ(memcmp(b, a, 12), 0);   // dims, kind, high-water count
  EXPECT_EQ(b->elem_max, MAXLEN_NONE);
  EXPECT_EQ(b->count, 4);
  EXPECT_EQ(memcmp(b->bounds, a->bounds, 16), 0);
  for (int i = 0; i < 4; i++) {
    string_slot s = elem_slot(b, i);
    EXPECT_EQ(s.body, e[i].body) << i;
    EXPECT_EQ(s.maxlen, MAXLEN_NONE) << i;
  }
  EXPECT_EQ(slot_body(&e[3])->refs, 2);
  array_release(c);
  EXPECT_EQ(slot_body(&e[3])->refs, 1);
  EXPECT_EQ(text(slot_body(&e[3])), "three");
  array_release(m);

  auto hn = header(ARRAY_NUM, {{0, 3}});
  // A numeric copy must reproduce the cells byte for byte. The copy's element maximum also becomes
  // MAXLEN_NONE, although 0 was given to array_new.
  maddr n = array_new((const array_block*)hn.data(), 0);
  num_cell* cells = (num_cell*)array_elems(AB(n));
  cells[0] = D(2.5);
  cells[2] = I(-4);
  maddr nc = array_copy(AB(n));
  EXPECT_EQ(memcmp(array_elems(AB(nc)), cells, 24), 0);
  EXPECT_EQ(AB(nc)->elem_max, MAXLEN_NONE);
  array_release(nc);
  array_release(n);
}

// Outside input quoted in a message: control bytes (C0, DEL, C1, also as UTF-8
// characters) and bytes outside well-formed UTF-8 show as \xNN; printable ASCII and
// other UTF-8 characters stay.
TEST(PrintableText, EscapesWhatCouldDriveATerminal) {
  struct text_case { std::string in, out; };
  // Escaping is per byte, so a two-byte C1 character becomes two \xNN escapes, while well-formed
  // printable multibyte characters pass through untouched.
  const text_case cases[] = {
      {"plain text 123 \\ '", "plain text 123 \\ '"},
      {"\x1b]0;title\x07", "\\x1b]0;title\\x07"},
      {"a\tb\r\n", "a\\x09b\\x0d\\x0a"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"\x7f", "\\x7f"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"\x9b" "2J", "\\x9b2J"},                       // a lone C1 byte
      {"\xc2\x9b" "2J", "\\xc2\\x9b2J"},             // C1 as a UTF-8 character
      {"\xc3", "\\xc3"},                               // cut sequence at the end
      {"\xc3(", "\\xc3("},                             // bad continuation
      {"\xc0\xaf", "\\xc0\\xaf"},                     // overlong
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},           // surrogate
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"}, // beyond U+10FFFF
  };
  for (const text_case& c : cases) EXPECT_EQ(printable_text(c.in), c.out) << c.out;
}

}  // namespace
