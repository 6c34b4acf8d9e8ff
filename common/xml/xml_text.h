// UTF-8 to the tree's character type and back: narrow trees keep UTF-8 bytes as they are, wide
// trees hold UTF-16.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/text.h"

namespace qv::xml {

template <typename Ch>
std::basic_string<Ch> from_utf8(std::string_view utf8);

template <>
inline std::string from_utf8<char>(std::string_view utf8) {
  return std::string(utf8);
}

// ASCII needs no code page: each byte is its character. Widens `utf8` into `out` (room for
// utf8.size() characters) while it is ASCII, eight bytes at a time; false at the first byte that
// is not (what was written by then is to be overwritten).
inline bool widen_if_ascii(std::string_view utf8, char16_t* out) {
  const char* in = utf8.data();
  const std::size_t n = utf8.size();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, in + i, sizeof word);
    if (word & 0x8080808080808080u) return false;
    for (std::size_t k = 0; k < 8; ++k) out[i + k] = static_cast<unsigned char>(in[i + k]);
  }
  for (; i < n; ++i) {
    const auto c = static_cast<unsigned char>(in[i]);
    if (c & 0x80) return false;
    out[i] = c;
  }
  return true;
}

// Names and texts are mostly ASCII: widen those directly, convert the rest with the code page.
template <>
inline std::u16string from_utf8<char16_t>(std::string_view utf8) {
  std::u16string wide(utf8.size(), u'\0');
  if (widen_if_ascii(utf8, wide.data())) return wide;
  return platform::utf8_to_utf16(utf8);
}

inline std::string to_utf8(std::string_view text) { return std::string(text); }
inline std::string to_utf8(std::u16string_view text) { return platform::utf16_to_utf8(text); }

}  // namespace qv::xml
