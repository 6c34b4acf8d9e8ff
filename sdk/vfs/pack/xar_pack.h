// Writing packed UI files (.xar, zip archives) for the setup builder and for tests.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vfs {

// Writes a zip archive with the given (entry name, content) pairs, names stored as given.
// Creates missing parent folders; written to a temporary name and renamed into place. False on
// any failure.
bool write_xar(const std::string& native_path,
               const std::vector<std::pair<std::string, std::string>>& entries);

// Packs every regular file below `native_folder` (names relative to it, '/' separated).
bool pack_folder_to_xar(const std::string& native_folder, const std::string& native_path);

}  // namespace vfs
