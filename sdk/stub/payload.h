// The layout of a self-extracting setup: the stub program, then a 7z archive, then a trailer
// that locates the archive. Blocks appended after the trailer (a version block) are allowed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace stub {

inline constexpr char kTrailerMagic[8] = {'Q', 'V', 'S', 'E', 'T', 'U', 'P', '1'};
inline constexpr std::size_t kTrailerSize = 24;  // magic, archive offset (LE 64), archive size (LE 64)
// How far before the end of the file a trailer is looked for.
inline constexpr std::uint64_t kTrailerSearchWindow = 64 * 1024;

struct payload_location {
  std::uint64_t offset = 0;  // of the 7z archive in the file
  std::uint64_t size = 0;
};

std::string make_trailer(const payload_location& where);

// The archive of a setup file, or nullopt when the file carries none (a bare stub, or a file
// cut short). Only a trailer that directly follows the archive it describes is accepted.
std::optional<payload_location> locate_payload(const std::string& native_path);

}  // namespace stub
