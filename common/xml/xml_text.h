// UTF-8 to the tree's character type and back: narrow trees keep UTF-8 bytes as they are, wide
// trees hold UTF-16.
#pragma once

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

inline bool is_ascii(std::string_view utf8) {
  unsigned char high = 0;
  for (char c : utf8) high |= static_cast<unsigned char>(c);
  return (high & 0x80) == 0;
}

// ASCII needs no code page: each byte is its character.
inline void widen_ascii(std::string_view ascii, char16_t* out) {
  for (std::size_t i = 0; i < ascii.size(); ++i) out[i] = static_cast<char16_t>(ascii[i]);
}

// Names and texts are mostly ASCII: widen those directly, convert the rest with the code page.
template <>
inline std::u16string from_utf8<char16_t>(std::string_view utf8) {
  if (!is_ascii(utf8)) return platform::utf8_to_utf16(utf8);
  std::u16string wide(utf8.size(), u'\0');
  widen_ascii(utf8, wide.data());
  return wide;
}

inline std::string to_utf8(std::string_view text) { return std::string(text); }
inline std::string to_utf8(std::u16string_view text) { return platform::utf16_to_utf8(text); }

}  // namespace qv::xml
