/*
 * Implements the file work of install and uninstall through an InstallSystem, so every delete,
 * copy, listing, sleep and error check goes through that interface. Removal walks a tree depth
 * first, deleting the files not named in the exclusions and, optionally, the directories left
 * behind. Plain copies retry up to kCopyAttempts times and treat a file held by another program as
 * done. The staged copy writes each file beside its target under the journal's staged suffix and
 * records the pending rename in the caller's list. DropStagedFiles undoes a failed staging, and
 * RemoveStrayTemporaries clears what an interrupted one left behind.
 */
#include "setup/install/file_steps.h"

#include "common/install_journal/install_journal.h"
#include "platform/error.h"
#include "platform/path.h"
#include "platform/text.h"
#include "setup/install/install_system.h"

namespace qv::install {

namespace {

// The match is an ASCII case-insensitive comparison against the bare entry name, so "keep.INI"
// keeps "Keep.ini" in every folder of the tree.
bool IsExcluded(const std::u16string& name, const std::vector<std::u16string_view>& exclusions) {
  for (std::u16string_view e : exclusions) {
    if (platform::ascii_iequals(name, e)) return true;
  }
  return false;
}

// When the delete fails and delete_later is set, the file is scheduled for deletion at restart,
// but only if it still exists.
void RemoveFile(InstallSystem& system, const std::u16string& path, bool delete_later) {
  if (system.DeleteFile(path)) return;
  if (delete_later && system.PathExists(path)) system.DeleteAtRestart(path);
}

// Exclusions apply only to files and links: a directory is always descended into, and with
// remove_directories its removal is tried after its contents, so a folder still holding a kept or
// held file stays.
void RemoveBelow(InstallSystem& system, const std::u16string& dir,
                 const std::vector<std::u16string_view>& exclusions, bool delete_later,
                 bool remove_directories) {
  for (const DirectoryEntry& e : system.ListDirectory(dir)) {
    std::u16string child = platform::path_join_unlimited(dir, e.name);
    // The link check comes before is_directory, so a link to a directory is never descended into.
    if (system.IsLink(child)) {
      // A link is removed itself; what it points at is not the install's.
      if (!IsExcluded(e.name, exclusions)) system.DeleteFile(child);
    } else if (e.is_directory) {
      // Children go first so the directory is as empty as it can be before its own removal is
      // tried.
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
  // An empty path does nothing; for a directory entry, a path that is missing or is not a
  // directory also does nothing.
  if (path.empty()) return;
  if (is_file) {
    // For a file entry the exclusions are matched against its file name alone.
    if (!IsExcluded(platform::path_file_name(path), exclusions)) RemoveFile(system, path, delete_later);
    return;
  }
  if (!system.IsDirectory(path)) return;
  RemoveBelow(system, path, exclusions, delete_later, remove_directories);
  if (remove_directories) system.RemoveDirectory(path);
}

bool CopyInstallFile(InstallSystem& system, const std::u16string& source, const std::u16string& target,
                     bool overwrite) {
  // With 3 attempts and 500 ms between them, a copy that keeps failing costs three CopyFile calls
  // and 1000 ms of sleep.
  for (int attempt = 0; attempt < kCopyAttempts; ++attempt) {
    if (attempt > 0) system.Sleep(kCopyRetryDelayMs);
    // The third argument is !overwrite, so without overwrite an existing target makes every
    // attempt fail and the function returns false after all three.
    if (system.CopyFile(source, target, !overwrite)) return true;
    std::uint32_t error = system.GetLastError();
    // A target held open by another program is left as it is and reported as copied.
    if (error == platform::win_error::sharing_violation || error == platform::win_error::lock_violation) {
      return true;
    }
  }
  return false;
}

bool CopyInstallDirectory(InstallSystem& system, const std::u16string& source, const std::u16string& target,
                          bool overwrite) {
  if (!system.IsDirectory(source)) return false;
  // The result of creating the target is not checked; a failure there shows up as failed file
  // copies.
  if (!system.IsDirectory(target)) system.CreateDirectoryTree(target);
  bool ok = true;
  for (const DirectoryEntry& e : system.ListDirectory(source)) {
    std::u16string from = platform::path_join_unlimited(source, e.name);
    std::u16string to = platform::path_join_unlimited(target, e.name);
    if (e.is_directory) {
      // Subfolders are copied with overwrite true whatever the caller passed, so only files
      // directly in the top folder are skipped; putting ok last keeps the walk going after a
      // failure.
      ok = CopyInstallDirectory(system, from, to, true) && ok;
    } else if (!overwrite && system.PathExists(to)) {
      continue;
    } else {
      ok = CopyInstallFile(system, from, to, overwrite) && ok;
    }
  }
  return ok;
}

namespace {

bool IsCopyTemporaryName(std::u16string_view name) {
  // ".qv" + 12 hex digits + ".tmp": the name platform copies write before their rename.
  if (name.size() != 19 || name.substr(0, 3) != u".qv" || name.substr(15) != u".tmp") return false;
  // Only lowercase hex digits match, and the size is 3 + 12 + 4 = 19, so ".qv0123456789ab.tmp"
  // matches and ".qv0123456789AB.tmp" does not.
  for (char16_t c : name.substr(3, 12)) {
    if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'))) return false;
  }
  return true;
}

bool EndsWith(std::u16string_view s, std::u16string_view end) {
  return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}

}  // namespace

StageResult StageInstallFile(InstallSystem& system, const std::u16string& source,
                             const std::u16string& target, bool overwrite, std::vector<StagedFile>& staged,
                             bool sync) {
  if (!overwrite && system.PathExists(target)) {
    // CopyFile would refuse the existing target; that failure never failed an install.
    return system.PathExists(source) ? StageResult::kStaged : StageResult::kMissingSource;
  }
  // The staged file sits beside its target, and CopyFile may overwrite it, so a staged file left
  // by an earlier run is replaced.
  const std::u16string temp = target + install_journal::kStagedSuffix;
  for (int attempt = 0; attempt < kCopyAttempts; ++attempt) {
    if (attempt > 0) system.Sleep(kCopyRetryDelayMs);
    if (system.CopyFile(source, temp, false)) {
      // A staged file whose flush failed is deleted, so `staged` only ever lists files that were
      // synced.
      if (sync && !system.FlushFile(temp)) {
        system.DeleteFile(temp);
        return StageResult::kWriteFailed;
      }
      staged.push_back({temp, target});
      return StageResult::kStaged;
    }
    std::uint32_t error = system.GetLastError();
    // A held target counts as staged without adding a rename, so the file in use stays as it was.
    if (error == platform::win_error::sharing_violation || error == platform::win_error::lock_violation) {
      return StageResult::kStaged;
    }
  }
  // After the last attempt the source decides: present means the write failed, absent means there
  // was nothing to copy.
  return system.PathExists(source) ? StageResult::kWriteFailed : StageResult::kMissingSource;
}

StageResult StageInstallDirectory(InstallSystem& system, const std::u16string& source,
                                  const std::u16string& target, bool overwrite,
                                  std::vector<StagedFile>& staged, bool sync) {
  if (!system.IsDirectory(source)) {
    // A file where the folder should be was never an install failure; a missing source is.
    return system.PathExists(source) ? StageResult::kStaged : StageResult::kMissingSource;
  }
  // The second IsDirectory check accepts a folder that exists even though CreateDirectoryTree
  // reported failure.
  if (!system.IsDirectory(target) && !system.CreateDirectoryTree(target) && !system.IsDirectory(target)) {
    return StageResult::kWriteFailed;
  }
  for (const DirectoryEntry& e : system.ListDirectory(source)) {
    std::u16string from = platform::path_join_unlimited(source, e.name);
    std::u16string to = platform::path_join_unlimited(target, e.name);
    // Subfolders are staged with overwrite true; the first child that is not staged stops the
    // walk, and files staged before it stay in `staged` for the caller to drop.
    StageResult r = e.is_directory ? StageInstallDirectory(system, from, to, true, staged, sync)
                                   : StageInstallFile(system, from, to, overwrite, staged, sync);
    // A file of the package that vanished while being read is a write failure of this copy.
    if (r != StageResult::kStaged) return StageResult::kWriteFailed;
  }
  return StageResult::kStaged;
}

// Only the staged copies are deleted; their targets are never touched.
void DropStagedFiles(InstallSystem& system, const std::vector<StagedFile>& staged) {
  for (const StagedFile& s : staged) system.DeleteFile(s.staged);
}

void RemoveStrayTemporaries(InstallSystem& system, const std::u16string& folder) {
  // A link at the top is skipped as well as the links inside, so the sweep stays within the
  // folder's own tree.
  if (folder.empty() || !system.IsDirectory(folder) || system.IsLink(folder)) return;
  for (const DirectoryEntry& e : system.ListDirectory(folder)) {
    std::u16string child = platform::path_join_unlimited(folder, e.name);
    if (system.IsLink(child)) continue;
    if (e.is_directory) {
      RemoveStrayTemporaries(system, child);
    } else if (EndsWith(e.name, install_journal::kStagedSuffix) || IsCopyTemporaryName(e.name)) {
      system.DeleteFile(child);
    }
  }
}

}  // namespace qv::install
