#include "setup/scriptlib/xml_dom_parser_class.h"

#include <new>

#include "platform/text.h"
#include "setup/scriptlib/xml_element_class.h"

namespace Tovrin::ORN {

template <>
const char* XmlDomParserClassName<char, false>() { return kXmlDomParserClass; }
template <>
const char* XmlDomParserClassName<char16_t, false>() { return kXmlDomParserUtf16Class; }
template <>
const char* XmlDomParserClassName<char, true>() { return kXmlDomParser2Class; }
template <>
const char* XmlDomParserClassName<char16_t, true>() { return kXmlDomParser2Utf16Class; }

namespace {

template <typename Ch>
using parser_t = qv::xml::qv_basic_xml_dom_parser<Ch>;

template <typename Ch, bool V>
parser_t<Ch>* self(lua_State* L) {
  return static_cast<parser_t<Ch>*>(QVLRT_ToQVObject(L, 1, XmlDomParserClassName<Ch, V>()));
}

template <typename Ch, bool V>
int create(lua_State* L) {
  parser_t<Ch>* p = self<Ch, V>(L);
  lua_pushboolean(L, p && p->create());
  return 1;
}

template <typename Ch>
bool load(parser_t<Ch>* p, const char* path, std::size_t n) {
  return p && p->load_from_file(platform::utf8_to_utf16(std::string_view(path, n)));
}

template <typename Ch, bool V>
int load_from_file(lua_State* L) {
  std::size_t n = 0;
  const char* path = luaL_checklstring(L, 2, &n);
  lua_pushboolean(L, load<Ch>(self<Ch, V>(L), path, n));
  return 1;
}

template <typename Ch, bool V>
int parse(lua_State* L) {
  std::size_t n = 0;
  const char* text = luaL_checklstring(L, 2, &n);
  parser_t<Ch>* p = self<Ch, V>(L);
  lua_pushboolean(L, p && p->parse(std::string_view(text, n)));
  return 1;
}

template <typename Ch, bool V>
int get_result(lua_State* L) {
  parser_t<Ch>* p = self<Ch, V>(L);
  PushXmlElement(L, p ? p->result() : nullptr);
  return 1;
}

template <typename Ch, bool V>
int destroy(lua_State* L) {
  if (parser_t<Ch>* p = self<Ch, V>(L)) p->destroy();
  return 0;
}

template <typename Ch, bool V>
int gc(lua_State* L) {
  if (!self<Ch, V>(L)) return 0;
  auto** slot = static_cast<parser_t<Ch>**>(lua_touserdata(L, 1));
  delete *slot;
  *slot = nullptr;
  return 0;
}

}  // namespace

template <typename Ch, bool V>
const QVLRT_METHOD* XmlDomParserMethods() {
  static const QVLRT_METHOD methods[] = {
      {"create", create<Ch, V>, 0},
      {"load_from_file", load_from_file<Ch, V>, 0},
      {"parse", parse<Ch, V>, 0},
      {"get_result", get_result<Ch, V>, 0},
      {"destroy", destroy<Ch, V>, 0},
      {"__gc", gc<Ch, V>, 0},
      {nullptr, nullptr, 0},
  };
  return methods;
}

template <typename Ch, bool V>
void PushNewXmlDomParser(lua_State* L) {
  auto* p = new (std::nothrow) parser_t<Ch>(V);
  if (!p) {
    lua_pushnil(L);
    return;
  }
  if (QVLRT_PushQVObject(L, XmlDomParserClassName<Ch, V>(), p) != 0) delete p;
}

template const QVLRT_METHOD* XmlDomParserMethods<char, false>();
template const QVLRT_METHOD* XmlDomParserMethods<char16_t, false>();
template const QVLRT_METHOD* XmlDomParserMethods<char, true>();
template const QVLRT_METHOD* XmlDomParserMethods<char16_t, true>();
template void PushNewXmlDomParser<char, false>(lua_State*);
template void PushNewXmlDomParser<char16_t, false>(lua_State*);
template void PushNewXmlDomParser<char, true>(lua_State*);
template void PushNewXmlDomParser<char16_t, true>(lua_State*);

}  // namespace Tovrin::ORN
