// The image decoders of the graphics stand-ins on arbitrary bytes. The first byte picks the
// entry point (low two bits: 0 bitmap file, 1 icon DIB, 2 .ico file, 3 any image as an icon)
// and the size asked of the icon loaders (the rest, times 4; 0 = the image's own size).
// Properties: whatever loads lies within the limits, reads back every pixel, and the icon
// loaders give exactly the size asked; the 24-bit load of a bitmap has the same colours; the
// icon block reader finds at most what the bytes hold.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "QVGraphic.h"
#include "QVGraphicPlus.h"
#include "sdk/graphic_plus/icon_block.h"

namespace {

void check_bitmap(QV_BITMAP b, const std::uint8_t* data, std::size_t size, std::uint32_t flags, bool dib) {
  if (!b) return;
  QV_BITMAP_INFO info{};
  if (QV_GetBitmapInfo(b, &info) != 0) std::abort();
  if (info.width <= 0 || info.height <= 0 || static_cast<std::uint32_t>(info.width) > QV_BITMAP_MAX_SIDE ||
      static_cast<std::uint64_t>(info.width) * static_cast<std::uint64_t>(info.height) > QV_BITMAP_MAX_PIXELS)
    std::abort();
  QV_BITMAP rgb = dib ? QV_LoadBitmapFromDIB(data, size, QV_COLOR_TYPE_RGB24, flags)
                      : QV_LoadBitmapFromMemory(data, size, QV_COLOR_TYPE_RGB24);
  if (!rgb) std::abort();  // the same bytes decode in either colour type
  for (std::int32_t y = 0; y < info.height; ++y)
    for (std::int32_t x = 0; x < info.width; ++x) {
      std::uint32_t a = 0, c = 0;
      if (QV_GetBitmapPixel(b, x, y, &a) != 0 || QV_GetBitmapPixel(rgb, x, y, &c) != 0) std::abort();
      if ((a | 0xFF000000u) != c) std::abort();
    }
  QV_ReleaseBitmap(rgb);
  if (QV_ReleaseBitmap(b) != 0) std::abort();
}

void check_icon(QVGP_ICON icon, std::int32_t side) {
  if (!icon) return;
  std::int32_t w = 0, h = 0;
  if (QVGP_GetIconSize(icon, &w, &h) != 0 || w <= 0 || h <= 0) std::abort();
  if (side > 0 && (w != side || h != side)) std::abort();
  std::uint64_t sum = 0;
  for (std::int32_t y = 0; y < h; ++y)
    for (std::int32_t x = 0; x < w; ++x) {
      std::uint32_t p = 0;
      if (QVGP_GetIconPixel(icon, x, y, &p) != 0) std::abort();
      sum += p;
    }
  if (QVGP_GetIconPixel(icon, w, 0, reinterpret_cast<std::uint32_t*>(&sum)) == 0) std::abort();
  if (QVGP_ReleaseIcon(icon) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t* data = bytes + 1;
  const std::size_t n = size - 1;
  const std::int32_t side = (bytes[0] >> 2) * 4;
  switch (bytes[0] & 3) {
    case 0:
      check_bitmap(QV_LoadBitmapFromMemory(data, n, QV_COLOR_TYPE_ARGB32), data, n, 0, false);
      break;
    case 1:
      check_bitmap(QV_LoadBitmapFromDIB(data, n, QV_COLOR_TYPE_ARGB32, QV_DIB_ICON), data, n, QV_DIB_ICON,
                   true);
      check_bitmap(QV_LoadBitmapFromDIB(data, n, QV_COLOR_TYPE_ARGB32, 0), data, n, 0, true);
      break;
    case 2:
      check_icon(QVGP_LoadIconFromMemory(data, n, side, side), side);
      break;
    default: {
      // Any image, and the icon of a module: the block at the end of the bytes, if any.
      const std::string_view file(reinterpret_cast<const char*>(data), n);
      if (auto ico = qv_icon_block::decode_at(file, n)) {
        if (ico->size() + qv_icon_block::trailer_size > n) std::abort();
        check_icon(QVGP_LoadIconFromMemory(ico->data(), ico->size(), side, side), side);
      }
      if (qv_icon_block::content_end(file) > n) std::abort();
      check_icon(QVGP_LoadIconFromMemoryExt(data, n, side, side), side);
      break;
    }
  }
  return 0;
}
