/*
 * Script methods of the narrow and wide XML element classes, one template per method over the
 * character type Ch. Each reads its arguments, then runs through element_method, which accepts
 * only an XmlElementClass<Ch> object as self and otherwise answers the method's failure value.
 * Names and values arrive as UTF-8 and native converts them to Ch, while push_text turns Ch text
 * back into script strings. Elements handed back to scripts (children, father, selected nodes) go
 * through push_element, so they come out in the class of the same width. XmlElementMethods gathers
 * the methods into one table per width.
 */
#include "setup/scriptlib/xml_element_class.h"

#include <algorithm>
#include <climits>
#include <string>

#include "common/xml/xml_writer.h"
#include "platform/text.h"
#include "setup/binding/args.h"
#include "setup/binding/push.h"
#include "setup/binding/required_args.h"
#include "setup/scriptlib/xml_binding.h"

// Each binding reads its arguments first; the required ones raise their script error there,
// before any C++ object exists. The body then runs behind the kit's barrier: out of memory, a
// method gives its failure result (nil, false, or nothing for the setters), which is also its
// answer to anything but an element of its own class.

namespace Tovrin::ORN {
namespace {

namespace kit = qv::binding;
using xml_binding::no_results;

template <typename Ch>
using element_t = qv::xml::basic_xml_element<Ch>;

template <typename Ch, typename Failure, typename Body>
int element_method(lua_State* L, const Failure& failure, Body&& body) noexcept {
  return xml_binding::method<XmlElementClass<Ch>>(L, failure, body);
}

// Failure result of select_first_node: false and nil, the same two values a success returns.
int false_and_nil(lua_State* L) {
  lua_pushboolean(L, 0);
  lua_pushnil(L);
  return 2;
}
// Failure result of select_first_node_value: false and an empty string rather than nil.
int false_and_empty(lua_State* L) {
  lua_pushboolean(L, 0);
  lua_pushliteral(L, "");
  return 2;
}

template <typename Ch>
int push_element(lua_State* L, element_t<Ch>* e) {
  return XmlElementClass<Ch>::push_ref(L, e);
}

// Every name and value argument handed to an element is converted here from the script's UTF-8 to
// Ch; paths are passed on as UTF-8.
template <typename Ch>
std::basic_string<Ch> native(std::string_view utf8) {
  return qv::xml::from_utf8<Ch>(utf8);
}

template <typename Ch>
int push_text(lua_State* L, const std::basic_string<Ch>& text) {
  kit::push_text(L, std::basic_string_view<Ch>(text));
  return 1;
}

// An index argument as a size; false for a negative or fractional index.
bool to_index(lua_Number n, std::size_t& out) {
  // Rejects negatives, NaN (every comparison with it is false), values above SIZE_MAX / 2 and
  // fractions: 2.5 truncates to 2, which differs, so it fails, while 3.0 passes as 3.
  if (!(n >= 0) || n > static_cast<lua_Number>(SIZE_MAX / 2) ||
      n != static_cast<lua_Number>(static_cast<long long>(n))) {
    return false;
  }
  out = static_cast<std::size_t>(n);
  return true;
}

template <typename Ch>
int GetHandle(lua_State* L) {
  // The first handle of an element enters it in the registry of live handles: that allocates.
  return element_method<Ch>(L, kit::nil, [&](element_t<Ch>& e) {
    // Light userdata has no metatable, so a script can compare or pass the handle but cannot call
    // element methods on it.
    lua_pushlightuserdata(L, const_cast<void*>(e.handle()));
    return 1;
  });
}

template <typename Ch>
int get_child_element_count(lua_State* L) {
  return element_method<Ch>(L, 0, [&](element_t<Ch>& e) {
    lua_pushinteger(L, static_cast<lua_Integer>(e.child_count()));
    return 1;
  });
}

template <typename Ch>
int get_child_element(lua_State* L) {
  // The index is read before the self check, so a missing one raises instead of answering nil.
  const lua_Number n = kit::required_number(L, 2);
  return element_method<Ch>(L, kit::nil, [&](element_t<Ch>& e) {
    std::size_t index = 0;
    // An index that to_index rejects never reaches child; push_element gets nullptr instead.
    return push_element<Ch>(L, to_index(n, index) ? e.child(index) : nullptr);
  });
}

template <typename Ch>
int get_father(lua_State* L) {
  return element_method<Ch>(L, kit::nil, [&](element_t<Ch>& e) { return push_element<Ch>(L, e.father()); });
}

template <typename Ch>
int select_first_node_value(lua_State* L) {
  const std::string_view path = kit::required_text(L, 2);
  return element_method<Ch>(L, false_and_empty, [&](element_t<Ch>& e) {
    std::basic_string<Ch> value;
    // Any status other than path_ok answers false and the empty string.
    if (e.select_first_node_value(path, value) != qv::xml::path_ok) return false_and_empty(L);
    lua_pushboolean(L, 1);
    // Success gives two values: true and the text.
    return 1 + push_text<Ch>(L, value);
  });
}

template <typename Ch>
int select_first_node(lua_State* L) {
  const std::string_view path = kit::required_text(L, 2);
  return element_method<Ch>(L, false_and_nil, [&](element_t<Ch>& e) {
    // The found node is held in an xml_ref; only its raw pointer is handed to push_element.
    qv::xml::xml_ref<element_t<Ch>> node;
    if (e.select_first_node(path, node) != qv::xml::path_ok) return false_and_nil(L);
    lua_pushboolean(L, 1);
    return 1 + push_element<Ch>(L, node.get());
  });
}

template <typename Ch>
int get_first_child_element(lua_State* L) {
  const std::string_view name = kit::required_text(L, 2);
  return element_method<Ch>(L, no_results, [&](element_t<Ch>& e) {
    element_t<Ch>* child = e.first_child(native<Ch>(name));
    // When no child has that name the answer is zero results, the same as for a wrong self, not
    // nil.
    return child ? push_element<Ch>(L, child) : 0;
  });
}

template <typename Ch>
int get_name(lua_State* L) {
  return element_method<Ch>(L, kit::nil, [&](element_t<Ch>& e) { return push_text<Ch>(L, e.name()); });
}

template <typename Ch>
int get_attribute_value(lua_State* L) {
  const std::string_view name = kit::required_text(L, 2);
  return element_method<Ch>(L, kit::nil, [&](element_t<Ch>& e) {
    const std::basic_string<Ch>* value = e.attribute(native<Ch>(name));
    // An absent attribute gives nil; a present but empty value is still pushed as text.
    return value ? push_text<Ch>(L, *value) : kit::push_value(L, kit::nil);
  });
}

template <typename Ch>
int get_attr_list(lua_State* L) {
  return element_method<Ch>(L, kit::nil, [&](element_t<Ch>& e) {
    const auto* attrs = e.attributes();
    // An element without attributes answers nil, not an empty table; otherwise the table maps name
    // to value, sized for the attribute count, and keeps no order.
    if (!attrs || attrs->empty()) return kit::push_value(L, kit::nil);
    lua_createtable(L, 0, static_cast<int>(attrs->size()));
    for (const auto& [name, value] : *attrs) {
      push_text<Ch>(L, name);
      push_text<Ch>(L, value);
      // Sets table[name] = value and pops both, leaving the table on top for the next pair.
      lua_rawset(L, -3);
    }
    return 1;
  });
}

template <typename Ch>
int get_value(lua_State* L) {
  return element_method<Ch>(L, kit::nil, [&](element_t<Ch>& e) { return push_text<Ch>(L, e.text()); });
}

template <typename Ch>
int write_utf8_xml_file(lua_State* L) {
  const std::string_view path = kit::required_text(L, 2);
  return element_method<Ch>(L, false, [&](element_t<Ch>& e) {
    // The path is converted from UTF-8 to UTF-16, and the answer is write_to_file's boolean.
    return kit::push_value(L, e.write_to_file(platform::utf8_to_utf16(path)));
  });
}

template <typename Ch>
int get_utf8_xml(lua_State* L) {
  // e.xml() is narrow text for both widths, so narrow and wide elements return the same kind of
  // script string.
  return element_method<Ch>(L, kit::nil,
                            [&](element_t<Ch>& e) { return kit::push_value(L, std::string_view(e.xml())); });
}

template <typename Ch>
int get_format_utf8_xml(lua_State* L) {
  // Negative and NaN levels are 0; huge ones saturate.
  const int level = std::max(0, kit::to_integer<int>(kit::optional_number(L, 2, 0)));
  // lua_type is used rather than lua_isstring, so a number in argument 3 is not taken as a style;
  // any non-string gives an empty style.
  const std::string_view style = lua_type(L, 3) == LUA_TSTRING ? kit::text(L, 3) : std::string_view();
  return element_method<Ch>(L, kit::nil, [&](element_t<Ch>& e) {
    return kit::push_value(L, std::string_view(e.format_xml(level, style)));
  });
}

template <typename Ch>
int add_child_element(lua_State* L) {
  // The child argument is resolved as an element of this width before the self check.
  element_t<Ch>* child = ToXmlElement<Ch>(L, 2);
  return element_method<Ch>(L, false,
                            [&](element_t<Ch>& e) { return kit::push_value(L, e.add_child(child)); });
}

template <typename Ch>
int set_attribute(lua_State* L) {
  const std::string_view name = kit::required_text(L, 2);
  const std::string_view value = kit::optional_text(L, 3);  // a missing value sets an empty one
  // Once the self is valid the answer is true; false comes only from a wrong self or a failure
  // behind the barrier.
  return element_method<Ch>(L, false, [&](element_t<Ch>& e) {
    e.set_attribute(native<Ch>(name), native<Ch>(value));
    return kit::push_value(L, true);
  });
}

template <typename Ch>
int clean_attibute(lua_State* L) {
  return element_method<Ch>(L, no_results, [&](element_t<Ch>& e) {
    e.remove_all_attributes();
    return 0;
  });
}

template <typename Ch>
int set_name(lua_State* L) {
  const std::string_view name = kit::required_text(L, 2);
  return element_method<Ch>(L, no_results, [&](element_t<Ch>& e) {
    e.set_name(native<Ch>(name));
    return 0;
  });
}

template <typename Ch>
int set_value(lua_State* L) {
  const std::string_view text = kit::required_text(L, 2);
  return element_method<Ch>(L, no_results, [&](element_t<Ch>& e) {
    e.set_text(native<Ch>(text));
    return 0;
  });
}

template <typename Ch>
int remove_child_element(lua_State* L) {
  const lua_Number n = kit::required_number(L, 2);
  return element_method<Ch>(L, no_results, [&](element_t<Ch>& e) {
    std::size_t index = 0;
    // An index that to_index rejects is ignored without an error.
    if (to_index(n, index)) e.remove_child(index);
    return 0;
  });
}

template <typename Ch>
int set_father(lua_State* L) {
  // The father argument is resolved as an element of the same width before the self check.
  element_t<Ch>* father = ToXmlElement<Ch>(L, 2);
  return element_method<Ch>(L, no_results, [&](element_t<Ch>& e) {
    e.set_father(father);
    return 0;
  });
}

template <typename Ch>
int clean_child_elements(lua_State* L) {
  return element_method<Ch>(L, no_results, [&](element_t<Ch>& e) {
    e.remove_all_children();
    return 0;
  });
}

}  // namespace

template <typename Ch>
const QVLRT_METHOD* XmlElementMethods() {
  // One static table per width, built on the first call; __gc stays the last row before the null
  // terminator.
  static const QVLRT_METHOD methods[] = {
      {"GetHandle", GetHandle<Ch>, 0},
      {"get_child_element_count", get_child_element_count<Ch>, 0},
      {"get_child_element", get_child_element<Ch>, 0},
      {"get_father", get_father<Ch>, 0},
      {"select_first_node_value", select_first_node_value<Ch>, 0},
      {"select_first_node", select_first_node<Ch>, 0},
      {"get_first_child_element", get_first_child_element<Ch>, 0},
      {"get_name", get_name<Ch>, 0},
      {"get_attribute_value", get_attribute_value<Ch>, 0},
      {"get_attr_list", get_attr_list<Ch>, 0},
      {"get_value", get_value<Ch>, 0},
      {"write_utf8_xml_file", write_utf8_xml_file<Ch>, 0},
      {"get_utf8_xml", get_utf8_xml<Ch>, 0},
      {"get_format_utf8_xml", get_format_utf8_xml<Ch>, 0},
      {"add_child_element", add_child_element<Ch>, 0},
      {"set_attribute", set_attribute<Ch>, 0},
      {"clean_attibute", clean_attibute<Ch>, 0},
      {"set_name", set_name<Ch>, 0},
      {"set_value", set_value<Ch>, 0},
      {"remove_child_element", remove_child_element<Ch>, 0},
      {"set_father", set_father<Ch>, 0},
      {"clean_child_elements", clean_child_elements<Ch>, 0},
      {"__gc", XmlElementClass<Ch>::gc, 0},
      {nullptr, nullptr, 0},
  };
  return methods;
}

// Only char and char16_t are instantiated, and other files link against these two.
template const QVLRT_METHOD* XmlElementMethods<char>();
template const QVLRT_METHOD* XmlElementMethods<char16_t>();

}  // namespace Tovrin::ORN
