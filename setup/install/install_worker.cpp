#include "setup/install/install_worker.h"

#include "platform/path.h"
#include "setup/install/file_steps.h"
#include "setup/install/install_manager.h"
#include "setup/install/install_system.h"
#include "setup/install/install_tables.h"
#include "setup/install/install_variables.h"
#include "setup/install/path_helper.h"
#include "setup/install/system_integration.h"

void InstallWorker::Progress(std::int32_t p) { manager_.PostProgress(p); }

void InstallWorker::Run() {
  InstallSystem& system = manager_.System();
  InstallVariables& vars = manager_.Variables();
  CRavelonPath& paths = manager_.Paths();

  vars.SetVersions(std::u16string(), system.GetProgramFileVersion());
  const std::u16string install_dir = paths.GetInstallPath();

  GrantInstallDirectoryAccess(system, install_dir);

  system.TerminateProcessesByImage(kClientImageName);
  Progress(1500);

  const auto& removes = GetRemoveTable();
  const std::int32_t remove_count = static_cast<std::int32_t>(removes.size());
  for (std::int32_t i = 0; i < remove_count; ++i) {
    const RemoveEntry& e = removes[i];
    // Without an install directory the paths would name folders at the root of the drive.
    if (!install_dir.empty()) {
      std::u16string path = vars.Expanded(std::u16string(e.path));
      RemoveInstallEntry(system, path, e.exclusions, e.delete_later != 0, e.remove_directories != 0,
                         e.is_file != 0);
    }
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

  if (!CopyTable()) {
    Finish(false);
    return;
  }

  CreateInstallShortcuts(system, vars, manager_.GetDesktop(), [this](std::int32_t p) { Progress(p); });
  RegisterWithFirewall(system, install_dir);
  WriteInstallConfig(system, install_dir, manager_.GetInstallChannel());

  const auto& registry = GetRegistryTable();
  const std::int32_t registry_count = static_cast<std::int32_t>(registry.size());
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

bool InstallWorker::CopyTable() {
  std::int32_t missing = CopyInstallTable(manager_.System(), manager_.Variables(),
                                          [this](std::int32_t p) { Progress(p); });
  if (missing == 0) return true;
  manager_.error_code_.store(kMissingFileError);
  return false;
}

std::int32_t CopyInstallTable(InstallSystem& system, InstallVariables& vars,
                              const std::function<void(std::int32_t)>& progress) {
  const auto& copies = GetCopyTable();
  const std::int32_t count = static_cast<std::int32_t>(copies.size());
  for (std::int32_t i = 0; i < count; ++i) {
    const CopyEntry& e = copies[i];
    std::u16string source = vars.Expanded(std::u16string(e.source));
    std::u16string target = vars.Expanded(std::u16string(e.target));
    bool ok = e.is_file ? CopyInstallFile(system, source, target, e.overwrite != 0)
                        : CopyInstallDirectory(system, source, target, e.overwrite != 0);
    if (!ok && !system.PathExists(source)) return i + 1;
    if (progress) progress(4500 + i * 3500 / count);
  }
  return 0;
}

void InstallWorker::Finish(bool ok) {
  InstallSystem& system = manager_.System();
  std::int32_t status = ok ? install_status::kFinished : install_status::kFailed;
  manager_.status_.store(status);
  manager_.PostStatus(status);
  const std::u16string& pre_install = manager_.GetPreInstallPath();
  if (!manager_.GetWorkPath().empty() && system.IsDirectory(pre_install)) {
    system.DeleteTree(pre_install);
  }
}
