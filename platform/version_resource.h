// File version resources: the fixed file version and product version of a file (what
// GetFileVersionInfoW + VerQueryValueW(L"\\") give as VS_FIXEDFILEINFO).
//
// On this platform the block is stamped into the file: 32 bytes appended at its end, which
// leaves ELF programs and libraries working (the loader never reads past its segments).
// Layout, little-endian:
//   8 bytes  magic "QVVRSRC1"
//   4 x u32  file version MS, file version LS, product version MS, product version LS
//   u32      FNV-1a hash of the 16 version bytes
//   4 bytes  end mark "QVVE"
// A file whose last block is followed by more data (a self-extracting setup: the stamped stub
// with its payload appended) is read too: the last valid block in the file counts.
// The build stamps every deliverable and stand-in (cmake: qv_stamp_version); the tool
// tools/qv_stamp_version stamps any file with a chosen version.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct fixed_version {
  std::uint32_t ms = 0;  // major << 16 | minor
  std::uint32_t ls = 0;  // build << 16 | revision
  static fixed_version from_parts(std::uint16_t major, std::uint16_t minor, std::uint16_t build,
                                  std::uint16_t revision);
  std::uint16_t major() const { return static_cast<std::uint16_t>(ms >> 16); }
  std::uint16_t minor() const { return static_cast<std::uint16_t>(ms & 0xFFFF); }
  std::uint16_t build() const { return static_cast<std::uint16_t>(ls >> 16); }
  std::uint16_t revision() const { return static_cast<std::uint16_t>(ls & 0xFFFF); }
  // "%d.%d.%d.%d"
  std::u16string to_string() const;
  bool operator==(const fixed_version&) const = default;
};

// "1.2.3.4": exactly four decimal numbers of 0 to 65535 separated by dots.
std::optional<fixed_version> parse_fixed_version(std::string_view text);

struct version_resource {
  fixed_version file;
  fixed_version product;
  bool operator==(const version_resource&) const = default;
};

// The file's version block. nullopt with last error 2/3 when the file is missing, 1813
// (resource type not found) when it has no block, 87 for an empty path.
std::optional<version_resource> read_version_resource(std::u16string_view path);

// Stamps `path` with the block: a block at the very end is replaced, otherwise one is
// appended. Written to a temporary file and renamed into place, keeping the permission bits.
bool stamp_version_resource(std::u16string_view path, const version_resource& version);

}  // namespace platform
