// The install script: the fixed sequence of steps run once on the worker thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "setup/install/file_steps.h"

namespace qv::install {

class InstallManager;
class InstallSystem;
class InstallVariables;

inline constexpr char16_t kClientImageName[] = u"QVBexmere.exe";

// An old file the new version does not bring: deleted once the new files are in place.
struct OldFile {
  std::u16string path;
  bool delete_later = false;
};

class InstallWorker {
 public:
  explicit InstallWorker(InstallManager& manager) : manager_(manager) {}
  void Run();

 private:
  std::int32_t StageCopyTable(std::vector<StagedFile>& staged);
  bool CommitStaged(const std::u16string& install_dir, std::vector<StagedFile> staged,
                    const std::vector<OldFile>& obsolete, const std::vector<std::u16string>& folders);
  void Fail(std::int32_t error);
  void Finish(bool ok);
  void Progress(std::int32_t p);

  InstallManager& manager_;
};

// The copy step's first half: every entry of the copy table staged beside its target,
// progress after each. 0, or the install error that stops it (kMissingFileError,
// kCopyFailedError); `staged` holds what was staged either way.
std::int32_t StageInstallTable(InstallSystem& system, InstallVariables& variables,
                               std::vector<StagedFile>& staged,
                               const std::function<void(std::int32_t)>& progress, bool sync = true);
// The second half: the journal, the renames (updater and client last), then the obsolete old
// files and emptied folders, then the journal goes. False when the journal cannot be written
// (nothing renamed, staged files dropped) or a rename fails (the journal stays for the next run).
bool CommitStagedFiles(InstallSystem& system, const std::u16string& install_dir,
                       std::vector<StagedFile> staged, const std::vector<OldFile>& obsolete,
                       const std::vector<std::u16string>& folders);

// Both halves, without the remove step: 0 when done, else the install error.
std::int32_t CopyInstallTable(InstallSystem& system, InstallVariables& variables,
                              const std::function<void(std::int32_t)>& progress, bool sync = true);

}  // namespace qv::install
