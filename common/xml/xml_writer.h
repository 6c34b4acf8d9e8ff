// Writing an element tree back as UTF-8 text: compact (no line breaks) and formatted (tab
// indentation, one of four line-end styles). Every name, attribute and text is escaped byte by
// byte; attributes come out in name order.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/xml/xml_element.h"

namespace qv::xml {

// Texts longer than this are refused rather than allocated (a formatted deep tree grows with
// the square of its depth).
inline constexpr std::size_t max_xml_text_size = std::size_t{1} << 30;

enum class line_end_style {
  line_feed,       // default: "\n"
  newline,         // "\r"
  newline_return,  // "\n\r"
  return_newline,  // "\r\n"
};

// "newline", "newline_return", "return_newline"; anything else is the default.
line_end_style line_end_style_by_name(std::string_view name);
std::string_view line_end_text(line_end_style style);

// Escaped form of one string as the writers produce it (UTF-8 out).
std::string escape_xml_text(std::string_view text);
std::string escape_xml_text(std::u16string_view text);

// False (and `out` empty) when the text would exceed max_xml_text_size.
template <typename Ch>
bool write_compact(const basic_xml_element<Ch>& element, std::string& out);
template <typename Ch>
bool write_formatted(const basic_xml_element<Ch>& element, int level, line_end_style style, std::string& out);

}  // namespace qv::xml
