#include "setup/scriptlib/xml_element_class.h"

#include <climits>
#include <string>

#include "common/xml/xml_writer.h"
#include "setup/binding/push.h"
#include "setup/binding/script_class.h"

// Every binding checks its arguments (which may raise a script error) before it creates any
// object with a destructor: the script runtime's errors do not unwind C++ frames. Bodies that
// allocate run behind the binding kit's barrier: out of memory, a method gives its failure
// result (nil, false, or nothing for the setters) instead of unwinding into the runtime.

namespace Tovrin::ORN {
namespace {

namespace kit = qv::binding;

int no_results(lua_State*) { return 0; }
int false_and_nil(lua_State* L) {
  lua_pushboolean(L, 0);
  lua_pushnil(L);
  return 2;
}
int false_and_empty(lua_State* L) {
  lua_pushboolean(L, 0);
  lua_pushliteral(L, "");
  return 2;
}

template <typename Ch>
using element_t = qv::xml::basic_xml_element<Ch>;

template <typename Ch>
void push_element(lua_State* L, element_t<Ch>* e) {
  if (!e) {
    lua_pushnil(L);
    return;
  }
  e->add_ref();
  if (QVLRT_PushQVObject(L, XmlElementClass<Ch>::name, e) != 0) e->release();  // nil is pushed
}

template <typename Ch>
std::basic_string<Ch> native(const char* s, std::size_t n) {
  return qv::xml::from_utf8<Ch>(std::string_view(s, n));
}

// An index argument as a size; false for a negative or fractional index.
bool to_index(lua_Number n, std::size_t& out) {
  if (!(n >= 0) || n > static_cast<lua_Number>(SIZE_MAX / 2) || n != static_cast<lua_Number>(static_cast<long long>(n))) {
    return false;
  }
  out = static_cast<std::size_t>(n);
  return true;
}

template <typename Ch>
int GetHandle(lua_State* L) {
  element_t<Ch>* e = ToXmlElement<Ch>(L, 1);
  if (!e) {
    lua_pushnil(L);
  } else {
    lua_pushlightuserdata(L, const_cast<void*>(e->handle()));
  }
  return 1;
}

template <typename Ch>
int get_child_element_count(lua_State* L) {
  element_t<Ch>* e = ToXmlElement<Ch>(L, 1);
  lua_pushinteger(L, e ? static_cast<lua_Integer>(e->child_count()) : 0);
  return 1;
}

template <typename Ch>
int get_child_element(lua_State* L) {
  const lua_Number n = luaL_checknumber(L, 2);
  element_t<Ch>* e = ToXmlElement<Ch>(L, 1);
  std::size_t index = 0;
  push_element<Ch>(L, e && to_index(n, index) ? e->child(index) : nullptr);
  return 1;
}

template <typename Ch>
int get_father(lua_State* L) {
  element_t<Ch>* e = ToXmlElement<Ch>(L, 1);
  push_element<Ch>(L, e ? e->father() : nullptr);
  return 1;
}

template <typename Ch>
void select_value(lua_State* L, element_t<Ch>* e, const char* path, std::size_t n) {
  std::basic_string<Ch> value;
  const bool found = e && e->select_first_node_value(std::string_view(path, n), value) == qv::xml::path_ok;
  lua_pushboolean(L, found);
  kit::push_text(L, std::basic_string_view<Ch>(value));
}

template <typename Ch>
int select_first_node_value(lua_State* L) {
  std::size_t n = 0;
  const char* path = luaL_checklstring(L, 2, &n);
  element_t<Ch>* e = ToXmlElement<Ch>(L, 1);
  return kit::guarded(L, false_and_empty, [&] {
    select_value<Ch>(L, e, path, n);
    return 2;
  });
}

template <typename Ch>
void select_node(lua_State* L, element_t<Ch>* e, const char* path, std::size_t n) {
  qv::xml::xml_ref<element_t<Ch>> node;
  const bool found = e && e->select_first_node(std::string_view(path, n), node) == qv::xml::path_ok;
  lua_pushboolean(L, found);
  push_element<Ch>(L, node.get());
}

template <typename Ch>
int select_first_node(lua_State* L) {
  std::size_t n = 0;
  const char* path = luaL_checklstring(L, 2, &n);
  element_t<Ch>* e = ToXmlElement<Ch>(L, 1);
  return kit::guarded(L, false_and_nil, [&] {
    select_node<Ch>(L, e, path, n);
    return 2;
  });
}

template <typename Ch>
element_t<Ch>* first_child(element_t<Ch>* e, const char* name, std::size_t n) {
  return e ? e->first_child(native<Ch>(name, n)) : nullptr;
}

template <typename Ch>
int get_first_child_element(lua_State* L) {
  std::size_t n = 0;
  const char* name = luaL_checklstring(L, 2, &n);
  element_t<Ch>* e = ToXmlElement<Ch>(L, 1);
  return kit::guarded(L, no_results, [&] {
    element_t<Ch>* child = first_child<Ch>(e, name, n);
    if (!child) return 0;
    push_element<Ch>(L, child);
    return 1;
  });
}

template <typename Ch>
int get_name(lua_State* L) {
  element_t<Ch>* e = ToXmlElement<Ch>(L, 1);
  if (!e) {
    lua_pushnil(L);
  } else {
    return kit::guarded(L, kit::nil, [&] {
      kit::push_text(L, std::basic_string_view<Ch>(e->name()));
      return 1;
    });
  }
  return 1;
}

template <typename Ch>
void push_attribute(lua_State* L, element_t<Ch>* e, const char* name, std::size_t n) {
  const std::basic_string<Ch>* value = e ? e->attribute(native<Ch>(name, n)) : nullptr;
  if (!value) {
    lua_pushnil(L);
  } else {
    kit::push_text(L, std::basic_string_view<Ch>(*value));
  }
}

template <typename Ch>
int get_attribute_value(lua_State* L) {
  std::size_t n = 0;
  const char* name = luaL_checklstring(L, 2, &n);
  element_t<Ch>* e = ToXmlElement<Ch>(L, 1);
  return kit::guarded(L, kit::nil, [&] {
    push_attribute<Ch>(L, e, name, n);
    return 1;
  });
}

template <typename Ch>
int get_attr_list(lua_State* L) {
  element_t<Ch>* e = ToXmlElement<Ch>(L, 1);
  const auto* attrs = e ? e->attributes() : nullptr;
  if (!attrs || attrs->empty()) {
    lua_pushnil(L);
    return 1;
  }
  return kit::guarded(L, kit::nil, [&] {
    lua_createtable(L, 0, static_cast<int>(attrs->size()));
    for (const auto& [name, value] : *attrs) {
      kit::push_text(L, std::basic_string_view<Ch>(name));
      kit::push_text(L, std::basic_string_view<Ch>(value));
      lua_rawset(L, -3);
    }
    return 1;
  });
}

template <typename Ch>
int get_value(lua_State* L) {
  element_t<Ch>* e = ToXmlElement<Ch>(L, 1);
  if (!e) {
    lua_pushnil(L);
  } else {
    return kit::guarded(L, kit::nil, [&] {
      kit::push_text(L, std::basic_string_view<Ch>(e->text()));
      return 1;
    });
  }
  return 1;
}

template <typename Ch>
bool write_file(element_t<Ch>* e, const char* path, std::size_t n) {
  return e && e->write_to_file(platform::utf8_to_utf16(std::string_view(path, n)));
}

template <typename Ch>
int write_utf8_xml_file(lua_State* L) {
  std::size_t n = 0;
  const char* path = luaL_checklstring(L, 2, &n);
  element_t<Ch>* e = ToXmlElement<Ch>(L, 1);
  return kit::guarded(L, false, [&] { return kit::push_value(L, write_file<Ch>(e, path, n)); });
}

template <typename Ch>
void push_xml(lua_State* L, element_t<Ch>* e) {
  const std::string text = e->xml();
  lua_pushlstring(L, text.data(), text.size());
}

template <typename Ch>
int get_utf8_xml(lua_State* L) {
  element_t<Ch>* e = ToXmlElement<Ch>(L, 1);
  if (!e) {
    lua_pushnil(L);
    return 1;
  }
  return kit::guarded(L, kit::nil, [&] {
    push_xml<Ch>(L, e);
    return 1;
  });
}

template <typename Ch>
void push_formatted(lua_State* L, element_t<Ch>* e, int level, const char* style, std::size_t n) {
  const std::string text = e->format_xml(level, std::string_view(style, n));
  lua_pushlstring(L, text.data(), text.size());
}

template <typename Ch>
int get_format_utf8_xml(lua_State* L) {
  const lua_Number level_arg = luaL_optnumber(L, 2, 0);
  std::size_t n = 0;
  const char* style = lua_type(L, 3) == LUA_TSTRING ? lua_tolstring(L, 3, &n) : "";
  element_t<Ch>* e = ToXmlElement<Ch>(L, 1);
  if (!e) {
    lua_pushnil(L);
    return 1;
  }
  int level = 0;
  if (level_arg >= INT_MAX) {
    level = INT_MAX;
  } else if (level_arg > 0) {
    level = static_cast<int>(level_arg);
  }
  return kit::guarded(L, kit::nil, [&] {
    push_formatted<Ch>(L, e, level, style, n);
    return 1;
  });
}

template <typename Ch>
int add_child_element(lua_State* L) {
  element_t<Ch>* e = ToXmlElement<Ch>(L, 1);
  element_t<Ch>* child = ToXmlElement<Ch>(L, 2);
  return kit::guarded(L, false, [&] { return kit::push_value(L, e && child && e->add_child(child)); });
}

template <typename Ch>
bool set_attribute_of(element_t<Ch>* e, const char* name, std::size_t nn, const char* value, std::size_t vn) {
  if (!e) return false;
  e->set_attribute(native<Ch>(name, nn), native<Ch>(value, vn));
  return true;
}

template <typename Ch>
int set_attribute(lua_State* L) {
  std::size_t nn = 0, vn = 0;
  const char* name = luaL_checklstring(L, 2, &nn);
  const char* value = lua_isnoneornil(L, 3) ? "" : luaL_checklstring(L, 3, &vn);
  element_t<Ch>* e = ToXmlElement<Ch>(L, 1);
  return kit::guarded(L, false, [&] { return kit::push_value(L, set_attribute_of<Ch>(e, name, nn, value, vn)); });
}

template <typename Ch>
int clean_attibute(lua_State* L) {
  if (element_t<Ch>* e = ToXmlElement<Ch>(L, 1)) e->remove_all_attributes();
  return 0;
}

template <typename Ch>
void set_name_of(element_t<Ch>* e, const char* s, std::size_t n) {
  if (e) e->set_name(native<Ch>(s, n));
}

template <typename Ch>
int set_name(lua_State* L) {
  std::size_t n = 0;
  const char* s = luaL_checklstring(L, 2, &n);
  element_t<Ch>* e = ToXmlElement<Ch>(L, 1);
  return kit::guarded(L, no_results, [&] {
    set_name_of<Ch>(e, s, n);
    return 0;
  });
}

template <typename Ch>
void set_text_of(element_t<Ch>* e, const char* s, std::size_t n) {
  if (e) e->set_text(native<Ch>(s, n));
}

template <typename Ch>
int set_value(lua_State* L) {
  std::size_t n = 0;
  const char* s = luaL_checklstring(L, 2, &n);
  element_t<Ch>* e = ToXmlElement<Ch>(L, 1);
  return kit::guarded(L, no_results, [&] {
    set_text_of<Ch>(e, s, n);
    return 0;
  });
}

template <typename Ch>
int remove_child_element(lua_State* L) {
  const lua_Number n = luaL_checknumber(L, 2);
  element_t<Ch>* e = ToXmlElement<Ch>(L, 1);
  std::size_t index = 0;
  if (e && to_index(n, index)) e->remove_child(index);
  return 0;
}

template <typename Ch>
int set_father(lua_State* L) {
  element_t<Ch>* e = ToXmlElement<Ch>(L, 1);
  if (e) e->set_father(ToXmlElement<Ch>(L, 2));
  return 0;
}

template <typename Ch>
int clean_child_elements(lua_State* L) {
  if (element_t<Ch>* e = ToXmlElement<Ch>(L, 1)) e->remove_all_children();
  return 0;
}

template <typename Ch>
int gc(lua_State* L) {
  if (!ToXmlElement<Ch>(L, 1)) return 0;
  auto** slot = static_cast<element_t<Ch>**>(lua_touserdata(L, 1));
  element_t<Ch>* e = *slot;
  *slot = nullptr;
  if (e) e->release();
  return 0;
}

template <typename Ch>
const QVLRT_METHOD* method_table() {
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
      {"__gc", gc<Ch>, 0},
      {nullptr, nullptr, 0},
  };
  return methods;
}

}  // namespace

const QVLRT_METHOD* XmlElementClass<char>::methods() { return method_table<char>(); }
const QVLRT_METHOD* XmlElementClass<char16_t>::methods() { return method_table<char16_t>(); }

void PushXmlElement(lua_State* L, qv::xml::xml_element* element) { push_element<char>(L, element); }
void PushXmlElement(lua_State* L, qv::xml::wxml_element* element) { push_element<char16_t>(L, element); }

}  // namespace Tovrin::ORN
