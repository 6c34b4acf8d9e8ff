// The script element classes over the XML trees: Tovrin.ORN.Xml.Element.Class (narrow) and
// Tovrin.ORN.Xml.Element_utf16.Class (wide). An element object holds one reference.
#pragma once

#include <type_traits>

#include "QVLuaRuntime.h"
#include "common/xml/xml_element.h"
#include "setup/binding/ref_counted_class.h"

namespace Tovrin::ORN {

inline constexpr const char kXmlElementClass[] = "Tovrin.ORN.Xml.Element.Class";
inline constexpr const char kXmlElementUtf16Class[] = "Tovrin.ORN.Xml.Element_utf16.Class";

template <typename Ch>
struct XmlElementNames {
  static constexpr const char* class_name =
      std::is_same_v<Ch, char> ? kXmlElementClass : kXmlElementUtf16Class;
  static void add_ref(qv::xml::basic_xml_element<Ch>& e) noexcept { e.add_ref(); }
  static void release(qv::xml::basic_xml_element<Ch>& e) noexcept { e.release(); }
};

template <typename Ch>
using XmlElementClass = qv::binding::ref_counted_class<qv::xml::basic_xml_element<Ch>, XmlElementNames<Ch>>;

// The method table of the class (its last row is __gc).
template <typename Ch>
const QVLRT_METHOD* XmlElementMethods();

// Pushes an element object with a new reference on `element`; nil for null. Other script
// classes (e.g. the asynchronous loader) hand their trees to scripts with it.
inline void PushXmlElement(lua_State* L, qv::xml::xml_element* element) {
  XmlElementClass<char>::push_ref(L, element);
}
inline void PushXmlElement(lua_State* L, qv::xml::wxml_element* element) {
  XmlElementClass<char16_t>::push_ref(L, element);
}

// The element of the object at `index` when it is of the class, else null (no script error).
template <typename Ch>
qv::xml::basic_xml_element<Ch>* ToXmlElement(lua_State* L, int index) {
  return static_cast<qv::xml::basic_xml_element<Ch>*>(
      QVLRT_ToQVObject(L, index, XmlElementNames<Ch>::class_name));
}

}  // namespace Tovrin::ORN
