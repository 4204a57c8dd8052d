// Numeric built-ins: transcendental functions, INT and ROUND, the binary exponent
// routines, DIVIDE, the RND generator and RANDOMIZE, and the matrix routines of the
// image's run-time library.
//
// Every routine reads all of its operands and checks for errors before it writes a
// result, so a raise leaves the result cells as they were.
#include <cerrno>
#include <cfenv>
#include <cmath>
#include <cstring>
#include <ctime>
#include <unistd.h>
#include <vector>

#include "vm/bif.h"
#include "vm/error.h"
#include "vm/machine.h"

namespace {

enum : int32_t {
  ERR_FN_OVERFLOW = 1003,
  ERR_LOG_DOMAIN = 3004,
  ERR_SQR_DOMAIN = 3005,
  ERR_ASIN_DOMAIN = 3007,
  ERR_TRIG_TOO_LARGE = -3050,
  ERR_INACCURATE = -3051,
};

// Clears the library's error indications immediately before a maths call.
inline void clear_math_errors() {
  errno = 0;
  feclearexcept(FE_OVERFLOW | FE_UNDERFLOW | FE_INVALID | FE_DIVBYZERO);
}
inline bool range_error() { return errno == ERANGE || fetestexcept(FE_OVERFLOW); }

// The functions without domain or range checks, and those whose only check is a
// domain test on the argument.
template <double (*F)(double)>
void plain_function() {
  double x = num_value(fetch_num());
  num_cell* r = fetch_num();
  store_double(r, F(x));
}

// SIN, COS, TAN: the library reports an argument it cannot reduce (an infinity) as a
// domain error; that is the total loss of significance of the language.
template <double (*F)(double)>
void trig_function() {
  double x = num_value(fetch_num());
  num_cell* r = fetch_num();
  clear_math_errors();
  double y = F(x);
  if (errno == EDOM || (std::isinf(x) && std::isnan(y))) raise_error(ERR_TRIG_TOO_LARGE);
  store_double(r, y);
}

// SINH, COSH: any range error is an overflow.
template <double (*F)(double)>
void hyperbolic_function() {
  double x = num_value(fetch_num());
  num_cell* r = fetch_num();
  clear_math_errors();
  double y = F(x);
  if (range_error() || (std::isinf(y) && !std::isinf(x))) raise_error(ERR_FN_OVERFLOW);
  store_double(r, y);
}

double d_sin(double x) { return std::sin(x); }
double d_cos(double x) { return std::cos(x); }
double d_tan(double x) { return std::tan(x); }
double d_atan(double x) { return std::atan(x); }
double d_tanh(double x) { return std::tanh(x); }
double d_sinh(double x) { return std::sinh(x); }
double d_cosh(double x) { return std::cosh(x); }

// The logarithms: x <= 0 (or a NaN, which compares with nothing) is outside the domain.
template <double (*F)(double)>
void log_function() {
  double x = num_value(fetch_num());
  num_cell* r = fetch_num();
  if (!(x > 0)) raise_error(ERR_LOG_DOMAIN);
  store_double(r, F(x));
}

double d_log(double x) { return std::log(x); }
double d_log10(double x) { return std::log10(x); }
// ln x divided by the double nearest ln 2, the division carried out in extended
// precision and rounded once to double.
double d_log2(double x) {
  const long double ln2 = (long double)0.6931471805599453;
  return (double)((long double)std::log(x) / ln2);
}

template <double (*F)(double)>
void arc_function() {
  double x = num_value(fetch_num());
  num_cell* r = fetch_num();
  if (!(x >= -1.0 && x <= 1.0)) raise_error(ERR_ASIN_DOMAIN);
  store_double(r, F(x));
}

double d_asin(double x) { return std::asin(x); }
double d_acos(double x) { return std::acos(x); }

// Number of cells of the array whose block address is held at holder (0 without a block).
int64_t array_cells(maddr holder) {
  maddr blk = mrd32(holder);
  return blk ? AB(blk)->count : 0;
}
num_cell* array_cell(maddr holder, int64_t index0) {
  return (num_cell*)(array_elems(AB(mrd32(holder))) + 8 * index0);
}
// Raises 2001 unless the zero-based storage-order range [first, first + n) lies inside
// an array of `cells` elements (an empty range is always allowed).
void check_range(int64_t first, int64_t n, int64_t cells) {
  if (n <= 0) return;
  if (first < 0 || first + n > cells) raise_error(ERR_SUBSCRIPT);
}

// The auxiliary 15-bit generator behind RANDOMIZE.
uint32_t aux_state = 1;
uint32_t aux_next() {
  aux_state = aux_state * 214013u + 2531011u;
  return (aux_state >> 16) & 0x7FFF;
}

}  // namespace

// ---------------------------------------------------------------- INT, ROUND, IDENTITY

BIF(3, bif_int) {
  num_cell x = *fetch_num();
  fuzzy_floor(&x);
  *fetch_num() = x;
}

BIF(5, bif_round) {
  num_cell x = *fetch_num();
  round_half_up(&x);
  *fetch_num() = x;
}

BIF(373, bif_noop) {}

BIF(374, bif_identity) {
  num_cell x = *fetch_num();
  num_cell* r = fetch_num();
  if (num_is_int(&x)) *r = x;
  else store_double(r, num_dbl(&x));
}

// ---------------------------------------------------------------- binary exponent

// BINEXP: e - 1 where x = m * 2^e with 0.5 <= |m| < 1 (x = 0 gives -1).
BIF(26, bif_binexp) {
  double x = num_value(fetch_num());
  num_cell* r = fetch_num();
  int e = 0;
  if (std::isfinite(x)) std::frexp(x, &e);
  num_set_int(r, e - 1);
}

// BINSCALE: x * 2^n; an overflow raises 1002, an underflow gives 0.
BIF(27, bif_binscale) {
  double x = num_value(fetch_num());
  int32_t n = fetch_int();
  num_cell* r = fetch_num();
  clear_math_errors();
  double y = std::ldexp(x, n);
  if (y != 0 && (errno == ERANGE || (std::isinf(y) && !std::isinf(x)))) raise_error(ERR_OVERFLOW);
  store_double(r, y);
}

// ---------------------------------------------------------------- DIVIDE

// Floored division: x, y, quotient result, remainder result.
BIF(32, bif_divide) {
  num_cell x = *fetch_num();
  num_cell y = *fetch_num();
  num_cell* qr = fetch_num();
  num_cell* rr = fetch_num();
  num_cell q, rem;
  if (num_is_int(&y)) {
    if (num_int(&y) == 0) raise_error(ERR_DIV_ZERO);
    if (num_is_int(&x)) {
      int64_t a = num_int(&x), b = num_int(&y);
      int64_t t = a / b, s = a - t * b;
      if (s != 0 && ((s < 0) != (b < 0))) { t -= 1; s += b; }
      // Only -2147483648 / -1 leaves the integer range: its quotient is a double.
      if (t > 2147483647) store_double(&q, (double)t);
      else num_set_int(&q, (int32_t)t);
      num_set_int(&rem, (int32_t)s);
      *qr = q;
      *rr = rem;
      return;
    }
  }
  double xd = num_value(&x), yd = num_value(&y);
  // A double zero divisor cannot come from arithmetic (zero is always the integer 0)
  // but may be a constant of the image; it divides by zero all the same.
  if (yd == 0) raise_error(ERR_DIV_ZERO);
  store_double(&q, xd / yd);
  if (!num_is_int(&q)) {
    // 1e14 + 0.5: beyond it the floored quotient and the remainder lose their meaning.
    const double limit = 100000000000000.5;
    if (!(std::fabs(num_dbl(&q)) < limit)) raise_error(ERR_INACCURATE);
    fuzzy_floor(&q);
  }
  long double p = (long double)yd * (long double)num_value(&q);
  double pd = (double)p;
  uint64_t bits;
  memcpy(&bits, &pd, 8);
  if (((bits >> 52) & 0x7FF) == 0) {
    rem = x;
    if (!num_is_int(&rem)) store_double(&rem, xd);
  } else {
    store_double(&rem, (double)((long double)xd - p));
  }
  *qr = q;
  *rr = rem;
}

// ---------------------------------------------------------------- RND, RANDOMIZE

BIF(64, bif_rnd) {
  num_cell* r = fetch_num();
  M.rnd_seed = M.rnd_seed * 1220703125u + 1u;
  store_double(r, (double)(M.rnd_seed >> 1) / 2147483648.0);
}

BIF(240, bif_randomize) {
  uint32_t a = aux_next();
  uint32_t p = (uint32_t)getpid();
  uint32_t t = (uint32_t)time(nullptr);
  M.rnd_seed = M.rnd_seed + a * p + t;
}

// ---------------------------------------------------------------- transcendental

BIF(65, bif_sqr) {
  double x = num_value(fetch_num());
  num_cell* r = fetch_num();
  if (x < 0) raise_error(ERR_SQR_DOMAIN);
  store_double(r, std::sqrt(x));
}

BIF(67, bif_exp) {
  double x = num_value(fetch_num());
  num_cell* r = fetch_num();
  clear_math_errors();
  double y = std::exp(x);
  if (y != 0 && (errno == ERANGE || (std::isinf(y) && !std::isinf(x)))) raise_error(ERR_FN_OVERFLOW);
  store_double(r, y);
}

BIF(68, bif_log) { log_function<d_log>(); }
BIF(69, bif_log2) { log_function<d_log2>(); }
BIF(70, bif_log10) { log_function<d_log10>(); }
BIF(71, bif_sin) { trig_function<d_sin>(); }
BIF(72, bif_cos) { trig_function<d_cos>(); }
BIF(73, bif_tan) { trig_function<d_tan>(); }
BIF(74, bif_atn) { plain_function<d_atan>(); }
BIF(304, bif_asin) { arc_function<d_asin>(); }
BIF(305, bif_acos) { arc_function<d_acos>(); }
BIF(306, bif_sinh) { hyperbolic_function<d_sinh>(); }
BIF(307, bif_cosh) { hyperbolic_function<d_cosh>(); }
BIF(308, bif_tanh) { plain_function<d_tanh>(); }

// ---------------------------------------------------------------- matrices

// MATMUL: C = A * B over storage-order slices. Operands: arrays A, B, C, then a0, b0,
// c0 (1-based first elements; C is always filled from its first element), rows, inner,
// cols. Every element that will be read or written is checked against the arrays'
// element counts before C is touched.
BIF(483, bif_matmul) {
  maddr A = fetch_num_array(), B = fetch_num_array(), C = fetch_num_array();
  int64_t a0 = fetch_int(), b0 = fetch_int();
  (void)fetch_int();  // c0: C is filled from its first element
  int64_t rows = fetch_int(), inner = fetch_int(), cols = fetch_int();
  if (rows <= 0 || cols <= 0) return;
  check_range(0, rows * cols, array_cells(C));
  if (inner > 0) {
    check_range(a0 - 1, rows * inner, array_cells(A));
    check_range(b0 - 1, inner * cols, array_cells(B));
  }
  for (int64_t i = 0; i < rows; i++) {
    for (int64_t j = 0; j < cols; j++) {
      num_cell sum, prod;
      num_set_int(&sum, 0);
      for (int64_t k = 0; k < inner; k++) {
        num_mul(array_cell(A, a0 - 1 + i * inner + k), array_cell(B, b0 - 1 + j + k * cols), &prod);
        num_add(&sum, &prod, &sum);
      }
      *array_cell(C, i * cols + j) = sum;
    }
  }
}

// LUSOLVE: solves M x = V for an LU-factored M (size x size, row-major) with the pivot
// rows P; V holds the right-hand side on entry and the solution on exit. The work is
// done on a copy of V, which is written back only when no error was raised.
BIF(484, bif_lusolve) {
  maddr Mh = fetch_num_array();
  int64_t n = fetch_int();
  maddr Ph = fetch_num_array(), Vh = fetch_num_array();
  if (n <= 0) return;
  check_range(0, n * n, array_cells(Mh));
  check_range(0, n, array_cells(Ph));
  check_range(0, n, array_cells(Vh));
  std::vector<int64_t> piv((size_t)n + 1);
  for (int64_t i = 1; i <= n; i++) {
    piv[i] = num_to_int_arg(array_cell(Ph, i - 1));
    if (piv[i] < 1 || piv[i] > n) raise_error(ERR_SUBSCRIPT);
  }
  std::vector<num_cell> v((size_t)n + 1);
  for (int64_t i = 1; i <= n; i++) v[i] = *array_cell(Vh, i - 1);
  auto m = [&](int64_t i, int64_t j) { return array_cell(Mh, (i - 1) * n + (j - 1)); };
  num_cell prod;
  int64_t first = 0;
  for (int64_t i = 1; i <= n; i++) {
    num_cell sum = v[piv[i]];
    v[piv[i]] = v[i];
    if (first != 0) {
      for (int64_t j = first; j <= i - 1; j++) {
        num_mul(m(i, j), &v[j], &prod);
        num_sub(&sum, &prod, &sum);
      }
    } else if (num_value(&sum) != 0) {
      first = i;
    }
    v[i] = sum;
  }
  for (int64_t i = n; i >= 1; i--) {
    num_cell sum = v[i];
    for (int64_t j = i + 1; j <= n; j++) {
      num_mul(m(i, j), &v[j], &prod);
      num_sub(&sum, &prod, &sum);
    }
    num_div(&sum, m(i, i), &v[i]);
  }
  for (int64_t i = 1; i <= n; i++) *array_cell(Vh, i - 1) = v[i];
}

// MATCOPY: copies count cells from element `from` of S to element `to` of D (1-based,
// storage order).
BIF(485, bif_matcopy) {
  maddr S = fetch_num_array(), D = fetch_num_array();
  int64_t from = fetch_int(), to = fetch_int(), count = fetch_int();
  if (count <= 0) return;
  check_range(from - 1, count, array_cells(S));
  check_range(to - 1, count, array_cells(D));
  memmove(array_cell(D, to - 1), array_cell(S, from - 1), 8 * (size_t)count);
}
