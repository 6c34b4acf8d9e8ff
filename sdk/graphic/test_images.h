// Small images made in memory for the graphics tests: PNG (libpng's writer), .bmp files, icon
// DIBs and .ico files, all from one list of 0xAARRGGBB pixels, top row first.
#pragma once

#include <png.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace test_images {

using pixels = std::vector<std::uint32_t>;

// A pattern in which every pixel differs from its neighbours; alpha varies when asked.
inline pixels pattern(int w, int h, bool with_alpha) {
  pixels p;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const std::uint32_t a = with_alpha ? static_cast<std::uint32_t>(40 + (x * 13 + y * 29) % 200) : 255u;
      p.push_back(a << 24 | static_cast<std::uint32_t>((x * 37 + y) & 0xFF) << 16 |
                  static_cast<std::uint32_t>((y * 53 + 7) & 0xFF) << 8 |
                  static_cast<std::uint32_t>((x ^ y) * 11 & 0xFF));
    }
  return p;
}

inline void put_u16(std::string& s, std::uint32_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>(v >> 8 & 0xFF));
}
inline void put_u32(std::string& s, std::uint32_t v) {
  put_u16(s, v & 0xFFFF);
  put_u16(s, v >> 16);
}

inline std::string png(int w, int h, const pixels& argb) {
  std::vector<std::uint8_t> bgra;
  for (std::uint32_t p : argb) {
    bgra.push_back(static_cast<std::uint8_t>(p));
    bgra.push_back(static_cast<std::uint8_t>(p >> 8));
    bgra.push_back(static_cast<std::uint8_t>(p >> 16));
    bgra.push_back(static_cast<std::uint8_t>(p >> 24));
  }
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(w);
  image.height = static_cast<png_uint_32>(h);
  image.format = PNG_FORMAT_BGRA;
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, bgra.data(), 0, nullptr)) return {};
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, bgra.data(), 0, nullptr)) return {};
  out.resize(size);
  return out;
}

inline std::string info_header(int w, int stored_h, int bits, std::uint32_t compression = 0,
                               std::uint32_t colors_used = 0) {
  std::string s;
  put_u32(s, 40);
  put_u32(s, static_cast<std::uint32_t>(w));
  put_u32(s, static_cast<std::uint32_t>(stored_h));
  put_u16(s, 1);
  put_u16(s, static_cast<std::uint32_t>(bits));
  put_u32(s, compression);
  put_u32(s, 0);
  put_u32(s, 2835);
  put_u32(s, 2835);
  put_u32(s, colors_used);
  put_u32(s, 0);
  return s;
}

// Rows of 24 or 32 bits a pixel, bottom row first unless top_down, each padded to 4 bytes.
inline std::string dib_rows(int w, int h, int bits, const pixels& argb, bool top_down) {
  std::string s;
  for (int r = 0; r < h; ++r) {
    const int y = top_down ? r : h - 1 - r;
    std::size_t start = s.size();
    for (int x = 0; x < w; ++x) {
      const std::uint32_t p = argb[static_cast<std::size_t>(y * w + x)];
      s.push_back(static_cast<char>(p & 0xFF));
      s.push_back(static_cast<char>(p >> 8 & 0xFF));
      s.push_back(static_cast<char>(p >> 16 & 0xFF));
      if (bits == 32) s.push_back(static_cast<char>(p >> 24));
    }
    while ((s.size() - start) % 4) s.push_back('\0');
  }
  return s;
}

// A .bmp file of 24 or 32 bits a pixel (BI_RGB).
inline std::string bmp(int w, int h, int bits, const pixels& argb, bool top_down = false) {
  const std::string info = info_header(w, top_down ? -h : h, bits);
  const std::string rows = dib_rows(w, h, bits, argb, top_down);
  std::string s = "BM";
  put_u32(s, static_cast<std::uint32_t>(14 + info.size() + rows.size()));
  put_u32(s, 0);
  put_u32(s, static_cast<std::uint32_t>(14 + info.size()));
  return s + info + rows;
}

// An icon DIB of 24 or 32 bits: colour rows, then the AND mask (a bit set where `masked`).
inline std::string icon_dib(int w, int h, int bits, const pixels& argb,
                            const std::vector<bool>& masked = {}) {
  std::string s = info_header(w, 2 * h, bits) + dib_rows(w, h, bits, argb, false);
  const int mask_stride = (w + 31) / 32 * 4;
  for (int r = 0; r < h; ++r) {
    const int y = h - 1 - r;
    std::string row(static_cast<std::size_t>(mask_stride), '\0');
    for (int x = 0; x < w; ++x)
      if (!masked.empty() && masked[static_cast<std::size_t>(y * w + x)])
        row[static_cast<std::size_t>(x / 8)] =
            static_cast<char>(row[static_cast<std::size_t>(x / 8)] | (0x80 >> (x % 8)));
    s += row;
  }
  return s;
}

struct ico_entry {
  int width;  // as the directory states it (256 is stored as 0)
  int height;
  int bit_count;
  std::string data;  // PNG file or icon DIB
};

inline std::string ico(const std::vector<ico_entry>& entries) {
  std::string s;
  put_u16(s, 0);
  put_u16(s, 1);
  put_u16(s, static_cast<std::uint32_t>(entries.size()));
  std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * entries.size());
  for (const auto& e : entries) {
    s.push_back(static_cast<char>(e.width & 0xFF));
    s.push_back(static_cast<char>(e.height & 0xFF));
    s.push_back('\0');
    s.push_back('\0');
    put_u16(s, 1);
    put_u16(s, static_cast<std::uint32_t>(e.bit_count));
    put_u32(s, static_cast<std::uint32_t>(e.data.size()));
    put_u32(s, offset);
    offset += static_cast<std::uint32_t>(e.data.size());
  }
  for (const auto& e : entries) s += e.data;
  return s;
}

}  // namespace test_images
