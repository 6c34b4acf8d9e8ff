// Paths into an element tree: "a/b/@id" (from the start element's children) or "/root/a/@id"
// (the first segment names the start element itself).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/xml/xml_element.h"

namespace qv::xml {

template <typename Ch>
class basic_xml_path {
 public:
  using string_type = std::basic_string<Ch>;
  using element_type = basic_xml_element<Ch>;

  basic_xml_path() = default;
  explicit basic_xml_path(std::string_view text) { parse(text); }

  // Parses a narrow (UTF-8) path. False, and the path stays unparsed, when it is invalid.
  bool parse(std::string_view text);

  bool parsed() const { return parsed_; }
  // True when the first segment names a child of the start element.
  bool starts_with_child() const { return starts_with_child_; }
  const std::vector<string_type>& segments() const { return segments_; }
  bool has_attribute() const { return has_attribute_; }
  const string_type& attribute() const { return attribute_; }

  // The element the path leads to from `start` (borrowed), or null with the code.
  int resolve(const element_type& start, const element_type*& out) const;

 private:
  bool parsed_ = false;
  bool starts_with_child_ = true;
  std::vector<string_type> segments_;
  bool has_attribute_ = false;
  string_type attribute_;
};

using xml_path = basic_xml_path<char>;
using wxml_path = basic_xml_path<char16_t>;

extern template class basic_xml_path<char>;
extern template class basic_xml_path<char16_t>;

}  // namespace qv::xml
