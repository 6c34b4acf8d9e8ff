// Which folders an install may use. One rule for every way a folder reaches the install (the
// script's IsFilePathValid and SetInstallPath, the -InstallDir: switch, the install worker):
// the remove step deletes below the folder and the access step opens it to everyone, so a
// folder of the system or one holding other data must never become the install folder.
#pragma once

#include <string>

namespace qv::install {

class InstallSystem;

enum class InstallFolderVerdict {
  kUsable,
  kEmpty,            // no folder given
  kNotAbsolute,      // relative, or a drive without a root ("C:x")
  kNetwork,          // "\\server\share\..."
  kClimbsAboveRoot,  // ".." leaves the drive
  kDriveRoot,        // "C:\", "D:", "/" …
  kSystemFolder,     // Windows folder, users folder, a profile, Program Files, ProgramData, desktop …
};

// The verdict for `folder`. A native path ("/opt/x", no drive letter) is a drive of its own,
// the machine's file system, as a Wine prefix maps it to Z:, with the same rules: its root and
// the machine's own folders (/usr, /etc, /home and each home …) are refused, as are the
// prefix itself and its state folders (registry hives, runtime files). Links are resolved before the folders
// are compared.
InstallFolderVerdict CheckInstallFolder(InstallSystem& system, const std::u16string& folder);
inline bool IsUsableInstallFolder(InstallSystem& system, const std::u16string& folder) {
  return CheckInstallFolder(system, folder) == InstallFolderVerdict::kUsable;
}
// A message for the user, naming the folder.
std::u16string DescribeInstallFolderVerdict(InstallFolderVerdict verdict, const std::u16string& folder);

}  // namespace qv::install
