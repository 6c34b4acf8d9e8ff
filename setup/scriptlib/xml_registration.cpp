#include "setup/scriptlib/xml_registration.h"

#include "common/xml/xml_element.h"
#include "setup/binding/push.h"
#include "setup/binding/script_class.h"
#include "setup/scriptlib/xml_dom_parser_class.h"
#include "setup/scriptlib/xml_element_class.h"
#include "setup/scriptlib/xml_sax_parser.h"

namespace Tovrin::ORN {
namespace {

namespace kit = qv::binding;

template <typename Ch, bool virtual_files>
int create_dom_parser(lua_State* L) {
  return kit::guarded(L, kit::nil, [&] {
    PushNewXmlDomParser<Ch, virtual_files>(L);
    return 1;
  });
}

// create_element(name, father_handle): both optional. The father handle is what GetHandle gave;
// one that names no live element of the same kind leaves the father unset.
template <typename Ch>
void push_new_element(lua_State* L, const char* name, std::size_t n, const void* father_handle) {
  using element_t = qv::xml::basic_xml_element<Ch>;
  element_t* e = nullptr;
  if (name) {
    e = new element_t(qv::xml::from_utf8<Ch>(std::string_view(name, n)), element_t::from_handle(father_handle));
  } else {
    e = new element_t();
  }
  PushXmlElement(L, e);
  e->release();
}

template <typename Ch>
int create_element(lua_State* L) {
  std::size_t n = 0;
  const char* name = lua_isnoneornil(L, 2) ? nullptr : luaL_checklstring(L, 2, &n);
  const void* father = lua_type(L, 3) == LUA_TLIGHTUSERDATA ? lua_touserdata(L, 3) : nullptr;
  return kit::guarded(L, kit::nil, [&] {
    push_new_element<Ch>(L, name, n, father);
    return 1;
  });
}

int create_sax_parser(lua_State* L) {
  PushNewXmlSaxParser(L);
  return 1;
}

const QVLRT_METHOD kFactoryMethods[] = {
    {"create_dom_parser", create_dom_parser<char, false>, 0},
    {"create_dom_parser_utf16", create_dom_parser<char16_t, false>, 0},
    {"create_dom_parser2", create_dom_parser<char, true>, 0},
    {"create_dom_parser2_utf16", create_dom_parser<char16_t, true>, 0},
    {"create_element", create_element<char>, 0},
    {"create_element_utf16", create_element<char16_t>, 0},
    {"create_sax_parser", create_sax_parser, 0},
    {nullptr, nullptr, 0},
};

// The factory has no state; its one instance only gives the global object an identity.
void* get_factory(uintptr_t) {
  static int instance;
  return &instance;
}

}  // namespace

void RegisterXmlClasses(QVLRT_ENV env) {
  QVLRT_RegisterClass(env, kXmlElementClass, XmlElementClass<char>::methods(), 0, 0);
  QVLRT_RegisterClass(env, kXmlElementUtf16Class, XmlElementClass<char16_t>::methods(), 0, 0);
  QVLRT_RegisterClass(env, kXmlDomParserClass, XmlDomParserMethods<char, false>(), 0, 0);
  QVLRT_RegisterClass(env, kXmlDomParserUtf16Class, XmlDomParserMethods<char16_t, false>(), 0, 0);
  QVLRT_RegisterClass(env, kXmlDomParser2Class, XmlDomParserMethods<char, true>(), 0, 0);
  QVLRT_RegisterClass(env, kXmlDomParser2Utf16Class, XmlDomParserMethods<char16_t, true>(), 0, 0);
  QVLRT_GLOBAL_OBJ factory = {get_factory, 0, kXmlFactoryObject, kXmlFactoryClass, kFactoryMethods, 0};
  QVLRT_RegisterGlobalObj(env, factory);
  QVLRT_RegisterClass(env, kXmlSaxParserClass, XmlSaxParserMethods(), 0, 0);
}

}  // namespace Tovrin::ORN
