/*
 * Runs the install on the worker thread as one fixed sequence. It checks the setup lock and the
 * folder, completes any journal left by an earlier run, ends the client and records the old files
 * that the remove table points at. It then stages the copy table beside its targets, commits by
 * renaming under a journal, deletes the old files nothing replaced, and finally writes shortcuts,
 * firewall, config and registry. Progress is posted on a 0–10000 scale. Every exit goes through
 * Fail or Finish, which set the manager's status and remove the pre-install folder. The stage and
 * commit halves are also exposed as free functions.
 */
#include "setup/install/install_worker.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "common/install_journal/install_journal.h"
#include "platform/error.h"
#include "platform/path.h"
#include "platform/text.h"
#include "setup/install/file_steps.h"
#include "setup/install/install_folder.h"
#include "setup/install/install_manager.h"
#include "setup/install/install_system.h"
#include "setup/install/install_tables.h"
#include "setup/install/install_variables.h"
#include "setup/install/path_helper.h"
#include "setup/install/system_integration.h"

namespace qv::install {

namespace {

inline constexpr char16_t kUpdaterImageName[] = u"QVBexmereLiveUD.exe";

// A comparison key for paths: ASCII lower case with forward slashes turned into backslashes, so
// "D:/QV/A.exe" and "d:\\qv\\a.exe" match.
std::u16string Key(std::u16string path) {
  path = platform::ascii_lower(path);
  std::replace(path.begin(), path.end(), u'/', u'\\');
  return path;
}

// The files and folders below the remove table's entries, as they were before the install;
// the ones the new version does not bring are deleted once the new files are in place.
struct OldFiles {
  std::vector<OldFile> files;
  std::vector<std::u16string> folders;  // deepest first
};

// Walks the tree depth first. Links are never descended; a link is listed as a file unless its
// name is excluded. Each folder is added after its contents, which gives the deepest-first order.
// Exclusions are compared case-insensitively against entry names only, and they are tested in the
// file branch only, so a directory is walked whatever its name.
void CollectBelow(InstallSystem& system, const std::u16string& dir, const RemoveEntry& e, OldFiles& out) {
  for (const DirectoryEntry& d : system.ListDirectory(dir)) {
    std::u16string child = platform::path_join_unlimited(dir, d.name);
    bool excluded = false;
    for (std::u16string_view x : e.exclusions) excluded = excluded || platform::ascii_iequals(d.name, x);
    if (d.is_directory && !system.IsLink(child)) {
      CollectBelow(system, child, e, out);
      if (e.remove_directories) out.folders.push_back(child);
    } else if (!excluded) {
      out.files.push_back({child, e.delete_later != 0});
    }
  }
}

void CollectOld(InstallSystem& system, const std::u16string& path, const RemoveEntry& e, OldFiles& out) {
  // An entry whose path expands to nothing is skipped.
  if (path.empty()) return;
  if (e.is_file) {
    bool excluded = false;
    for (std::u16string_view x : e.exclusions)
      excluded = excluded || platform::ascii_iequals(platform::path_file_name(path), x);
    if (!excluded && system.PathExists(path) && !system.IsDirectory(path))
      out.files.push_back({path, e.delete_later != 0});
    return;
  }
  // A top path that is missing, a plain file or a link is not walked.
  if (!system.IsDirectory(path) || system.IsLink(path)) return;
  CollectBelow(system, path, e, out);
  if (e.remove_directories) out.folders.push_back(path);
}

// The journal's relative form of a path in the install folder; empty outside it.
std::u16string Relative(const std::u16string& install_dir, const std::u16string& path) {
  // For example, with install_dir "D:\\QV", "D:\\QV\\Program\\a.exe" gives "Program\\a.exe".
  // "D:\\QV\\" is too short, and "D:\\QV2\\x" fails the separator test. The prefix comparison
  // ignores case, and the result must also pass the journal's relative-path check.
  if (path.size() <= install_dir.size() + 1) return std::u16string();
  if (Key(path.substr(0, install_dir.size())) != Key(install_dir)) return std::u16string();
  if (!platform::is_path_separator(path[install_dir.size()])) return std::u16string();
  std::u16string rel = path.substr(install_dir.size() + 1);
  return install_journal::is_safe_relative_path(rel) ? rel : std::u16string();
}

void Say(const std::u16string& text) {
  std::string line = platform::utf16_to_utf8(text) + "\n";
  std::fputs(line.c_str(), stderr);
}

}  // namespace

// Progress values run from 0 to 10000; Run posts 10000 on success.
void InstallWorker::Progress(std::int32_t p) { manager_.PostProgress(p); }

void InstallWorker::Run() {
  InstallSystem& system = manager_.System();
  InstallVariables& vars = manager_.Variables();
  CRavelonPath& paths = manager_.Paths();

  // The old version is cleared here; the package version is the program file's version.
  vars.SetVersions(std::u16string(), system.GetProgramFileVersion());
  const std::u16string install_dir = paths.GetInstallPath();

  // Set elsewhere by the manager; without the setup lock this run changes nothing.
  if (!manager_.setup_lock_held_.load()) {
    Say(u"Another setup of TovrinBexmere is running; this one installs nothing.");
    Fail(kSetupRunningError);
    return;
  }
  const InstallFolderVerdict verdict = CheckInstallFolder(system, install_dir);
  if (verdict != InstallFolderVerdict::kUsable) {
    Say(DescribeInstallFolderVerdict(verdict, install_dir));
    Fail(kRefusedFolderError);
    return;
  }
  // An install stopped during its renames is finished first; what one stopped earlier left
  // beside its targets goes.
  if (!system.CompleteInstallJournal(install_dir)) {
    Say(u"An earlier install into \"" + install_dir + u"\" could not be completed.");
    Fail(kCopyFailedError);
    return;
  }
  RemoveStrayTemporaries(system, install_dir);

  GrantInstallDirectoryAccess(system, install_dir);

  // The client is ended before anything is listed or replaced, so its files are not held open.
  system.TerminateProcessesByImage(kClientImageName);
  Progress(1500);

  // Old files are listed before staging, so the listing holds only what existed before this
  // install.
  OldFiles old;
  const auto& removes = GetRemoveTable();
  const std::int32_t remove_count = static_cast<std::int32_t>(removes.size());
  for (std::int32_t i = 0; i < remove_count; ++i) {
    const RemoveEntry& e = removes[i];
    CollectOld(system, vars.Expanded(std::u16string(e.path)), e, old);
    // The remove step fills 2000–4000. For example, with 4 entries, i = 1 posts 2000 + 2000/4 =
    // 2500. With an empty table the loop never runs, so the division never happens.
    Progress(2000 + i * 2000 / remove_count);
  }

  const std::u16string program_dir = platform::path_join_unlimited(install_dir, u"Program");
  // A folder left over from the old install is fine; only a real failure is retried.
  if (!system.CreateDirectoryTree(program_dir) && !system.IsDirectory(program_dir)) {
    system.Sleep(200);
    system.CreateDirectoryTree(program_dir);
  }
  for (const char16_t* sub : {u"data", u"QVBexmere\\xar", u"Profiles"}) {
    system.CreateDirectoryTree(platform::path_join_unlimited(install_dir, sub));
  }

  std::vector<StagedFile> staged;
  std::int32_t error = StageCopyTable(staged);
  if (error == kMissingFileError) {
    // The entries before the missing file are installed, as they always were; nothing else.
    CommitStaged(install_dir, staged, {}, {});
    Fail(kMissingFileError);
    return;
  }
  if (error != 0) {
    DropStagedFiles(system, staged);
    Say(u"The files could not be written to \"" + install_dir + u"\" (error " +
        platform::utf8_to_utf16(std::to_string(system.GetLastError())) + u").");
    Fail(error);
    return;
  }
  // Old files whose path, compared by Key, matches a new target are being replaced, so only the
  // rest count as obsolete.
  std::set<std::u16string> targets;
  for (const StagedFile& s : staged) targets.insert(Key(s.target));
  std::vector<OldFile> obsolete;
  for (const auto& f : old.files) {
    if (!targets.count(Key(f.path))) obsolete.push_back(f);
  }
  if (!CommitStaged(install_dir, staged, obsolete, old.folders)) {
    Say(u"The new files could not be put into place in \"" + install_dir + u"\".");
    Fail(kCopyFailedError);
    return;
  }

  CreateInstallShortcuts(system, vars, manager_.GetDesktop(), [this](std::int32_t p) { Progress(p); });
  RegisterWithFirewall(system, install_dir);
  WriteInstallConfig(system, install_dir, manager_.GetInstallChannel());

  const auto& registry = GetRegistryTable();
  const std::int32_t registry_count = static_cast<std::int32_t>(registry.size());
  // Skipped entries still advance i, so progress stays in step with the table's size. The registry
  // fills 9000 up to just under 10000.
  for (std::int32_t i = 0; i < registry_count; ++i) {
    const RegistryEntry& e = registry[i];
    if (e.skip) continue;
    std::u16string key = vars.Expanded(std::u16string(e.key));
    std::u16string data = vars.Expanded(std::u16string(e.text_data));
    ApplyRegistryEntry(system, e, key, data);
    Progress(9000 + i * 1000 / registry_count);
  }

  Progress(10000);
  Finish(true);
}

std::int32_t InstallWorker::StageCopyTable(std::vector<StagedFile>& staged) {
  return StageInstallTable(manager_.System(), manager_.Variables(), staged,
                           [this](std::int32_t p) { Progress(p); });
}

// Takes the staged list by value and moves it on, so the caller's list is handed over.
bool InstallWorker::CommitStaged(const std::u16string& install_dir, std::vector<StagedFile> staged,
                                 const std::vector<OldFile>& obsolete,
                                 const std::vector<std::u16string>& folders) {
  return CommitStagedFiles(manager_.System(), install_dir, std::move(staged), obsolete, folders);
}

// Each entry's source and target are expanded before staging. It stops at the first failure, and
// `staged` keeps what the earlier entries staged. Progress covers 4500–8000; for example, with 10
// entries, i = 3 posts 4500 + 1050 = 5550.
std::int32_t StageInstallTable(InstallSystem& system, InstallVariables& vars, std::vector<StagedFile>& staged,
                               const std::function<void(std::int32_t)>& progress, bool sync) {
  const auto& copies = GetCopyTable();
  const std::int32_t count = static_cast<std::int32_t>(copies.size());
  for (std::int32_t i = 0; i < count; ++i) {
    const CopyEntry& e = copies[i];
    std::u16string source = vars.Expanded(std::u16string(e.source));
    std::u16string target = vars.Expanded(std::u16string(e.target));
    StageResult r = e.is_file ? StageInstallFile(system, source, target, e.overwrite != 0, staged, sync)
                              : StageInstallDirectory(system, source, target, e.overwrite != 0, staged, sync);
    if (r == StageResult::kMissingSource) return kMissingFileError;
    if (r == StageResult::kWriteFailed) return kCopyFailedError;
    if (progress) progress(4500 + i * 3500 / count);
  }
  return 0;
}

bool CommitStagedFiles(InstallSystem& system, const std::u16string& install_dir,
                       std::vector<StagedFile> staged, const std::vector<OldFile>& obsolete,
                       const std::vector<std::u16string>& folders) {
  // The updater, then the client, go last: until they are new, the old ones still start.
  auto rank = [](const StagedFile& s) {
    std::u16string name = platform::path_file_name(s.target);
    if (platform::ascii_iequals(name, kClientImageName)) return 2;
    if (platform::ascii_iequals(name, kUpdaterImageName)) return 1;
    return 0;
  };
  std::stable_sort(staged.begin(), staged.end(),
                   [&](const StagedFile& a, const StagedFile& b) { return rank(a) < rank(b); });

  // A rename step is (false, staged, target) and a delete step is (true, empty, path). Paths
  // outside the install folder get no journal step but are still renamed or deleted below.
  std::vector<install_journal::step> steps;
  for (const StagedFile& s : staged) {
    std::u16string from = Relative(install_dir, s.staged), to = Relative(install_dir, s.target);
    if (!from.empty() && !to.empty()) steps.push_back({false, from, to});
  }
  for (const OldFile& f : obsolete) {
    std::u16string rel = Relative(install_dir, f.path);
    if (!rel.empty()) steps.push_back({true, {}, rel});
  }
  // The journal is written before any rename, so an interrupted commit can be completed by
  // CompleteInstallJournal on the next run. If the write fails, the staged files are dropped and
  // nothing is renamed.
  if (!system.WriteInstallJournal(install_dir, install_journal::format(steps))) {
    DropStagedFiles(system, staged);
    return false;
  }
  std::set<std::u16string> touched;
  for (const StagedFile& s : staged) {
    if (!system.MoveFileReplace(s.staged, s.target)) {
      std::uint32_t error = system.GetLastError();
      // A sharing or lock violation means the target is in use: its staged copy is deleted, the
      // old file stays, and the commit goes on. Any other error returns at once.
      if (error != platform::win_error::sharing_violation && error != platform::win_error::lock_violation) {
        return false;  // the journal stays: the next setup or the updater finishes the renames
      }
      system.DeleteFile(s.staged);  // the file in use stays as it is
    }
    // Each target's folder is flushed once, even when the rename was skipped because the file was
    // in use.
    touched.insert(platform::path_folder(s.target));
  }
  for (const auto& folder : touched) system.FlushFolder(folder);
  // A link is deleted but never scheduled for restart. A file is scheduled for deletion at restart
  // only if it has delete_later, could not be deleted and still exists.
  for (const OldFile& f : obsolete) {
    if (system.IsLink(f.path)) {
      system.DeleteFile(f.path);
    } else if (!system.DeleteFile(f.path) && f.delete_later && system.PathExists(f.path)) {
      system.DeleteAtRestart(f.path);
    }
  }
  // Folders arrive deepest first, so children are removed before their parents.
  for (const auto& folder : folders) system.RemoveDirectory(folder);  // emptied ones only
  // The journal is discarded only after every rename and deletion has run.
  system.DiscardInstallJournal(install_dir);
  return true;
}

std::int32_t CopyInstallTable(InstallSystem& system, InstallVariables& vars,
                              const std::function<void(std::int32_t)>& progress, bool sync) {
  std::vector<StagedFile> staged;
  std::int32_t error = StageInstallTable(system, vars, staged, progress, sync);
  if (error != 0) {
    DropStagedFiles(system, staged);
    return error;
  }
  // Without the remove step there are no obsolete files or folders, so the commit runs only the
  // renames.
  const std::u16string install = vars.Expanded(u"${QVInstall}");
  return CommitStagedFiles(system, install, std::move(staged), {}, {}) ? 0 : kCopyFailedError;
}

void InstallWorker::Fail(std::int32_t error) {
  // The error code is stored before Finish publishes the failed status.
  manager_.error_code_.store(error);
  Finish(false);
}

void InstallWorker::Finish(bool ok) {
  InstallSystem& system = manager_.System();
  std::int32_t status = ok ? install_status::kFinished : install_status::kFailed;
  manager_.status_.store(status);
  manager_.PostStatus(status);
  const std::u16string& pre_install = manager_.GetPreInstallPath();
  // The pre-install folder is deleted only when a work path is set and the folder exists as a
  // directory.
  if (!manager_.GetWorkPath().empty() && system.IsDirectory(pre_install)) {
    system.DeleteTree(pre_install);
  }
}

}  // namespace qv::install
