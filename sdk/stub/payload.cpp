/*
 * Writes and finds the trailer that ends a setup's archive: eight magic bytes, then the archive's
 * offset and size as little-endian 64-bit numbers, 24 bytes in all.
 */
#include "sdk/stub/payload.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace stub {
namespace {

void put_le64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
std::uint64_t get_le64(const unsigned char* p) {
  std::uint64_t v = 0;
  // Reads the last byte first, so the bytes 01 00 00 00 00 00 00 00 give 1.
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

struct file_closer {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

std::string make_trailer(const payload_location& where) {
  std::string out(kTrailerMagic, sizeof kTrailerMagic);
  put_le64(out, where.offset);
  put_le64(out, where.size);
  return out;
}

std::optional<payload_location> locate_payload(const std::string& native_path) {
  std::unique_ptr<std::FILE, file_closer> f(std::fopen(native_path.c_str(), "rb"));
  if (!f) return std::nullopt;
  if (fseeko(f.get(), 0, SEEK_END) != 0) return std::nullopt;
  const off_t end = ftello(f.get());
  // Files shorter than one trailer, the empty file included, carry none.
  if (end < static_cast<off_t>(kTrailerSize)) return std::nullopt;
  const std::uint64_t file_size = static_cast<std::uint64_t>(end);
  const std::uint64_t window = std::min<std::uint64_t>(file_size, kTrailerSearchWindow);
  std::vector<unsigned char> tail(window);
  if (fseeko(f.get(), static_cast<off_t>(file_size - window), SEEK_SET) != 0) return std::nullopt;
  if (std::fread(tail.data(), 1, window, f.get()) != window) return std::nullopt;
  // The last trailer whose archive ends exactly where the trailer begins.
  for (std::size_t i = window - kTrailerSize + 1; i-- > 0;) {
    if (std::memcmp(tail.data() + i, kTrailerMagic, sizeof kTrailerMagic) != 0) continue;
    const std::uint64_t trailer_pos = file_size - window + i;
    payload_location where{get_le64(tail.data() + i + 8), get_le64(tail.data() + i + 16)};
    if (where.size == 0 || where.offset > trailer_pos || where.size != trailer_pos - where.offset) continue;
    return where;
  }
  return std::nullopt;
}

}  // namespace stub
