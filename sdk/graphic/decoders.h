// The decoders behind the QV_LoadBitmap* entry points. Each turns bytes into 8-bit BGRA pixels,
// top-down, within the QV_BITMAP_* limits, and returns false (never throws, never reads
// outside `data`) for anything it does not accept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qv_graphic {

struct bgra_image {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 4 bytes: blue, green, red, alpha
};

// Whether a width and height are inside the limits (both positive).
bool within_limits(std::uint64_t width, std::uint64_t height);

bool is_png(const std::uint8_t* data, std::size_t size);
bool decode_png(const std::uint8_t* data, std::size_t size, bgra_image& out);

// A .bmp file: file header, then a DIB of 24 or 32 bits a pixel.
bool decode_bmp_file(const std::uint8_t* data, std::size_t size, bgra_image& out);
// A DIB without file header whose pixels follow its header and palette; `icon` as QV_DIB_ICON.
bool decode_dib(const std::uint8_t* data, std::size_t size, bool icon, bgra_image& out);

}  // namespace qv_graphic
