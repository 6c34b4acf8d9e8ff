#include "setup/scriptlib/xml_registration.h"

#include "common/xml/xml_element.h"
#include "setup/binding/args.h"
#include "setup/binding/required_args.h"
#include "setup/binding/script_class.h"
#include "setup/scriptlib/xml_dom_parser_class.h"
#include "setup/scriptlib/xml_element_class.h"
#include "setup/scriptlib/xml_sax_parser.h"

namespace Tovrin::ORN {
namespace {

namespace kit = qv::binding;

// The factory has no state; its one instance only gives the global object an identity. Like
// every factory of the kit its methods need no self, so factory.create_dom_parser() works as
// well as factory:create_dom_parser().
struct xml_factory {
  static constexpr kit::global_row rows[] = {{kXmlFactoryObject, kXmlFactoryClass}};
};

// create_element(name, father_handle): both optional. The father handle is what GetHandle gave;
// one that names no live element of the same kind leaves the father unset.
template <typename Ch>
int create_element(lua_State* L) {
  const bool named = !kit::is_missing(L, 2);
  const std::string_view name = kit::optional_text(L, 2);
  const void* father = lua_type(L, 3) == LUA_TLIGHTUSERDATA ? lua_touserdata(L, 3) : nullptr;
  using element_t = qv::xml::basic_xml_element<Ch>;
  return kit::guarded(L, kit::nil, [&] {
    element_t* e =
        named ? new element_t(qv::xml::from_utf8<Ch>(name), element_t::from_handle(father)) : new element_t();
    return XmlElementClass<Ch>::push_adopted(L, e);
  });
}

const QVLRT_METHOD kFactoryMethods[] = {
    {"create_dom_parser", XmlDomParserClass<char, false>::create_instance, 0},
    {"create_dom_parser_utf16", XmlDomParserClass<char16_t, false>::create_instance, 0},
    {"create_dom_parser2", XmlDomParserClass<char, true>::create_instance, 0},
    {"create_dom_parser2_utf16", XmlDomParserClass<char16_t, true>::create_instance, 0},
    {"create_element", create_element<char>, 0},
    {"create_element_utf16", create_element<char16_t>, 0},
    {"create_sax_parser", XmlSaxParserClass::create_instance, 0},
    {nullptr, nullptr, 0},
};

}  // namespace

void RegisterXmlClasses(QVLRT_ENV env) {
  QVLRT_RegisterClass(env, kXmlElementClass, XmlElementMethods<char>(), 0, 0);
  QVLRT_RegisterClass(env, kXmlElementUtf16Class, XmlElementMethods<char16_t>(), 0, 0);
  QVLRT_RegisterClass(env, kXmlDomParserClass, XmlDomParserMethods<char, false>(), 0, 0);
  QVLRT_RegisterClass(env, kXmlDomParserUtf16Class, XmlDomParserMethods<char16_t, false>(), 0, 0);
  QVLRT_RegisterClass(env, kXmlDomParser2Class, XmlDomParserMethods<char, true>(), 0, 0);
  QVLRT_RegisterClass(env, kXmlDomParser2Utf16Class, XmlDomParserMethods<char16_t, true>(), 0, 0);
  kit::global_object<xml_factory>::register_in(env, kFactoryMethods);
  QVLRT_RegisterClass(env, kXmlSaxParserClass, XmlSaxParserMethods(), 0, 0);
}

}  // namespace Tovrin::ORN
