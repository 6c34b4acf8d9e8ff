/*
 * Percent-encodes and decodes text byte by byte. `url_encode` builds a 256-entry table of bytes
 * copied as they are (ASCII letters and digits plus the `safe` characters) and writes every other
 * byte as % and two upper-case hex digits. `url_decode` turns each % and two hex digits of either
 * case back into one byte, and returns an empty string as soon as an escape is malformed.
 */
#include "setup/scriptlib/codec/url_coding.h"

#include <array>

namespace qv::crypto {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // -1 marks a character that is not a hex digit; `url_decode` rejects the whole text when it sees
  // it.
  return -1;
}

bool is_alnum(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

}  // namespace

std::string url_encode(std::string_view text, std::string_view safe) {
  std::array<bool, 256> keep{};
  // The table is rebuilt on every call, so each call can pass a different `safe` set.
  for (int c = 0; c < 256; ++c) keep[c] = is_alnum(static_cast<unsigned char>(c));
  // The cast to unsigned char keeps bytes at or above 0x80 at indexes 128 to 255 instead of
  // negative ones.
  for (char c : safe) keep[static_cast<unsigned char>(c)] = true;
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (keep[c]) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      // For example, a space (0x20) becomes "%20" and the byte 0xe4 becomes "%E4".
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 15]);
    }
  }
  return out;
}

std::string url_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // Fewer than two characters after the '%' empties the whole result. For example, "abc%" and
    // "%4" both give "".
    if (text.size() - i < 3) return std::string();
    const int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
    if (hi < 0 || lo < 0) return std::string();
    out.push_back(static_cast<char>(hi * 16 + lo));
    // Together with the loop's ++i, this moves past both hex digits.
    i += 2;
  }
  return out;
}

}  // namespace qv::crypto
