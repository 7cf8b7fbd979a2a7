// Arithmetic of generated code over the IEC integer and real types, without
// undefined behaviour: integers wrap as their IEC type wraps (computed in an
// unsigned type at least as wide as `unsigned`, so no operand is promoted to
// a signed `int` that could overflow), a division or MOD by zero gives 0,
// shifts by the width or more give 0, reals follow IEEE. Also the numeric
// conversions that the *_TO_* functions share. Internal to the library.
#pragma once

#include <math.h>
#include <stdint.h>

#include <limits>
#include <type_traits>

#include "plc_types.h"

namespace iec {

// ---- Wrapping integer arithmetic -------------------------------------------------

namespace detail {
// The unsigned type in which T's arithmetic wraps: never promoted to `int`.
template <typename T> using wide_unsigned_t = std::conditional_t<(sizeof(T) <= 4), uint32_t, uint64_t>;

template <typename T> constexpr wide_unsigned_t<T> wide(T value) {
  return static_cast<wide_unsigned_t<T>>(value);
}

// Bits of T (BOOL counts as one bit where shifts and rotations see it).
template <typename T> constexpr unsigned bit_width() { return sizeof(T) * 8; }

// A shift count of any integer type as a non-negative count, or `width`
// (meaning "everything shifted out") for a negative or too large one.
template <typename N> constexpr unsigned shift_count(N n, unsigned width) {
  if constexpr (std::is_signed_v<N>) {
    if (n < 0)
      return width;
  }
  return static_cast<uint64_t>(n) >= width ? width : static_cast<unsigned>(n);
}
} // namespace detail

namespace op {

template <typename T> constexpr T add(T a, T b) {
  if constexpr (std::is_floating_point_v<T>)
    return a + b;
  else
    return static_cast<T>(detail::wide(a) + detail::wide(b));
}

template <typename T> constexpr T sub(T a, T b) {
  if constexpr (std::is_floating_point_v<T>)
    return a - b;
  else
    return static_cast<T>(detail::wide(a) - detail::wide(b));
}

template <typename T> constexpr T mul(T a, T b) {
  if constexpr (std::is_floating_point_v<T>)
    return a * b;
  else
    return static_cast<T>(detail::wide(a) * detail::wide(b));
}

template <typename T> constexpr T neg(T a) {
  if constexpr (std::is_floating_point_v<T>)
    return -a;
  else
    return static_cast<T>(0u - detail::wide(a));
}

// Truncates toward zero; 0 for a zero divisor, MIN / -1 is MIN.
template <typename T> constexpr T div(T a, T b) {
  if constexpr (std::is_floating_point_v<T>) {
    return a / b;
  } else {
    if (b == 0)
      return 0;
    if constexpr (std::is_signed_v<T>) {
      if (b == -1)
        return neg(a);
    }
    return static_cast<T>(a / b);
  }
}

// The remainder with the sign of `a`; 0 for a zero divisor (and for reals,
// fmod otherwise).
template <typename T> constexpr T mod(T a, T b) {
  if (b == 0)
    return 0;
  if constexpr (std::is_floating_point_v<T>) {
    return static_cast<T>(fmod(a, b));
  } else {
    if constexpr (std::is_signed_v<T>) {
      if (b == -1)
        return 0;
    }
    return static_cast<T>(a % b);
  }
}

// IN1 ** IN2. Reals: pow. Integers with an integer exponent: the wrapping
// product (x ** -n is 1 for x = 1, +-1 for x = -1, 0 otherwise).
template <typename T, typename E> inline T expt(T base, E exponent);

// Logical shifts; a count that is negative or not below the width gives 0.
template <typename T, typename N> constexpr T shl(T value, N n) {
  const unsigned count = detail::shift_count(n, detail::bit_width<T>());
  return count >= detail::bit_width<T>() ? T{0} : static_cast<T>(detail::wide(value) << count);
}

template <typename T, typename N> constexpr T shr(T value, N n) {
  using U = std::make_unsigned_t<T>;
  const unsigned count = detail::shift_count(n, detail::bit_width<T>());
  return count >= detail::bit_width<T>() ? T{0}
                                         : static_cast<T>(detail::wide(static_cast<U>(value)) >> count);
}

} // namespace op

namespace detail {
// N modulo the width, as a left rotation: a negative N rotates right.
template <typename N> constexpr unsigned rotation(N n, unsigned width) {
  if constexpr (std::is_signed_v<N>) {
    const int64_t r = static_cast<int64_t>(n) % static_cast<int64_t>(width);
    return static_cast<unsigned>(r < 0 ? r + width : r);
  } else {
    return static_cast<unsigned>(static_cast<uint64_t>(n) % width);
  }
}
} // namespace detail

// Rotations by N modulo the width (a negative N rotates the other way).
template <typename T, typename N> constexpr T rotate_left(T value, N n) {
  constexpr unsigned width = detail::bit_width<T>();
  using U = std::make_unsigned_t<T>;
  const unsigned count = detail::rotation(n, width);
  if (count == 0)
    return value;
  const auto bits = detail::wide(static_cast<U>(value));
  return static_cast<T>(static_cast<U>((bits << count) | (bits >> (width - count))));
}

template <typename T, typename N> constexpr T rotate_right(T value, N n) {
  constexpr unsigned width = detail::bit_width<T>();
  return rotate_left(value, width - detail::rotation(n, width));
}

// ABS: MIN stays MIN (it wraps), unsigned values are their own.
template <typename T> constexpr T abs_value(T a) {
  if constexpr (std::is_floating_point_v<T>)
    return static_cast<T>(fabs(a));
  else if constexpr (std::is_signed_v<T>)
    return a < 0 ? op::neg(a) : a;
  else
    return a;
}

// ---- Numeric conversions -----------------------------------------------------------

// The nearest integral value, ties to even, whatever the floating-point
// environment's rounding mode (NaN and infinities pass through).
inline double round_half_even(double x) {
  if (!isfinite(x))
    return x;
  const double below = floor(x);
  const double fraction = x - below; // exact for every finite double
  if (fraction > 0.5)
    return below + 1;
  if (fraction < 0.5)
    return below;
  return fmod(below, 2.0) == 0 ? below : below + 1;
}

// A real already integral (or infinite, or NaN) into integer type I: 0 for
// NaN, the nearest limit beyond I's range.
template <typename I> constexpr I saturate_integral(double x) {
  static_assert(std::is_integral_v<I>, "an integer type");
  if (x != x)
    return 0;
  // Both limits as doubles are exact: 2^digits above the largest, and the
  // smallest itself (-2^digits or 0).
  constexpr double above = [] {
    double power = 1;
    for (int i = 0; i < std::numeric_limits<I>::digits; ++i)
      power *= 2;
    return power;
  }();
  constexpr double lowest = static_cast<double>(std::numeric_limits<I>::min());
  if (x >= above)
    return std::numeric_limits<I>::max();
  if (x <= lowest)
    return std::numeric_limits<I>::min();
  return static_cast<I>(x);
}

// REAL/LREAL to an integer: round to nearest, ties to even; saturating; 0 for NaN.
template <typename I, typename R> inline I real_to_int(R x) {
  return saturate_integral<I>(round_half_even(static_cast<double>(x)));
}

// TRUNC: toward zero, saturating; 0 for NaN.
template <typename I, typename R> inline I trunc_to_int(R x) {
  return saturate_integral<I>(trunc(static_cast<double>(x)));
}

// Integer to integer: the value modulo 2^width of the destination (the bit
// pattern kept), as every IEC bit-string conversion does.
template <typename To, typename From> constexpr To int_to_int(From x) { return static_cast<To>(x); }

// Saturating integer to integer, for parsed and computed values.
template <typename To, typename From> constexpr To int_saturated(From x) {
  using L = std::numeric_limits<To>;
  if constexpr (std::is_signed_v<From>) {
    if (x < 0) {
      if constexpr (std::is_unsigned_v<To>)
        return 0;
      else
        return static_cast<int64_t>(x) < static_cast<int64_t>(L::min()) ? L::min() : static_cast<To>(x);
    }
  }
  return static_cast<uint64_t>(x) > static_cast<uint64_t>(L::max()) ? L::max() : static_cast<To>(x);
}

template <typename T, typename E> inline T op::expt(T base, E exponent) {
  if constexpr (std::is_floating_point_v<T>) {
    return static_cast<T>(pow(static_cast<double>(base), static_cast<double>(exponent)));
  } else if constexpr (std::is_floating_point_v<E>) {
    return real_to_int<T>(pow(static_cast<double>(base), static_cast<double>(exponent)));
  } else {
    if constexpr (std::is_signed_v<E>) {
      if (exponent < 0) {
        if (base == 1)
          return 1;
        if constexpr (std::is_signed_v<T>) {
          if (base == -1)
            return (exponent % 2 == 0) ? T{1} : T{-1};
        }
        return 0;
      }
    }
    auto n = static_cast<uint64_t>(exponent);
    detail::wide_unsigned_t<T> result = 1;
    auto factor = detail::wide(base);
    while (n != 0) {
      if (n & 1u)
        result *= factor;
      factor *= factor;
      n >>= 1;
    }
    return static_cast<T>(result);
  }
}

} // namespace iec
