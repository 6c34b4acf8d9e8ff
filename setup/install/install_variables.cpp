/*
 * Expands the ${...} placeholders of the install tables in place, in two passes. The path pass
 * reads the process's CRavelonPath: directories, special folders, the two version texts and the
 * channel. The text pass puts in the product's fixed display strings. Expand runs the path pass
 * first and Expanded returns a copy. The versions sit behind a mutex because one thread writes
 * them while another may read them.
 */
#include "setup/install/install_variables.h"

#include "setup/install/install_system.h"
#include "setup/install/path_helper.h"

namespace qv::install {

// Scanning resumes after the inserted value, so a value that contains `name` is not expanded again
// and the loop ends. For example, replacing "${X}" with "${X}${X}" in "a${X}" gives "a${X}${X}".
// An empty name would match at every position, so it returns at once.
void ReplaceAll(std::u16string& text, std::u16string_view name, std::u16string_view value) {
  if (name.empty()) return;
  std::size_t pos = 0;
  while ((pos = text.find(name, pos)) != std::u16string::npos) {
    text.replace(pos, name.size(), value);
    pos += value.size();
  }
}

// The instance is never deleted, so it stays valid during static destruction at process exit.
InstallVariables& InstallVariables::GetInstance() {
  static InstallVariables* instance = new InstallVariables(CRavelonPath::GetInstance());
  return *instance;
}

void InstallVariables::SetVersions(const std::u16string& old_version, const std::u16string& package_version) {
  std::lock_guard<std::mutex> lock(versions_mutex_);
  old_version_ = old_version;
  package_version_ = package_version;
}

std::u16string InstallVariables::GetOldVersion() const {
  std::lock_guard<std::mutex> lock(versions_mutex_);
  return old_version_;
}

std::u16string InstallVariables::GetPackageVersion() const {
  std::lock_guard<std::mutex> lock(versions_mutex_);
  return package_version_;
}

void InstallVariables::ExpandPaths(std::u16string& text) {
  // Text without "${" returns before FillFolders, so plain entries cost no folder lookups.
  if (text.find(u"${") == std::u16string::npos) return;
  CRavelonPath& p = paths_;
  p.FillFolders();
  // Mode 2 is the all-users install; any other value takes the current-user desktop and programs
  // menu below.
  const bool all_users = mode_ == 2;
  // Replacements run in this order, so a value put in by an earlier line is still scanned by the
  // later ones.
  ReplaceAll(text, u"${QVInstall}", p.GetInstallPath());
  ReplaceAll(text, u"${QVData}", p.GetDataPath());
  ReplaceAll(text, u"${QVProgramData}", p.GetProgramDataPath());
  ReplaceAll(text, u"${QVProfiles}", p.GetProfilesPath());
  ReplaceAll(text, u"${QVSkin}", p.GetSkinPath());
  ReplaceAll(text, u"${QVUserData}", p.GetUserDataPath());
  ReplaceAll(text, u"${PacketVersion}", GetPackageVersion());
  ReplaceAll(text, u"${OldVersion}", GetOldVersion());
  // Checked first because GetQuickLaunchPath works out its folder on the first call and caches it;
  // text without the variable never triggers that.
  if (text.find(u"${QuickLaunch}") != std::u16string::npos) {
    ReplaceAll(text, u"${QuickLaunch}", p.GetQuickLaunchPath());
  }
  ReplaceAll(text, u"${AppData}", p.GetAppData());
  ReplaceAll(text, u"${SystemDirectory}", p.GetSystemDirectory());
  ReplaceAll(text, u"${UserInstdir}", p.GetInstallPath());
  ReplaceAll(text, u"${QVLocalLowPath}", p.GetLocalLowPath());
  ReplaceAll(text, u"${Temp}", p.GetTempDirectory());
  ReplaceAll(text, u"${QVWork}", p.GetWorkPath());
  ReplaceAll(text, u"${QVPreInstall}", p.GetPreInstallPath());
  ReplaceAll(text, u"${QVInstallChannel}", channel_);
  ReplaceAll(text, u"${Desktop}", all_users ? p.GetCommonDesktop() : p.GetUserDesktop());
  ReplaceAll(text, u"${SMPrograms}", all_users ? p.GetCommonPrograms() : p.GetUserPrograms());
}

void InstallVariables::ExpandTexts(std::u16string& text) const {
  ReplaceAll(text, u"${STR_QVBexmere}", install_text::kProductName);
  ReplaceAll(text, u"${STR_STARTUP_QVBexmere}", install_text::kStartProduct);
  ReplaceAll(text, u"${STR_UNINSTALL_QVBexmere}", install_text::kUninstallProduct);
  ReplaceAll(text, u"${STR_TOVRIN_SOFTWARE}", install_text::kMakerSoftware);
}

void InstallVariables::Expand(std::u16string& text) {
  ExpandPaths(text);
  ExpandTexts(text);
}

std::u16string InstallVariables::Expanded(std::u16string text) {
  Expand(text);
  return text;
}

}  // namespace qv::install
