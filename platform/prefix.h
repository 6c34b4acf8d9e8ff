// The prefix: one folder that holds a whole simulated user environment (special folders,
// registry hives, temp, runtime files), named by the environment variable QV_PREFIX. Without it
// the layer uses the real user's XDG folders.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// QV_PREFIX as given, when set and not empty.
std::optional<std::string> prefix_root();

// Folder that stands for drive `letter` ('c' → <prefix>/drive_c). Without a prefix every drive
// is the file system root, given as "" so that "" + "/x" is "/x".
std::string prefix_drive_folder(char letter);

// Folder for the layer's own state (registry, pending operations, settings): <prefix>/system,
// or $XDG_DATA_HOME/qv-platform (~/.local/share/qv-platform). Created on demand.
std::string state_folder();
// Folder for per-session runtime files (mutex locks, window directory): <prefix>/run, or
// $XDG_RUNTIME_DIR/qv-platform (/tmp/qv-platform-<uid>). Created on demand.
std::string runtime_folder();

// Creates a new empty prefix under the temporary folder, points QV_PREFIX at it and returns
// it. For tests and the demo; remove_tree() removes it again.
std::string make_fresh_prefix(std::string_view tag);
// Removes a folder and everything below it (no symlinks followed). True when gone.
bool remove_tree(const std::string& native_folder);
// mkdir -p; true when the folder exists afterwards.
bool make_folders(const std::string& native_folder);

}  // namespace platform
