/*
 * Exercises the icon loaders end to end: choosing and scaling the nearest image of an .ico file,
 * rejecting damaged input, and loading ICO, PNG and BMP by content. It also covers reading icon
 * blocks stamped onto program files next to a version block, the Lua object's reference, and
 * concurrent loads. Pixels and sizes are read through the pixel and size_of helpers, which record
 * a failure rather than stop when a getter returns nonzero. Every loaded icon is released so that
 * reference counts stay checkable.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "QVGraphic.h"
#include "QVGraphicPlus.h"
#include "QVLuaRuntime.h"
#include "platform/text.h"
#include "platform/version_resource.h"
#include "sdk/graphic/test_images.h"
#include "sdk/graphic_plus/icon_block.h"
#include "tests/support/test_prefix.h"

namespace {

using test_images::ico_entry;
using test_images::pixels;

std::u16string wide(const std::string& s) { return platform::utf8_to_utf16(s); }

// A solid image whose colour names the entry it came from.
pixels solid(int w, int h, std::uint32_t argb) { return pixels(static_cast<std::size_t>(w * h), argb); }

std::uint32_t pixel(QVGP_ICON icon, int x, int y) {
  std::uint32_t p = 0;
  EXPECT_EQ(QVGP_GetIconPixel(icon, x, y, &p), 0);
  return p;
}

std::pair<int, int> size_of(QVGP_ICON icon) {
  std::int32_t w = -1, h = -1;
  EXPECT_EQ(QVGP_GetIconSize(icon, &w, &h), 0);
  return {w, h};
}

// 16 px DIB (red), 32 px PNG (green), 48 px DIB of 24 bits (blue), 256 px PNG (white).
std::string four_sizes() {
  // Entry width 0 is the directory's way of writing 256; each image is solid so that its colour
  // shows which entry was chosen.
  return test_images::ico({
      {16, 16, 32, test_images::icon_dib(16, 16, 32, solid(16, 16, 0xFFFF0000u))},
      {32, 32, 32, test_images::png(32, 32, solid(32, 32, 0xFF00FF00u))},
      {48, 48, 24, test_images::icon_dib(48, 48, 24, solid(48, 48, 0xFF0000FFu))},
      {0, 0, 32, test_images::png(256, 256, solid(256, 256, 0xFFFFFFFFu))},
  });
}

TEST(IconTest, IconFileGivesTheNearestImageScaledToTheSize) {
  qv_test::test_prefix prefix;
  const std::string path = prefix.path("app.ico");
  qv_test::write_file(path, four_sizes());
  // Distances are summed over both sides. For 60x20, 32 is 28 + 12 = 40 away and 48 is 12 + 28 =
  // 40, and the tie goes to the larger, blue. For 200x200, 256 is 112 away and 48 is 304; for 1x1,
  // 16 is 30 away. A side <= 0 means no request, so the largest image comes back at its own size.
  struct row {
    int w, h;
    std::uint32_t colour;  // of the entry that must be chosen
    int out_w, out_h;
  } rows[] = {
      {16, 16, 0xFFFF0000u, 16, 16},  // exact DIB
      {32, 32, 0xFF00FF00u, 32, 32},  // exact PNG
      {48, 48, 0xFF0000FFu, 48, 48},  // exact 24-bit DIB (its mask keeps it opaque)
      {20, 20, 0xFFFF0000u, 20, 20},  // 16 is nearer than 32
      {24, 24, 0xFF00FF00u, 24, 24},  // 16 and 32 equally near: the larger
      {40, 40, 0xFF0000FFu, 40, 40},  // 32 and 48 equally near: the larger
      {60, 20, 0xFF0000FFu, 60, 20},  // the sum of both sides: 32 and 48 are 40 away
      {200, 200, 0xFFFFFFFFu, 200, 200}, {1, 1, 0xFFFF0000u, 1, 1},
      {0, 0, 0xFFFFFFFFu, 256, 256},  // no size: the largest, unscaled
      {-5, 32, 0xFFFFFFFFu, 256, 256},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.w) + "x" + std::to_string(r.h));
    QVGP_ICON icon = QVGP_LoadIconFromFile(wide(path).c_str(), r.w, r.h);
    ASSERT_NE(icon, nullptr);
    // The result takes the requested size unless a side is <= 0, and both corners show that the
    // whole image has the chosen colour.
    EXPECT_EQ(size_of(icon), std::make_pair(r.out_w, r.out_h));
    EXPECT_EQ(pixel(icon, 0, 0), r.colour);
    EXPECT_EQ(pixel(icon, r.out_w - 1, r.out_h - 1), r.colour);
    EXPECT_EQ(QVGP_ReleaseIcon(icon), 0);
  }
  // A side above QVGP_MAX_ICON_SIDE is refused, not clamped.
  EXPECT_EQ(QVGP_LoadIconFromFile(wide(path).c_str(), QVGP_MAX_ICON_SIDE + 1, 16), nullptr);
}

TEST(IconTest, IconFilePixelsAndScaling) {
  // A 4x2 image scaled to 8x4 repeats each pixel in a 2x2 block; to 2x1 takes every other one.
  const pixels p = test_images::pattern(4, 2, true);
  const std::string file = test_images::ico({{4, 2, 32, test_images::png(4, 2, p)}});
  QVGP_ICON big = QVGP_LoadIconFromMemory(file.data(), file.size(), 8, 4);
  ASSERT_NE(big, nullptr);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(pixel(big, x, y), p[static_cast<std::size_t>((y / 2) * 4 + x / 2)]);
  QVGP_ReleaseIcon(big);
  QVGP_ICON small = QVGP_LoadIconFromMemory(file.data(), file.size(), 2, 1);
  ASSERT_NE(small, nullptr);
  // The expected indexes match sampling at each output pixel's centre: output column 0 of 2 lands
  // on source column 1 of 4, column 1 on 3, and the single row on row 1 of 2.
  EXPECT_EQ(pixel(small, 0, 0), p[1 * 4 + 1]);
  EXPECT_EQ(pixel(small, 1, 0), p[1 * 4 + 3]);
  QVGP_ReleaseIcon(small);
}

TEST(IconTest, DamagedIconFilesGiveNull) {
  const std::string good = four_sizes();
  // Overwrites four bytes at `at` in little-endian order, as the .ico directory stores its fields.
  auto with_u32 = [](std::string s, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i) & 0xFF);
    return s;
  };
  // One entry only, whose image data is broken: no other image to fall back to.
  const std::string one = test_images::ico({{8, 8, 32, test_images::png(8, 8, solid(8, 8, 0xFF123456u))}});
  std::string broken_png = one;
  // 22 is the 6-byte directory header plus one 16-byte entry, where the PNG starts.
  broken_png[22 + 20] = static_cast<char>(broken_png[22 + 20] ^ 0x33);  // inside the PNG's header chunk
  // no_entries zeroes the count at bytes 4..5, cursor_type sets the type field at bytes 2..3 to 2,
  // and directory_truncated keeps the header and three of the four entries. Offsets 6 + 12 and 6 +
  // 8 are the first entry's data offset and size fields.
  struct bad {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"no_entries", good.substr(0, 4) + std::string("\0\0", 2)},
      {"cursor_type", std::string("\0\0\2\0", 4) + good.substr(4)},
      {"directory_truncated", good.substr(0, 6 + 16 * 3)},
      {"data_truncated", good.substr(0, good.size() - 10)},  // the last entry runs past the end
      {"entry_offset_past_end", with_u32(good, 6 + 12, 0xFFFFFFF0u)},
      {"entry_size_huge", with_u32(good, 6 + 8, 0x7FFFFFFFu)},
      {"only_entry_damaged", broken_png},
      {"png_file", test_images::png(4, 4, solid(4, 4, 0xFF000000u))},
  };
  qv_test::test_prefix prefix;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case is tried from memory and from a file, so both paths must refuse the same bytes.
    EXPECT_EQ(QVGP_LoadIconFromMemory(c.bytes.data(), c.bytes.size(), 16, 16), nullptr);
    const std::string path = prefix.path(std::string(c.name) + ".ico");
    qv_test::write_file(path, c.bytes);
    EXPECT_EQ(QVGP_LoadIconFromFile(wide(path).c_str(), 16, 16), nullptr);
  }
  EXPECT_EQ(QVGP_LoadIconFromFile(wide(prefix.path("missing.ico")).c_str(), 16, 16), nullptr);
  // A null path gives null like a missing file.
  EXPECT_EQ(QVGP_LoadIconFromFile(nullptr, 16, 16), nullptr);
  EXPECT_EQ(QVGP_LoadIconFromFileExt(wide(prefix.path("missing.png")).c_str(), 16, 16), nullptr);
  // A damaged nearest image: the next nearest is used.
  std::string first_damaged = good;
  // Images follow a 6-byte header and four 16-byte entries, so the first one, the 16 px DIB,
  // starts at 70.
  const std::size_t dib16 = 6 + 16 * 4;  // the first image's data
  first_damaged[dib16] = 12;             // a header size no DIB has
  QVGP_ICON icon = QVGP_LoadIconFromMemory(first_damaged.data(), first_damaged.size(), 16, 16);
  ASSERT_NE(icon, nullptr);
  // For a 16x16 request the next nearest is the 32 px PNG, 32 away against 64 for the 48 px image,
  // hence green.
  EXPECT_EQ(pixel(icon, 0, 0), 0xFF00FF00u);
  QVGP_ReleaseIcon(icon);
}

TEST(IconTest, ExtendedLoaderReadsIcoPngAndBmpByContent) {
  qv_test::test_prefix prefix;
  const pixels p = test_images::pattern(6, 6, false);
  struct row {
    const char* name;
    std::string bytes;
  } rows[] = {
      {"a.ico", test_images::ico({{6, 6, 24, test_images::icon_dib(6, 6, 24, p)}})},
      {"a.png", test_images::png(6, 6, p)},
      {"a.bmp", test_images::bmp(6, 6, 24, p)},
      {"png_named.txt", test_images::png(6, 6, p)},  // the content decides, not the name
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string path = prefix.path(r.name);
    qv_test::write_file(path, r.bytes);
    QVGP_ICON same = QVGP_LoadIconFromFileExt(wide(path).c_str(), 0, 0);
    ASSERT_NE(same, nullptr);
    EXPECT_EQ(size_of(same), std::make_pair(6, 6));
    for (int i = 0; i < 36; ++i) EXPECT_EQ(pixel(same, i % 6, i / 6), p[static_cast<std::size_t>(i)]);
    QVGP_ReleaseIcon(same);
    QVGP_ICON scaled = QVGP_LoadIconFromFileExt(wide(path).c_str(), 3, 12);
    ASSERT_NE(scaled, nullptr);
    EXPECT_EQ(size_of(scaled), std::make_pair(3, 12));
    // The bottom-right of the 3x12 result maps to source pixel (5, 5): centre sampling gives
    // column 5 * 6 / 6 = 5 and row 23 * 6 / 24 = 5.
    EXPECT_EQ(pixel(scaled, 2, 11), p[5 * 6 + 5]);
    QVGP_ReleaseIcon(scaled);
  }
  const std::string text = prefix.path("notes.txt");
  qv_test::write_file(text, "not an image");
  EXPECT_EQ(QVGP_LoadIconFromFileExt(wide(text).c_str(), 16, 16), nullptr);
  // The plain loader takes icon files only.
  EXPECT_EQ(QVGP_LoadIconFromFile(wide(prefix.path("a.png")).c_str(), 16, 16), nullptr);
}

TEST(IconTest, ModuleIconAndVersionBlockLiveTogether) {
  qv_test::test_prefix prefix;
  const std::string path = prefix.path("Program.exe");
  const std::string body =
      "\x7f"
      "ELF pretend program body";
  qv_test::write_file(path, body);
  const std::u16string wpath = wide(path);
  EXPECT_EQ(QVGP_LoadIconFromModuleFile(wpath.c_str(), 32, 32), nullptr);  // no icon yet

  const platform::version_resource v1{platform::fixed_version::from_parts(1, 2, 3, 4),
                                      platform::fixed_version::from_parts(5, 6, 7, 8)};
  ASSERT_TRUE(platform::stamp_version_resource(wpath, v1));
  // The version block's marks differ from the icon trailer's, so no icon trailer is found before
  // it.
  EXPECT_EQ(QVGP_LoadIconFromModuleFile(wpath.c_str(), 32, 32), nullptr);  // a version block is no icon

  ASSERT_TRUE(qv_icon_block::stamp_icon(wpath, four_sizes()));
  QVGP_ICON icon = QVGP_LoadIconFromModuleFile(wpath.c_str(), 32, 32);
  ASSERT_NE(icon, nullptr);
  // A 32x32 request picks the exact 32 px PNG, green.
  EXPECT_EQ(pixel(icon, 5, 5), 0xFF00FF00u);
  QVGP_ReleaseIcon(icon);
  // The icon block went in before the version block, which stays readable.
  EXPECT_EQ(platform::read_version_resource(wpath), v1);

  // Stamping either again replaces it in place: the file does not grow.
  const std::string once = qv_test::read_file(path);
  const platform::version_resource v2{platform::fixed_version::from_parts(9, 9, 9, 9), v1.product};
  ASSERT_TRUE(platform::stamp_version_resource(wpath, v2));
  ASSERT_TRUE(qv_icon_block::stamp_icon(wpath, four_sizes()));
  // The size is unchanged because content_end strips the old icon block before the same icon is
  // appended again, and the version block is a fixed 32 bytes.
  EXPECT_EQ(qv_test::read_file(path).size(), once.size());
  EXPECT_EQ(qv_test::read_file(path).substr(0, body.size()), body);
  EXPECT_EQ(platform::read_version_resource(wpath), v2);
  const std::string small =
      test_images::ico({{16, 16, 32, test_images::icon_dib(16, 16, 32, solid(16, 16, 0xFF336699u))}});
  ASSERT_TRUE(qv_icon_block::stamp_icon(wpath, small));
  icon = QVGP_LoadIconFromModuleFile(wpath.c_str(), 16, 16);
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(pixel(icon, 0, 0), 0xFF336699u);
  QVGP_ReleaseIcon(icon);
  EXPECT_EQ(platform::read_version_resource(wpath), v2);

  // A damaged block (one byte of the icon changed) is no icon.
  std::string bytes = qv_test::read_file(path);
  // body.size() + 30 lies inside the small .ico's bytes, before its trailer, so only the hash
  // check catches the change; the version block after it still reads.
  bytes[body.size() + 30] = static_cast<char>(bytes[body.size() + 30] ^ 1);
  qv_test::write_file(path, bytes);
  EXPECT_EQ(QVGP_LoadIconFromModuleFile(wpath.c_str(), 16, 16), nullptr);
  EXPECT_EQ(platform::read_version_resource(wpath), v2);

  // An icon block on a file without a version block; missing files.
  const std::string plain = prefix.path("lib.dll");
  qv_test::write_file(plain, "library");
  ASSERT_TRUE(qv_icon_block::stamp_icon(wide(plain), small));
  icon = QVGP_LoadIconFromModuleFile(wide(plain).c_str(), 0, 0);
  ASSERT_NE(icon, nullptr);
  QVGP_ReleaseIcon(icon);
  EXPECT_EQ(QVGP_LoadIconFromModuleFile(wide(prefix.path("missing.exe")).c_str(), 16, 16), nullptr);
  // stamp_icon fails on a missing file because it must read the file first.
  EXPECT_FALSE(qv_icon_block::stamp_icon(wide(prefix.path("missing.exe")), small));
}

TEST(IconTest, BlockTrailerThatLiesIsRefused) {
  // The 8 bytes are followed by a 20-byte trailer, 28 bytes in all.
  const std::string block = qv_icon_block::encode("icondata");
  EXPECT_EQ(qv_icon_block::decode_at(block, block.size()), std::optional<std::string_view>("icondata"));
  std::string longer = block;
  // size - 12 is the low byte of the trailer's length field at offset 8; 100 exceeds the 8 bytes
  // before the trailer.
  longer[block.size() - 12] = 100;  // the length: more than the bytes before the trailer
  EXPECT_EQ(qv_icon_block::decode_at(longer, longer.size()), std::nullopt);
  std::string bad_hash = block;
  // The trailer stays intact, but the hash of the changed bytes no longer matches.
  bad_hash[0] = 'I';
  EXPECT_EQ(qv_icon_block::decode_at(bad_hash, bad_hash.size()), std::nullopt);
  EXPECT_EQ(qv_icon_block::decode_at(block, block.size() - 1), std::nullopt);
  // The block is stripped: 29 - 20 - 8 = 1, leaving only the "x".
  EXPECT_EQ(qv_icon_block::content_end("x" + block), 1u);
}

// The build stamps the client stand-in with its icon and version.
TEST(IconTest, BuiltClientCarriesItsIcon) {
  const std::u16string client = wide(qv_test::out_dir() + "/QVBexmere.exe");
  QVGP_ICON icon = QVGP_LoadIconFromModuleFile(client.c_str(), 32, 32);
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(size_of(icon), std::make_pair(32, 32));
  QVGP_ReleaseIcon(icon);
  EXPECT_TRUE(platform::read_version_resource(client).has_value());
  const std::u16string ico = wide(qv_test::out_dir() + "/QVBexmere.ico");
  icon = QVGP_LoadIconFromFile(ico.c_str(), 16, 16);
  ASSERT_NE(icon, nullptr);
  QVGP_ReleaseIcon(icon);
}

TEST(IconTest, PushedIconHoldsItsOwnReference) {
  const std::string file =
      test_images::ico({{3, 2, 32, test_images::png(3, 2, test_images::pattern(3, 2, true))}});
  QVGP_ICON icon = QVGP_LoadIconFromMemory(file.data(), file.size(), 0, 0);
  ASSERT_NE(icon, nullptr);
  lua_State* L = luaL_newstate();
  ASSERT_NE(L, nullptr);
  luaL_openlibs(L);
  EXPECT_EQ(QVGP_PushIcon(L, icon), 1);
  // A null icon pushes nil and still reports one value; popping it leaves the icon object on top
  // for lua_setglobal.
  EXPECT_EQ(QVGP_PushIcon(L, nullptr), 1);
  EXPECT_TRUE(lua_isnil(L, -1));
  lua_pop(L, 1);
  lua_setglobal(L, "icon");
  EXPECT_EQ(QVGP_AddRefIcon(icon), 3);  // ours, the script object's, this one
  // Dropping this extra reference leaves two: ours and the script object's.
  QVGP_ReleaseIcon(icon);
  const char* script =
      "local w, h = icon:GetSize()\n"
      "assert(w == 3 and h == 2)\n"
      "assert(icon:GetPixel(3, 0) == nil and icon:GetPixel(0, -1) == nil)\n"
      "assert(getmetatable(icon) == false)\n"
      "assert(not pcall(icon.GetSize, {}))\n"
      "return icon:GetPixel(2, 1)\n";
  // GetPixel(3, 0) is past the 3-pixel width and (0, -1) is negative; getmetatable gives false
  // through __metatable; a plain table is not an icon object, so GetSize raises.
  ASSERT_EQ(luaL_dostring(L, script), 0) << lua_tostring(L, -1);
  std::uint32_t expected = 0;
  QVGP_GetIconPixel(icon, 2, 1, &expected);
  // The pixel comes back as a Lua number, and converting it back must give the same ARGB value.
  EXPECT_EQ(static_cast<std::uint32_t>(lua_tonumber(L, -1)), expected);
  lua_close(L);  // collects the object: its reference goes
  // After lua_close the only reference left is the one from loading, so this release reaches 0.
  EXPECT_EQ(QVGP_ReleaseIcon(icon), 0);
}

// Many icon loads at once, as the installer's workers may make them.
TEST(IconTest, ConcurrentLoadsAreIndependent) {
  qv_test::test_prefix prefix;
  const std::u16string ico = wide(prefix.path("a.ico"));
  const std::u16string png = wide(prefix.path("a.png"));
  const std::u16string exe = wide(prefix.path("a.exe"));
  qv_test::write_file(prefix.path("a.ico"), four_sizes());
  qv_test::write_file(prefix.path("a.png"), test_images::png(32, 32, solid(32, 32, 0xFF00FF00u)));
  qv_test::write_file(prefix.path("a.exe"), "program");
  ASSERT_TRUE(qv_icon_block::stamp_icon(exe, four_sizes()));
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  // 8 threads each make 15 loads, cycling through the three loaders by (i + t) % 3; 120 successes
  // mean every load gave green at (31, 31).
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 15; ++i) {
        QVGP_ICON icon = nullptr;
        switch ((i + t) % 3) {
          case 0:
            icon = QVGP_LoadIconFromFile(ico.c_str(), 32, 32);
            break;
          case 1:
            icon = QVGP_LoadIconFromFileExt(png.c_str(), 32, 32);
            break;
          default:
            icon = QVGP_LoadIconFromModuleFile(exe.c_str(), 32, 32);
            break;
        }
        std::uint32_t p = 0;
        // Each source gives green at 32x32: the .ico and the stamped program pick the exact 32 px
        // PNG, and the PNG file is solid green.
        if (icon && QVGP_GetIconPixel(icon, 31, 31, &p) == 0 && p == 0xFF00FF00u) good.fetch_add(1);
        QVGP_ReleaseIcon(icon);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 120);
}

}  // namespace
