// QVGP_PushIcon: the script object "QVGP.Icon" holding one reference on an icon.
#include <cstdint>

#include "QVGraphicPlus.h"
#include "QVLuaRuntime.h"
#include "sdk/graphic_plus/icon.h"

namespace {

constexpr const char* class_name = "QVGP.Icon";

// luaL_checkudata raises a Lua error unless argument 1 is a userdata carrying this metatable.
QVGP_ICON* check_icon(lua_State* L) { return static_cast<QVGP_ICON*>(luaL_checkudata(L, 1, class_name)); }

int get_size(lua_State* L) {
  QVGP_ICON icon = *check_icon(L);
  // A slot cleared by collect yields no values.
  if (!icon) return 0;
  lua_pushinteger(L, icon->width);
  lua_pushinteger(L, icon->height);
  return 2;
}

int get_pixel(lua_State* L) {
  QVGP_ICON icon = *check_icon(L);
  const lua_Integer x = luaL_checkinteger(L, 2);
  const lua_Integer y = luaL_checkinteger(L, 3);
  std::uint32_t argb = 0;
  // Ranges are checked before the int32 casts, so large Lua integers give nil instead of wrapping;
  // a nonzero status from QVGP_GetIconPixel also gives nil.
  if (!icon || x < 0 || y < 0 || x > INT32_MAX || y > INT32_MAX ||
      QVGP_GetIconPixel(icon, static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), &argb) != 0) {
    lua_pushnil(L);
    return 1;
  }
  lua_pushnumber(L, static_cast<lua_Number>(argb));
  return 1;
}

// Releases the reference once, even when a script calls __gc itself.
int collect(lua_State* L) {
  QVGP_ICON* slot = check_icon(L);
  if (QVGP_ICON icon = *slot) {
    *slot = nullptr;
    QVGP_ReleaseIcon(icon);
  }
  return 0;
}

const luaL_Reg methods[] = {{"GetSize", get_size}, {"GetPixel", get_pixel}, {nullptr, nullptr}};

}  // namespace

extern "C" int QVGP_PushIcon(lua_State* L, QVGP_ICON icon) {
  if (!icon) {
    lua_pushnil(L);
    return 1;
  }
  auto* slot = static_cast<QVGP_ICON*>(lua_newuserdata(L, sizeof(QVGP_ICON)));
  *slot = nullptr;
  // Returns 0 when the registry already has the table, so the methods and __gc are set up once per
  // Lua state.
  if (luaL_newmetatable(L, class_name)) {
    lua_newtable(L);
    luaL_register(L, nullptr, methods);
    lua_setfield(L, -2, "__index");
    lua_pushcfunction(L, collect);
    lua_setfield(L, -2, "__gc");
    lua_pushboolean(L, 0);
    lua_setfield(L, -2, "__metatable");  // scripts cannot reach __gc
  }
  lua_setmetatable(L, -2);
  QVGP_AddRefIcon(icon);
  *slot = icon;
  return 1;
}
