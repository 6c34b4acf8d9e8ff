/*
 * Carries an .ico image at the end of a program or library file as the raw bytes followed by a
 * 20-byte trailer: magic, little-endian length, FNV-1a hash of the bytes and an end mark. A
 * trailing 32-byte version block, recognised only by its marks, stays the file's last bytes, so
 * the icon block is placed just before it. decode_at and content_end work on bytes in memory.
 * read_icon reads only the tail and then the icon itself from an open file, and stamp_icon
 * rewrites the whole file with any old block replaced.
 */
#include "sdk/graphic_plus/icon_block.h"

#include <algorithm>
#include <cstring>

#include "platform/error.h"
#include "platform/file_ops.h"
#include "platform/file_stream.h"

namespace qv_icon_block {
namespace {

// Trailer offsets: magic at 0, length at 8, hash at 12, end mark at 16, giving trailer_size 20.
constexpr char magic[8] = {'Q', 'V', 'I', 'C', 'O', 'N', 'B', '1'};
constexpr char end_mark[4] = {'Q', 'V', 'I', 'E'};
// The version block's size and marks (platform/version_resource.h): only recognised here, so
// that the icon goes before it.
constexpr std::size_t version_block_size = 32;
constexpr char version_magic[8] = {'Q', 'V', 'V', 'R', 'S', 'R', 'C', '1'};
constexpr char version_end_mark[4] = {'Q', 'V', 'V', 'E'};

void put_u32(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i) & 0xFF));
}
std::uint32_t get_u32(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return static_cast<std::uint32_t>(u[0]) | static_cast<std::uint32_t>(u[1]) << 8 |
         static_cast<std::uint32_t>(u[2]) << 16 | static_cast<std::uint32_t>(u[3]) << 24;
}

std::uint32_t fnv1a(std::string_view bytes) {
  // Standard 32-bit FNV-1a; any changed icon byte makes decode_at and read_icon refuse the block.
  std::uint32_t h = 2166136261u;
  for (char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= 16777619u;
  }
  return h;
}

bool version_block_ends_at(std::string_view file, std::size_t end) {
  // Only the first 8 and last 4 bytes of the 32-byte window are compared; an end below 32 never
  // matches.
  return end >= version_block_size &&
         std::memcmp(file.data() + end - version_block_size, version_magic, 8) == 0 &&
         std::memcmp(file.data() + end - 4, version_end_mark, 4) == 0;
}

// The offset at which a trailing version block starts, or the file's size.
std::size_t before_version_block(std::string_view file) {
  return version_block_ends_at(file, file.size()) ? file.size() - version_block_size : file.size();
}

bool read_at(platform::file& f, std::int64_t at, std::size_t n, std::string& out) {
  out.assign(n, '\0');
  if (!f.seek(at, 0)) return false;
  std::size_t done = 0;
  while (done < n) {
    const std::int64_t r = f.read(out.data() + done, n - done);
    if (r <= 0) return false;
    done += static_cast<std::size_t>(r);
  }
  return true;
}

}  // namespace

std::string encode(std::string_view ico) {
  std::string s(ico);
  s.append(magic, sizeof magic);
  put_u32(s, static_cast<std::uint32_t>(ico.size()));
  put_u32(s, fnv1a(ico));
  s.append(end_mark, sizeof end_mark);
  return s;
}

std::optional<std::string_view> decode_at(std::string_view file, std::size_t end) {
  // Example: encode("icondata") is 28 bytes; with end 28 the trailer sits at 8, length 8 fits in
  // the 8 bytes before it, and bytes 0..8 come back. With end 27 the magic is sought at 7 and
  // fails.
  if (end > file.size() || end < trailer_size) return std::nullopt;
  const char* t = file.data() + end - trailer_size;
  if (std::memcmp(t, magic, sizeof magic) != 0 || std::memcmp(t + 16, end_mark, sizeof end_mark) != 0)
    return std::nullopt;
  const std::uint32_t n = get_u32(t + 8);
  if (n > max_icon_size || n > end - trailer_size) return std::nullopt;
  const std::string_view ico = file.substr(end - trailer_size - n, n);
  if (fnv1a(ico) != get_u32(t + 12)) return std::nullopt;
  return ico;
}

std::size_t content_end(std::string_view file) {
  const std::size_t end = before_version_block(file);
  // Strips one icon block: for "x" plus a 28-byte block, 29 - 20 - 8 = 1.
  if (auto ico = decode_at(file, end)) return end - trailer_size - ico->size();
  return end;
}

std::optional<std::string> read_icon(std::u16string_view path) {
  platform::file f = platform::file::open(path, platform::file_access::read, platform::file_share::all,
                                          platform::file_disposition::open_existing);
  if (!f.valid()) return std::nullopt;
  const auto size = f.size();
  if (!size) return std::nullopt;
  // The last bytes: a version block and the icon trailer before it, or the trailer alone.
  const std::size_t tail_size =
      static_cast<std::size_t>(std::min<std::uint64_t>(*size, version_block_size + trailer_size));
  std::string tail;
  if (!read_at(f, static_cast<std::int64_t>(*size - tail_size), tail_size, tail)) return std::nullopt;
  const std::size_t end_in_tail = before_version_block(tail);
  if (end_in_tail < trailer_size) return std::nullopt;
  const char* t = tail.data() + end_in_tail - trailer_size;
  if (std::memcmp(t, magic, sizeof magic) != 0 || std::memcmp(t + 16, end_mark, sizeof end_mark) != 0)
    return std::nullopt;
  const std::uint64_t n = get_u32(t + 8);
  // With a version block end_in_tail is 20, so block_end is size - 32; without one it is 52 and
  // block_end is the size.
  const std::uint64_t block_end = *size - (tail_size - end_in_tail);  // offset just after the trailer
  if (n > max_icon_size || n + trailer_size > block_end) return std::nullopt;
  std::string ico;
  if (!read_at(f, static_cast<std::int64_t>(block_end - trailer_size - n), static_cast<std::size_t>(n), ico))
    return std::nullopt;
  if (fnv1a(ico) != get_u32(t + 12)) return std::nullopt;
  return ico;
}

bool stamp_icon(std::u16string_view path, std::string_view ico) {
  if (ico.size() > max_icon_size) {
    platform::set_last_error(platform::win_error::invalid_parameter);
    return false;
  }
  platform::file_stream in;
  if (!in.open(path, "rb")) return false;
  std::string file;
  char buf[1 << 16];
  for (;;) {
    const std::size_t n = in.read(buf, sizeof buf);
    file.append(buf, n);
    if (n < sizeof buf) break;
  }
  if (in.failed()) return false;
  in.close();
  const std::size_t version_at = before_version_block(file);
  // The result is the content up to any old icon block, then the new block, then everything from
  // the version block's start (nothing when there is none), so restamping the same icon keeps the
  // file's size.
  std::string out = file.substr(0, content_end(file));
  out += encode(ico);
  out.append(file, version_at, std::string::npos);
  return platform::write_file_replacing(path, out);
}

}  // namespace qv_icon_block
