// The standard functions that generated code calls, named F__R__T: the IEC
// function F, the result type R and the type T of the operand that
// instantiates it (ADD__INT__INT, GT__BOOL__REAL, INT_TO_REAL__REAL__INT,
// LEN__INT__STRING; TIME_OF_DAY and DATE_AND_TIME are TOD and DT). Each takes
// EN and an optional ENO first; the extensible ones (ADD MUL AND OR XOR MAX
// MIN CONCAT GT GE EQ LE LT) then the operand count and the operands, MUX the
// count of its values, K and the values; the others their inputs in the
// standard's order (LIMIT(MN, IN, MX), SEL(G, IN0, IN1), MID(IN, L, P)). With
// EN FALSE a function writes FALSE through ENO and returns its type's default
// without reading an operand. A count larger than the operands given is cut
// to the operands given; a count of 0 or 1 gives the first operand (TRUE for
// a comparison).
//
// Semantics (iec_ops.h, iec_calendar.h, iec_text.h hold the kernels):
// - integers wrap as their type wraps; DIV and MOD by 0 give 0 (MIN / -1 is
//   MIN); MOD has the dividend's sign; reals follow IEEE;
// - BOOL results are 0 or 1, BOOL operands TRUE when nonzero;
// - SHL/SHR by the width or more (or a negative count) give 0; ROL/ROR turn
//   by N modulo the width;
// - MUX with K outside its values gives the type's default;
// - conversions: integer to integer keeps the low bits (DINT_TO_WORD(-1) =
//   16#FFFF); real to integer rounds to nearest, ties to even, TRUNC toward
//   zero, both saturating at the type's range and 0 for NaN; TIME and TOD
//   convert to and from numbers in milliseconds, DATE and DT in seconds since
//   1970-01-01, and into each other as the same time since their origin (a
//   TOD the time within the day, a DATE the day's midnight); anything to
//   STRING gives its literal, STRING to anything reads it (see iec_text.h);
// - TIME and date values compare and compute by what they stand for (a
//   TimeSpec's two forms of a whole second are equal); results saturate at a
//   TimeSpec's range, a TOD wraps around midnight.
// The four functions of iec_std.h keep their own forms. Internal to the
// library.
#pragma once

#include <math.h>

#include <type_traits>

#include "iec_calendar.h"
#include "iec_cells.h"
#include "iec_checks.h"
#include "iec_ops.h"
#include "iec_std.h"
#include "iec_text.h"
#include "plc_types.h"

namespace iec {

namespace stdlib {

// The prologue of every function: ENO := EN; the body runs when TRUE.
inline bool enabled(BOOL EN, BOOL* ENO) {
  if (ENO)
    *ENO = EN ? 1 : 0;
  return EN != 0;
}

// How a standard function treats a value of each IEC type; the C++ types
// alone cannot tell (BOOL, USINT and BYTE are all uint8_t).
enum class Kind { Bool, Integer, Real, Time, Date, Tod, Dt, String };

template <Kind K, typename C> struct Type {
  static constexpr Kind kind = K;
  using type = C;
};

namespace types {
using BOOL = Type<Kind::Bool, ::BOOL>;
using SINT = Type<Kind::Integer, ::SINT>;
using INT = Type<Kind::Integer, ::INT>;
using DINT = Type<Kind::Integer, ::DINT>;
using LINT = Type<Kind::Integer, ::LINT>;
using USINT = Type<Kind::Integer, ::USINT>;
using UINT = Type<Kind::Integer, ::UINT>;
using UDINT = Type<Kind::Integer, ::UDINT>;
using ULINT = Type<Kind::Integer, ::ULINT>;
using BYTE = Type<Kind::Integer, ::BYTE>;
using WORD = Type<Kind::Integer, ::WORD>;
using DWORD = Type<Kind::Integer, ::DWORD>;
using LWORD = Type<Kind::Integer, ::LWORD>;
using REAL = Type<Kind::Real, ::REAL>;
using LREAL = Type<Kind::Real, ::LREAL>;
using TIME = Type<Kind::Time, ::TIME>;
using DATE = Type<Kind::Date, ::DATE>;
using TOD = Type<Kind::Tod, ::TOD>;
using DT = Type<Kind::Dt, ::DT>;
using STRING = Type<Kind::String, ::STRING>;
} // namespace types

template <Kind K>
constexpr bool is_calendar = K == Kind::Time || K == Kind::Date || K == Kind::Tod || K == Kind::Dt;

// A value as the type means it: BOOL as 0/1, the rest unchanged.
template <typename Tag> constexpr typename Tag::type canonical(typename Tag::type v) {
  if constexpr (Tag::kind == Kind::Bool)
    return v != 0 ? 1 : 0;
  else
    return v;
}

// Order of two values: negative, zero or positive; a NaN is unordered
// (neither less nor equal), which `less` and `equal` below keep.
template <typename Tag> constexpr bool less(typename Tag::type a, typename Tag::type b) {
  if constexpr (Tag::kind == Kind::String)
    return text::compare(a, b) < 0;
  else if constexpr (is_calendar<Tag::kind>)
    return calendar::to_ns(a) < calendar::to_ns(b);
  else
    return canonical<Tag>(a) < canonical<Tag>(b);
}

template <typename Tag> constexpr bool equal(typename Tag::type a, typename Tag::type b) {
  if constexpr (Tag::kind == Kind::String)
    return text::compare(a, b) == 0;
  else if constexpr (is_calendar<Tag::kind>)
    return calendar::to_ns(a) == calendar::to_ns(b);
  else
    return canonical<Tag>(a) == canonical<Tag>(b);
}

// The operands of an extensible function, cut to the count.
template <typename T, size_t N> struct Operands {
  T values[N];
  unsigned count;
};

template <typename T, typename... Rest>
constexpr Operands<T, 1 + sizeof...(Rest)> gather(UINT count, T first, Rest... rest) {
  return {{first, static_cast<T>(rest)...}, operand_count<Rest...>(count)};
}

// Folds the operands from the first with `combine`.
template <typename T, typename Combine, typename... Rest>
constexpr T fold(UINT count, Combine combine, T first, Rest... rest) {
  const auto operands = gather<T>(count, first, rest...);
  T result = operands.values[0];
  for (unsigned i = 1; i < operands.count; ++i)
    result = combine(result, operands.values[i]);
  return result;
}

// TRUE when `holds` holds for every consecutive pair.
template <typename T, typename Holds, typename... Rest>
constexpr BOOL chain(UINT count, Holds holds, T first, Rest... rest) {
  const auto operands = gather<T>(count, first, rest...);
  for (unsigned i = 1; i < operands.count; ++i)
    if (!holds(operands.values[i - 1], operands.values[i]))
      return 0;
  return 1;
}

// ---- Conversions --------------------------------------------------------------------

// The number a date or time stands for when converted: milliseconds of a
// TIME or TOD, seconds of a DATE or DT (truncated toward zero, or with the
// fraction for a real destination).
template <Kind K> constexpr int64_t calendar_unit_ns() {
  return (K == Kind::Time || K == Kind::Tod) ? calendar::kNsPerMs : calendar::kNsPerSecond;
}

template <typename From, typename To> inline typename To::type convert(typename From::type x) {
  using T = typename To::type;
  constexpr Kind from = From::kind;
  constexpr Kind to = To::kind;
  if constexpr (from == Kind::String) {
    if constexpr (to == Kind::Bool)
      return text::to_bool(x) ? 1 : 0;
    else if constexpr (to == Kind::Integer)
      return text::to_integer<T>(x);
    else if constexpr (to == Kind::Real)
      return text::to_real<T>(x);
    else if constexpr (to == Kind::Time)
      return text::to_time(x);
    else if constexpr (to == Kind::Date)
      return text::to_date(x);
    else if constexpr (to == Kind::Tod)
      return text::to_tod(x);
    else if constexpr (to == Kind::Dt)
      return text::to_dt(x);
    else
      return x;
  } else if constexpr (to == Kind::String) {
    if constexpr (from == Kind::Bool)
      return text::from_bool(x != 0);
    else if constexpr (from == Kind::Integer)
      return text::from_integer(x);
    else if constexpr (from == Kind::Real)
      return text::from_real(x);
    else if constexpr (from == Kind::Time)
      return text::from_time(x);
    else if constexpr (from == Kind::Date)
      return text::from_date(x);
    else if constexpr (from == Kind::Tod)
      return text::from_tod(x);
    else
      return text::from_dt(x);
  } else if constexpr (is_calendar<from> && is_calendar<to>) {
    // The same nanoseconds since the origin, in the destination's form: a
    // TOD the time within its day, a DATE the day's midnight.
    const int64_t ns = calendar::to_ns(x);
    if constexpr (to == Kind::Tod)
      return calendar::tod_from_ns(ns);
    else if constexpr (to == Kind::Date)
      return calendar::date_of_ns(ns);
    else
      return calendar::from_ns(ns);
  } else if constexpr (is_calendar<from>) {
    const int64_t ns = calendar::to_ns(x);
    constexpr int64_t unit = calendar_unit_ns<from>();
    if constexpr (to == Kind::Bool)
      return ns != 0 ? 1 : 0;
    else if constexpr (to == Kind::Integer)
      return int_to_int<T>(ns / unit);
    else
      return static_cast<T>(static_cast<double>(ns) / static_cast<double>(unit));
  } else if constexpr (is_calendar<to>) {
    // From a number (a BOOL counts as 0 or 1) in the destination's unit.
    int64_t ns = 0;
    if constexpr (from == Kind::Bool)
      ns = x != 0 ? calendar_unit_ns<to>() : 0;
    else
      ns = calendar::scaled_ns(x, calendar_unit_ns<to>());
    if constexpr (to == Kind::Tod)
      return calendar::tod_from_ns(ns);
    else if constexpr (to == Kind::Date)
      return calendar::date_of_ns(ns);
    else
      return calendar::from_ns(ns);
  } else if constexpr (to == Kind::Bool) {
    if constexpr (from == Kind::Real)
      return x != 0 && x == x ? 1 : 0; // NaN is FALSE, as it converts to the integer 0
    else
      return x != 0 ? 1 : 0;
  } else if constexpr (from == Kind::Bool) {
    return x != 0 ? T{1} : T{0};
  } else if constexpr (to == Kind::Integer && from == Kind::Real) {
    return real_to_int<T>(x);
  } else if constexpr (to == Kind::Integer) {
    return int_to_int<T>(x);
  } else {
    return static_cast<T>(x);
  }
}

} // namespace stdlib

// STRING[n] assignment: the source cut to n characters, force-guarded.
template <typename N> inline void assign_string(ValueCell_STRING& cell, const STRING& source, N limit) {
  IEC_SET(cell, text::truncated(source, limit));
}

} // namespace iec

// ---- Type lists ------------------------------------------------------------------------

#define IEC_STDLIB_SIGNED(X) X(SINT) X(INT) X(DINT) X(LINT)
#define IEC_STDLIB_UNSIGNED_BUT_UINT(X) X(USINT) X(UDINT) X(ULINT)
#define IEC_STDLIB_INTEGERS_BUT_UINT(X) IEC_STDLIB_SIGNED(X) IEC_STDLIB_UNSIGNED_BUT_UINT(X)
#define IEC_STDLIB_INTEGERS(X) IEC_STDLIB_INTEGERS_BUT_UINT(X) X(UINT)
#define IEC_STDLIB_REALS(X) X(REAL) X(LREAL)
#define IEC_STDLIB_NUMBERS(X) IEC_STDLIB_INTEGERS(X) IEC_STDLIB_REALS(X)
#define IEC_STDLIB_WORDS(X) X(BYTE) X(WORD) X(DWORD) X(LWORD)
#define IEC_STDLIB_CALENDAR(X) X(TIME) X(DATE) X(TOD) X(DT)
// Every elementary type but UINT (whose EQ comes from iec_std.h), and all.
#define IEC_STDLIB_ELEMENTARY_BUT_UINT(X)                                                                    \
  X(BOOL)                                                                                                    \
  IEC_STDLIB_INTEGERS_BUT_UINT(X) IEC_STDLIB_REALS(X) IEC_STDLIB_WORDS(X) IEC_STDLIB_CALENDAR(X) X(STRING)
#define IEC_STDLIB_ELEMENTARY(X) IEC_STDLIB_ELEMENTARY_BUT_UINT(X) X(UINT)

// The same lists paired with a fixed first type A: X(A, B) for each B.
#define IEC_STDLIB_INTEGERS_WITH(X, A)                                                                       \
  X(A, SINT) X(A, INT) X(A, DINT) X(A, LINT) X(A, USINT) X(A, UINT) X(A, UDINT) X(A, ULINT)

// ---- Arithmetic: ADD MUL SUB DIV MOD EXPT ABS MOVE and the real functions ---------------

#define IEC_STDLIB_ADD_MUL(F, T, OP)                                                                         \
  template <typename... Rest>                                                                                \
  inline T F##__##T##__##T(BOOL EN, BOOL* ENO, UINT count, T first, Rest... rest) {                          \
    if (!::iec::stdlib::enabled(EN, ENO))                                                                    \
      return 0;                                                                                              \
    return ::iec::stdlib::fold<T>(count, ::iec::op::OP<T>, first, rest...);                                  \
  }
#define IEC_STDLIB_DEFINE_ADD(T) IEC_STDLIB_ADD_MUL(ADD, T, add)
#define IEC_STDLIB_DEFINE_MUL(T) IEC_STDLIB_ADD_MUL(MUL, T, mul)

#define IEC_STDLIB_BINARY(F, T, EXPRESSION)                                                                  \
  inline T F##__##T##__##T(BOOL EN, BOOL* ENO, T in1, T in2) {                                               \
    if (!::iec::stdlib::enabled(EN, ENO))                                                                    \
      return 0;                                                                                              \
    return EXPRESSION;                                                                                       \
  }
#define IEC_STDLIB_DEFINE_SUB_DIV(T)                                                                         \
  IEC_STDLIB_BINARY(SUB, T, ::iec::op::sub<T>(in1, in2))                                                     \
  IEC_STDLIB_BINARY(DIV, T, ::iec::op::div<T>(in1, in2))
#define IEC_STDLIB_DEFINE_MOD(T) IEC_STDLIB_BINARY(MOD, T, ::iec::op::mod<T>(in1, in2))

#define IEC_STDLIB_UNARY(F, R, T, EXPRESSION)                                                                \
  inline R F##__##R##__##T(BOOL EN, BOOL* ENO, T in) {                                                       \
    if (!::iec::stdlib::enabled(EN, ENO))                                                                    \
      return R{};                                                                                            \
    return EXPRESSION;                                                                                       \
  }
#define IEC_STDLIB_DEFINE_ABS(T) IEC_STDLIB_UNARY(ABS, T, T, ::iec::abs_value<T>(in))
#define IEC_STDLIB_DEFINE_MOVE(T)                                                                            \
  IEC_STDLIB_UNARY(MOVE, T, T, ::iec::stdlib::canonical<::iec::stdlib::types::T>(in))

// EXPT(IN1 real, IN2 any number).
#define IEC_STDLIB_DEFINE_EXPT(T)                                                                            \
  template <typename E> inline T EXPT__##T##__##T(BOOL EN, BOOL* ENO, T in1, E in2) {                        \
    if (!::iec::stdlib::enabled(EN, ENO))                                                                    \
      return 0;                                                                                              \
    return ::iec::op::expt<T>(in1, in2);                                                                     \
  }

// SQRT LN LOG EXP SIN COS TAN ASIN ACOS ATAN (and ATAN2(Y, X)): IEEE results
// (SQRT(-1) is NaN, LN(0) -INF), computed in the operand's precision.
#define IEC_STDLIB_DEFINE_REAL_FUNCTIONS(T)                                                                  \
  IEC_STDLIB_UNARY(SQRT, T, T, static_cast<T>(sqrt(in)))                                                     \
  IEC_STDLIB_UNARY(LN, T, T, static_cast<T>(log(in)))                                                        \
  IEC_STDLIB_UNARY(LOG, T, T, static_cast<T>(log10(in)))                                                     \
  IEC_STDLIB_UNARY(EXP, T, T, static_cast<T>(exp(in)))                                                       \
  IEC_STDLIB_UNARY(SIN, T, T, static_cast<T>(sin(in)))                                                       \
  IEC_STDLIB_UNARY(COS, T, T, static_cast<T>(cos(in)))                                                       \
  IEC_STDLIB_UNARY(TAN, T, T, static_cast<T>(tan(in)))                                                       \
  IEC_STDLIB_UNARY(ASIN, T, T, static_cast<T>(asin(in)))                                                     \
  IEC_STDLIB_UNARY(ACOS, T, T, static_cast<T>(acos(in)))                                                     \
  IEC_STDLIB_UNARY(ATAN, T, T, static_cast<T>(atan(in)))                                                     \
  IEC_STDLIB_BINARY(ATAN2, T, static_cast<T>(atan2(in1, in2)))

IEC_STDLIB_INTEGERS_BUT_UINT(IEC_STDLIB_DEFINE_ADD)
IEC_STDLIB_REALS(IEC_STDLIB_DEFINE_ADD)
IEC_STDLIB_NUMBERS(IEC_STDLIB_DEFINE_MUL)
IEC_STDLIB_NUMBERS(IEC_STDLIB_DEFINE_SUB_DIV)
IEC_STDLIB_INTEGERS(IEC_STDLIB_DEFINE_MOD)
IEC_STDLIB_NUMBERS(IEC_STDLIB_DEFINE_ABS)
IEC_STDLIB_REALS(IEC_STDLIB_DEFINE_EXPT)
IEC_STDLIB_REALS(IEC_STDLIB_DEFINE_REAL_FUNCTIONS)
IEC_STDLIB_ELEMENTARY(IEC_STDLIB_DEFINE_MOVE)

// ---- Bit strings: AND OR XOR NOT SHL SHR ROL ROR --------------------------------------

#define IEC_STDLIB_BITWISE(F, T, OP)                                                                         \
  template <typename... Rest>                                                                                \
  inline T F##__##T##__##T(BOOL EN, BOOL* ENO, UINT count, T first, Rest... rest) {                          \
    if (!::iec::stdlib::enabled(EN, ENO))                                                                    \
      return 0;                                                                                              \
    return ::iec::stdlib::fold<T>(                                                                           \
        count, [](T a, T b) { return static_cast<T>(a OP b); }, first, rest...);                             \
  }
#define IEC_STDLIB_DEFINE_BITWISE(T)                                                                         \
  IEC_STDLIB_BITWISE(AND, T, &)                                                                              \
  IEC_STDLIB_BITWISE(OR, T, |)                                                                               \
  IEC_STDLIB_BITWISE(XOR, T, ^)                                                                              \
  IEC_STDLIB_UNARY(NOT, T, T, static_cast<T>(~in))

#define IEC_STDLIB_SHIFT(F, T, EXPRESSION)                                                                   \
  template <typename N> inline T F##__##T##__##T(BOOL EN, BOOL* ENO, T in, N n) {                            \
    if (!::iec::stdlib::enabled(EN, ENO))                                                                    \
      return 0;                                                                                              \
    return EXPRESSION;                                                                                       \
  }
#define IEC_STDLIB_DEFINE_SHIFTS(T)                                                                          \
  IEC_STDLIB_SHIFT(SHL, T, ::iec::op::shl<T>(in, n))                                                         \
  IEC_STDLIB_SHIFT(SHR, T, ::iec::op::shr<T>(in, n))                                                         \
  IEC_STDLIB_SHIFT(ROL, T, ::iec::rotate_left<T>(in, n))                                                     \
  IEC_STDLIB_SHIFT(ROR, T, ::iec::rotate_right<T>(in, n))

IEC_STDLIB_WORDS(IEC_STDLIB_DEFINE_BITWISE)
IEC_STDLIB_WORDS(IEC_STDLIB_DEFINE_SHIFTS)

// BOOL as a bit string of width 1 (AND__BOOL__BOOL is in iec_std.h): every
// result 0 or 1; a shift by 1 or more gives FALSE, a rotation changes nothing.
template <typename... Rest>
inline BOOL OR__BOOL__BOOL(BOOL EN, BOOL* ENO, UINT count, BOOL first, Rest... rest) {
  if (!::iec::stdlib::enabled(EN, ENO))
    return 0;
  return ::iec::stdlib::fold<BOOL>(
      count, [](BOOL a, BOOL b) -> BOOL { return a != 0 || b != 0; }, first != 0, rest...);
}
template <typename... Rest>
inline BOOL XOR__BOOL__BOOL(BOOL EN, BOOL* ENO, UINT count, BOOL first, Rest... rest) {
  if (!::iec::stdlib::enabled(EN, ENO))
    return 0;
  return ::iec::stdlib::fold<BOOL>(
      count, [](BOOL a, BOOL b) -> BOOL { return (a != 0) != (b != 0); }, first != 0, rest...);
}
IEC_STDLIB_UNARY(NOT, BOOL, BOOL, in == 0)
IEC_STDLIB_SHIFT(SHL, BOOL, static_cast<BOOL>(in != 0 && ::iec::detail::shift_count(n, 1) == 0))
IEC_STDLIB_SHIFT(SHR, BOOL, static_cast<BOOL>(in != 0 && ::iec::detail::shift_count(n, 1) == 0))
IEC_STDLIB_SHIFT(ROL, BOOL, static_cast<BOOL>((void)n, in != 0))
IEC_STDLIB_SHIFT(ROR, BOOL, static_cast<BOOL>((void)n, in != 0))

// ---- Selection: SEL MUX MAX MIN LIMIT ---------------------------------------------------

#define IEC_STDLIB_DEFINE_SELECTION(T)                                                                       \
  inline T SEL__##T##__##T(BOOL EN, BOOL* ENO, BOOL g, T in0, T in1) {                                       \
    if (!::iec::stdlib::enabled(EN, ENO))                                                                    \
      return T{};                                                                                            \
    return ::iec::stdlib::canonical<::iec::stdlib::types::T>(g != 0 ? in1 : in0);                            \
  }                                                                                                          \
  template <typename K, typename... Rest>                                                                    \
  inline T MUX__##T##__##T(BOOL EN, BOOL* ENO, UINT count, K k, T first, Rest... rest) {                     \
    if (!::iec::stdlib::enabled(EN, ENO))                                                                    \
      return T{};                                                                                            \
    const auto values = ::iec::stdlib::gather<T>(count, first, rest...);                                     \
    if (!::iec::checks::within(k, 0, static_cast<int64_t>(values.count) - 1))                                \
      return T{};                                                                                            \
    return ::iec::stdlib::canonical<::iec::stdlib::types::T>(values.values[static_cast<unsigned>(k)]);       \
  }                                                                                                          \
  template <typename... Rest>                                                                                \
  inline T MAX__##T##__##T(BOOL EN, BOOL* ENO, UINT count, T first, Rest... rest) {                          \
    if (!::iec::stdlib::enabled(EN, ENO))                                                                    \
      return T{};                                                                                            \
    return ::iec::stdlib::canonical<::iec::stdlib::types::T>(::iec::stdlib::fold<T>(                         \
        count, [](T a, T b) { return ::iec::stdlib::less<::iec::stdlib::types::T>(a, b) ? b : a; }, first,   \
        rest...));                                                                                           \
  }                                                                                                          \
  template <typename... Rest>                                                                                \
  inline T MIN__##T##__##T(BOOL EN, BOOL* ENO, UINT count, T first, Rest... rest) {                          \
    if (!::iec::stdlib::enabled(EN, ENO))                                                                    \
      return T{};                                                                                            \
    return ::iec::stdlib::canonical<::iec::stdlib::types::T>(::iec::stdlib::fold<T>(                         \
        count, [](T a, T b) { return ::iec::stdlib::less<::iec::stdlib::types::T>(b, a) ? b : a; }, first,   \
        rest...));                                                                                           \
  }                                                                                                          \
  /* LIMIT(MN, IN, MX) = MIN(MAX(IN, MN), MX): MX wins over a larger MN. */                                  \
  inline T LIMIT__##T##__##T(BOOL EN, BOOL* ENO, T mn, T in, T mx) {                                         \
    if (!::iec::stdlib::enabled(EN, ENO))                                                                    \
      return T{};                                                                                            \
    using Tag = ::iec::stdlib::types::T;                                                                     \
    const T low = ::iec::stdlib::less<Tag>(in, mn) ? mn : in;                                                \
    return ::iec::stdlib::canonical<Tag>(::iec::stdlib::less<Tag>(mx, low) ? mx : low);                      \
  }

IEC_STDLIB_ELEMENTARY(IEC_STDLIB_DEFINE_SELECTION)

// ---- Comparison: GT GE EQ LE LT (extensible) and NE -------------------------------------

#define IEC_STDLIB_COMPARISON(F, T, HOLDS)                                                                   \
  template <typename... Rest>                                                                                \
  inline BOOL F##__BOOL__##T(BOOL EN, BOOL* ENO, UINT count, T first, Rest... rest) {                        \
    if (!::iec::stdlib::enabled(EN, ENO))                                                                    \
      return 0;                                                                                              \
    using Tag = ::iec::stdlib::types::T;                                                                     \
    return ::iec::stdlib::chain<T>(                                                                          \
        count, [](T a, T b) { return HOLDS; }, first, rest...);                                              \
  }
#define IEC_STDLIB_DEFINE_ORDER(T)                                                                           \
  IEC_STDLIB_COMPARISON(GT, T, ::iec::stdlib::less<Tag>(b, a))                                               \
  IEC_STDLIB_COMPARISON(GE, T, ::iec::stdlib::less<Tag>(b, a) || ::iec::stdlib::equal<Tag>(a, b))            \
  IEC_STDLIB_COMPARISON(LE, T, ::iec::stdlib::less<Tag>(a, b) || ::iec::stdlib::equal<Tag>(a, b))            \
  IEC_STDLIB_COMPARISON(LT, T, ::iec::stdlib::less<Tag>(a, b))                                               \
  inline BOOL NE__BOOL__##T(BOOL EN, BOOL* ENO, T in1, T in2) {                                              \
    if (!::iec::stdlib::enabled(EN, ENO))                                                                    \
      return 0;                                                                                              \
    return !::iec::stdlib::equal<::iec::stdlib::types::T>(in1, in2);                                         \
  }
#define IEC_STDLIB_DEFINE_EQ(T) IEC_STDLIB_COMPARISON(EQ, T, ::iec::stdlib::equal<Tag>(a, b))

IEC_STDLIB_ELEMENTARY(IEC_STDLIB_DEFINE_ORDER)
IEC_STDLIB_ELEMENTARY_BUT_UINT(IEC_STDLIB_DEFINE_EQ)

// ---- Conversions: A_TO_B__B__A and TRUNC --------------------------------------------------

#define IEC_STDLIB_CONVERSION(NA, A, NB, B)                                                                  \
  inline B NA##_TO_##NB##__##B##__##A(BOOL EN, BOOL* ENO, A in) {                                            \
    if (!::iec::stdlib::enabled(EN, ENO))                                                                    \
      return B{};                                                                                            \
    return ::iec::stdlib::convert<::iec::stdlib::types::A, ::iec::stdlib::types::B>(in);                     \
  }
// Every elementary type converts into every other (and into itself), under
// the name it has in ST: X(NAME, TYPE), TIME_OF_DAY and DATE_AND_TIME by
// both their names. The same list twice, as a macro cannot expand itself.
#define IEC_STDLIB_CONVERTIBLE_AS(X, ...)                                                                    \
  X(BOOL, BOOL, __VA_ARGS__)                                                                                 \
  X(SINT, SINT, __VA_ARGS__)                                                                                 \
  X(INT, INT, __VA_ARGS__) X(DINT, DINT, __VA_ARGS__) X(LINT, LINT, __VA_ARGS__)                             \
      X(USINT, USINT, __VA_ARGS__) X(UINT, UINT, __VA_ARGS__) X(UDINT, UDINT, __VA_ARGS__)                   \
          X(ULINT, ULINT, __VA_ARGS__) X(BYTE, BYTE, __VA_ARGS__) X(WORD, WORD, __VA_ARGS__)                 \
              X(DWORD, DWORD, __VA_ARGS__) X(LWORD, LWORD, __VA_ARGS__) X(REAL, REAL, __VA_ARGS__)           \
                  X(LREAL, LREAL, __VA_ARGS__) X(TIME, TIME, __VA_ARGS__) X(DATE, DATE, __VA_ARGS__)         \
                      X(TOD, TOD, __VA_ARGS__) X(TIME_OF_DAY, TOD, __VA_ARGS__) X(DT, DT, __VA_ARGS__)       \
                          X(DATE_AND_TIME, DT, __VA_ARGS__) X(STRING, STRING, __VA_ARGS__)
#define IEC_STDLIB_CONVERTIBLE(X)                                                                            \
  X(BOOL, BOOL)                                                                                              \
  X(SINT, SINT)                                                                                              \
  X(INT, INT) X(DINT, DINT) X(LINT, LINT) X(USINT, USINT) X(UINT, UINT) X(UDINT, UDINT) X(ULINT, ULINT)      \
      X(BYTE, BYTE) X(WORD, WORD) X(DWORD, DWORD) X(LWORD, LWORD) X(REAL, REAL) X(LREAL, LREAL)              \
          X(TIME, TIME) X(DATE, DATE) X(TOD, TOD) X(TIME_OF_DAY, TOD) X(DT, DT) X(DATE_AND_TIME, DT)         \
              X(STRING, STRING)
#define IEC_STDLIB_CONVERSION_FROM(NB, B, NA, A) IEC_STDLIB_CONVERSION(NA, A, NB, B)
#define IEC_STDLIB_CONVERSIONS_FROM(NA, A) IEC_STDLIB_CONVERTIBLE_AS(IEC_STDLIB_CONVERSION_FROM, NA, A)

IEC_STDLIB_CONVERTIBLE(IEC_STDLIB_CONVERSIONS_FROM)

#define IEC_STDLIB_TRUNC(R, I) IEC_STDLIB_UNARY(TRUNC, I, R, ::iec::trunc_to_int<I>(in))
IEC_STDLIB_INTEGERS_WITH(IEC_STDLIB_TRUNC, REAL)
IEC_STDLIB_INTEGERS_WITH(IEC_STDLIB_TRUNC, LREAL)

// ---- STRING: LEN LEFT RIGHT MID CONCAT INSERT DELETE REPLACE FIND -------------------------

inline INT LEN__INT__STRING(BOOL EN, BOOL* ENO, STRING in) {
  if (!::iec::stdlib::enabled(EN, ENO))
    return 0;
  return static_cast<INT>(::iec::string_length(in));
}

template <typename L> inline STRING LEFT__STRING__STRING(BOOL EN, BOOL* ENO, STRING in, L l) {
  if (!::iec::stdlib::enabled(EN, ENO))
    return STRING{};
  return ::iec::text::left(in, l);
}

template <typename L> inline STRING RIGHT__STRING__STRING(BOOL EN, BOOL* ENO, STRING in, L l) {
  if (!::iec::stdlib::enabled(EN, ENO))
    return STRING{};
  return ::iec::text::right(in, l);
}

template <typename L, typename P> inline STRING MID__STRING__STRING(BOOL EN, BOOL* ENO, STRING in, L l, P p) {
  if (!::iec::stdlib::enabled(EN, ENO))
    return STRING{};
  return ::iec::text::mid(in, l, p);
}

template <typename... Rest>
inline STRING CONCAT__STRING__STRING(BOOL EN, BOOL* ENO, UINT count, STRING first, Rest... rest) {
  if (!::iec::stdlib::enabled(EN, ENO))
    return STRING{};
  return ::iec::stdlib::fold<STRING>(count, ::iec::text::concat, first, rest...);
}

template <typename P> inline STRING INSERT__STRING__STRING(BOOL EN, BOOL* ENO, STRING in1, STRING in2, P p) {
  if (!::iec::stdlib::enabled(EN, ENO))
    return STRING{};
  return ::iec::text::insert(in1, in2, p);
}

template <typename L, typename P>
inline STRING DELETE__STRING__STRING(BOOL EN, BOOL* ENO, STRING in, L l, P p) {
  if (!::iec::stdlib::enabled(EN, ENO))
    return STRING{};
  return ::iec::text::replace(in, STRING{}, l, p);
}

template <typename L, typename P>
inline STRING REPLACE__STRING__STRING(BOOL EN, BOOL* ENO, STRING in1, STRING in2, L l, P p) {
  if (!::iec::stdlib::enabled(EN, ENO))
    return STRING{};
  return ::iec::text::replace(in1, in2, l, p);
}

inline INT FIND__INT__STRING(BOOL EN, BOOL* ENO, STRING in1, STRING in2) {
  if (!::iec::stdlib::enabled(EN, ENO))
    return 0;
  return static_cast<INT>(::iec::text::find(in1, in2));
}

// ---- TIME and dates ----------------------------------------------------------------------

#define IEC_STDLIB_CALENDAR_BINARY(F, R, T, T2, EXPRESSION)                                                  \
  inline R F##__##R##__##T(BOOL EN, BOOL* ENO, T in1, T2 in2) {                                              \
    if (!::iec::stdlib::enabled(EN, ENO))                                                                    \
      return R{};                                                                                            \
    using namespace ::iec::calendar;                                                                         \
    return EXPRESSION;                                                                                       \
  }

IEC_STDLIB_CALENDAR_BINARY(ADD_TIME, TIME, TIME, TIME, from_ns(sum_ns(in1, in2)))
IEC_STDLIB_CALENDAR_BINARY(ADD_TOD_TIME, TOD, TOD, TIME, tod_from_ns(sum_ns(in1, in2)))
IEC_STDLIB_CALENDAR_BINARY(ADD_DT_TIME, DT, DT, TIME, from_ns(sum_ns(in1, in2)))
IEC_STDLIB_CALENDAR_BINARY(SUB_TIME, TIME, TIME, TIME, from_ns(difference_ns(in1, in2)))
IEC_STDLIB_CALENDAR_BINARY(SUB_DATE_DATE, TIME, DATE, DATE, from_ns(difference_ns(in1, in2)))
IEC_STDLIB_CALENDAR_BINARY(SUB_TOD_TIME, TOD, TOD, TIME, tod_from_ns(difference_ns(in1, in2)))
IEC_STDLIB_CALENDAR_BINARY(SUB_TOD_TOD, TIME, TOD, TOD, from_ns(difference_ns(in1, in2)))
IEC_STDLIB_CALENDAR_BINARY(SUB_DT_TIME, DT, DT, TIME, from_ns(difference_ns(in1, in2)))
IEC_STDLIB_CALENDAR_BINARY(SUB_DT_DT, TIME, DT, DT, from_ns(difference_ns(in1, in2)))
IEC_STDLIB_CALENDAR_BINARY(CONCAT_DATE_TOD, DT, DATE, TOD, from_ns(sum_ns(in1, in2)))
// The overloaded SUB of the same operands.
IEC_STDLIB_CALENDAR_BINARY(SUB, TIME, TIME, TIME, from_ns(difference_ns(in1, in2)))
IEC_STDLIB_CALENDAR_BINARY(SUB, TIME, DATE, DATE, from_ns(difference_ns(in1, in2)))
IEC_STDLIB_CALENDAR_BINARY(SUB, TOD, TOD, TIME, tod_from_ns(difference_ns(in1, in2)))
IEC_STDLIB_CALENDAR_BINARY(SUB, TIME, TOD, TOD, from_ns(difference_ns(in1, in2)))
IEC_STDLIB_CALENDAR_BINARY(SUB, DT, DT, TIME, from_ns(difference_ns(in1, in2)))
IEC_STDLIB_CALENDAR_BINARY(SUB, TIME, DT, DT, from_ns(difference_ns(in1, in2)))

// The overloaded, extensible ADD: TIME + TIME..., TOD + TIME..., DT + TIME...
#define IEC_STDLIB_CALENDAR_ADD(T, WRAP)                                                                     \
  template <typename... Rest>                                                                                \
  inline T ADD__##T##__##T(BOOL EN, BOOL* ENO, UINT count, T first, Rest... rest) {                          \
    if (!::iec::stdlib::enabled(EN, ENO))                                                                    \
      return T{};                                                                                            \
    using namespace ::iec::calendar;                                                                         \
    return ::iec::stdlib::fold<TimeSpec>(                                                                    \
        count, [](TimeSpec a, TimeSpec b) { return WRAP(sum_ns(a, b)); }, first, rest...);                   \
  }
IEC_STDLIB_CALENDAR_ADD(TIME, from_ns)
IEC_STDLIB_CALENDAR_ADD(TOD, tod_from_ns)
IEC_STDLIB_CALENDAR_ADD(DT, from_ns)

// MULTIME, DIVTIME (also MUL_TIME, DIV_TIME and the overloaded MUL, DIV): a
// TIME and a number of any type; a product beyond TIME's range saturates,
// a division by 0 gives T#0s.
#define IEC_STDLIB_TIME_SCALING(F, OPERATION)                                                                \
  template <typename N> inline TIME F##__TIME__TIME(BOOL EN, BOOL* ENO, TIME in1, N in2) {                   \
    if (!::iec::stdlib::enabled(EN, ENO))                                                                    \
      return TIME{};                                                                                         \
    return ::iec::calendar::OPERATION(in1, in2);                                                             \
  }
IEC_STDLIB_TIME_SCALING(MULTIME, multiply_time)
IEC_STDLIB_TIME_SCALING(MUL_TIME, multiply_time)
IEC_STDLIB_TIME_SCALING(DIVTIME, divide_time)
IEC_STDLIB_TIME_SCALING(DIV_TIME, divide_time)
IEC_STDLIB_TIME_SCALING(DIV, divide_time)

template <typename... Rest>
inline TIME MUL__TIME__TIME(BOOL EN, BOOL* ENO, UINT count, TIME first, Rest... rest) {
  if (!::iec::stdlib::enabled(EN, ENO))
    return TIME{};
  TIME result = first;
  unsigned remaining = count > 0 ? count - 1u : 0u;
  ((remaining > 0 ? (result = ::iec::calendar::multiply_time(result, rest), --remaining) : 0u), ...);
  return result;
}
