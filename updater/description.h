// Reading an update description file into its fields.
#pragma once

#include <optional>
#include <string_view>

#include "updater/decision.h"

namespace qv::updater {

// Parses the file (read in 16384-byte blocks) and reads the root's attributes and the first
// direct children by name, in their nesting: "update_version" only with a "version",
// "update_date_descripe" and "update_url" only with ranges, "update_peerid_range" and
// "update_sha256" only with a URL. nullopt when the file is missing or not well-formed.
std::optional<update_description> read_description(std::u16string_view path);

}  // namespace qv::updater
