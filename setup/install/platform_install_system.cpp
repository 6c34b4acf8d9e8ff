#include <chrono>

#include "platform/error.h"
#include "platform/file_ops.h"
#include "platform/path.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/special_folders.h"
#include "platform/system_info.h"
#include "platform/thread.h"
#include "setup/install/install_system.h"
#include "setup/install/path_helper.h"

namespace {

bool Fail(std::uint32_t code) {
  platform::set_last_error(code);
  return false;
}

bool Result(std::uint32_t code) {
  platform::set_last_error(code);
  return code == 0;
}

std::u16string Unsupported() {
  Fail(platform::win_error::not_supported);
  return std::u16string();
}

platform::known_folder ToPlatform(KnownFolder f) {
  switch (f) {
    case KnownFolder::ProgramData: return platform::known_folder::program_data;
    case KnownFolder::LocalAppDataLow: return platform::known_folder::local_app_data_low;
    case KnownFolder::RoamingAppData: return platform::known_folder::roaming_app_data;
    case KnownFolder::QuickLaunch: return platform::known_folder::quick_launch;
    case KnownFolder::Public: break;
  }
  return platform::known_folder::public_folder;
}

// Forwards to platform/. Services the platform layer does not offer yet fail with
// ERROR_NOT_SUPPORTED, which the install steps treat like any other ignored failure.
class PlatformInstallSystem final : public InstallSystem {
 public:
  std::u16string GetKnownFolder(KnownFolder f) override {
    return platform::known_folder_path(ToPlatform(f)).value_or(std::u16string());
  }
  bool KnownFolderFunctionAvailable() override { return platform::known_folders_available(); }
  std::u16string GetCsidlFolder(int id) override { return platform::special_folder(id); }
  std::u16string GetTempPath() override { return platform::temp_path(); }
  OsVersion GetOsVersion() override {
    platform::os_version_info v = platform::os_version();
    return OsVersion{v.major, v.minor};
  }
  bool IsSameRoot(const std::u16string& a, const std::u16string& b) override {
    return platform::path_is_same_root(a, b);
  }

  std::uint32_t GetLastError() override { return platform::get_last_error(); }
  bool PathExists(const std::u16string& path) override { return platform::path_exists(path); }
  bool IsDirectory(const std::u16string& path) override { return platform::is_directory(path); }
  bool CopyFile(const std::u16string& source, const std::u16string& target, bool fail_if_exists) override {
    return platform::copy_file(source, target, fail_if_exists);
  }
  bool DeleteFile(const std::u16string& path) override { return platform::delete_file(path); }
  bool DeleteAtRestart(const std::u16string& path) override {
    return platform::move_file(path, u"", platform::move_flags::delay_until_reboot);
  }
  bool CreateDirectory(const std::u16string& path) override { return platform::create_directory(path); }
  bool CreateDirectoryTree(const std::u16string& path) override {
    return Result(platform::create_directory_tree(path));
  }
  bool RemoveDirectory(const std::u16string& path) override { return platform::remove_directory(path); }
  bool DeleteTree(const std::u16string& path) override { return platform::remove_directory_tree(path); }
  std::vector<DirectoryEntry> ListDirectory(const std::u16string& path) override {
    std::vector<DirectoryEntry> out;
    platform::file_search search(platform::path_join_unlimited(path, u"*"));
    for (bool more = search.valid(); more; more = search.next()) {
      const platform::find_data& d = search.current();
      if (d.name == u"." || d.name == u"..") continue;
      out.push_back({d.name, (d.attributes & platform::file_attribute::directory) != 0});
    }
    return out;
  }
  void Sleep(std::uint32_t ms) override { platform::sleep_ms(ms); }
  std::int64_t UnixTime() override {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }

  void TerminateProcessesByImage(const std::u16string&) override {}
  bool RunHiddenAndWait(const std::u16string&, const std::u16string&) override {
    return Fail(platform::win_error::not_supported);
  }
  std::intptr_t ShellExecute(const std::u16string&, const std::u16string&, const std::u16string&,
                             const std::u16string&, int) override {
    Fail(platform::win_error::not_supported);
    return 0;
  }
  std::u16string GetProgramFileVersion() override { return Unsupported(); }

  bool RegWriteString(const std::u16string& root, const std::u16string& key, const std::u16string& value,
                      const std::u16string& data) override {
    auto hive = platform::reg_hive_from_name(root);
    if (!hive) return Fail(platform::win_error::invalid_parameter);
    return Result(platform::reg_set_string(*hive, key, value, data));
  }
  bool RegWriteDword(const std::u16string& root, const std::u16string& key, const std::u16string& value,
                     std::uint32_t data) override {
    auto hive = platform::reg_hive_from_name(root);
    if (!hive) return Fail(platform::win_error::invalid_parameter);
    return Result(platform::reg_set_dword(*hive, key, value, data));
  }
  bool RegDeleteValue(const std::u16string& root, const std::u16string& key,
                      const std::u16string& value) override {
    auto hive = platform::reg_hive_from_name(root);
    if (!hive) return Fail(platform::win_error::invalid_parameter);
    return Result(platform::reg_delete_value(*hive, key, value));
  }
  bool RegReadString(const std::u16string& root, const std::u16string& key, const std::u16string& value,
                     std::size_t max_bytes, std::u16string& out) override {
    auto hive = platform::reg_hive_from_name(root);
    if (!hive) return Fail(platform::win_error::invalid_parameter);
    return Result(platform::reg_get_string(*hive, key, value, out, max_bytes));
  }

  void GrantEveryoneFullAccess(const std::u16string&) override {}
  bool SaveShellLink(const ShellLinkData&) override { return Fail(platform::win_error::not_supported); }
  void NotifyDesktopChanged() override {}
  bool InvokeShellVerb(const std::u16string&, const std::u16string&) override {
    return Fail(platform::win_error::not_supported);
  }
  std::vector<std::u16string> GetItemVerbs(const std::u16string&, const std::u16string&) override {
    return {};
  }
  bool RunItemVerb(const std::u16string&, const std::u16string&, const std::u16string&) override {
    return Fail(platform::win_error::not_supported);
  }
  std::u16string LoadShellString(std::uint32_t) override { return Unsupported(); }

  std::u16string GetProfileString(const std::u16string& section, const std::u16string& key,
                                  const std::u16string& default_value, std::size_t max_chars,
                                  const std::u16string& file) override {
    std::u16string buffer(max_chars + 1, u'\0');
    std::uint32_t n = platform::get_private_profile_string(
        section.c_str(), key.c_str(), default_value.c_str(), buffer.data(),
        static_cast<std::uint32_t>(buffer.size()), file.c_str());
    buffer.resize(n);
    return buffer;
  }
  bool WriteProfileString(const std::u16string& section, const std::u16string& key,
                          const std::u16string& value, const std::u16string& file) override {
    return platform::write_private_profile_string(section.c_str(), key.c_str(), value.c_str(),
                                                  file.c_str());
  }
};

}  // namespace

InstallSystem& GetPlatformInstallSystem() {
  static PlatformInstallSystem* system = new PlatformInstallSystem();
  return *system;
}

CRavelonPath& CRavelonPath::GetInstance() {
  static CRavelonPath* instance = new CRavelonPath(GetPlatformInstallSystem());
  return *instance;
}
