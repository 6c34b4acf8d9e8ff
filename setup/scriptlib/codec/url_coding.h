// Percent-encoding of URL parts, byte by byte.
#pragma once

#include <string>
#include <string_view>

namespace qv::crypto {

inline constexpr std::string_view url_default_safe = "-_.!~*'()";

// ASCII letters, digits and the safe characters are copied; every other byte becomes %XX with
// upper-case hexadecimal digits.
std::string url_encode(std::string_view text, std::string_view safe = url_default_safe);
// %XX becomes its byte, everything else (including '+') is copied. A '%' without two hexadecimal
// digits after it makes the whole result empty.
std::string url_decode(std::string_view text);

}  // namespace qv::crypto
