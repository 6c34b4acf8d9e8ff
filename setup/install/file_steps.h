// Removing and copying the entries of the install tables, with the retries and the tolerance
// of files held open by other programs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qv::install {

class InstallSystem;

inline constexpr int kCopyAttempts = 3;
inline constexpr unsigned kCopyRetryDelayMs = 500;

// Deletes a file entry, or every file below a directory entry (then the emptied directories
// with remove_directories). Failures are ignored. Names in `exclusions` are kept.
void RemoveInstallEntry(InstallSystem& system, const std::u16string& path,
                        const std::vector<std::u16string_view>& exclusions, bool delete_later,
                        bool remove_directories, bool is_file);

// Copies one file: up to three attempts 500 ms apart; a sharing or lock violation counts as
// success (the file is in use and stays as it is).
bool CopyInstallFile(InstallSystem& system, const std::u16string& source, const std::u16string& target,
                     bool overwrite);

// Copies a directory tree; without `overwrite` files whose target exists are skipped.
// False when the source is not a directory or a file could not be copied.
bool CopyInstallDirectory(InstallSystem& system, const std::u16string& source, const std::u16string& target,
                          bool overwrite);

// ---- The staged copy: every file is written beside its target under a temporary name and
// synced; only when all are there are they renamed into place (install_journal), so an
// install stopped at any moment leaves each file wholly old or wholly new.

enum class StageResult {
  kStaged,         // written (or left alone: in use, or kept without overwrite)
  kMissingSource,  // the source is not there
  kWriteFailed,    // the source is there, the staged file could not be written and synced
};

struct StagedFile {
  std::u16string staged;
  std::u16string target;
};

// CopyInstallFile's attempts and tolerance, towards "<target>.qvinstall-new", then a sync.
// Appends the rename it owes to `staged`. With `sync` false the sync is left out (benchmarks).
StageResult StageInstallFile(InstallSystem& system, const std::u16string& source,
                             const std::u16string& target, bool overwrite, std::vector<StagedFile>& staged,
                             bool sync = true);
StageResult StageInstallDirectory(InstallSystem& system, const std::u16string& source,
                                  const std::u16string& target, bool overwrite,
                                  std::vector<StagedFile>& staged, bool sync = true);
// Deletes staged files that are not going to be renamed (a failed install).
void DropStagedFiles(InstallSystem& system, const std::vector<StagedFile>& staged);
// Deletes temporaries left in the folder's tree by an install that was stopped before its
// renames ("*.qvinstall-new", and the platform copy's ".qv<hex>.tmp"). Links are not followed.
void RemoveStrayTemporaries(InstallSystem& system, const std::u16string& folder);

}  // namespace qv::install
