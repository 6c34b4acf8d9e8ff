// QVGP_ icon loaders: .ico directories, the image nearest to the size asked for, scaling.
// Images are decoded by the graphics library (QVGraphic.h).
#include "sdk/graphic_plus/icon.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <numeric>
#include <optional>
#include <string>

#include "QVGraphic.h"
#include "QVGraphicPlus.h"
#include "platform/file_ops.h"
#include "sdk/graphic_plus/icon_block.h"

namespace qv_graphic_plus {
namespace {

// Reads little-endian values from unaligned bytes; get_u32 joins two 16-bit halves, low half
// first.
std::uint32_t get_u16(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return static_cast<std::uint32_t>(u[0]) | static_cast<std::uint32_t>(u[1]) << 8;
}
std::uint32_t get_u32(const char* p) { return get_u16(p) | get_u16(p + 2) << 16; }

// The reserved word must be 0 and the type word 1, so any other type value is refused.
bool is_ico(std::string_view b) {
  return b.size() >= 6 && get_u16(b.data()) == 0 && get_u16(b.data() + 2) == 1;
}

// Compares the 8-byte PNG signature; it decides how each directory entry's data is decoded.
bool is_png(std::string_view b) {
  return b.size() >= 8 && std::memcmp(b.data(), "\x89PNG\r\n\x1a\n", 8) == 0;
}

// Only an upper bound: zero or negative sizes are allowed and mean the decoded image's own size.
bool size_allowed(std::int32_t width, std::int32_t height) {
  return width <= QVGP_MAX_ICON_SIDE && height <= QVGP_MAX_ICON_SIDE;
}

// An icon of width x height (each <= 0: the bitmap's own) from the bitmap, nearest pixel.
QVGP_ICON icon_from_bitmap(QV_BITMAP bitmap, std::int32_t width, std::int32_t height) {
  QV_BITMAP_INFO info{};
  // Only ARGB32 bitmaps are read, because each source pixel is taken as 4 bytes at `bits`.
  if (QV_GetBitmapInfo(bitmap, &info) != 0 || info.color_type != QV_COLOR_TYPE_ARGB32) return nullptr;
  if (width <= 0 || height <= 0) {
    width = info.width;
    height = info.height;
  }
  auto* icon = new QVGP_ICON_OBJ;
  icon->width = width;
  icon->height = height;
  icon->argb.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (std::int32_t y = 0; y < height; ++y) {
    // The source pixel under the centre of the target pixel.
    const std::int64_t sy =
        (2 * static_cast<std::int64_t>(y) + 1) * info.height / (2 * static_cast<std::int64_t>(height));
    // Since 2y+1 < 2*height, sy always stays below info.height. For example, with 32 source rows
    // and 16 target rows, y=0 gives 1 and y=15 gives 31.
    const std::uint8_t* row = info.bits + static_cast<std::size_t>(sy) * info.stride;
    for (std::int32_t x = 0; x < width; ++x) {
      const std::int64_t sx =
          (2 * static_cast<std::int64_t>(x) + 1) * info.width / (2 * static_cast<std::int64_t>(width));
      const std::uint8_t* p = row + static_cast<std::size_t>(sx) * 4;
      // The source bytes are blue, green, red, alpha; they are packed as 0xAARRGGBB.
      icon->argb[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                 static_cast<std::size_t>(x)] = static_cast<std::uint32_t>(p[3]) << 24 |
                                                static_cast<std::uint32_t>(p[2]) << 16 |
                                                static_cast<std::uint32_t>(p[1]) << 8 | p[0];
    }
  }
  return icon;
}

// Owns `bitmap`: it is released whether the conversion succeeds, returns null or throws. A null
// bitmap gives null.
QVGP_ICON icon_from_decoded(QV_BITMAP bitmap, std::int32_t width, std::int32_t height) {
  if (!bitmap) return nullptr;
  QVGP_ICON icon = nullptr;
  try {
    icon = icon_from_bitmap(bitmap, width, height);
  } catch (...) {
    icon = nullptr;
  }
  QV_ReleaseBitmap(bitmap);
  return icon;
}

// Entries are tried best-first; an entry whose data fails to decode is skipped in favour of the
// next.
QVGP_ICON icon_from_ico(std::string_view file, std::int32_t width, std::int32_t height) {
  std::vector<ico_entry> entries;
  if (!parse_ico(file, entries)) return nullptr;
  for (std::size_t i : preference_order(entries, width, height)) {
    const std::string_view data = entries[i].data;
    // An entry is a PNG when it starts with the signature; otherwise it is an icon DIB with its
    // AND mask.
    QV_BITMAP b = is_png(data)
                      ? QV_LoadBitmapFromMemory(data.data(), data.size(), QV_COLOR_TYPE_ARGB32)
                      : QV_LoadBitmapFromDIB(data.data(), data.size(), QV_COLOR_TYPE_ARGB32, QV_DIB_ICON);
    // The first entry that decodes decides the result: if its conversion fails, null is returned
    // without trying the rest.
    if (b) return icon_from_decoded(b, width, height);
  }
  return nullptr;
}

// Any image: an .ico file, or what the graphics library reads.
QVGP_ICON icon_from_any(std::string_view file, std::int32_t width, std::int32_t height) {
  // Anything that is not an .ico goes to the graphics library; a failed load gives a null bitmap,
  // and icon_from_decoded turns that into null.
  if (is_ico(file)) return icon_from_ico(file, width, height);
  return icon_from_decoded(QV_LoadBitmapFromMemory(file.data(), file.size(), QV_COLOR_TYPE_ARGB32), width,
                           height);
}

std::optional<std::string> read_whole_file(const char16_t* path) {
  platform::file f = platform::file::open(path, platform::file_access::read, platform::file_share::all,
                                          platform::file_disposition::open_existing);
  if (!f.valid()) return std::nullopt;
  const auto size = f.size();
  // Empty files and files over QV_BITMAP_MAX_FILE_SIZE are refused before the buffer is allocated.
  if (!size || *size > QV_BITMAP_MAX_FILE_SIZE) return std::nullopt;
  std::string out(static_cast<std::size_t>(*size), '\0');
  std::size_t done = 0;
  while (done < out.size()) {
    const std::int64_t n = f.read(out.data() + done, out.size() - done);
    // A failed or short read ends the loop, and the truncated bytes are returned; the decoders
    // then check the sizes.
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  out.resize(done);
  return out;
}

// Turns any exception from the loaders into null, so that no exception leaves the extern "C"
// functions.
template <class F>
QVGP_ICON guarded(F&& f) {
  try {
    return f();
  } catch (...) {
    return nullptr;  // out of memory
  }
}

}  // namespace

// Parses the directory of 16-byte entries that follows the 6-byte header. Any bad entry fails the
// whole file, but earlier entries may already sit in `entries`.
bool parse_ico(std::string_view file, std::vector<ico_entry>& entries) {
  entries.clear();
  if (!is_ico(file)) return false;
  const std::uint64_t count = get_u16(file.data() + 4);
  // For example, 3 entries need at least 6 + 48 = 54 bytes.
  if (count == 0 || 6 + 16 * count > file.size()) return false;
  for (std::uint64_t i = 0; i < count; ++i) {
    const char* e = file.data() + 6 + 16 * i;
    const std::uint64_t size = get_u32(e + 8);
    const std::uint64_t offset = get_u32(e + 12);
    // The offset is checked first, so file.size() - offset cannot wrap when testing that the data
    // fits.
    if (size == 0 || offset > file.size() || size > file.size() - offset) return false;
    ico_entry entry;
    // A directory byte of 0 stands for 256.
    entry.width = static_cast<unsigned char>(e[0]) ? static_cast<unsigned char>(e[0]) : 256u;
    entry.height = static_cast<unsigned char>(e[1]) ? static_cast<unsigned char>(e[1]) : 256u;
    entry.bit_count = get_u16(e + 6);
    entry.data = file.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(size));
    entries.push_back(entry);
  }
  return true;
}

// Orders entry indices by the summed width and height distance to the request, then by larger
// area, then by more bits. For example, asking 32x32 of 16x16, 48x48 and 32x32 gives 32x32, then
// 48x48, then 16x16.
std::vector<std::size_t> preference_order(const std::vector<ico_entry>& entries, std::int32_t width,
                                          std::int32_t height) {
  std::vector<std::size_t> order(entries.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // When no size is asked for, every distance is 0, so the largest, deepest entry comes first.
  const bool sized = width > 0 && height > 0;
  auto distance = [&](const ico_entry& e) -> std::int64_t {
    if (!sized) return 0;
    return std::abs(static_cast<std::int64_t>(e.width) - width) +
           std::abs(static_cast<std::int64_t>(e.height) - height);
  };
  // A stable sort keeps directory order among entries that tie on all keys.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const ico_entry& ea = entries[a];
    const ico_entry& eb = entries[b];
    if (distance(ea) != distance(eb)) return distance(ea) < distance(eb);
    const std::uint64_t area_a = std::uint64_t{ea.width} * ea.height,
                        area_b = std::uint64_t{eb.width} * eb.height;
    if (area_a != area_b) return area_a > area_b;
    return ea.bit_count > eb.bit_count;
  });
  return order;
}

}  // namespace qv_graphic_plus

using namespace qv_graphic_plus;

extern "C" {

// Accepts only .ico data; use the Ext variant to accept other image formats too.
QVGP_ICON QVGP_LoadIconFromMemory(const void* data, size_t size, int32_t width, int32_t height) {
  if (!data || !size_allowed(width, height)) return nullptr;
  return guarded(
      [&] { return icon_from_ico(std::string_view(static_cast<const char*>(data), size), width, height); });
}

QVGP_ICON QVGP_LoadIconFromMemoryExt(const void* data, size_t size, int32_t width, int32_t height) {
  if (!data || !size_allowed(width, height)) return nullptr;
  return guarded(
      [&] { return icon_from_any(std::string_view(static_cast<const char*>(data), size), width, height); });
}

QVGP_ICON QVGP_LoadIconFromFile(const char16_t* path, int32_t width, int32_t height) {
  // A null or empty path is refused before any file is opened.
  if (!path || !*path || !size_allowed(width, height)) return nullptr;
  return guarded([&]() -> QVGP_ICON {
    const auto file = read_whole_file(path);
    return file ? icon_from_ico(*file, width, height) : nullptr;
  });
}

QVGP_ICON QVGP_LoadIconFromFileExt(const char16_t* path, int32_t width, int32_t height) {
  if (!path || !*path || !size_allowed(width, height)) return nullptr;
  return guarded([&]() -> QVGP_ICON {
    const auto file = read_whole_file(path);
    return file ? icon_from_any(*file, width, height) : nullptr;
  });
}

QVGP_ICON QVGP_LoadIconFromModuleFile(const char16_t* path, int32_t width, int32_t height) {
  if (!path || !*path || !size_allowed(width, height)) return nullptr;
  return guarded([&]() -> QVGP_ICON {
    // Whatever read_icon returns is parsed as an .ico directory.
    const auto ico = qv_icon_block::read_icon(path);
    return ico ? icon_from_ico(*ico, width, height) : nullptr;
  });
}

int32_t QVGP_AddRefIcon(QVGP_ICON icon) {
  if (!icon) return 0;
  // Returns the new count; the relaxed order is enough because the caller already holds a
  // reference.
  return icon->refs.fetch_add(1, std::memory_order_relaxed) + 1;
}

int32_t QVGP_ReleaseIcon(QVGP_ICON icon) {
  if (!icon) return 0;
  // acq_rel ordering makes earlier writes from other holders visible to the thread that deletes
  // the icon at zero.
  const std::int32_t left = icon->refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete icon;
  return left;
}

int QVGP_GetIconSize(QVGP_ICON icon, int32_t* width, int32_t* height) {
  if (!icon || !width || !height) return -1;
  *width = icon->width;
  *height = icon->height;
  return 0;
}

int QVGP_GetIconPixel(QVGP_ICON icon, int32_t x, int32_t y, uint32_t* argb) {
  // Coordinates outside the icon give -1; pixels are stored row by row, top row first.
  if (!icon || !argb || x < 0 || y < 0 || x >= icon->width || y >= icon->height) return -1;
  *argb = icon->argb[static_cast<std::size_t>(y) * static_cast<std::size_t>(icon->width) +
                     static_cast<std::size_t>(x)];
  return 0;
}

}  // extern "C"
