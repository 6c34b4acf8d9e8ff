#include <chrono>

#include "platform/error.h"
#include "platform/path.h"
#include "platform/profile.h"
#include "platform/thread.h"
#include "setup/install/install_system.h"
#include "setup/install/path_helper.h"

namespace {

// Forwards to platform/. Services the platform layer does not offer yet fail with
// ERROR_NOT_SUPPORTED, which the install steps treat like any other ignored failure.
class PlatformInstallSystem final : public InstallSystem {
 public:
  std::u16string GetKnownFolder(KnownFolder) override { return Unsupported(); }
  bool KnownFolderFunctionAvailable() override { return true; }
  std::u16string GetCsidlFolder(int) override { return Unsupported(); }
  std::u16string GetTempPath() override { return Unsupported(); }
  OsVersion GetOsVersion() override { return OsVersion{}; }
  bool IsSameRoot(const std::u16string&, const std::u16string&) override { return false; }

  std::uint32_t GetLastError() override { return platform::get_last_error(); }
  bool PathExists(const std::u16string&) override { return Fail(); }
  bool IsDirectory(const std::u16string&) override { return Fail(); }
  bool CopyFile(const std::u16string&, const std::u16string&, bool) override { return Fail(); }
  bool DeleteFile(const std::u16string&) override { return Fail(); }
  bool DeleteAtRestart(const std::u16string&) override { return Fail(); }
  bool CreateDirectory(const std::u16string&) override { return Fail(); }
  bool CreateDirectoryTree(const std::u16string&) override { return Fail(); }
  bool RemoveDirectory(const std::u16string&) override { return Fail(); }
  bool DeleteTree(const std::u16string&) override { return Fail(); }
  std::vector<DirectoryEntry> ListDirectory(const std::u16string&) override { return {}; }
  void Sleep(std::uint32_t ms) override { platform::sleep_ms(ms); }
  std::int64_t UnixTime() override {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }

  void TerminateProcessesByImage(const std::u16string&) override {}
  bool RunHiddenAndWait(const std::u16string&, const std::u16string&) override { return Fail(); }
  std::intptr_t ShellExecute(const std::u16string&, const std::u16string&, const std::u16string&,
                             const std::u16string&, int) override {
    Fail();
    return 0;
  }
  std::u16string GetProgramFileVersion() override { return Unsupported(); }

  bool RegWriteString(const std::u16string&, const std::u16string&, const std::u16string&,
                      const std::u16string&) override { return Fail(); }
  bool RegWriteDword(const std::u16string&, const std::u16string&, const std::u16string&,
                     std::uint32_t) override { return Fail(); }
  bool RegDeleteValue(const std::u16string&, const std::u16string&, const std::u16string&) override {
    return Fail();
  }
  bool RegReadString(const std::u16string&, const std::u16string&, const std::u16string&,
                     std::size_t, std::u16string&) override { return Fail(); }

  void GrantEveryoneFullAccess(const std::u16string&) override {}
  bool SaveShellLink(const ShellLinkData&) override { return Fail(); }
  void NotifyDesktopChanged() override {}
  bool InvokeShellVerb(const std::u16string&, const std::u16string&) override { return Fail(); }
  std::vector<std::u16string> GetItemVerbs(const std::u16string&, const std::u16string&) override {
    return {};
  }
  bool RunItemVerb(const std::u16string&, const std::u16string&, const std::u16string&) override {
    return Fail();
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

 private:
  static bool Fail() {
    platform::set_last_error(platform::win_error::not_supported);
    return false;
  }
  static std::u16string Unsupported() {
    Fail();
    return std::u16string();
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
