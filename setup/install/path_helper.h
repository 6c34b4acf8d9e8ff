// The system's special folders (CPathHelper) and the directories of this install (CRavelonPath).
#pragma once

#include <string>

namespace qv::install {

class InstallSystem;

// Holds the system's special folders as read through InstallSystem, each empty until FillFolders
// has run.
class CPathHelper {
 public:
  // Keeps a reference, so the InstallSystem must outlive this object.
  explicit CPathHelper(InstallSystem& system) : system_(system) {}
  // Virtual because CRavelonPath derives from it.
  virtual ~CPathHelper();

  // Reads every folder once; later calls do nothing.
  void FillFolders();
  bool IsFilled() const { return filled_; }

  // Each getter returns a reference to a cached string; before FillFolders every one of them is
  // empty.
  const std::u16string& GetProgramData() const { return program_data_; }
  const std::u16string& GetLocalLowAppData() const { return local_low_app_data_; }
  const std::u16string& GetProgramFiles() const { return program_files_; }
  const std::u16string& GetAppData() const { return app_data_; }
  const std::u16string& GetQuickLaunchKnownFolder() const { return quick_launch_; }
  const std::u16string& GetWindowsDirectory() const { return windows_; }
  const std::u16string& GetSystemDirectory() const { return system_directory_; }
  const std::u16string& GetUserDesktop() const { return user_desktop_; }
  const std::u16string& GetUserPrograms() const { return user_programs_; }
  const std::u16string& GetPublic() const { return public_; }
  const std::u16string& GetCommonDesktop() const { return common_desktop_; }
  const std::u16string& GetCommonPrograms() const { return common_programs_; }
  const std::u16string& GetCommonDocuments() const { return common_documents_; }
  const std::u16string& GetCommonAppData() const { return common_app_data_; }
  const std::u16string& GetTempDirectory() const { return temp_; }

 protected:
  // Protected so CRavelonPath can ask for the OS version and drive roots.
  InstallSystem& system_;

 private:
  // Guards FillFolders so that the system is queried only on the first call.
  bool filled_ = false;
  std::u16string program_data_;
  std::u16string local_low_app_data_;
  std::u16string program_files_;
  std::u16string app_data_;
  std::u16string quick_launch_;
  std::u16string windows_;
  std::u16string system_directory_;
  std::u16string user_desktop_;
  std::u16string user_programs_;
  std::u16string public_;
  std::u16string common_desktop_;
  std::u16string common_programs_;
  std::u16string common_documents_;
  std::u16string common_app_data_;
  std::u16string temp_;
};

// Adds the install's own directories, derived by SetDirectories from the install folder, the OS
// version and the special folders.
class CRavelonPath : public CPathHelper {
 public:
  explicit CRavelonPath(InstallSystem& system) : CPathHelper(system) {}

  // The process-wide instance, on the platform's system services.
  static CRavelonPath& GetInstance();

  // Work, install and pre-install directory. The same install directory as before changes
  // nothing at all.
  void SetDirectories(const std::u16string& work, const std::u16string& install,
                      const std::u16string& pre_install);

  // Never ends in a backslash: SetDirectories strips any trailing ones.
  const std::u16string& GetInstallPath() const { return install_; }
  const std::u16string& GetProgramPath() const { return program_; }
  // Either below the common documents folder or the install folder itself, as SetDirectories
  // chooses; skin and profiles sit below it.
  const std::u16string& GetUserDataPath() const { return user_data_; }
  // Either below the program-data folder or the install folder itself; data sits below it.
  const std::u16string& GetProgramDataPath() const { return program_data_dir_; }
  // Ends with a backslash, from the company and product sub-path.
  const std::u16string& GetLocalLowPath() const { return local_low_; }
  const std::u16string& GetSkinPath() const { return skin_; }
  // Built within MAX_PATH, so an overlong path leaves this empty.
  const std::u16string& GetProfilesPath() const { return profiles_; }
  const std::u16string& GetDataPath() const { return data_; }
  const std::u16string& GetWorkPath() const { return work_; }
  const std::u16string& GetPreInstallPath() const { return pre_install_; }

  // The quick-launch folder: the known folder, or one derived from the programs menu.
  const std::u16string& GetQuickLaunchPath();

 private:
  std::u16string install_;
  std::u16string program_;
  std::u16string user_data_;
  std::u16string program_data_dir_;
  std::u16string local_low_;
  std::u16string skin_;
  std::u16string profiles_;
  std::u16string data_;
  std::u16string work_;
  std::u16string pre_install_;
  // Set on the first GetQuickLaunchPath call, after which quick_launch_path_ is returned as it is.
  bool quick_launch_computed_ = false;
  std::u16string quick_launch_path_;
};

}  // namespace qv::install
