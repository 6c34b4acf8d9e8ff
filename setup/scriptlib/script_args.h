// Small helpers shared by the utility and codec script classes: reading arguments without
// raising script errors, and pushing results. None of them raises a script error except for
// lack of memory inside the runtime.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "QVLuaRuntime.h"

namespace qv::scriptlib {

// The bytes of a string (or number) argument; empty for a missing argument or another type.
std::string_view arg_bytes(lua_State* L, int index);
// True when the argument is a string or a number (a "given" text).
bool has_text(lua_State* L, int index);
// A UTF-8 argument as UTF-16 (code page 65001); empty when missing.
std::u16string arg_wide(lua_State* L, int index);
// A numeric argument, or `fallback` when it is missing or not a number.
lua_Number arg_number(lua_State* L, int index, lua_Number fallback);

void push_bytes(lua_State* L, std::string_view bytes);
void push_wide(lua_State* L, std::u16string_view text);

// Runs f, turning any C++ exception into false so that none reaches the runtime.
template <typename F>
bool no_throw(F&& f) noexcept {
  try {
    f();
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace qv::scriptlib
