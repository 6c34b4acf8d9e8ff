// Reading an update description file into its fields.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "updater/decision.h"

namespace qv::updater {

// The largest description read: real ones are a few hundred bytes, and the updater runs at every
// client start, so a bigger file is refused before it is parsed.
inline constexpr std::uint64_t max_description_size = 4 * 1024 * 1024;

// Parses the file (read in 16384-byte blocks) and reads the root's attributes and the first
// direct children by name, in their nesting: "update_version" only with a "version",
// "update_date_descripe" and "update_url" only with ranges, "update_peerid_range" and
// "update_sha256" only with a URL (an "update_sha256" there, even an empty one, sets
// update_sha256_given). nullopt when the file is missing, larger than max_description_size or
// not well-formed.
std::optional<update_description> read_description(std::u16string_view path);

}  // namespace qv::updater
