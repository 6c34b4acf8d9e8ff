/*
 * Reads the system's special folders into CPathHelper once, then derives the install's own
 * directories from them and the chosen install folder. FillFolders must run before the getters
 * return anything. SetDirectories and GetQuickLaunchPath call it themselves. SetDirectories
 * recomputes everything only when the install folder changes, and the quick-launch folder is
 * worked out once, on first use.
 */
#include "setup/install/path_helper.h"

#include "platform/path.h"
#include "setup/install/install_system.h"

namespace qv::install {

CPathHelper::~CPathHelper() = default;

void CPathHelper::FillFolders() {
  // The flag is set before the reads, so later calls are no-ops even if a lookup returned empty.
  if (filled_) return;
  filled_ = true;
  InstallSystem& s = system_;
  program_data_ = s.GetKnownFolder(KnownFolder::ProgramData);
  // Without the known-folder function, local app data stands in for LocalLow.
  local_low_app_data_ = s.KnownFolderFunctionAvailable() ? s.GetKnownFolder(KnownFolder::LocalAppDataLow)
                                                         : s.GetCsidlFolder(platform::csidl::local_appdata);
  program_files_ = s.GetCsidlFolder(platform::csidl::program_files);
  app_data_ = s.GetKnownFolder(KnownFolder::RoamingAppData);
  quick_launch_ = s.GetKnownFolder(KnownFolder::QuickLaunch);
  windows_ = s.GetCsidlFolder(platform::csidl::windows);
  system_directory_ = s.GetCsidlFolder(platform::csidl::system);
  user_desktop_ = s.GetCsidlFolder(platform::csidl::desktop_directory);
  user_programs_ = s.GetCsidlFolder(platform::csidl::programs);
  public_ = s.GetKnownFolder(KnownFolder::Public);
  common_desktop_ = s.GetCsidlFolder(platform::csidl::common_desktop_directory);
  common_programs_ = s.GetCsidlFolder(platform::csidl::common_programs);
  common_documents_ = s.GetCsidlFolder(platform::csidl::common_documents);
  common_app_data_ = s.GetCsidlFolder(platform::csidl::common_appdata);
  temp_ = s.GetTempPath();
}

namespace {

// PathCombineW into a buffer of MAX_PATH characters: empty when it does not fit.
std::u16string Combine(const std::u16string& folder, const std::u16string& name) {
  // A result that would not fit in MAX_PATH characters becomes empty rather than cut short.
  return platform::path_join(folder, name, platform::max_path).value_or(std::u16string());
}

// A folder with a sub-path below it, ending in a backslash ("...\Ravelon Network\QVBexmere\").
std::u16string Below(const std::u16string& folder, const std::u16string& sub) {
  // An empty folder gives an empty result, not a bare relative sub-path.
  if (folder.empty()) return std::u16string();
  return platform::path_join_unlimited(folder, sub);
}

const std::u16string kCompanyProduct = u"Ravelon Network\\QVBexmere\\";

}  // namespace

void CRavelonPath::SetDirectories(const std::u16string& work, const std::u16string& install,
                                  const std::u16string& pre_install) {
  // The comparison uses the raw argument against the trimmed stored value. So "D:\\QV\\" after
  // "D:\\QV" recomputes everything, with the same results.
  if (install == install_) return;
  FillFolders();

  std::u16string dir = install;
  while (!dir.empty() && dir.back() == u'\\') dir.pop_back();
  install_ = dir;

  OsVersion version = system_.GetOsVersion();
  // The data folders move to the common folders only at major version 6 or above and only for an
  // install on the system directory's drive; otherwise they stay in the install folder.
  if (version.major >= 6 && system_.IsSameRoot(install, GetSystemDirectory())) {
    user_data_ = Below(GetCommonDocuments(), kCompanyProduct);
    program_data_dir_ = Below(GetProgramData(), kCompanyProduct);
  } else {
    user_data_ = install_;
    program_data_dir_ = install_;
  }
  local_low_ = Below(GetLocalLowAppData(), kCompanyProduct);

  program_ = Combine(install_, u"Program");
  skin_ = Combine(user_data_, u"skin");
  profiles_ = Combine(user_data_, u"Profiles");
  data_ = Combine(program_data_dir_, u"data");

  // Work and pre-install paths change only together with the install folder.
  work_ = work;
  pre_install_ = pre_install;
}

const std::u16string& CRavelonPath::GetQuickLaunchPath() {
  if (quick_launch_computed_) return quick_launch_path_;
  quick_launch_computed_ = true;
  FillFolders();
  if (!GetQuickLaunchKnownFolder().empty()) {
    quick_launch_path_ = GetQuickLaunchKnownFolder();
    return quick_launch_path_;
  }
  // Start Menu\Programs → the profile folder above it.
  std::u16string base = platform::path_remove_trailing_separators(GetUserPrograms());
  for (int i = 0; i < 2 && !base.empty(); ++i) base = platform::path_folder(base);
  if (!base.empty()) {
    quick_launch_path_ =
        platform::path_join_unlimited(base, u"Application Data\\Microsoft\\Internet Explorer\\Quick Launch");
  }
  return quick_launch_path_;
}

}  // namespace qv::install
