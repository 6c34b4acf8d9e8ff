// Arguments a class documents as required, whose wrong type is a script error with the Lua
// library's own text ("bad argument #2 to 'parse' (string expected, got nil)"). The error is
// raised here, so call these only from the lua_CFunction itself, first, before any C++ object
// with a destructor exists in that frame: the runtime's errors do not unwind C++ frames.
#pragma once

#include <string_view>

#include "QVLuaRuntime.h"
#include "setup/binding/args.h"
#include "setup/binding/script_class.h"

namespace qv::binding {

[[noreturn]] inline void raise_type_error(lua_State* L, int index, const char* expected) {
  raise_arg_error(L, index, lua_pushfstring(L, "%s expected, got %s", expected, luaL_typename(L, index)));
}

// A string or number argument's bytes (as luaL_checklstring).
inline std::string_view required_text(lua_State* L, int index) {
  if (const auto t = opt_text(L, index)) return *t;
  raise_type_error(L, index, "string");
}

// A number or numeric string argument (as luaL_checknumber).
inline lua_Number required_number(lua_State* L, int index) {
  if (lua_isnumber(L, index)) return lua_tonumber(L, index);
  raise_type_error(L, index, "number");
}

// An argument that may be missing or nil (then `fallback`), else must be a number or a numeric
// string (as luaL_optnumber).
inline lua_Number optional_number(lua_State* L, int index, lua_Number fallback) {
  return is_missing(L, index) ? fallback : required_number(L, index);
}

// The same for texts (as luaL_optlstring with an empty default).
inline std::string_view optional_text(lua_State* L, int index) {
  return is_missing(L, index) ? std::string_view() : required_text(L, index);
}

}  // namespace qv::binding
