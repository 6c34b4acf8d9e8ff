// What the install engine asks of the operating system, in one place. The engine never calls
// the system directly: the production object forwards to platform/, and tests put in their own
// object to inject failures (a sharing violation, a missing right, another OS version).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/special_folders.h"

namespace qv::install {

// Folders that are read as known folders (SHGetKnownFolderPath).
enum class KnownFolder { ProgramData, LocalAppDataLow, RoamingAppData, QuickLaunch, Public };

struct OsVersion {
  std::uint32_t major = 10;
  std::uint32_t minor = 0;
};

struct DirectoryEntry {
  std::u16string name;
  bool is_directory = false;
};

struct ShellLinkData {
  std::u16string link_path;
  std::u16string target;
  std::u16string arguments;
  std::u16string icon_path;
  std::int32_t icon_index = 0;
  std::u16string working_directory;
  std::u16string description;
  std::int32_t show_command = 1;
};

class InstallSystem {
 public:
  virtual ~InstallSystem() = default;

  // Folders. Empty when the system cannot give one.
  virtual std::u16string GetKnownFolder(KnownFolder folder) = 0;
  virtual bool KnownFolderFunctionAvailable() = 0;
  // A CSIDL number (platform::csidl).
  virtual std::u16string GetCsidlFolder(int csidl) = 0;
  virtual std::u16string GetTempPath() = 0;
  virtual OsVersion GetOsVersion() = 0;
  // PathIsSameRootW.
  virtual bool IsSameRoot(const std::u16string& a, const std::u16string& b) = 0;

  // Files. Failures leave the Windows error number in GetLastError().
  virtual std::uint32_t GetLastError() = 0;
  virtual bool PathExists(const std::u16string& path) = 0;
  virtual bool IsDirectory(const std::u16string& path) = 0;
  virtual bool CopyFile(const std::u16string& source, const std::u16string& target, bool fail_if_exists) = 0;
  virtual bool DeleteFile(const std::u16string& path) = 0;
  virtual bool DeleteAtRestart(const std::u16string& path) = 0;
  virtual bool CreateDirectory(const std::u16string& path) = 0;      // one level
  virtual bool CreateDirectoryTree(const std::u16string& path) = 0;  // with all parents
  virtual bool RemoveDirectory(const std::u16string& path) = 0;      // empty only
  virtual bool DeleteTree(const std::u16string& path) = 0;
  virtual std::vector<DirectoryEntry> ListDirectory(const std::u16string& path) = 0;
  // MoveFileExW with replace-existing (a rename within the folder's volume).
  virtual bool MoveFileReplace(const std::u16string& source, const std::u16string& target) = 0;
  // FlushFileBuffers on a file by name; the folder variant makes its entries durable.
  virtual bool FlushFile(const std::u16string& path) = 0;
  virtual void FlushFolder(const std::u16string& path) = 0;
  // The path itself is a symbolic link (or junction); it is never followed.
  virtual bool IsLink(const std::u16string& path) = 0;
  // The path with links resolved and "."/".." removed (GetFinalPathNameByHandleW); two names
  // of one folder give the same text. Empty when it cannot be told.
  virtual std::u16string FinalPath(const std::u16string& path) = 0;
  // The roots of the drives (as FinalPath gives them); the folder that holds the whole system
  // (the prefix on this platform; empty if none) and the folders of the system's own state
  // (registry hives, runtime files), which no install may use.
  virtual std::vector<std::u16string> DriveRoots() = 0;
  virtual std::u16string SystemRootFolder() = 0;
  virtual std::vector<std::u16string> SystemStateFolders() = 0;
  // The install journal of a folder (common/install_journal).
  virtual bool WriteInstallJournal(const std::u16string& install_dir, const std::string& text) = 0;
  // Carries out a journal left behind; false when there was one and it could not be completed.
  virtual bool CompleteInstallJournal(const std::u16string& install_dir) = 0;
  virtual bool DiscardInstallJournal(const std::u16string& install_dir) = 0;
  // One setup of the product at a time: true when this process holds the lock (it is kept
  // until the process ends).
  virtual bool TakeSetupLock() = 0;
  virtual void Sleep(std::uint32_t ms) = 0;
  virtual std::int64_t UnixTime() = 0;

  // Processes.
  virtual void TerminateProcessesByImage(const std::u16string& image_name) = 0;
  virtual bool RunHiddenAndWait(const std::u16string& program, const std::u16string& arguments) = 0;
  // ShellExecute: the result is above 32 on success.
  virtual std::intptr_t ShellExecute(const std::u16string& verb, const std::u16string& file,
                                     const std::u16string& parameters, const std::u16string& directory,
                                     int show) = 0;
  // File version of the running program ("%d.%d.%d.%d"), empty when it has none.
  virtual std::u16string GetProgramFileVersion() = 0;

  // Registry, roots by their full names ("HKEY_CURRENT_USER" ...).
  virtual bool RegWriteString(const std::u16string& root, const std::u16string& key,
                              const std::u16string& value, const std::u16string& data) = 0;
  virtual bool RegWriteDword(const std::u16string& root, const std::u16string& key,
                             const std::u16string& value, std::uint32_t data) = 0;
  virtual bool RegDeleteValue(const std::u16string& root, const std::u16string& key,
                              const std::u16string& value) = 0;
  // At most max_bytes of text; false when missing.
  virtual bool RegReadString(const std::u16string& root, const std::u16string& key,
                             const std::u16string& value, std::size_t max_bytes, std::u16string& out) = 0;

  // Shell.
  virtual void GrantEveryoneFullAccess(const std::u16string& directory) = 0;
  virtual bool SaveShellLink(const ShellLinkData& link) = 0;
  virtual void NotifyDesktopChanged() = 0;
  virtual bool InvokeShellVerb(const std::u16string& path, const std::u16string& verb) = 0;
  // The verb list of an item: names as the shell shows them, and running one of them.
  virtual std::vector<std::u16string> GetItemVerbs(const std::u16string& folder,
                                                   const std::u16string& file) = 0;
  virtual bool RunItemVerb(const std::u16string& folder, const std::u16string& file,
                           const std::u16string& verb_name) = 0;
  // The shell's resource string with this id (5386: the pin-to-taskbar verb text).
  virtual std::u16string LoadShellString(std::uint32_t id) = 0;

  // Profile (INI) files.
  virtual std::u16string GetProfileString(const std::u16string& section, const std::u16string& key,
                                          const std::u16string& default_value, std::size_t max_chars,
                                          const std::u16string& file) = 0;
  virtual bool WriteProfileString(const std::u16string& section, const std::u16string& key,
                                  const std::u16string& value, const std::u16string& file) = 0;
};

// The object that forwards to the platform layer; lives for the whole process.
InstallSystem& GetPlatformInstallSystem();

}  // namespace qv::install
