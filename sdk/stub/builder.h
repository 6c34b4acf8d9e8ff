// Making a self-extracting setup: the stub, a 7z archive of a folder tree, the trailer.
#pragma once

#include <string>

namespace stub {

// Writes `output` (to a temporary name, then renamed into place; executable): the stub, the
// archive, the trailer, and the stub's version block again when it has one. False with a
// message in `error` on failure.
// `level` is the archive's compression level (0 stores, 9 packs hardest).
bool make_setup(const std::string& stub_path, const std::string& payload_folder, const std::string& output,
                std::string& error, int level = 6);

}  // namespace stub
