// The four script DOM parser classes: narrow or wide trees, files read from disk or through the
// virtual file system.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>

#include "QVLuaRuntime.h"
#include "common/xml/xml_dom_parser.h"
#include "setup/binding/script_class.h"

namespace qv::xml {

// The DOM parser as the script classes use it: no encoding or separator, text parsed as one
// final buffer with the error kept for inspection, files from disk or from the virtual file
// system.
template <typename Ch>
class qv_basic_xml_dom_parser {
 public:
  explicit qv_basic_xml_dom_parser(bool virtual_files) : virtual_files_(virtual_files) {}

  bool create() { return parser_.create(); }
  bool load_from_file(std::u16string_view path) {
    return virtual_files_ ? parser_.load_from_virtual_file(path) : parser_.load_from_file(path);
  }
  bool parse(std::string_view text) {
    const bool ok = parser_.parse(text.data(), static_cast<std::ptrdiff_t>(text.size()), true);
    if (!ok) {
      error_code_ = parser_.error_code();
      error_string_ = parser_.error_string();
      error_line_ = parser_.error_line();
      error_column_ = parser_.error_column();
    }
    return ok;
  }
  basic_xml_element<Ch>* result() const { return parser_.result(); }
  void destroy() { parser_.destroy(); }

  int error_code() const { return error_code_; }
  const std::string& error_string() const { return error_string_; }
  unsigned long error_line() const { return error_line_; }
  unsigned long error_column() const { return error_column_; }

 private:
  basic_xml_dom_parser<Ch> parser_;
  bool virtual_files_;
  int error_code_ = 0;
  std::string error_string_;
  unsigned long error_line_ = 0;
  unsigned long error_column_ = 0;
};

}  // namespace qv::xml

namespace Tovrin::ORN {

inline constexpr const char kXmlDomParserClass[] = "Tovrin.ORN.Xml.DomParser.Class";
inline constexpr const char kXmlDomParserUtf16Class[] = "Tovrin.ORN.Xml.DomParser_utf16.Class";
inline constexpr const char kXmlDomParser2Class[] = "Tovrin.ORN.Xml.DomParser2.Class";
inline constexpr const char kXmlDomParser2Utf16Class[] = "Tovrin.ORN.Xml.DomParser2_utf16.Class";

// The object behind a script DOM parser of one of the four classes; `virtual_files` selects
// DomParser2.
template <typename Ch, bool virtual_files>
struct XmlDomParser : qv::xml::qv_basic_xml_dom_parser<Ch> {
  XmlDomParser() : qv::xml::qv_basic_xml_dom_parser<Ch>(virtual_files) {}

  static constexpr const char* class_name =
      virtual_files ? (std::is_same_v<Ch, char> ? kXmlDomParser2Class : kXmlDomParser2Utf16Class)
                    : (std::is_same_v<Ch, char> ? kXmlDomParserClass : kXmlDomParserUtf16Class);
};

template <typename Ch, bool virtual_files>
using XmlDomParserClass = qv::binding::script_class<XmlDomParser<Ch, virtual_files>>;

// The method table of the class (its last row is __gc).
template <typename Ch, bool virtual_files>
const QVLRT_METHOD* XmlDomParserMethods();

}  // namespace Tovrin::ORN
