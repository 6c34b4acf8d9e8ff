// Where the stub unpacks and installs by default.
#pragma once

#include <optional>
#include <string>

#include "platform/named_mutex.h"

namespace stub {

inline constexpr char16_t kProductFolder[] = u"Tovrin\\QVBexmere";
inline constexpr char16_t kInstallerLibrary[] = u"QVBexmereSetupUI.dll";
inline constexpr char16_t kWorkFolderPrefix[] = u"QVSetup_";

// The user's temporary folder and the program files folder, Windows-style, no trailing separator.
std::u16string temp_folder();
std::u16string program_files_folder();

// The default install folder: the program files folder + the product folder.
std::u16string default_install_folder();

// A work folder and the lock that marks it as in use for as long as the object lives (also
// released when the process is killed).
struct work_folder {
  std::u16string path;  // Windows-style
  platform::named_mutex in_use;
};

// A new, empty folder "QVSetup_..." under the temporary folder, locked as in use; nullopt on
// failure.
std::optional<work_folder> make_fresh_work_folder();

// Removes the work folders of earlier runs ("QVSetup_*" under the temporary folder) whose lock
// no running setup holds: what a killed setup left behind. Returns how many were removed.
int remove_abandoned_work_folders();

// The name of the lock that marks the work folder `folder_name` (its last component) in use.
std::u16string work_folder_lock_name(const std::u16string& folder_name);

}  // namespace stub
