// QVUE_PushBitmap: the script object "QVUE.Bitmap" holding one reference on a bitmap.
#include <cstdint>

#include "QVGraphic.h"
#include "QVUE.h"

namespace {

// Registry key of the shared metatable; luaL_checkudata accepts only userdata carrying it, so a
// table as self raises a Lua error.
constexpr const char* class_name = "QVUE.Bitmap";

QV_BITMAP* check_bitmap(lua_State* L) { return static_cast<QV_BITMAP*>(luaL_checkudata(L, 1, class_name)); }

// bitmap:GetSize() -> width, height
int get_size(lua_State* L) {
  QV_BITMAP_INFO info{};
  // On failure no values are returned, so the script's width and height are nil.
  if (QV_GetBitmapInfo(*check_bitmap(L), &info) != 0) return 0;
  lua_pushinteger(L, info.width);
  lua_pushinteger(L, info.height);
  return 2;
}

// bitmap:GetColorType() -> the QV_COLOR_TYPE_* value
int get_color_type(lua_State* L) {
  QV_BITMAP_INFO info{};
  if (QV_GetBitmapInfo(*check_bitmap(L), &info) != 0) return 0;
  lua_pushinteger(L, static_cast<lua_Integer>(info.color_type));
  return 1;
}

// bitmap:GetPixel(x, y) -> 0xAARRGGBB, nil outside the bitmap
int get_pixel(lua_State* L) {
  QV_BITMAP bitmap = *check_bitmap(L);
  const lua_Integer x = luaL_checkinteger(L, 2);
  const lua_Integer y = luaL_checkinteger(L, 3);
  std::uint32_t argb = 0;
  // Negative or beyond-int32 coordinates give nil before the cast, so no out-of-range value is
  // narrowed into a valid coordinate.
  if (x < 0 || y < 0 || x > INT32_MAX || y > INT32_MAX ||
      QV_GetBitmapPixel(bitmap, static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), &argb) != 0) {
    lua_pushnil(L);
    return 1;
  }
  lua_pushnumber(L, static_cast<lua_Number>(argb));
  return 1;
}

// Releases the reference once, even when called twice.
int collect(lua_State* L) {
  QV_BITMAP* slot = check_bitmap(L);
  // The slot is cleared before the release, so a second __gc call finds nullptr and releases
  // nothing.
  if (QV_BITMAP bitmap = *slot) {
    *slot = nullptr;
    QV_ReleaseBitmap(bitmap);
  }
  return 0;
}

const luaL_Reg methods[] = {
    {"GetSize", get_size}, {"GetColorType", get_color_type}, {"GetPixel", get_pixel}, {nullptr, nullptr}};

}  // namespace

extern "C" int QVUE_PushBitmap(lua_State* L, QV_BITMAP bitmap) {
  if (!bitmap) {
    lua_pushnil(L);
    return 1;
  }
  // The slot starts empty and the reference is taken only at the end, so if a step below raises,
  // __gc has nothing to release.
  auto* slot = static_cast<QV_BITMAP*>(lua_newuserdata(L, sizeof(QV_BITMAP)));
  *slot = nullptr;
  // Only the first push in a state builds the metatable; later pushes reuse the registry entry.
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
  QV_AddRefBitmap(bitmap);
  *slot = bitmap;
  return 1;
}
