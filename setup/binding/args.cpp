/*
 * Implements the readers that are not templates. The opt_ readers accept only their exact Lua type
 * and otherwise give an empty optional. The plain readers replace that with a fallback or an empty
 * text. The check_ readers forward to the luaL_check functions, which raise a script error on a
 * wrong type.
 */
#include "setup/binding/args.h"

#include "platform/text.h"

namespace qv::binding {

std::optional<std::string_view> opt_text(lua_State* L, int index) {
  const int t = lua_type(L, index);
  // Only strings and numbers qualify. For a number, lua_tolstring turns the stack slot itself into
  // a string.
  if (t != LUA_TSTRING && t != LUA_TNUMBER) return std::nullopt;
  std::size_t n = 0;
  const char* s = lua_tolstring(L, index, &n);
  if (s == nullptr) return std::nullopt;
  return std::string_view(s, n);
}

// The view points into a string owned by the Lua stack slot and stays valid only while that slot
// holds it.
std::string_view text(lua_State* L, int index) { return opt_text(L, index).value_or(std::string_view()); }

std::u16string wide(lua_State* L, int index) { return platform::utf8_to_utf16(text(L, index)); }

std::optional<lua_Number> opt_number(lua_State* L, int index) {
  // Exact type test, so a numeric string such as "12" is not a number here, unlike with
  // check_number.
  if (lua_type(L, index) != LUA_TNUMBER) return std::nullopt;
  return lua_tonumber(L, index);
}

lua_Number number(lua_State* L, int index, lua_Number fallback) {
  return opt_number(L, index).value_or(fallback);
}

std::optional<bool> opt_boolean(lua_State* L, int index) {
  if (lua_type(L, index) != LUA_TBOOLEAN) return std::nullopt;
  // A boolean argument only, so nil and other values give an empty optional rather than Lua's
  // truth test.
  return lua_toboolean(L, index) != 0;
}

bool boolean(lua_State* L, int index, bool fallback) { return opt_boolean(L, index).value_or(fallback); }

lua_Number check_number(lua_State* L, int index) { return luaL_checknumber(L, index); }

// As with text, the returned view stays valid only while the argument remains on the stack.
std::string_view check_text(lua_State* L, int index) {
  std::size_t n = 0;
  const char* s = luaL_checklstring(L, index, &n);
  return std::string_view(s, n);
}

void check_type(lua_State* L, int index, int type) { luaL_checktype(L, index, type); }

}  // namespace qv::binding
