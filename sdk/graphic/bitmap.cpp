// QV_ bitmap entry points: reference-counted bitmaps made by the decoders.
#include <atomic>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "QVGraphic.h"
#include "platform/file_ops.h"
#include "sdk/graphic/decoders.h"

// Each bitmap is one allocation shared by reference count: refs starts at 1 for the caller of a
// load function, and bits holds rows of stride bytes, top row first, blue byte first in each
// pixel.
struct QV_BITMAP_OBJ {
  std::atomic<std::int32_t> refs{1};
  std::uint32_t color_type = QV_COLOR_TYPE_ARGB32;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::uint32_t stride = 0;
  std::vector<std::uint8_t> bits;
};

namespace {

using qv_graphic::bgra_image;

// Every load entry point refuses any other colour type before decoding.
bool known_color_type(std::uint32_t t) { return t == QV_COLOR_TYPE_ARGB32 || t == QV_COLOR_TYPE_RGB24; }

// Takes the decoded pixels into a new bitmap of the colour type (the 32-bit case keeps them).
QV_BITMAP make_bitmap(bgra_image&& img, std::uint32_t color_type) {
  auto* b = new QV_BITMAP_OBJ;
  b->color_type = color_type;
  b->width = img.width;
  b->height = img.height;
  // The 32-bit bitmap takes the decoded BGRA buffer as it is, with a stride of width*4 and no row
  // padding.
  if (color_type == QV_COLOR_TYPE_ARGB32) {
    b->stride = static_cast<std::uint32_t>(img.width) * 4;
    b->bits = std::move(img.pixels);
  } else {
    // For RGB24 each 4-byte pixel keeps its first three bytes (blue, green, red) and loses alpha
    // without blending; rows are packed, so width 7 gives a stride of 21.
    const std::size_t count = static_cast<std::size_t>(img.width) * static_cast<std::size_t>(img.height);
    b->stride = static_cast<std::uint32_t>(img.width) * 3;
    b->bits.resize(count * 3);
    for (std::size_t i = 0; i < count; ++i) std::memcpy(&b->bits[i * 3], &img.pixels[i * 4], 3);
  }
  return b;
}

QV_BITMAP load_from_memory(const std::uint8_t* data, std::size_t size, std::uint32_t color_type) {
  if (!data || !known_color_type(color_type)) return nullptr;
  bgra_image img;
  // A PNG signature picks the PNG decoder; anything else goes to the BMP file decoder, and a
  // failed decode gives null.
  const bool ok = qv_graphic::is_png(data, size) ? qv_graphic::decode_png(data, size, img)
                                                 : qv_graphic::decode_bmp_file(data, size, img);
  return ok ? make_bitmap(std::move(img), color_type) : nullptr;
}

// The whole file, when it exists and is not over the size limit.
bool read_whole_file(const char16_t* path, std::string& out) {
  platform::file f = platform::file::open(path, platform::file_access::read, platform::file_share::all,
                                          platform::file_disposition::open_existing);
  if (!f.valid()) return false;
  const auto size = f.size();
  // A size that could not be read, or one over QV_BITMAP_MAX_FILE_SIZE, refuses the file before
  // any buffer is allocated; an empty file passes here and is left to the decoders.
  if (!size || *size > QV_BITMAP_MAX_FILE_SIZE) return false;
  out.resize(static_cast<std::size_t>(*size));
  std::size_t done = 0;
  while (done < out.size()) {
    const std::int64_t n = f.read(out.data() + done, out.size() - done);
    // Stops at end of file or on a read error, keeping what was read so far.
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  out.resize(done);  // a file that shrank meanwhile is decoded as it now is
  return true;
}

}  // namespace

extern "C" {

QV_BITMAP QV_LoadBitmapFromMemory(const void* data, size_t size, uint32_t color_type) {
  // Exceptions must not cross the C interface, so each entry point turns them into null.
  try {
    return load_from_memory(static_cast<const std::uint8_t*>(data), size, color_type);
  } catch (...) {
    return nullptr;  // out of memory
  }
}

QV_BITMAP QV_LoadBitmapFromFile(const char16_t* path, uint32_t color_type) {
  // A null or empty path, or an unknown colour type, fails before the file is opened.
  if (!path || !*path || !known_color_type(color_type)) return nullptr;
  try {
    std::string bytes;
    if (!read_whole_file(path, bytes)) return nullptr;
    return load_from_memory(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), color_type);
  } catch (...) {
    return nullptr;
  }
}

QV_BITMAP QV_LoadBitmapFromDIB(const void* data, size_t size, uint32_t color_type, uint32_t flags) {
  // Any flag bit besides QV_DIB_ICON makes the call fail instead of being ignored.
  if (!data || !known_color_type(color_type) || (flags & ~QV_DIB_ICON) != 0) return nullptr;
  try {
    bgra_image img;
    if (!qv_graphic::decode_dib(static_cast<const std::uint8_t*>(data), size, (flags & QV_DIB_ICON) != 0,
                                img))
      return nullptr;
    return make_bitmap(std::move(img), color_type);
  } catch (...) {
    return nullptr;
  }
}

int32_t QV_AddRefBitmap(QV_BITMAP bitmap) {
  if (!bitmap) return 0;
  // The caller already holds a reference, so the object cannot be freed during this increment and
  // no ordering is needed; the new count is returned.
  return bitmap->refs.fetch_add(1, std::memory_order_relaxed) + 1;
}

int32_t QV_ReleaseBitmap(QV_BITMAP bitmap) {
  if (!bitmap) return 0;
  // acq_rel makes each thread's earlier use of the bitmap visible to the thread that drops the
  // count to zero and deletes it.
  const std::int32_t left = bitmap->refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete bitmap;
  return left;
}

int QV_GetBitmapInfo(QV_BITMAP bitmap, QV_BITMAP_INFO* info) {
  if (!bitmap || !info) return -1;
  info->color_type = bitmap->color_type;
  info->width = bitmap->width;
  info->height = bitmap->height;
  info->stride = bitmap->stride;
  // The pointer belongs to the bitmap and stays valid only while a reference is held.
  info->bits = bitmap->bits.data();
  return 0;
}

int QV_GetBitmapPixel(QV_BITMAP bitmap, int32_t x, int32_t y, uint32_t* argb) {
  if (!bitmap || !argb || x < 0 || y < 0 || x >= bitmap->width || y >= bitmap->height) return -1;
  // The offset is y*stride + x*bytes: in an RGB24 bitmap 7 pixels wide, pixel (2, 1) starts at 21
  // + 6 = 27.
  const std::size_t bytes = bitmap->color_type == QV_COLOR_TYPE_ARGB32 ? 4 : 3;
  const std::uint8_t* p = bitmap->bits.data() + static_cast<std::size_t>(y) * bitmap->stride +
                          static_cast<std::size_t>(x) * bytes;
  const std::uint32_t alpha = bytes == 4 ? p[3] : 255u;
  *argb = alpha << 24 | static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 | p[0];
  return 0;
}

}  // extern "C"
