/*
 * Reads script arguments without raising errors, treating only strings and numbers as text, and
 * pushes byte or UTF-16 results as script strings through the platform's UTF-8 conversions.
 */
#include "setup/scriptlib/script_args.h"

#include "platform/text.h"

namespace qv::scriptlib {

bool has_text(lua_State* L, int index) {
  const int t = lua_type(L, index);
  return t == LUA_TSTRING || t == LUA_TNUMBER;
}

std::string_view arg_bytes(lua_State* L, int index) {
  if (!has_text(L, index)) return {};
  std::size_t n = 0;
  // For a number argument this converts the stack slot itself to a string.
  const char* s = lua_tolstring(L, index, &n);
  return s ? std::string_view(s, n) : std::string_view();
}

std::u16string arg_wide(lua_State* L, int index) { return platform::utf8_to_utf16(arg_bytes(L, index)); }

lua_Number arg_number(lua_State* L, int index, lua_Number fallback) {
  // Only a real number counts; a numeric string gives the fallback.
  return lua_type(L, index) == LUA_TNUMBER ? lua_tonumber(L, index) : fallback;
}

void push_bytes(lua_State* L, std::string_view bytes) { lua_pushlstring(L, bytes.data(), bytes.size()); }

void push_wide(lua_State* L, std::u16string_view text) { push_bytes(L, platform::utf16_to_utf8(text)); }

}  // namespace qv::scriptlib
