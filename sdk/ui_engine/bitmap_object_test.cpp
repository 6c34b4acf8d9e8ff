/*
 * Checks, for both ARGB32 and RGB24 loads, that a pushed bitmap holds a reference of its own. The
 * count rises by one on push, and the script reads size, color type and pixels through the object.
 * A full collection then gives exactly that one reference back.
 */
#include <gtest/gtest.h>

#include <string>

#include "QVGraphic.h"
#include "QVUE.h"
#include "sdk/graphic/test_images.h"

namespace {

TEST(BitmapObjectTest, PushedBitmapHoldsItsOwnReference) {
  const test_images::pixels p = test_images::pattern(5, 3, true);
  const std::string png = test_images::png(5, 3, p);
  for (std::uint32_t type : {QV_COLOR_TYPE_ARGB32, QV_COLOR_TYPE_RGB24}) {
    SCOPED_TRACE(type);
    QV_BITMAP bitmap = QV_LoadBitmapFromMemory(png.data(), png.size(), type);
    ASSERT_NE(bitmap, nullptr);
    lua_State* L = luaL_newstate();
    ASSERT_NE(L, nullptr);
    luaL_openlibs(L);
    EXPECT_EQ(QVUE_PushBitmap(L, bitmap), 1);
    lua_setglobal(L, "bitmap");
    EXPECT_EQ(QVUE_PushBitmap(L, nullptr), 1);
    EXPECT_TRUE(lua_isnil(L, -1));
    lua_pop(L, 1);
    // The caller's reference can go at once: the script object keeps the bitmap.
    EXPECT_EQ(QV_AddRefBitmap(bitmap), 3);
    EXPECT_EQ(QV_ReleaseBitmap(bitmap), 2);
    const char* script =
        "local w, h = bitmap:GetSize()\n"
        "assert(w == 5 and h == 3, 'size')\n"
        "assert(bitmap:GetPixel(5, 0) == nil and bitmap:GetPixel(0, 3) == nil and bitmap:GetPixel(-1, 0) == "
        "nil)\n"
        "assert(getmetatable(bitmap) == false, 'metatable hidden')\n"
        "assert(not pcall(bitmap.GetSize, {}), 'wrong self')\n"
        "return bitmap:GetColorType(), bitmap:GetPixel(4, 2), bitmap:GetPixel(1, 0)\n";
    ASSERT_EQ(luaL_dostring(L, script), 0) << lua_tostring(L, -1);
    EXPECT_EQ(lua_tointeger(L, -3), static_cast<lua_Integer>(type));
    const std::uint32_t alpha_mask = type == QV_COLOR_TYPE_RGB24 ? 0xFF000000u : 0u;
    // p[14] is pixel (4,2) of the 5-wide pattern (2*5+4) and p[1] is (1,0); an RGB24 bitmap reads
    // back with full alpha.
    EXPECT_EQ(static_cast<std::uint32_t>(lua_tonumber(L, -2)), p[14] | alpha_mask);
    EXPECT_EQ(static_cast<std::uint32_t>(lua_tonumber(L, -1)), p[1] | alpha_mask);
    lua_pop(L, 3);
    // Collected: the object's reference goes, ours stays.
    lua_pushnil(L);
    lua_setglobal(L, "bitmap");
    lua_gc(L, LUA_GCCOLLECT, 0);
    EXPECT_EQ(QV_AddRefBitmap(bitmap), 2);
    QV_ReleaseBitmap(bitmap);
    lua_close(L);
    // Zero here shows the collected object gave back only its own reference.
    EXPECT_EQ(QV_ReleaseBitmap(bitmap), 0);
  }
}

}  // namespace
