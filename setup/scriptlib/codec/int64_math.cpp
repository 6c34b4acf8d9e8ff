/*
 * Implements the scripts' 64-bit integer operations so that no input is undefined: arithmetic runs
 * in uint64_t, which wraps modulo 2^64, and the bits are cast back; floating results pass through
 * saturate; division refuses zero and treats -1 apart; text goes through to_chars and
 * from_decimal.
 */
#include "setup/scriptlib/codec/int64_math.h"

#include <cmath>
#include <limits>

namespace qv::int64_math {
namespace {

constexpr std::int64_t min64 = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t max64 = std::numeric_limits<std::int64_t>::max();

std::uint64_t u(std::int64_t v) { return static_cast<std::uint64_t>(v); }
std::int64_t s(std::uint64_t v) { return static_cast<std::int64_t>(v); }

template <typename F>
std::int64_t saturate(F r) {
  if (std::isnan(r)) return 0;
  // 2^63 is exactly representable, so anything at or above it clamps to the maximum, while -2^63
  // itself still converts exactly.
  if (r >= static_cast<F>(9223372036854775808.0)) return max64;
  if (r < static_cast<F>(-9223372036854775808.0)) return min64;
  return static_cast<std::int64_t>(r);  // truncates toward zero
}

}  // namespace

std::int64_t add(std::int64_t a, std::int64_t b) { return s(u(a) + u(b)); }
std::int64_t sub(std::int64_t a, std::int64_t b) { return s(u(a) - u(b)); }
std::int64_t mul(std::int64_t a, std::int64_t b) { return s(u(a) * u(b)); }
std::int64_t neg(std::int64_t a) { return s(0 - u(a)); }
std::int64_t abs(std::int64_t a) { return a < 0 ? neg(a) : a; }

std::optional<std::int64_t> div(std::int64_t a, std::int64_t b) {
  if (b == 0) return std::nullopt;
  // Division by -1 is a wrapping negation, so min64 / -1 gives min64 instead of overflowing; other
  // quotients truncate toward zero, -7 / 2 = -3.
  if (b == -1) return neg(a);
  return a / b;
}

std::optional<std::int64_t> mod(std::int64_t a, std::int64_t b) {
  if (b == 0) return std::nullopt;
  // min64 % -1 is never evaluated; other remainders take the sign of a, -7 % 2 = -1.
  if (b == -1) return 0;
  return a % b;
}

std::int64_t sqrt(std::int64_t a) {
  if (a < 0) return 0;
  return saturate(std::sqrt(static_cast<double>(a)));
}

std::int64_t pow(std::int64_t a, std::int32_t b) {
  long double base = static_cast<long double>(a);
  long double result = 1.0L;
  // The magnitude is taken in unsigned so INT32_MIN negates to 2147483648 without overflow.
  std::uint32_t e = b < 0 ? 0u - static_cast<std::uint32_t>(b) : static_cast<std::uint32_t>(b);
  while (e != 0) {
    if (e & 1) result *= base;
    base *= base;
    e >>= 1;
  }
  // saturate truncates the reciprocal: 2^-1 = 0.5 gives 0, and 0^-1 = 1/0 = infinity gives max64.
  if (b < 0) result = 1.0L / result;
  return saturate(result);
}

std::int64_t from_double(double d) { return saturate(std::trunc(d)); }

std::int64_t from_number_32(double d) {
  if (!std::isfinite(d)) return 0;
  // fmod keeps the dividend's sign, so negatives move up by 2^32: -3.7 truncates to -3, becomes
  // 4294967293, whose 32 bits read as -3.
  double t = std::fmod(std::trunc(d), 4294967296.0);
  if (t < 0) t += 4294967296.0;
  const auto bits = static_cast<std::uint32_t>(t);
  return static_cast<std::int32_t>(bits);
}

std::int64_t make(std::uint32_t low, std::uint32_t high) { return s((std::uint64_t{high} << 32) | low); }

std::int32_t low_part(std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(u(v))); }
std::int32_t high_part(std::int64_t v) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(u(v) >> 32));
}

std::size_t to_chars(std::int64_t v, int base, bool signed_decimal, char* out) noexcept {
  if (signed_decimal) base = 10;
  if (base < 2 || base > 36) return 0;
  static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  const bool minus = signed_decimal && v < 0;
  // Unsigned negation gives min64 the magnitude 2^63; the do-while emits at least one digit, so 0
  // gives "0", and digits fill buf from its end, at most 64 in base 2.
  std::uint64_t x = minus ? 0 - u(v) : u(v);
  char buf[65];
  int pos = 65;
  do {
    buf[--pos] = digits[x % static_cast<unsigned>(base)];
    x /= static_cast<unsigned>(base);
  } while (x != 0);
  std::size_t n = 0;
  if (minus) out[n++] = '-';
  for (int i = pos; i < 65; ++i) out[n++] = buf[i];
  return n;
}

std::string to_decimal(std::int64_t v) {
  char text[66];
  return std::string(text, to_chars(v, 10, true, text));
}

std::string to_base(std::int64_t v, int base) {
  char text[66];
  return std::string(text, to_chars(v, base, false, text));
}

std::int64_t from_decimal(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::uint64_t value = 0;
  bool overflow = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const unsigned d = static_cast<unsigned>(text[i] - '0');
    // True once value * 10 + d would exceed uint64_t; value then keeps wrapping, but the flag
    // decides the result.
    if (value > (std::numeric_limits<std::uint64_t>::max() - d) / 10) overflow = true;
    value = value * 10 + d;
  }
  if (negative) {
    // A negative magnitude may reach 2^63, which neg turns into min64.
    if (overflow || value > u(max64) + 1) return min64;
    return neg(s(value));
  }
  if (overflow || value > u(max64)) return max64;
  return s(value);
}

}  // namespace qv::int64_math
