/*
 * Script methods of the four DOM parser classes, one set of templates over the character type and
 * the disk-or-virtual-file flag. Each method goes through parser_method, which accepts only a
 * parser of exactly its own instantiation as self and otherwise answers the method's failure
 * value. Text arguments are read first, so a missing one raises its script error before the self
 * check. A parsed tree reaches scripts through get_result as an element of the same character
 * width.
 */
#include "setup/scriptlib/xml_dom_parser_class.h"

#include "platform/text.h"
#include "setup/binding/required_args.h"
#include "setup/scriptlib/xml_binding.h"
#include "setup/scriptlib/xml_element_class.h"

// Each method answers anything but a parser of its own class as it answers a failure: false, nil
// or nothing.

namespace Tovrin::ORN {
namespace {

namespace kit = qv::binding;

template <typename Ch, bool V, typename Failure, typename Body>
int parser_method(lua_State* L, const Failure& failure, Body&& body) noexcept {
  return xml_binding::method<XmlDomParserClass<Ch, V>>(L, failure, body);
}

template <typename Ch, bool V>
int create(lua_State* L) {
  return parser_method<Ch, V>(L, false,
                              [&](XmlDomParser<Ch, V>& p) { return kit::push_value(L, p.create()); });
}

template <typename Ch, bool V>
int load_from_file(lua_State* L) {
  const std::string_view path = kit::required_text(L, 2);
  return parser_method<Ch, V>(L, false, [&](XmlDomParser<Ch, V>& p) {
    // Script paths are UTF-8 and the parser takes UTF-16; V decides whether the file comes from
    // disk or from the virtual file system.
    return kit::push_value(L, p.load_from_file(platform::utf8_to_utf16(path)));
  });
}

template <typename Ch, bool V>
int parse(lua_State* L) {
  const std::string_view text = kit::required_text(L, 2);
  // Parses the whole text as one final buffer; on failure the parser object keeps the error code,
  // text, line and column for inspection.
  return parser_method<Ch, V>(L, false,
                              [&](XmlDomParser<Ch, V>& p) { return kit::push_value(L, p.parse(text)); });
}

template <typename Ch, bool V>
int get_result(lua_State* L) {
  return parser_method<Ch, V>(
      L, kit::nil, [&](XmlDomParser<Ch, V>& p) { return XmlElementClass<Ch>::push_ref(L, p.result()); });
}

template <typename Ch, bool V>
int destroy(lua_State* L) {
  // Returns no values in every case, a wrong self included.
  return parser_method<Ch, V>(L, xml_binding::no_results, [&](XmlDomParser<Ch, V>& p) {
    p.destroy();
    return 0;
  });
}

}  // namespace

template <typename Ch, bool V>
const QVLRT_METHOD* XmlDomParserMethods() {
  // Built once per instantiation; __gc is the last row before the null terminator.
  static const QVLRT_METHOD methods[] = {
      {"create", create<Ch, V>, 0},   {"load_from_file", load_from_file<Ch, V>, 0},
      {"parse", parse<Ch, V>, 0},     {"get_result", get_result<Ch, V>, 0},
      {"destroy", destroy<Ch, V>, 0}, {"__gc", XmlDomParserClass<Ch, V>::gc, 0},
      {nullptr, nullptr, 0},
  };
  return methods;
}

// These four instantiations are the only ones other files can link against.
template const QVLRT_METHOD* XmlDomParserMethods<char, false>();
template const QVLRT_METHOD* XmlDomParserMethods<char16_t, false>();
template const QVLRT_METHOD* XmlDomParserMethods<char, true>();
template const QVLRT_METHOD* XmlDomParserMethods<char16_t, true>();

}  // namespace Tovrin::ORN
