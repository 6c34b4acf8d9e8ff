#include "setup/install/file_steps.h"

#include "platform/error.h"
#include "platform/path.h"
#include "platform/text.h"
#include "setup/install/install_system.h"

namespace {

bool IsExcluded(const std::u16string& name, const std::vector<std::u16string_view>& exclusions) {
  for (std::u16string_view e : exclusions) {
    if (platform::ascii_iequals(name, e)) return true;
  }
  return false;
}

void RemoveFile(InstallSystem& system, const std::u16string& path, bool delete_later) {
  if (system.DeleteFile(path)) return;
  if (delete_later && system.PathExists(path)) system.DeleteAtRestart(path);
}

void RemoveBelow(InstallSystem& system, const std::u16string& dir,
                 const std::vector<std::u16string_view>& exclusions, bool delete_later,
                 bool remove_directories) {
  for (const DirectoryEntry& e : system.ListDirectory(dir)) {
    std::u16string child = platform::path_join_unlimited(dir, e.name);
    if (e.is_directory) {
      RemoveBelow(system, child, exclusions, delete_later, remove_directories);
      if (remove_directories) system.RemoveDirectory(child);
    } else if (!IsExcluded(e.name, exclusions)) {
      RemoveFile(system, child, delete_later);
    }
  }
}

}  // namespace

void RemoveInstallEntry(InstallSystem& system, const std::u16string& path,
                        const std::vector<std::u16string_view>& exclusions, bool delete_later,
                        bool remove_directories, bool is_file) {
  if (path.empty()) return;
  if (is_file) {
    if (!IsExcluded(platform::path_file_name(path), exclusions)) RemoveFile(system, path, delete_later);
    return;
  }
  if (!system.IsDirectory(path)) return;
  RemoveBelow(system, path, exclusions, delete_later, remove_directories);
  if (remove_directories) system.RemoveDirectory(path);
}

bool CopyInstallFile(InstallSystem& system, const std::u16string& source,
                     const std::u16string& target, bool overwrite) {
  for (int attempt = 0; attempt < kCopyAttempts; ++attempt) {
    if (attempt > 0) system.Sleep(kCopyRetryDelayMs);
    if (system.CopyFile(source, target, !overwrite)) return true;
    std::uint32_t error = system.GetLastError();
    if (error == platform::win_error::sharing_violation ||
        error == platform::win_error::lock_violation) {
      return true;
    }
  }
  return false;
}

bool CopyInstallDirectory(InstallSystem& system, const std::u16string& source,
                          const std::u16string& target, bool overwrite) {
  if (!system.IsDirectory(source)) return false;
  if (!system.IsDirectory(target)) system.CreateDirectoryTree(target);
  bool ok = true;
  for (const DirectoryEntry& e : system.ListDirectory(source)) {
    std::u16string from = platform::path_join_unlimited(source, e.name);
    std::u16string to = platform::path_join_unlimited(target, e.name);
    if (e.is_directory) {
      ok = CopyInstallDirectory(system, from, to, true) && ok;
    } else if (!overwrite && system.PathExists(to)) {
      continue;
    } else {
      ok = CopyInstallFile(system, from, to, overwrite) && ok;
    }
  }
  return ok;
}
