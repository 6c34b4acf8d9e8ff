/*
 * Parses slash-separated path text into element-name segments and an optional trailing attribute
 * name, then walks an element tree with them. resolve follows, level by level, the first child
 * with each segment's name. The select_first_node functions on basic_xml_element build on resolve:
 * one returns the element reached, the other its text or the value of the named attribute.
 * Segments are converted to the tree's character type once, at parse time, so resolving compares
 * names directly.
 */
#include "common/xml/xml_path.h"

#include "common/xml/xml_text.h"

namespace qv::xml {
namespace {

// Accepts digits, ASCII letters, '_' and every byte from 128 up, so multi-byte UTF-8 names pass
// byte by byte without being checked. '-', '.', ':' and spaces make the parse return false.
bool is_name_char(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 128;
}

}  // namespace

template <typename Ch>
bool basic_xml_path<Ch>::parse(std::string_view text) {
  // Every field is reset before scanning, so a failed parse keeps no segments or attribute from an
  // earlier one.
  parsed_ = false;
  starts_with_child_ = true;
  segments_.clear();
  has_attribute_ = false;
  attribute_.clear();

  std::size_t i = 0;
  bool in_attribute = false;
  if (!text.empty() && text[0] == '/') {
    starts_with_child_ = false;
    i = 1;
  } else if (!text.empty() && text[0] == '@') {
    starts_with_child_ = false;
    in_attribute = true;
    i = 1;
  }
  std::string current;
  std::vector<std::string> names;
  // Example "/root/item/@id": the leading '/' is skipped, and "root" and "item" are pushed at each
  // '/'. The '@' comes with an empty name, so it switches to the attribute, and "id" is left in
  // current at the end.
  for (; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '/') {
      if (in_attribute || current.empty()) return false;
      names.push_back(std::move(current));
      current.clear();
    } else if (c == '@') {
      if (in_attribute || !current.empty()) return false;
      in_attribute = true;
    } else if (is_name_char(c)) {
      current.push_back(static_cast<char>(c));
    } else {
      return false;
    }
  }
  // An empty last name ("a/", "a/@", "/", "") is invalid. Names are converted only after the whole
  // text has passed, so nothing partial is ever stored.
  if (current.empty()) return false;
  if (in_attribute) {
    has_attribute_ = true;
    attribute_ = from_utf8<Ch>(current);
  } else {
    names.push_back(std::move(current));
  }
  segments_.reserve(names.size());
  for (const auto& n : names) segments_.push_back(from_utf8<Ch>(n));
  parsed_ = true;
  return true;
}

template <typename Ch>
int basic_xml_path<Ch>::resolve(const element_type& start, const element_type*& out) const {
  out = nullptr;
  if (!parsed_) return path_invalid;
  std::size_t next = 0;
  if (!starts_with_child_) {
    // An attribute segment alone names no element to start from.
    if (segments_.empty()) return path_invalid;
    // The comparison is exact, so "/ROOT/item" against a root named root gives path_wrong_start.
    if (start.name() != segments_[0]) return path_wrong_start;
    next = 1;
  }
  const element_type* e = &start;
  // At each level only the first child with that name is followed; its siblings are never tried. A
  // path with just a start segment, such as "/root/@x", resolves to start itself.
  for (; next < segments_.size(); ++next) {
    e = e->first_child(segments_[next]);
    if (!e) return path_no_child;
  }
  out = e;
  return path_ok;
}

template <typename Ch>
int basic_xml_element<Ch>::select_first_node(const path_type& path, xml_ref<basic_xml_element>& out) const {
  const basic_xml_element* e = nullptr;
  int code = path.resolve(*this, e);
  // out is set for every code, to null when resolving failed. The attribute part of the path is
  // ignored here, so "/root/item/@id" gives the item element.
  out = xml_ref<basic_xml_element>(const_cast<basic_xml_element*>(e));
  return code;
}

template <typename Ch>
int basic_xml_element<Ch>::select_first_node(std::string_view path, xml_ref<basic_xml_element>& out) const {
  // Parses the text again on each call; callers that use a path repeatedly can keep a path_type.
  return select_first_node(path_type(path), out);
}

template <typename Ch>
int basic_xml_element<Ch>::select_first_node_value(const path_type& path, string_type& out) const {
  // Cleared first, so out is empty for any failure code.
  out.clear();
  const basic_xml_element* e = nullptr;
  int code = path.resolve(*this, e);
  if (code != path_ok) return code;
  if (!path.has_attribute()) {
    out = e->text();
    return path_ok;
  }
  const string_type* value = e->attribute(path.attribute());
  if (!value) return path_no_attribute;
  out = *value;
  return path_ok;
}

template <typename Ch>
int basic_xml_element<Ch>::select_first_node_value(std::string_view path, string_type& out) const {
  return select_first_node_value(path_type(path), out);
}

// These explicit instantiations back the extern template declarations in the header; a new
// character type needs both.
template class basic_xml_path<char>;
template class basic_xml_path<char16_t>;

#define QV_XML_INSTANTIATE_SELECT(Ch)                                                                  \
  template int basic_xml_element<Ch>::select_first_node(const path_type&, xml_ref<basic_xml_element>&) \
      const;                                                                                           \
  template int basic_xml_element<Ch>::select_first_node(std::string_view, xml_ref<basic_xml_element>&) \
      const;                                                                                           \
  template int basic_xml_element<Ch>::select_first_node_value(const path_type&, string_type&) const;   \
  template int basic_xml_element<Ch>::select_first_node_value(std::string_view, string_type&) const;

QV_XML_INSTANTIATE_SELECT(char)
QV_XML_INSTANTIATE_SELECT(char16_t)

}  // namespace qv::xml
