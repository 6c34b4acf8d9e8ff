// Windows bitmaps: .bmp files (24/32 bits, uncompressed) and the DIBs inside icon files (1, 4,
// 8, 24, 32 bits with their AND mask). Every offset and size is checked in 64-bit arithmetic
// against the bytes at hand before a pixel is read or the image allocated.
#include <cstring>

#include "QVGraphic.h"
#include "sdk/graphic/decoders.h"

namespace qv_graphic {
namespace {

constexpr std::uint32_t bi_rgb = 0;
constexpr std::uint32_t bi_bitfields = 3;

std::uint16_t get_u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t get_u32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::int32_t get_i32(const std::uint8_t* p) { return static_cast<std::int32_t>(get_u32(p)); }

struct dib_header {
  std::uint32_t header_size = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;  // as stored: negative = top-down
  std::uint16_t bit_count = 0;
  std::uint32_t compression = 0;
  std::uint32_t colors_used = 0;
  std::uint32_t masks[4] = {0, 0, 0, 0};  // red, green, blue, alpha (BI_BITFIELDS)
  std::uint64_t end = 0;                  // offset just after the header and its masks
};

bool read_header(const std::uint8_t* data, std::size_t size, dib_header& h) {
  if (size < 40) return false;
  h.header_size = get_u32(data);
  // BITMAPINFOHEADER, its V2/V3 extensions, BITMAPV4HEADER, BITMAPV5HEADER.
  if (h.header_size != 40 && h.header_size != 52 && h.header_size != 56 && h.header_size != 108 &&
      h.header_size != 124)
    return false;
  if (h.header_size > size) return false;
  h.width = get_i32(data + 4);
  h.height = get_i32(data + 8);
  if (get_u16(data + 12) != 1) return false;  // planes
  h.bit_count = get_u16(data + 14);
  h.compression = get_u32(data + 16);
  h.colors_used = get_u32(data + 32);
  h.end = h.header_size;
  if (h.compression == bi_bitfields) {
    const std::uint8_t* m = data + 40;
    if (h.header_size == 40) {
      if (size < 52) return false;
      h.end = 52;
    }
    for (int i = 0; i < 3; ++i) h.masks[i] = get_u32(m + 4 * i);
    if (h.header_size >= 56) h.masks[3] = get_u32(m + 12);
  }
  return true;
}

std::uint64_t row_stride(std::uint64_t width, std::uint32_t bits) { return (width * bits + 31) / 32 * 4; }

// 32-bit pixels carry alpha only when some alpha byte is not zero (many writers leave it 0).
bool alpha_in_use(const bgra_image& img) {
  for (std::size_t i = 3; i < img.pixels.size(); i += 4)
    if (img.pixels[i] != 0) return true;
  return false;
}

void make_opaque(bgra_image& img) {
  for (std::size_t i = 3; i < img.pixels.size(); i += 4) img.pixels[i] = 255;
}

// Converts rows of `bits` bits a pixel at `pixels` (bottom-up unless top_down) into `out`,
// whose size is already set. `palette` holds `palette_count` BGRX entries for depths up to 8.
void convert_rows(const std::uint8_t* pixels, std::uint64_t stride, std::uint32_t bits, bool top_down,
                  const std::uint8_t* palette, std::uint32_t palette_count, bgra_image& out) {
  const std::size_t w = static_cast<std::size_t>(out.width);
  const std::size_t h = static_cast<std::size_t>(out.height);
  for (std::size_t y = 0; y < h; ++y) {
    const std::uint8_t* row = pixels + (top_down ? y : h - 1 - y) * stride;
    std::uint8_t* dst = out.pixels.data() + y * w * 4;
    for (std::size_t x = 0; x < w; ++x, dst += 4) {
      if (bits == 32) {
        std::memcpy(dst, row + x * 4, 4);
      } else if (bits == 24) {
        std::memcpy(dst, row + x * 3, 3);
        dst[3] = 255;
      } else {
        const std::size_t bit = x * bits;
        const unsigned shift = static_cast<unsigned>(8 - bits - bit % 8);
        const std::uint32_t index = (row[bit / 8] >> shift) & ((1u << bits) - 1);
        if (index < palette_count) {
          std::memcpy(dst, palette + index * 4, 3);
        } else {
          std::memset(dst, 0, 3);  // an index past a short palette reads as black
        }
        dst[3] = 255;
      }
    }
  }
}

// The pixels of a DIB whose header is `h`, palette at `palette`, pixel bits at `pixels` with
// `available` bytes from there on.
bool decode_pixels(const dib_header& h, const std::uint8_t* palette, std::uint32_t palette_count,
                   const std::uint8_t* pixels, std::uint64_t available, bool icon, bgra_image& out) {
  const std::uint64_t width = static_cast<std::uint64_t>(h.width);
  const bool top_down = !icon && h.height < 0;
  const std::uint64_t height = icon ? static_cast<std::uint64_t>(h.height / 2)
                                    : static_cast<std::uint64_t>(h.height < 0 ? -h.height : h.height);
  if (!within_limits(width, height)) return false;
  const std::uint64_t stride = row_stride(width, h.bit_count);
  const std::uint64_t color_bytes = stride * height;
  const std::uint64_t mask_stride = row_stride(width, 1);
  const std::uint64_t needed = color_bytes + (icon ? mask_stride * height : 0);
  if (needed > available) return false;  // truncated: refused before allocating

  out.width = static_cast<std::int32_t>(width);
  out.height = static_cast<std::int32_t>(height);
  out.pixels.assign(static_cast<std::size_t>(width * height * 4), 0);
  convert_rows(pixels, stride, h.bit_count, top_down, palette, palette_count, out);

  if (h.bit_count == 32) {
    const bool use_alpha = (h.compression == bi_rgb || h.masks[3] != 0) && alpha_in_use(out);
    if (use_alpha) return true;
    make_opaque(out);
  }
  if (icon) {
    const std::uint8_t* mask = pixels + color_bytes;
    for (std::uint64_t y = 0; y < height; ++y) {
      const std::uint8_t* row = mask + (height - 1 - y) * mask_stride;
      std::uint8_t* dst = out.pixels.data() + y * width * 4;
      for (std::uint64_t x = 0; x < width; ++x)
        if (row[x / 8] & (0x80 >> (x % 8))) dst[x * 4 + 3] = 0;
    }
  }
  return true;
}

bool supported(const dib_header& h, bool icon) {
  if (h.width <= 0) return false;
  if (icon) {
    if (h.height < 2 || h.compression != bi_rgb) return false;
    return h.bit_count == 1 || h.bit_count == 4 || h.bit_count == 8 || h.bit_count == 24 || h.bit_count == 32;
  }
  if (h.height == 0 || h.height == INT32_MIN) return false;
  if (h.bit_count == 24) return h.compression == bi_rgb;
  if (h.bit_count != 32) return false;
  if (h.compression == bi_rgb) return true;
  // Bit fields are accepted in the one layout that is the same bytes as BI_RGB.
  return h.compression == bi_bitfields && h.masks[0] == 0x00FF0000u && h.masks[1] == 0x0000FF00u &&
         h.masks[2] == 0x000000FFu && (h.masks[3] == 0 || h.masks[3] == 0xFF000000u);
}

}  // namespace

bool within_limits(std::uint64_t width, std::uint64_t height) {
  return width > 0 && height > 0 && width <= QV_BITMAP_MAX_SIDE && height <= QV_BITMAP_MAX_SIDE &&
         width * height <= QV_BITMAP_MAX_PIXELS;
}

bool decode_dib(const std::uint8_t* data, std::size_t size, bool icon, bgra_image& out) {
  dib_header h;
  if (!read_header(data, size, h) || !supported(h, icon)) return false;
  std::uint64_t offset = h.end;
  std::uint32_t palette_count = 0;
  if (h.bit_count <= 8) {
    const std::uint32_t most = 1u << h.bit_count;
    palette_count = h.colors_used ? h.colors_used : most;
    if (palette_count > most) return false;
  }
  const std::uint8_t* palette = data + (offset <= size ? offset : size);
  offset += static_cast<std::uint64_t>(palette_count) * 4;
  if (offset > size) return false;
  return decode_pixels(h, palette, palette_count, data + offset, size - offset, icon, out);
}

bool decode_bmp_file(const std::uint8_t* data, std::size_t size, bgra_image& out) {
  if (size < 14 + 40 || data[0] != 'B' || data[1] != 'M') return false;
  const std::uint64_t pixel_offset = get_u32(data + 10);
  dib_header h;
  if (!read_header(data + 14, size - 14, h) || !supported(h, false)) return false;
  if (pixel_offset < 14 + h.end || pixel_offset > size) return false;
  return decode_pixels(h, nullptr, 0, data + pixel_offset, size - pixel_offset, false, out);
}

}  // namespace qv_graphic
