/*
 * Implements InstallSystem by handing each request to the platform layer, so install logic
 * elsewhere can run on this real backend or on a fake. Most methods are a single call. A few
 * reshape data: registry calls turn a hive name into a hive and a status code into a bool plus
 * last error, directory listing drops dot entries, and profile reads size their own buffer.
 * GetPlatformInstallSystem creates one process-wide instance on first use, and
 * CRavelonPath::GetInstance binds its path helper to it. TakeSetupLock keeps its mutex in a
 * static, so the lock lasts until the process ends.
 */
#include <chrono>

#include "common/install_journal/install_journal.h"
#include "platform/error.h"
#include "platform/file_ops.h"
#include "platform/file_sync.h"
#include "platform/named_mutex.h"
#include "platform/path.h"
#include "platform/prefix.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/security.h"
#include "platform/shell.h"
#include "platform/shell_link.h"
#include "platform/special_folders.h"
#include "platform/system_info.h"
#include "platform/thread.h"
#include "platform/version_resource.h"
#include "setup/install/install_system.h"
#include "setup/install/path_helper.h"

namespace qv::install {

namespace {

// Records code as the thread's last error and always reports failure; used when a check fails
// before any platform call is made.
bool Fail(std::uint32_t code) {
  platform::set_last_error(code);
  return false;
}

// Stores the status as last error as well, so a caller that sees false can fetch the code through
// GetLastError; a status of 0 clears it and means success.
bool Result(std::uint32_t code) {
  platform::set_last_error(code);
  return code == 0;
}

// Public, and any value outside the listed cases, falls through to public_folder.
platform::known_folder ToPlatform(KnownFolder f) {
  switch (f) {
    case KnownFolder::ProgramData:
      return platform::known_folder::program_data;
    case KnownFolder::LocalAppDataLow:
      return platform::known_folder::local_app_data_low;
    case KnownFolder::RoamingAppData:
      return platform::known_folder::roaming_app_data;
    case KnownFolder::QuickLaunch:
      return platform::known_folder::quick_launch;
    case KnownFolder::Public:
      break;
  }
  return platform::known_folder::public_folder;
}

// Forwards every request to platform/.
class PlatformInstallSystem final : public InstallSystem {
 public:
  std::u16string GetKnownFolder(KnownFolder f) override {
    // A folder that cannot be resolved gives an empty string, not an error.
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
    // Moves to an empty target with the reboot-delay flag; nothing is removed during this call.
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
    // Enumerates with the pattern path\*. The loop starts from valid(), so a failed search gives
    // an empty list.
    platform::file_search search(platform::path_join_unlimited(path, u"*"));
    for (bool more = search.valid(); more; more = search.next()) {
      const platform::find_data& d = search.current();
      // Skipping the dot entries keeps callers from walking into the folder itself or its parent.
      if (d.name == u"." || d.name == u"..") continue;
      out.push_back({d.name, (d.attributes & platform::file_attribute::directory) != 0});
    }
    return out;
  }
  bool MoveFileReplace(const std::u16string& source, const std::u16string& target) override {
    return platform::move_file(source, target, platform::move_flags::replace_existing);
  }
  bool FlushFile(const std::u16string& path) override { return platform::flush_file(path); }
  void FlushFolder(const std::u16string& path) override { platform::flush_folder(path); }
  bool IsLink(const std::u16string& path) override { return platform::is_symbolic_link(path); }
  std::u16string FinalPath(const std::u16string& path) override { return platform::final_path(path); }
  std::vector<std::u16string> DriveRoots() override {
    // The resolved "/" always comes first, ahead of any drive letter.
    std::vector<std::u16string> roots = {platform::final_path(u"/")};
    for (char letter = 'a'; letter <= 'z'; ++letter) {
      const std::string folder = platform::prefix_drive_folder(letter);
      // Letters whose prefix_drive_folder is empty are skipped without probing the drive.
      if (folder.empty()) continue;
      // Maps the lowercase letter to an uppercase root, e.g. 'c' gives u'A' + 2 = 'C', so "C:\".
      std::u16string root = std::u16string(1, static_cast<char16_t>(u'A' + (letter - 'a'))) + u":\\";
      if (platform::is_directory(root)) roots.push_back(platform::final_path(root));
    }
    return roots;
  }
  std::u16string SystemRootFolder() override {
    auto root = platform::prefix_root();
    // With no prefix root the result is empty.
    return root ? platform::final_path(platform::from_native_path(*root)) : std::u16string();
  }
  std::vector<std::u16string> SystemStateFolders() override {
    // Always exactly two entries: the resolved state folder first, then the runtime folder.
    return {platform::final_path(platform::from_native_path(platform::state_folder())),
            platform::final_path(platform::from_native_path(platform::runtime_folder()))};
  }
  bool WriteInstallJournal(const std::u16string& install_dir, const std::string& text) override {
    auto steps = install_journal::parse(text);
    // If parsing fails, nothing is written and the result is false.
    return steps && install_journal::write(install_dir, *steps);
  }
  bool CompleteInstallJournal(const std::u16string& install_dir) override {
    // Every completion outcome except failed counts as success.
    return install_journal::complete(install_dir) != install_journal::completion::failed;
  }
  bool DiscardInstallJournal(const std::u16string& install_dir) override {
    return install_journal::discard(install_dir);
  }
  bool TakeSetupLock() override {
    // Lock files live in the prefix's runtime folder: one setup per product and prefix.
    static platform::named_mutex* lock = nullptr;
    // Once the lock is held, later calls return true at once without creating a new mutex.
    if (lock) return true;
    platform::named_mutex m = platform::named_mutex::create(u"TovrinBexmere.Setup.Install");
    // Fails both when the mutex cannot be created and when it already existed, meaning another
    // holder of the same name is alive.
    if (!m.valid() || m.already_existed()) return false;
    // Moved to the heap and never freed, so the named mutex stays held until the process exits.
    lock = new platform::named_mutex(std::move(m));
    return true;
  }
  void Sleep(std::uint32_t ms) override { platform::sleep_ms(ms); }
  std::int64_t UnixTime() override {
    // Whole seconds since the system clock's epoch; any fraction is truncated.
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }

  void TerminateProcessesByImage(const std::u16string& image_name) override {
    for (std::uint32_t pid : platform::find_processes_by_image_name(image_name)) {
      platform::process p = platform::open_process(pid);
      // Waits with no time limit, and only for processes that were opened and accepted
      // termination, so the call returns after each killed process has ended.
      if (p.valid() && p.terminate(0)) p.wait(platform::wait_infinite);
    }
  }
  bool RunHiddenAndWait(const std::u16string& program, const std::u16string& arguments) override {
    // The command line repeats the program path, quoted, as its first token before the arguments;
    // the working directory is left empty.
    platform::process p = platform::create_process(program, u"\"" + program + u"\" " + arguments, u"");
    if (!p.valid()) return false;
    // True only when the wait reports that the process ended; its exit code is not read.
    return p.wait(platform::wait_infinite) == platform::wait_result::object_0;
  }
  std::intptr_t ShellExecute(const std::u16string& verb, const std::u16string& file,
                             const std::u16string& parameters, const std::u16string& directory,
                             int show) override {
    // Returns the raw shell code; OpenURL treats values above 32 as success.
    return static_cast<std::intptr_t>(platform::shell_execute(verb, file, parameters, directory, show).code);
  }
  std::u16string GetProgramFileVersion() override {
    auto version = platform::read_version_resource(platform::module_file_name());
    // A module without a version resource gives an empty string.
    return version ? version->file.to_string() : std::u16string();
  }

  bool RegWriteString(const std::u16string& root, const std::u16string& key, const std::u16string& value,
                      const std::u16string& data) override {
    // An unknown hive name fails with invalid_parameter before the registry is touched; the other
    // registry methods do the same.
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
    // max_bytes is passed straight through, and the status ends up in last error through Result.
    return Result(platform::reg_get_string(*hive, key, value, out, max_bytes));
  }

  void GrantEveryoneFullAccess(const std::u16string& directory) override {
    // The group is named by the literal account name "Everyone".
    platform::grant_full_access(directory, u"Everyone");
  }
  bool SaveShellLink(const ShellLinkData& link) override {
    platform::shell_link data;
    data.target = link.target;
    data.arguments = link.arguments;
    data.working_directory = link.working_directory;
    data.description = link.description;
    data.icon_path = link.icon_path;
    data.icon_index = link.icon_index;
    data.show_command = link.show_command;
    // link_path is not copied into data; it is used only as the location where the link is saved.
    return platform::save_shell_link(link.link_path, data);
  }
  void NotifyDesktopChanged() override {
    // Reports an update of the desktop folder so the shell refreshes that view.
    platform::shell_change_notify(platform::shcne::updatedir,
                                  platform::special_folder(platform::csidl::desktop_directory));
  }
  bool InvokeShellVerb(const std::u16string& path, const std::u16string& verb) override {
    // Runs the verb hidden, with no parameters and no working directory; true when shell_execute
    // reports ok.
    return platform::shell_execute(verb, path, u"", u"", platform::show_command::hide).ok();
  }
  std::vector<std::u16string> GetItemVerbs(const std::u16string& folder,
                                           const std::u16string& file) override {
    return platform::item_verbs(platform::path_join_unlimited(folder, file));
  }
  bool RunItemVerb(const std::u16string& folder, const std::u16string& file,
                   const std::u16string& verb_name) override {
    return platform::invoke_item_verb(platform::path_join_unlimited(folder, file), verb_name);
  }
  std::u16string LoadShellString(std::uint32_t id) override { return platform::shell_string(id); }

  std::u16string GetProfileString(const std::u16string& section, const std::u16string& key,
                                  const std::u16string& default_value, std::size_t max_chars,
                                  const std::u16string& file) override {
    // One character beyond max_chars leaves room for the terminator, e.g. max_chars 100 gives a
    // 101-char buffer whose full size is passed down.
    std::u16string buffer(max_chars + 1, u'\0');
    std::uint32_t n = platform::get_private_profile_string(
        section.c_str(), key.c_str(), default_value.c_str(), buffer.data(),
        static_cast<std::uint32_t>(buffer.size()), file.c_str());
    // Trims to the count of characters returned, so no trailing nulls remain.
    buffer.resize(n);
    return buffer;
  }
  bool WriteProfileString(const std::u16string& section, const std::u16string& key,
                          const std::u16string& value, const std::u16string& file) override {
    return platform::write_private_profile_string(section.c_str(), key.c_str(), value.c_str(), file.c_str());
  }
};

}  // namespace

InstallSystem& GetPlatformInstallSystem() {
  // Allocated on the heap and never deleted, so it stays usable during static destruction;
  // initializing a function-local static is thread-safe.
  static PlatformInstallSystem* system = new PlatformInstallSystem();
  return *system;
}

CRavelonPath& CRavelonPath::GetInstance() {
  // The path helper singleton is bound to the platform system and has the same unbounded lifetime.
  static CRavelonPath* instance = new CRavelonPath(GetPlatformInstallSystem());
  return *instance;
}

}  // namespace qv::install
