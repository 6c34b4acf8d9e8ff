/*
 * Tests the C bitmap entry points with images built by test_images: good PNG and BMP input loads
 * in both colour types, bad or over-size input gives null, references count up and down, icon DIBs
 * apply palette and AND mask, and concurrent loads stay independent. Pixels are compared as
 * 0xAARRGGBB values read one by one through QV_GetBitmapPixel, top row first.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "QVGraphic.h"
#include "platform/text.h"
#include "sdk/graphic/test_images.h"
#include "tests/support/test_prefix.h"

namespace {

using test_images::pixels;

std::u16string wide(const std::string& s) { return platform::utf8_to_utf16(s); }

// Every pixel of the bitmap as 0xAARRGGBB, top row first.
pixels read_all(QV_BITMAP b) {
  QV_BITMAP_INFO info{};
  // A bitmap whose info cannot be read gives an empty list, which fails any comparison with a real
  // image.
  if (QV_GetBitmapInfo(b, &info) != 0) return {};
  pixels out;
  for (int y = 0; y < info.height; ++y)
    for (int x = 0; x < info.width; ++x) {
      std::uint32_t p = 0;
      // Each query is checked, so a failing pixel read is reported at that position.
      EXPECT_EQ(QV_GetBitmapPixel(b, x, y, &p), 0);
      out.push_back(p);
    }
  return out;
}

// Forces alpha to 0xFF and keeps the colour bytes: what formats without alpha and RGB24 bitmaps
// read back as.
pixels opaque(pixels p) {
  for (auto& v : p) v |= 0xFF000000u;
  return p;
}

struct good_case {
  const char* name;
  std::string bytes;
  int width;
  int height;
  pixels expected;  // as ARGB32
};

std::vector<good_case> good_cases() {
  const pixels alpha = test_images::pattern(7, 5, true);
  // solid must be fully opaque, since the all-zero-alpha case below is expected to read back as
  // solid.
  const pixels solid = test_images::pattern(7, 5, false);
  pixels zero_alpha = solid;
  // Clears every alpha byte, so the 32-bit BMP built from it has only zero fourth bytes.
  for (auto& v : zero_alpha) v &= 0x00FFFFFFu;
  return {
      {"png_with_alpha", test_images::png(7, 5, alpha), 7, 5, alpha},
      {"png_opaque", test_images::png(7, 5, solid), 7, 5, solid},
      // 7 pixels of 3 bytes: rows padded to 24 bytes.
      {"bmp24_bottom_up", test_images::bmp(7, 5, 24, alpha), 7, 5, opaque(alpha)},
      {"bmp24_top_down", test_images::bmp(7, 5, 24, alpha, true), 7, 5, opaque(alpha)},
      {"bmp32_with_alpha", test_images::bmp(7, 5, 32, alpha), 7, 5, alpha},
      {"bmp32_top_down", test_images::bmp(7, 5, 32, alpha, true), 7, 5, alpha},
      // Writers that leave the fourth byte 0 mean an opaque image.
      {"bmp32_alpha_all_zero", test_images::bmp(7, 5, 32, zero_alpha), 7, 5, solid},
  };
}

TEST(BitmapTest, GoodFilesLoadInBothColourTypes) {
  qv_test::test_prefix prefix;
  for (const auto& c : good_cases()) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.bytes.empty());
    const std::string path = prefix.path(std::string(c.name) + ".img");
    qv_test::write_file(path, c.bytes);
    // The file path is loaded here and the same bytes from memory below, so both reading paths are
    // checked.
    QV_BITMAP b = QV_LoadBitmapFromFile(wide(path).c_str(), QV_COLOR_TYPE_ARGB32);
    ASSERT_NE(b, nullptr);
    QV_BITMAP_INFO info{};
    ASSERT_EQ(QV_GetBitmapInfo(b, &info), 0);
    EXPECT_EQ(info.color_type, QV_COLOR_TYPE_ARGB32);
    EXPECT_EQ(info.width, c.width);
    EXPECT_EQ(info.height, c.height);
    // Width 7 gives an ARGB32 stride of 28 with no padding.
    EXPECT_EQ(info.stride, static_cast<std::uint32_t>(c.width * 4));
    EXPECT_EQ(read_all(b), c.expected);
    EXPECT_EQ(QV_ReleaseBitmap(b), 0);

    QV_BITMAP rgb = QV_LoadBitmapFromFile(wide(path).c_str(), QV_COLOR_TYPE_RGB24);
    ASSERT_NE(rgb, nullptr);
    ASSERT_EQ(QV_GetBitmapInfo(rgb, &info), 0);
    EXPECT_EQ(info.color_type, QV_COLOR_TYPE_RGB24);
    EXPECT_EQ(info.stride, static_cast<std::uint32_t>(c.width * 3));
    // RGB24 drops the alpha byte, so even the images with alpha read back with alpha 0xFF and
    // unchanged colour bytes.
    EXPECT_EQ(read_all(rgb), opaque(c.expected));
    QV_ReleaseBitmap(rgb);

    // The same bytes from memory give the same bitmap.
    QV_BITMAP m = QV_LoadBitmapFromMemory(c.bytes.data(), c.bytes.size(), QV_COLOR_TYPE_ARGB32);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(read_all(m), c.expected);
    QV_ReleaseBitmap(m);
  }
}

// Writes v at offset `at`, least significant byte first, as BMP header fields are stored.
std::string with_u32(std::string s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i) & 0xFF);
  return s;
}

TEST(BitmapTest, BadInputGivesNull) {
  const pixels p = test_images::pattern(16, 16, true);
  const std::string png = test_images::png(16, 16, p);
  const std::string bmp = test_images::bmp(16, 16, 32, p);
  std::string damaged_png = png;
  // XOR with 0x5A changes four bits of the middle byte; the whole image must then be refused.
  damaged_png[damaged_png.size() / 2] = static_cast<char>(damaged_png[damaged_png.size() / 2] ^ 0x5A);
  // The 8-byte signature plus the IHDR chunk end at 33; IDAT's length and type follow.
  std::string bad_ihdr = png;
  // Byte 17 lies in IHDR's big-endian width (bytes 16 to 19): flipping its low bit turns width 16
  // into 65552.
  bad_ihdr[17] = static_cast<char>(bad_ihdr[17] ^ 1);
  struct bad_case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"text", "just some text, not an image"},
      {"gif", "GIF89a\x01\x00\x01\x00\x00\x00\x00;"},
      {"png_damaged_data", damaged_png},
      {"png_damaged_header", bad_ihdr},
      {"png_truncated", png.substr(0, png.size() / 2)},
      {"png_signature_only", png.substr(0, 8)},
      {"bmp_truncated_last_row", bmp.substr(0, bmp.size() - 1)},
      {"bmp_headers_only", bmp.substr(0, 54)},
      // Width and height that promise far more pixels than the file holds.
      {"bmp_lying_height", with_u32(bmp, 22, 16000)},
      {"bmp_lying_width", with_u32(bmp, 18, 0x7FFFFFFF)},
      {"bmp_zero_width", with_u32(bmp, 18, 0)},
      {"bmp_pixels_offset_past_end", with_u32(bmp, 10, static_cast<std::uint32_t>(bmp.size() + 1))},
      {"bmp_pixels_offset_inside_header", with_u32(bmp, 10, 20)},
      {"bmp_rle8", with_u32(test_images::bmp(16, 16, 24, p), 30, 1)},
      {"bmp_8_bit", test_images::bmp(16, 16, 24, p).replace(28, 1, 1, '\x08')},
      {"bmp_unknown_header_size", with_u32(bmp, 14, 41)},
  };
  qv_test::test_prefix prefix;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each bad input must give null both from memory and from a file.
    EXPECT_EQ(QV_LoadBitmapFromMemory(c.bytes.data(), c.bytes.size(), QV_COLOR_TYPE_ARGB32), nullptr);
    const std::string path = prefix.path(std::string(c.name) + ".png");
    qv_test::write_file(path, c.bytes);
    EXPECT_EQ(QV_LoadBitmapFromFile(wide(path).c_str(), QV_COLOR_TYPE_ARGB32), nullptr);
  }
  // Missing files, folders, no path, unknown colour types.
  EXPECT_EQ(QV_LoadBitmapFromFile(wide(prefix.path("missing.png")).c_str(), QV_COLOR_TYPE_ARGB32), nullptr);
  // The prefix root is a folder, not a file.
  EXPECT_EQ(QV_LoadBitmapFromFile(wide(prefix.root()).c_str(), QV_COLOR_TYPE_ARGB32), nullptr);
  EXPECT_EQ(QV_LoadBitmapFromFile(nullptr, QV_COLOR_TYPE_ARGB32), nullptr);
  EXPECT_EQ(QV_LoadBitmapFromFile(u"", QV_COLOR_TYPE_ARGB32), nullptr);
  // Each of these values is expected to be refused as a colour type, before the valid PNG is
  // decoded.
  for (std::uint32_t type : {0u, 8u, 16u, 31u, 33u}) {
    SCOPED_TRACE(type);
    EXPECT_EQ(QV_LoadBitmapFromMemory(png.data(), png.size(), type), nullptr);
  }
  // A null pointer with a non-zero size is refused rather than read.
  EXPECT_EQ(QV_LoadBitmapFromMemory(nullptr, 10, QV_COLOR_TYPE_ARGB32), nullptr);
}

TEST(BitmapTest, SizeLimitsAreEnforced) {
  // A PNG just over the side limit is refused, one at the limit (a single row) is read.
  const pixels row(QV_BITMAP_MAX_SIDE, 0xFF102030u);
  // A single row keeps the pixel count small, so only the side limit is at stake.
  const std::string at_limit = test_images::png(static_cast<int>(QV_BITMAP_MAX_SIDE), 1, row);
  QV_BITMAP b = QV_LoadBitmapFromMemory(at_limit.data(), at_limit.size(), QV_COLOR_TYPE_ARGB32);
  ASSERT_NE(b, nullptr);
  QV_ReleaseBitmap(b);
  const pixels longer(QV_BITMAP_MAX_SIDE + 1, 0xFF102030u);
  const std::string over = test_images::png(static_cast<int>(QV_BITMAP_MAX_SIDE) + 1, 1, longer);
  EXPECT_EQ(QV_LoadBitmapFromMemory(over.data(), over.size(), QV_COLOR_TYPE_ARGB32), nullptr);
  // A tiny PNG whose header claims 16384 x 1024 (the pixel limit) cannot hold that many rows.
  std::string lying = test_images::png(4, 4, test_images::pattern(4, 4, false));
  // Bytes 16 to 23 are IHDR's big-endian width and height: 0x00004000 = 16384 and 0x00000400 =
  // 1024, while the data still holds 4 rows of 4 pixels.
  lying[16] = 0, lying[17] = 0, lying[18] = 0x40, lying[19] = 0;
  lying[20] = 0, lying[21] = 0, lying[22] = 0x04, lying[23] = 0;
  EXPECT_EQ(QV_LoadBitmapFromMemory(lying.data(), lying.size(), QV_COLOR_TYPE_ARGB32), nullptr);
}

TEST(BitmapTest, ReferencesAndQueries) {
  const std::string png = test_images::png(3, 2, test_images::pattern(3, 2, true));
  QV_BITMAP b = QV_LoadBitmapFromMemory(png.data(), png.size(), QV_COLOR_TYPE_ARGB32);
  ASSERT_NE(b, nullptr);
  // A load starts the count at 1, so the first AddRef returns 2.
  EXPECT_EQ(QV_AddRefBitmap(b), 2);
  EXPECT_EQ(QV_AddRefBitmap(b), 3);
  EXPECT_EQ(QV_ReleaseBitmap(b), 2);
  EXPECT_EQ(QV_ReleaseBitmap(b), 1);
  std::uint32_t p = 0;
  // The bitmap is 3 by 2, so x = 3 and y = 2 are each one past the last valid coordinate.
  for (auto [x, y] : {std::pair{-1, 0}, {0, -1}, {3, 0}, {0, 2}})
    EXPECT_EQ(QV_GetBitmapPixel(b, x, y, &p), -1);
  EXPECT_EQ(QV_GetBitmapPixel(b, 2, 1, nullptr), -1);
  EXPECT_EQ(QV_GetBitmapInfo(b, nullptr), -1);
  // Dropping the last reference frees the bitmap; it must not be used after this.
  EXPECT_EQ(QV_ReleaseBitmap(b), 0);
  // A null bitmap is accepted and reports a count of 0.
  EXPECT_EQ(QV_AddRefBitmap(nullptr), 0);
  EXPECT_EQ(QV_ReleaseBitmap(nullptr), 0);
  EXPECT_EQ(QV_GetBitmapPixel(nullptr, 0, 0, &p), -1);
}

// Icon DIBs of 1, 4 and 8 bits: palette lookup and the AND mask.
TEST(BitmapTest, IconDibWithPaletteAndMask) {
  for (int bits : {1, 4, 8}) {
    SCOPED_TRACE(bits);
    const int w = 9, h = 3;
    // The palette has 2^bits entries (2, 16 or 256), entry i holding i*0x010305 cut to 24 bits.
    const std::uint32_t colours = 1u << bits;
    // An icon DIB declares twice the image height because the AND mask rows follow the colour
    // rows.
    std::string s = test_images::info_header(w, 2 * h, bits);
    for (std::uint32_t i = 0; i < colours; ++i) test_images::put_u32(s, i * 0x010305u & 0xFFFFFFu);
    // Rows are padded to 32 bits: for w = 9 this gives 4, 8 and 12 bytes at 1, 4 and 8 bits.
    const int stride = (w * bits + 31) / 32 * 4;
    // Pixel (x, y) has index (x + y) % colours; stored bottom row first.
    for (int r = 0; r < h; ++r) {
      const int y = h - 1 - r;
      std::string row(static_cast<std::size_t>(stride), '\0');
      for (int x = 0; x < w; ++x) {
        const unsigned index = static_cast<unsigned>(x + y) % colours;
        const int bit = x * bits;
        // Pixels pack from the most significant bits: at 4 bits, x = 1 (bit 4) shifts by 8 - 4 - 4
        // = 0 into the low nibble of byte 0.
        row[static_cast<std::size_t>(bit / 8)] |= static_cast<char>(index << (8 - bits - bit % 8));
      }
      s += row;
    }
    // Mask: the first column is transparent.
    for (int r = 0; r < h; ++r) {
      // A 1-bit row of 9 pixels also pads to 4 bytes; 0x80 sets the bit of column 0.
      std::string row(4, '\0');
      row[0] = static_cast<char>(0x80);
      s += row;
    }
    QV_BITMAP b = QV_LoadBitmapFromDIB(s.data(), s.size(), QV_COLOR_TYPE_ARGB32, QV_DIB_ICON);
    ASSERT_NE(b, nullptr);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        std::uint32_t p = 0;
        ASSERT_EQ(QV_GetBitmapPixel(b, x, y, &p), 0);
        const std::uint32_t index = static_cast<std::uint32_t>(x + y) % colours;
        // A masked pixel keeps its palette colour but gets alpha 0; every other pixel is opaque.
        EXPECT_EQ(p, (x == 0 ? 0u : 0xFF000000u) | (index * 0x010305u & 0xFFFFFFu)) << x << "," << y;
      }
    QV_ReleaseBitmap(b);
    // Without its mask the DIB is incomplete.
    EXPECT_EQ(QV_LoadBitmapFromDIB(s.data(), s.size() - 1, QV_COLOR_TYPE_ARGB32, QV_DIB_ICON), nullptr);
  }
}

TEST(BitmapTest, IconDib32KeepsAlphaOr24UsesMask) {
  const pixels p = test_images::pattern(5, 4, true);
  std::vector<bool> masked(20, false);
  masked[7] = true;
  const std::string dib32 = test_images::icon_dib(5, 4, 32, p, masked);
  QV_BITMAP b = QV_LoadBitmapFromDIB(dib32.data(), dib32.size(), QV_COLOR_TYPE_ARGB32, QV_DIB_ICON);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(read_all(b), p);  // alpha bytes in use: the mask is not applied
  QV_ReleaseBitmap(b);
  const std::string dib24 = test_images::icon_dib(5, 4, 24, p, masked);
  // The 24-bit icon has no alpha bytes, so the AND mask decides transparency.
  b = QV_LoadBitmapFromDIB(dib24.data(), dib24.size(), QV_COLOR_TYPE_ARGB32, QV_DIB_ICON);
  ASSERT_NE(b, nullptr);
  pixels expected = opaque(p);
  // Index 7 of read_all's list is pixel (2, 1), since row 1 of this 5-pixel-wide image starts at
  // index 5.
  expected[7] &= 0x00FFFFFFu;
  EXPECT_EQ(read_all(b), expected);
  QV_ReleaseBitmap(b);
  // A plain DIB (no icon flag) is read like the pixels of a .bmp file.
  const std::string plain = test_images::info_header(5, 4, 24) + test_images::dib_rows(5, 4, 24, p, false);
  b = QV_LoadBitmapFromDIB(plain.data(), plain.size(), QV_COLOR_TYPE_ARGB32, 0);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(read_all(b), opaque(p));
  QV_ReleaseBitmap(b);
  // A flags value of 2 is expected to be refused, while the same DIB loads with 0.
  EXPECT_EQ(QV_LoadBitmapFromDIB(plain.data(), plain.size(), QV_COLOR_TYPE_ARGB32, 2), nullptr);
}

// Many loads at once from several threads, each bitmap shared and released across threads.
TEST(BitmapTest, ConcurrentLoadsAreIndependent) {
  qv_test::test_prefix prefix;
  const pixels p = test_images::pattern(32, 32, true);
  const std::u16string png = wide(prefix.path("a.png"));
  const std::u16string bmp = wide(prefix.path("a.bmp"));
  qv_test::write_file(prefix.path("a.png"), test_images::png(32, 32, p));
  qv_test::write_file(prefix.path("a.bmp"), test_images::bmp(32, 32, 32, p));
  QV_BITMAP shared = QV_LoadBitmapFromFile(png.c_str(), QV_COLOR_TYPE_ARGB32);
  ASSERT_NE(shared, nullptr);
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // Each thread's reference is taken before it starts, so shared stays alive until every thread
    // has released its own.
    QV_AddRefBitmap(shared);
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        // (i + t) % 2 alternates the PNG and BMP files, so each thread decodes both formats.
        QV_BITMAP b = QV_LoadBitmapFromFile((i + t) % 2 ? png.c_str() : bmp.c_str(), QV_COLOR_TYPE_ARGB32);
        std::uint32_t px = 0;
        // The bottom-right pixel is the last entry of p; a failed or wrong load is not counted.
        if (b && QV_GetBitmapPixel(b, 31, 31, &px) == 0 && px == p.back()) good.fetch_add(1);
        QV_ReleaseBitmap(b);
      }
      QV_ReleaseBitmap(shared);
    });
  }
  for (auto& t : threads) t.join();
  // 8 threads times 20 loads: every load must have succeeded with the right pixel.
  EXPECT_EQ(good.load(), 160);
  // All 8 thread references are gone, so this release frees the bitmap and returns 0.
  EXPECT_EQ(QV_ReleaseBitmap(shared), 0);
}

}  // namespace
