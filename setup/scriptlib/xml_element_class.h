// The script element classes over the XML trees: Tovrin.ORN.Xml.Element.Class (narrow) and
// Tovrin.ORN.Xml.Element_utf16.Class (wide). An element object holds one reference.
#pragma once

#include "QVLuaRuntime.h"
#include "common/xml/xml_element.h"

namespace Tovrin::ORN {

inline constexpr const char kXmlElementClass[] = "Tovrin.ORN.Xml.Element.Class";
inline constexpr const char kXmlElementUtf16Class[] = "Tovrin.ORN.Xml.Element_utf16.Class";

template <typename Ch>
struct XmlElementClass;

template <>
struct XmlElementClass<char> {
  static constexpr const char* name = kXmlElementClass;
  static const QVLRT_METHOD* methods();
};

template <>
struct XmlElementClass<char16_t> {
  static constexpr const char* name = kXmlElementUtf16Class;
  static const QVLRT_METHOD* methods();
};

// Pushes an element object with a new reference on `element`; nil for null. Other script
// classes (e.g. the asynchronous loader) hand their trees to scripts with it.
void PushXmlElement(lua_State* L, qv::xml::xml_element* element);
void PushXmlElement(lua_State* L, qv::xml::wxml_element* element);

// The element of the object at `index` when it is of the class, else null (no script error).
template <typename Ch>
qv::xml::basic_xml_element<Ch>* ToXmlElement(lua_State* L, int index) {
  return static_cast<qv::xml::basic_xml_element<Ch>*>(QVLRT_ToQVObject(L, index, XmlElementClass<Ch>::name));
}

}  // namespace Tovrin::ORN
