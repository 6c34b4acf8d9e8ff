// The int64 library: 64-bit signed integers for scripts, as 8-byte userdata whose metatable is
// the library table itself (so a:tostring() and a + b both work).
//
// Its argument errors are script errors ("invalid arg! int64 or number expect!", "divide by
// zero!", ...). Every function therefore reads and checks all its arguments first, in argument
// order, from its own frame, which owns nothing with a destructor (the error longjmps); only
// then does it compute and push. Nothing here allocates on the C++ side.
#include "setup/binding/args.h"
#include "setup/binding/push.h"
#include "setup/binding/script_class.h"
#include "setup/scriptlib/codec/int64_math.h"
#include "setup/scriptlib/codec_classes.h"

namespace qv::scriptlib {
namespace {

namespace m = qv::int64_math;
namespace kit = qv::binding;

constexpr const char* kRegistryName = kit::kInt64Registry;
constexpr char kOperandError[] = "invalid arg! int64 or number expect!";

// The operand at index: an int64 value, or a number as a 32-bit integer sign-extended; raises the
// operand type error for anything else.
std::int64_t check(lua_State* L, int index) {
  std::int64_t v = 0;
  if (!kit::to_int64(L, index, v)) kit::raise_arg_error(L, index, kOperandError);
  return v;
}

int push(lua_State* L, std::int64_t v) {
  kit::push_int64(L, v);
  return 1;
}

// f(a) and f(a, b) over checked operands, the first checked first.
template <std::int64_t (*F)(std::int64_t)>
int unary(lua_State* L) {
  const std::int64_t a = check(L, 1);
  return push(L, F(a));
}
template <std::int64_t (*F)(std::int64_t, std::int64_t)>
int binary(lua_State* L) {
  const std::int64_t a = check(L, 1);
  const std::int64_t b = check(L, 2);
  return push(L, F(a, b));
}

int div(lua_State* L) {
  const std::int64_t a = check(L, 1);
  const std::int64_t b = check(L, 2);
  if (b == 0) kit::raise_arg_error(L, 2, "divide by zero!");
  return push(L, *m::div(a, b));
}

int mod(lua_State* L) {
  const std::int64_t a = check(L, 1);
  const std::int64_t b = check(L, 2);
  if (b == 0) kit::raise_arg_error(L, 2, "mod by zero!");
  return push(L, *m::mod(a, b));
}

int pow(lua_State* L) {
  const std::int64_t a = check(L, 1);
  const std::int64_t b = check(L, 2);
  return push(L, m::pow(a, static_cast<std::int32_t>(static_cast<std::uint32_t>(b))));
}

int eq(lua_State* L) {
  const std::int64_t a = check(L, 1);
  const std::int64_t b = check(L, 2);
  lua_pushboolean(L, a == b);
  return 1;
}

int lt(lua_State* L) {
  const std::int64_t a = check(L, 1);
  const std::int64_t b = check(L, 2);
  lua_pushboolean(L, a < b);
  return 1;
}

int tointeger(lua_State* L) {
  const std::int64_t a = check(L, 1);
  lua_pushinteger(L, m::low_part(a));
  return 1;
}

int tonumber(lua_State* L) {
  const std::int64_t a = check(L, 1);
  lua_pushnumber(L, static_cast<lua_Number>(a));
  return 1;
}

// tostring(a [, base]): signed decimal, or the 64 bits unsigned in a base from 2 to 36 (a base
// that is no number counts as none).
int tostring(lua_State* L) {
  const std::int64_t v = check(L, 1);
  const std::optional<lua_Number> b = kit::opt_number(L, 2);
  if (b && !(*b >= 2 && *b <= 36)) kit::raise_arg_error(L, 2, "base out of range");
  char text[66];
  lua_pushlstring(L, text, m::to_chars(v, b ? static_cast<int>(*b) : 10, !b, text));
  return 1;
}

int tohex(lua_State* L) {
  const std::int64_t v = check(L, 1);
  char text[66];
  lua_pushlstring(L, text, m::to_chars(v, 16, false, text));
  return 1;
}

// fromstring(text): a decimal text; anything that is no string gives 0.
int fromstring(lua_State* L) {
  const std::optional<std::string_view> s =
      lua_type(L, 1) == LUA_TSTRING ? kit::opt_text(L, 1) : std::nullopt;
  return push(L, s ? m::from_decimal(*s) : 0);
}

int fromnumber(lua_State* L) {
  const lua_Number n = kit::check_number(L, 1);
  return push(L, m::from_double(n));
}

int make(lua_State* L) {
  const lua_Number low = kit::check_number(L, 1);
  const lua_Number high = kit::check_number(L, 2);
  return push(L, m::make(static_cast<std::uint32_t>(m::from_number_32(low)),
                         static_cast<std::uint32_t>(m::from_number_32(high))));
}

int lowpart(lua_State* L) {
  const std::int64_t a = check(L, 1);
  lua_pushinteger(L, m::low_part(a));
  return 1;
}

int highpart(lua_State* L) {
  const std::int64_t a = check(L, 1);
  lua_pushinteger(L, m::high_part(a));
  return 1;
}

constexpr auto add = binary<m::add>;
constexpr auto sub = binary<m::sub>;
constexpr auto mul = binary<m::mul>;
constexpr auto neg = unary<m::neg>;
constexpr auto abs = unary<m::abs>;
constexpr auto sqrt = unary<m::sqrt>;

const luaL_Reg kFunctions[] = {{"__add", add},
                               {"add", add},
                               {"__sub", sub},
                               {"sub", sub},
                               {"__mul", mul},
                               {"mul", mul},
                               {"__div", div},
                               {"div", div},
                               {"__mod", mod},
                               {"mod", mod},
                               {"__unm", neg},
                               {"neg", neg},
                               {"abs", abs},
                               {"sqrt", sqrt},
                               {"__pow", pow},
                               {"pow", pow},
                               {"__eq", eq},
                               {"eq", eq},
                               {"__lt", lt},
                               {"lt", lt},
                               {"tointeger", tointeger},
                               {"tonumber", tonumber},
                               {"__tostring", tostring},
                               {"tostring", tostring},
                               {"tohex", tohex},
                               {"fromstring", fromstring},
                               {"frominteger", fromnumber},
                               {"fromnumber", fromnumber},
                               {"make", make},
                               {"lowpart", lowpart},
                               {"highpart", highpart},
                               {nullptr, nullptr}};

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
