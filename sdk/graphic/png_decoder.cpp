// PNG through libpng's simplified reader, which keeps libpng's error jumps inside libpng.
#include <png.h>

#include <cstring>

#include "sdk/graphic/decoders.h"

namespace qv_graphic {
namespace {

// Deflate never expands data more than about 1032 times; a header that asks for more pixel
// rows than the file could inflate to is lying, and is refused before anything is allocated.
constexpr std::uint64_t max_inflate_ratio = 1032;
constexpr std::uint64_t inflate_slack = 64 * 1024;

// Frees libpng's state on every way out.
struct png_image_guard {
  png_image image;
  png_image_guard() {
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
  }
  ~png_image_guard() { png_image_free(&image); }
};

}  // namespace

bool is_png(const std::uint8_t* data, std::size_t size) {
  static constexpr std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  return size >= sizeof signature && std::memcmp(data, signature, sizeof signature) == 0;
}

bool decode_png(const std::uint8_t* data, std::size_t size, bgra_image& out) {
  if (!is_png(data, size)) return false;
  png_image_guard guard;
  png_image& image = guard.image;
  if (!png_image_begin_read_from_memory(&image, data, size)) return false;
  const std::uint64_t width = image.width;
  const std::uint64_t height = image.height;
  if (!within_limits(width, height)) return false;
  // At least one bit a pixel and one filter byte a row must have come out of the compressed data.
  const std::uint64_t least_raw = height * (1 + (width + 7) / 8);
  if (least_raw > max_inflate_ratio * size + inflate_slack) return false;
  image.format = PNG_FORMAT_BGRA;
  out.width = static_cast<std::int32_t>(width);
  out.height = static_cast<std::int32_t>(height);
  out.pixels.assign(static_cast<std::size_t>(width * height * 4), 0);
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), static_cast<png_int_32>(width * 4),
                             nullptr)) {
    out.pixels.clear();
    return false;
  }
  return true;
}

}  // namespace qv_graphic
