// The installer stub: unpack, load the installer library, run the UI's message loop.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace stub {

namespace exit_code {
inline constexpr int no_package = 2;      // no payload, or a damaged one
inline constexpr int no_library = 3;      // the installer library cannot be loaded
inline constexpr int no_work_folder = 4;  // the work folder cannot be made
inline constexpr int no_ui = 10;          // the UI packages did not load (the library ends the loop so)
inline constexpr int no_disk_space = 11;  // the temporary folder's disk is full
}  // namespace exit_code

// Extraction results given to the installer library.
inline constexpr int kExtractionDamaged = 1;
inline constexpr int kExtractionWriteFailed = 2;

// Runs the stub at `self_path` (the setup file) with its arguments; returns the exit code: the
// message loop's quit code, or one of exit_code when the setup cannot start. Messages for the
// user go to `err`.
int run_stub(const std::string& self_native_path, const std::vector<std::u16string>& args, std::ostream& err);

}  // namespace stub
