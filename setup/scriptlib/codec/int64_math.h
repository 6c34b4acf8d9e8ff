// Arithmetic and text forms of the scripts' 64-bit integer values. Every operation is defined for
// every input: overflow wraps, and conversions from floating point saturate instead of being
// undefined.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv::int64_math {

std::int64_t add(std::int64_t a, std::int64_t b);
std::int64_t sub(std::int64_t a, std::int64_t b);
std::int64_t mul(std::int64_t a, std::int64_t b);
// nullopt for b == 0. INT64_MIN / -1 wraps to INT64_MIN (remainder 0) instead of trapping.
std::optional<std::int64_t> div(std::int64_t a, std::int64_t b);
std::optional<std::int64_t> mod(std::int64_t a, std::int64_t b);
std::int64_t neg(std::int64_t a);
std::int64_t abs(std::int64_t a);
// Square root in double precision, truncated; 0 for negative values.
std::int64_t sqrt(std::int64_t a);
// Repeated squaring in long double, truncated toward zero; a negative exponent gives the
// truncated reciprocal. Results beyond the 64-bit range saturate.
std::int64_t pow(std::int64_t a, std::int32_t b);

// A double truncated toward zero; NaN gives 0, values beyond the range saturate.
std::int64_t from_double(double d);
// A script number as a 32-bit integer (truncated, modulo 2^32), sign-extended.
std::int64_t from_number_32(double d);

std::int64_t make(std::uint32_t low, std::uint32_t high);
std::int32_t low_part(std::int64_t v);
std::int32_t high_part(std::int64_t v);

// Writes the text of v into out (room for 66 characters) and returns its length: signed decimal
// when signed_decimal, else the 64 bits as an unsigned number in base (2 to 36; 0 for another base).
std::size_t to_chars(std::int64_t v, int base, bool signed_decimal, char* out) noexcept;
// Signed decimal.
std::string to_decimal(std::int64_t v);
// The 64 bits as an unsigned number in `base` (2 to 36), lower-case digits.
std::string to_base(std::int64_t v, int base);
// Optional white space, optional sign, decimal digits up to the first other character;
// anything else gives 0. Values beyond the range saturate.
std::int64_t from_decimal(std::string_view text);

}  // namespace qv::int64_math
