/*
 * Reads and writes a 32-byte version block that sits in a file. The block holds an 8-byte magic,
 * four little-endian 32-bit version words, an FNV-1a checksum of those words and a 4-byte end
 * mark. Reading checks the last 32 bytes first, then scans backwards in one-megabyte chunks for
 * the last block that decodes. Stamping copies the file without a trailing block, appends a fresh
 * block through a replacing write, and reports the outcome through the last-error value.
 */
#include "platform/version_resource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/internal/posix.h"
#include "platform/path.h"
#include "platform/text.h"

namespace platform {
namespace {

constexpr char magic[8] = {'Q', 'V', 'V', 'R', 'S', 'R', 'C', '1'};
constexpr char end_mark[4] = {'Q', 'V', 'V', 'E'};
constexpr std::size_t block_size = 32;

void put_u32(unsigned char* p, std::uint32_t v) {
  // Little-endian regardless of the host: 0x01020304 is stored as 04 03 02 01.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
std::uint32_t get_u32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint32_t fnv1a(const unsigned char* p, std::size_t n) {
  std::uint32_t h = 2166136261u;
  for (std::size_t i = 0; i < n; ++i) {
    h ^= p[i];
    h *= 16777619u;
  }
  return h;
}

std::array<unsigned char, block_size> encode(const version_resource& v) {
  std::array<unsigned char, block_size> b{};
  std::memcpy(b.data(), magic, 8);
  put_u32(b.data() + 8, v.file.ms);
  put_u32(b.data() + 12, v.file.ls);
  put_u32(b.data() + 16, v.product.ms);
  put_u32(b.data() + 20, v.product.ls);
  // The checksum covers only the version words at offsets 8 to 23, not the magic or the end mark.
  put_u32(b.data() + 24, fnv1a(b.data() + 8, 16));
  std::memcpy(b.data() + 28, end_mark, 4);
  return b;
}

std::optional<version_resource> decode(const unsigned char* b) {
  if (std::memcmp(b, magic, 8) != 0 || std::memcmp(b + 28, end_mark, 4) != 0) return std::nullopt;
  if (get_u32(b + 24) != fnv1a(b + 8, 16)) return std::nullopt;
  return version_resource{{get_u32(b + 8), get_u32(b + 12)}, {get_u32(b + 16), get_u32(b + 20)}};
}

// Reads exactly n bytes at offset at, retrying after EINTR and after short reads. End of file or
// an error gives false and may leave buf partly filled.
bool read_at(int fd, unsigned char* buf, std::size_t n, off_t at) {
  std::size_t done = 0;
  while (done < n) {
    const ssize_t r =
        posix::retry_eintr([&] { return ::pread(fd, buf + done, n - done, at + static_cast<off_t>(done)); });
    if (r <= 0) return false;
    done += static_cast<std::size_t>(r);
  }
  return true;
}

// The last valid block of the file: first at its end, else searched from the end backwards.
std::optional<version_resource> find_block(int fd, off_t size, bool* at_end) {
  *at_end = false;
  if (size < static_cast<off_t>(block_size)) return std::nullopt;
  unsigned char tail[block_size];
  if (read_at(fd, tail, block_size, size - static_cast<off_t>(block_size))) {
    if (auto v = decode(tail)) {
      *at_end = true;
      return v;
    }
  }
  // Each read extends block_size bytes past its chunk, so a block that straddles a chunk boundary
  // is still seen whole.
  constexpr std::size_t chunk = 1 << 20;
  std::vector<unsigned char> buf(chunk + block_size);
  off_t end = size;  // bytes [end, size) are already searched, except the block_size overlap
  while (end > 0) {
    // Example: a file of 3 MiB plus 10 bytes gives chunk starts of 2 MiB + 10, 1 MiB + 10, 10 and
    // then 0. Each read is clipped at the file size.
    off_t start = end > static_cast<off_t>(chunk) ? end - static_cast<off_t>(chunk) : 0;
    std::size_t len =
        static_cast<std::size_t>(std::min<off_t>(size - start, static_cast<off_t>(chunk + block_size)));
    if (!read_at(fd, buf.data(), len, start)) return std::nullopt;
    // Tries start offsets from the highest down, so the first block that decodes is the last one
    // in the file. Testing for the magic's first byte first avoids a full decode at most offsets.
    for (std::size_t i = len >= block_size ? len - block_size + 1 : 0; i-- > 0;) {
      if (buf[i] == 'Q' && i + block_size <= len) {
        if (auto v = decode(buf.data() + i)) return v;
      }
    }
    end = start;
  }
  return std::nullopt;
}

}  // namespace

fixed_version fixed_version::from_parts(std::uint16_t a, std::uint16_t b, std::uint16_t c, std::uint16_t d) {
  return {static_cast<std::uint32_t>(a) << 16 | b, static_cast<std::uint32_t>(c) << 16 | d};
}

std::u16string fixed_version::to_string() const {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%d.%d.%d.%d", major(), minor(), build(), revision());
  return utf8_to_utf16(buf);
}

// Accepts exactly four dot-separated decimal parts, each no greater than 65535. A digit run stops
// after six digits so v cannot overflow, and a seventh digit then fails the dot check. Leading
// zeros are allowed, while signs, spaces, empty parts and trailing text give nullopt.
std::optional<fixed_version> parse_fixed_version(std::string_view text) {
  std::uint32_t parts[4];
  std::size_t i = 0;
  for (int n = 0; n < 4; ++n) {
    if (n > 0) {
      if (i >= text.size() || text[i] != '.') return std::nullopt;
      ++i;
    }
    std::size_t start = i;
    std::uint32_t v = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 6)
      v = v * 10 + static_cast<std::uint32_t>(text[i++] - '0');
    if (i == start || v > 0xFFFF) return std::nullopt;
    parts[n] = v;
  }
  if (i != text.size()) return std::nullopt;
  return fixed_version::from_parts(static_cast<std::uint16_t>(parts[0]), static_cast<std::uint16_t>(parts[1]),
                                   static_cast<std::uint16_t>(parts[2]),
                                   static_cast<std::uint16_t>(parts[3]));
}

std::optional<version_resource> read_version_resource(std::u16string_view path) {
  if (path.empty()) {
    set_last_error(win_error::invalid_parameter);
    return std::nullopt;
  }
  const std::string native = to_native_path(path);
  posix::unique_fd fd(posix::retry_eintr([&] { return ::open(native.c_str(), O_RDONLY | O_CLOEXEC); }));
  if (!fd) {
    const int err = errno;
    // A missing file gets the error missing_path_error chooses for that path; other open failures
    // map from errno.
    if (err == ENOENT) {
      set_last_error(posix::missing_path_error(native));
    } else {
      set_last_error_from_errno(err);
    }
    return std::nullopt;
  }
  struct stat st;
  std::optional<version_resource> v;
  bool at_end = false;
  // Only regular files are searched. A directory, a device or a failed fstat leaves no block and
  // reports resource_type_not_found.
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode)) v = find_block(fd.get(), st.st_size, &at_end);
  set_last_error(v ? win_error::success : win_error::resource_type_not_found);
  return v;
}

bool stamp_version_resource(std::u16string_view path, const version_resource& version) {
  const std::string native = to_native_path(path);
  posix::unique_fd in(posix::retry_eintr([&] { return ::open(native.c_str(), O_RDONLY | O_CLOEXEC); }));
  if (!in) {
    set_last_error_from_errno(errno);
    return false;
  }
  struct stat st;
  if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    set_last_error(win_error::access_denied);
    return false;
  }
  bool at_end = false;
  find_block(in.get(), st.st_size, &at_end);
  // keep drops a trailing block so that stamping again replaces it rather than stacking a second
  // one. A block found earlier in the file stays among the copied bytes.
  const off_t keep = at_end ? st.st_size - static_cast<off_t>(block_size) : st.st_size;
  posix::replace_options options;
  // The replacement keeps the original permission bits, including the setuid, setgid and sticky
  // bits.
  options.mode = st.st_mode & 07777;
  const int err = posix::write_file_replacing(
      native,
      [&](int out) {
        std::vector<unsigned char> buf(1 << 20);
        for (off_t at = 0; at < keep;) {
          const std::size_t n =
              static_cast<std::size_t>(std::min<off_t>(keep - at, static_cast<off_t>(buf.size())));
          // A failed read returns errno, or EIO when errno is zero, as at an unexpected end of
          // file.
          if (!read_at(in.get(), buf.data(), n, at)) return errno ? errno : EIO;
          if (!posix::write_all(out, buf.data(), n)) return errno;
          at += static_cast<off_t>(n);
        }
        const auto block = encode(version);
        return posix::write_all(out, block.data(), block.size()) ? 0 : errno;
      },
      options);
  if (err) {
    set_last_error_from_errno(err);
    return false;
  }
  set_last_error(0);
  return true;
}

}  // namespace platform
