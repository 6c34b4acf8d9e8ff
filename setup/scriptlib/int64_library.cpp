// The int64 library: 64-bit signed integers for scripts, as 8-byte userdata whose metatable is
// the library table itself (so a:tostring() and a + b both work).
#include "setup/binding/push.h"
#include "setup/scriptlib/codec/int64_math.h"
#include "setup/scriptlib/codec_classes.h"

namespace qv::scriptlib {
namespace {

namespace m = qv::int64_math;

constexpr const char* kRegistryName = qv::binding::kInt64Registry;
constexpr char kOperandError[] = "invalid arg! int64 or number expect!";

// The operand at index; raises the operand type error (nothing with a destructor is alive here).
std::int64_t check(lua_State* L, int index) {
  std::int64_t v = 0;
  if (!qv::binding::to_int64(L, index, v)) luaL_argerror(L, index, kOperandError);
  return v;
}

int push(lua_State* L, std::int64_t v) {
  qv::binding::push_int64(L, v);
  return 1;
}

int add(lua_State* L) { return push(L, m::add(check(L, 1), check(L, 2))); }
int sub(lua_State* L) { return push(L, m::sub(check(L, 1), check(L, 2))); }
int mul(lua_State* L) { return push(L, m::mul(check(L, 1), check(L, 2))); }
int neg(lua_State* L) { return push(L, m::neg(check(L, 1))); }
int abs(lua_State* L) { return push(L, m::abs(check(L, 1))); }
int sqrt(lua_State* L) { return push(L, m::sqrt(check(L, 1))); }

int div(lua_State* L) {
  const std::int64_t a = check(L, 1), b = check(L, 2);
  if (b == 0) luaL_argerror(L, 2, "divide by zero!");
  return push(L, *m::div(a, b));
}

int mod(lua_State* L) {
  const std::int64_t a = check(L, 1), b = check(L, 2);
  if (b == 0) luaL_argerror(L, 2, "mod by zero!");
  return push(L, *m::mod(a, b));
}

int pow(lua_State* L) {
  const std::int64_t a = check(L, 1), b = check(L, 2);
  return push(L, m::pow(a, static_cast<std::int32_t>(static_cast<std::uint32_t>(b))));
}

int eq(lua_State* L) {
  const std::int64_t a = check(L, 1), b = check(L, 2);
  lua_pushboolean(L, a == b);
  return 1;
}

int lt(lua_State* L) {
  const std::int64_t a = check(L, 1), b = check(L, 2);
  lua_pushboolean(L, a < b);
  return 1;
}

int tointeger(lua_State* L) {
  lua_pushinteger(L, m::low_part(check(L, 1)));
  return 1;
}

int tonumber(lua_State* L) {
  lua_pushnumber(L, static_cast<lua_Number>(check(L, 1)));
  return 1;
}

int tostring(lua_State* L) {
  const std::int64_t v = check(L, 1);
  int base = 10;
  const bool given = lua_type(L, 2) == LUA_TNUMBER;
  if (given) {
    const lua_Number b = lua_tonumber(L, 2);
    if (!(b >= 2 && b <= 36)) luaL_argerror(L, 2, "base out of range");
    base = static_cast<int>(b);
  }
  char text[66];
  lua_pushlstring(L, text, m::to_chars(v, base, !given, text));
  return 1;
}

int tohex(lua_State* L) {
  const std::int64_t v = check(L, 1);
  char text[66];
  lua_pushlstring(L, text, m::to_chars(v, 16, false, text));
  return 1;
}

int fromstring(lua_State* L) {
  std::size_t len = 0;
  const char* s = lua_type(L, 1) == LUA_TSTRING ? lua_tolstring(L, 1, &len) : nullptr;
  return push(L, s ? m::from_decimal(std::string_view(s, len)) : 0);
}

int fromnumber(lua_State* L) { return push(L, m::from_double(luaL_checknumber(L, 1))); }

int make(lua_State* L) {
  const lua_Number low = luaL_checknumber(L, 1), high = luaL_checknumber(L, 2);
  return push(L, m::make(static_cast<std::uint32_t>(m::from_number_32(low)),
                         static_cast<std::uint32_t>(m::from_number_32(high))));
}

int lowpart(lua_State* L) {
  lua_pushinteger(L, m::low_part(check(L, 1)));
  return 1;
}

int highpart(lua_State* L) {
  lua_pushinteger(L, m::high_part(check(L, 1)));
  return 1;
}

const luaL_Reg kFunctions[] = {
    {"__add", add}, {"add", add}, {"__sub", sub}, {"sub", sub}, {"__mul", mul}, {"mul", mul},
    {"__div", div}, {"div", div}, {"__mod", mod}, {"mod", mod}, {"__unm", neg}, {"neg", neg},
    {"abs", abs}, {"sqrt", sqrt}, {"__pow", pow}, {"pow", pow}, {"__eq", eq}, {"eq", eq},
    {"__lt", lt}, {"lt", lt}, {"tointeger", tointeger}, {"tonumber", tonumber},
    {"__tostring", tostring}, {"tostring", tostring}, {"tohex", tohex}, {"fromstring", fromstring},
    {"frominteger", fromnumber}, {"fromnumber", fromnumber}, {"make", make}, {"lowpart", lowpart},
    {"highpart", highpart}, {nullptr, nullptr}};

int load_library(lua_State* L) {
  luaL_getmetatable(L, kRegistryName);
  return 1;
}

}  // namespace

void OpenInt64Library(lua_State* L) {
  luaL_newmetatable(L, kRegistryName);  // registry.int64, new or existing
  luaL_register(L, nullptr, kFunctions);
  lua_pushvalue(L, -1);
  lua_setfield(L, -2, "__index");
  // Global int64 and package.loaded.int64.
  lua_getglobal(L, "package");
  if (lua_istable(L, -1)) {
    lua_getfield(L, -1, "loaded");
    if (lua_istable(L, -1)) {
      lua_pushvalue(L, -3);
      lua_setfield(L, -2, kRegistryName);
    }
    lua_pop(L, 1);
    lua_getfield(L, -1, "preload");
    if (lua_istable(L, -1)) {
      lua_pushcfunction(L, load_library);
      lua_setfield(L, -2, kRegistryName);
    }
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
  lua_setglobal(L, kRegistryName);
}

}  // namespace qv::scriptlib
