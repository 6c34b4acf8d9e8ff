// Text conversions between UTF-8, UTF-16 and Windows code pages, and ASCII case-insensitive
// helpers. Invalid input is replaced (U+FFFD when decoding, '?' when encoding), never rejected.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

inline constexpr std::uint32_t cp_acp = 0;  // the system ANSI code page
inline constexpr std::uint32_t cp_utf8 = 65001;
inline constexpr std::uint32_t cp_gbk = 936;  // documents declaring "gb2312"

std::u16string utf8_to_utf16(std::string_view utf8);
std::string utf16_to_utf8(std::u16string_view utf16);

// The code page Windows would call "ANSI": QV_ANSI_CODEPAGE when set, else the locale's codeset
// (UTF-8 → 65001, GBK/GB2312/GB18030 → 936), else 1252.
std::uint32_t ansi_code_page();

// MultiByteToWideChar / WideCharToMultiByte. cp_acp means ansi_code_page(). An unknown code page
// gives an empty result and false in *ok when ok is given.
std::u16string multibyte_to_wide(std::uint32_t code_page, std::string_view bytes, bool* ok = nullptr);
std::string wide_to_multibyte(std::uint32_t code_page, std::u16string_view text, bool* ok = nullptr);
bool is_code_page_supported(std::uint32_t code_page);

char ascii_to_lower(char c);
char16_t ascii_to_lower(char16_t c);
std::string ascii_lower(std::string_view s);
std::u16string ascii_lower(std::u16string_view s);
bool ascii_iequals(std::string_view a, std::string_view b);
bool ascii_iequals(std::u16string_view a, std::u16string_view b);
// <0, 0, >0 like _stricmp, comparing ASCII letters without case.
int ascii_icompare(std::string_view a, std::string_view b);
int ascii_icompare(std::u16string_view a, std::u16string_view b);
// Position of needle in haystack ignoring ASCII case, or npos.
std::size_t ascii_ifind(std::string_view haystack, std::string_view needle, std::size_t from = 0);
std::size_t ascii_ifind(std::u16string_view haystack, std::u16string_view needle, std::size_t from = 0);

}  // namespace platform
