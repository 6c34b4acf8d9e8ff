// The icon object behind QVGP_ICON, and the choice of an image in an .ico file.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>
#include <vector>

struct QVGP_ICON_OBJ {
  std::atomic<std::int32_t> refs{1};
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint32_t> argb;  // top row first
};

namespace qv_graphic_plus {

struct ico_entry {
  std::uint32_t width = 0;  // from the directory: 0 stands for 256
  std::uint32_t height = 0;
  std::uint32_t bit_count = 0;
  std::string_view data;  // the image's bytes, inside the file
};

// The directory of an .ico file; false when it is not one, has no entry, or an entry lies
// outside the file.
bool parse_ico(std::string_view file, std::vector<ico_entry>& entries);

// Entry indexes in the order they are tried for a request of width x height (<= 0: none).
std::vector<std::size_t> preference_order(const std::vector<ico_entry>& entries, std::int32_t width,
                                          std::int32_t height);

}  // namespace qv_graphic_plus
