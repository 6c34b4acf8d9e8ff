// Strings between scripts (UTF-8) and the XML trees: narrow trees take them as they are, wide
// trees in UTF-16.
#pragma once

#include <string>
#include <string_view>

#include "QVLuaRuntime.h"
#include "common/xml/xml_text.h"

namespace Tovrin::ORN {

inline void PushScriptString(lua_State* L, std::string_view s) { lua_pushlstring(L, s.data(), s.size()); }
inline void PushScriptString(lua_State* L, std::u16string_view s) {
  const std::string utf8 = platform::utf16_to_utf8(s);
  lua_pushlstring(L, utf8.data(), utf8.size());
}

}  // namespace Tovrin::ORN
