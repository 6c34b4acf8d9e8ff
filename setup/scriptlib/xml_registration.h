// Registration of the XML script classes with the script runtime, in the order scripts rely
// on: the two element classes, the four DOM parser classes, the factory Tovrin.ORN.Xml.Factory,
// the SAX parser class.
#pragma once

#include "QVLuaRuntime.h"

namespace Tovrin::ORN {

inline constexpr const char kXmlFactoryObject[] = "Tovrin.ORN.Xml.Factory";
inline constexpr const char kXmlFactoryClass[] = "Tovrin.ORN.Xml.Factory.Class";

void RegisterXmlClasses(QVLRT_ENV env);

}  // namespace Tovrin::ORN
