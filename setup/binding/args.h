// Argument readers for script bindings, in the manner of Lua's own libraries: a binding reads
// every argument into locals first, before it changes anything, then does its one job.
//
// None of these raises a script error (except the checking readers at the end, for the few
// classes whose argument type errors are documented): a missing argument or one of another type
// gives the stated neutral value (or an empty optional), so the binding decides what that means. Only
// `wide` allocates on the C++ side; call it inside the exception barrier (script_class.h).
// Texts follow Lua's own coercion: a number argument reads as its text (and, as in
// luaL_checklstring, the stack slot becomes that string).
#pragma once

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "QVLuaRuntime.h"

namespace qv::binding {

// A script number as an integer type: truncated toward zero; values beyond the type's range
// (infinities included) saturate at its limits; NaN gives 0.
template <std::integral Int>
constexpr Int to_integer(lua_Number n) noexcept {
  using limits = std::numeric_limits<Int>;
  if (std::isnan(n)) return 0;
  // Both limits of every integer type up to 64 bits are exact powers of two (or 0) in a double
  // once max is rounded up, so comparing against them is exact.
  if (n <= static_cast<lua_Number>(limits::min())) return limits::min();
  if (n >= static_cast<lua_Number>(limits::max())) return limits::max();
  return static_cast<Int>(n);
}

// A script number reduced modulo 2^N into an unsigned N-bit type ("truncated to 32 bits" of a
// Windows API taking a DWORD): truncated toward zero, then wrapped exactly, whatever its size
// (2^32 + 5 -> 5, -1 -> 4294967295, 3.9 -> 3, 1e300 -> its exact remainder); NaN and infinities,
// which have no remainder, give 0. A plain cast of such values is undefined behaviour.
template <std::unsigned_integral Uint>
Uint to_wrapped(lua_Number n) noexcept {
  if (!std::isfinite(n)) return 0;
  // 2^N is exact in a double, and fmod is exact, so r is the true remainder (|r| < 2^N).
  const lua_Number modulus = std::ldexp(1.0, std::numeric_limits<Uint>::digits);
  const lua_Number r = std::fmod(std::trunc(n), modulus);
  // -r is below 2^N, so the cast is defined; the unsigned negation wraps as intended.
  if (r < 0) return static_cast<Uint>(Uint{0} - static_cast<Uint>(-r));
  return static_cast<Uint>(r);
}

// True when there is no argument at `index` or it is nil.
inline bool is_missing(lua_State* L, int index) { return lua_isnoneornil(L, index); }

// A string or number argument's bytes; empty optional for a missing one or another type.
std::optional<std::string_view> opt_text(lua_State* L, int index);
// The same with an empty text for a missing or other argument.
std::string_view text(lua_State* L, int index);
// A UTF-8 argument as UTF-16 (code page 65001); empty for a missing or other argument.
std::u16string wide(lua_State* L, int index);

// A number argument (numbers only: a numeric string is not one).
std::optional<lua_Number> opt_number(lua_State* L, int index);
lua_Number number(lua_State* L, int index, lua_Number fallback);

template <std::integral Int>
std::optional<Int> opt_integer(lua_State* L, int index) {
  if (const auto n = opt_number(L, index)) return to_integer<Int>(*n);
  return std::nullopt;
}
template <std::integral Int>
Int integer(lua_State* L, int index, Int fallback) {
  return opt_integer<Int>(L, index).value_or(fallback);
}

// A boolean argument (booleans only); `truth` is Lua's own test (anything but nil and false).
std::optional<bool> opt_boolean(lua_State* L, int index);
bool boolean(lua_State* L, int index, bool fallback);
inline bool truth(lua_State* L, int index) { return lua_toboolean(L, index) != 0; }

// ---- Checking readers, for the classes whose wrong argument types are script errors.
// Each raises the Lua library's "bad argument #n (... expected, got ...)" error, which longjmps:
// call them only from the lua_CFunction's own frame, before any object with a destructor exists,
// and check every argument before the binding changes anything.

// A number or a numeric string (luaL_checknumber).
lua_Number check_number(lua_State* L, int index);
// An integer argument with the defined conversion above (luaL_checkinteger without its
// undefined cast of NaN and out-of-range numbers).
template <std::integral Int>
Int check_integer(lua_State* L, int index) {
  return to_integer<Int>(check_number(L, index));
}
// A string or a number, as its text (luaL_checklstring: a number slot becomes its text).
std::string_view check_text(lua_State* L, int index);
// An argument of exactly the Lua type `type` (LUA_TTABLE, LUA_TFUNCTION...).
void check_type(lua_State* L, int index, int type);

}  // namespace qv::binding
