/*
 * Performs install steps that reach outside the copied files: program-menu and desktop shortcuts,
 * taskbar and quick-launch pins, the autostart Run value, table-driven registry entries, the
 * firewall helper, config.ini, and launching programs or a browser. Every step goes through an
 * InstallSystem, so the same code runs against the platform backend or a fake. Shortcut text is
 * expanded by InstallVariables, whose mode is switched per entry and restored afterwards. Pinning
 * through the verb list runs on a worker thread that pumps messages and hands its result back
 * through mutex-guarded shared state.
 */
#include "setup/install/system_integration.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "platform/message_loop.h"
#include "platform/path.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "setup/install/install_channel.h"
#include "setup/install/install_system.h"
#include "setup/install/install_tables.h"
#include "setup/install/install_variables.h"
#include "setup/install/path_helper.h"

namespace qv::install {

namespace {

// The first value is used when launching a browser, the second when launching installed programs.
constexpr int kSwShowNormal = 1;
constexpr int kSwShow = 5;

bool AtLeast(const OsVersion& v, std::uint32_t major, std::uint32_t minor) {
  // Compares (major, minor) pairs: against (6, 1), version 6.1 is true, 6.0 is false and 10.0 is
  // true.
  return v.major > major || (v.major == major && v.minor >= minor);
}

std::u16string Join(const std::u16string& a, const std::u16string& b) {
  return platform::path_join_unlimited(a, b);
}

}  // namespace

void GrantInstallDirectoryAccess(InstallSystem& system, const std::u16string& directory) {
  // An empty directory is ignored rather than passed to the grant.
  if (directory.empty()) return;
  system.GrantEveryoneFullAccess(directory);
}

void CreateInstallShortcuts(InstallSystem& system, InstallVariables& vars, bool desktop,
                            const std::function<void(std::int32_t)>& progress) {
  // Each step below changes the mode; the caller's mode is put back once the loop ends.
  const std::int32_t saved_mode = vars.GetMode();

  // Mode 1 expands the oldest menu name, which is removed as a whole tree.
  vars.SetMode(1);
  std::u16string old_menu = vars.Expanded(u"${SMPrograms}\\${STR_QVBexmere}");
  if (system.IsDirectory(old_menu)) system.DeleteTree(old_menu);

  vars.SetMode(2);
  // The former product folder under the maker folder is removed before the new menus are created.
  std::u16string former_menu =
      vars.Expanded(u"${SMPrograms}\\${STR_TOVRIN_SOFTWARE}\\") + install_text::kFormerProductName;
  if (system.IsDirectory(former_menu)) system.DeleteTree(former_menu);
  std::u16string maker_menu = vars.Expanded(u"${SMPrograms}\\${STR_TOVRIN_SOFTWARE}");
  // The maker folder is created before the product folder inside it, since CreateDirectory makes
  // one level at a time.
  if (!system.IsDirectory(maker_menu)) system.CreateDirectory(maker_menu);
  std::u16string product_menu = vars.Expanded(u"${SMPrograms}\\${STR_TOVRIN_SOFTWARE}\\${STR_QVBexmere}");
  if (!system.IsDirectory(product_menu)) system.CreateDirectory(product_menu);

  const auto& table = GetShortcutTable();
  const std::int32_t count = static_cast<std::int32_t>(table.size());
  for (std::int32_t i = 0; i < count; ++i) {
    const ShortcutEntry& e = table[i];
    // Entries whose link path names ${Desktop} are skipped when desktop is false and are otherwise
    // expanded in mode 1; every other entry is expanded in mode 2.
    if (e.link_path.find(u"${Desktop}") != std::u16string_view::npos) {
      if (!desktop) continue;
      vars.SetMode(1);
    } else {
      vars.SetMode(2);
    }
    if (e.delete_flag) {
      // Delete entries use only the expanded link path.
      system.DeleteFile(vars.Expanded(std::u16string(e.link_path)));
    } else {
      ShellLinkData link;
      link.link_path = std::u16string(e.link_path);
      // The link path gets both path and text expansion. Target, icon, description and working
      // directory get path expansion only, and arguments are not expanded at all.
      vars.ExpandPaths(link.link_path);
      vars.ExpandTexts(link.link_path);
      link.target = std::u16string(e.target_path);
      vars.ExpandPaths(link.target);
      link.icon_path = std::u16string(e.icon_path);
      vars.ExpandPaths(link.icon_path);
      link.description = std::u16string(e.description);
      vars.ExpandPaths(link.description);
      link.working_directory = std::u16string(e.working_directory);
      vars.ExpandPaths(link.working_directory);
      link.arguments = std::u16string(e.arguments);
      link.icon_index = e.icon_index;
      link.show_command = e.show_command;
      system.SaveShellLink(link);
    }
    // With 6 entries: i=0 reports 8500, i=3 reports 9000 and i=5 reports 9333. Skipped desktop
    // entries report nothing, and an empty table never enters the loop.
    if (progress) progress(8500 + i * 1000 / count);
  }
  vars.SetMode(saved_mode);

  // DesktopLink is set to 1 even when desktop is false.
  system.RegWriteDword(u"HKEY_CURRENT_USER", kProductRegistryKey, u"DesktopLink", 1);
  system.NotifyDesktopChanged();
}

void RegisterWithFirewall(InstallSystem& system, const std::u16string& install_dir) {
  if (install_dir.empty()) return;
  std::u16string program = Join(install_dir, u"program\\RavelonFW.exe");
  // Without the helper program the step does nothing.
  if (!system.PathExists(program)) return;
  // The arguments are the quoted display name followed by the quoted path of the main program.
  std::u16string arguments =
      u"\"" + std::u16string(kFirewallDisplayName) + u"\" \"" + install_dir + u"\\Program\\QVBexmere.exe\"";
  system.RunHiddenAndWait(program, arguments);
}

std::u16string ConfigFilePath(const std::u16string& install_dir) {
  return Join(install_dir, u"Profiles\\config.ini");
}

void WriteInstallConfig(InstallSystem& system, const std::u16string& install_dir,
                        const std::u16string& channel) {
  if (install_dir.empty()) return;
  system.CreateDirectoryTree(Join(install_dir, u"Profiles"));
  const std::u16string file = ConfigFilePath(install_dir);
  // The time is truncated to 32 bits before it is turned into text.
  std::int32_t now = static_cast<std::int32_t>(system.UnixTime());
  system.WriteProfileString(u"SetUp", u"FinishTime", platform::utf8_to_utf16(std::to_string(now)), file);
  // Reads at most 100 chars and defaults to kPublicChannel. For example, a stored "Beta" with an
  // empty or public channel stays "Beta", while a channel of "Beta2" replaces it.
  std::u16string stored = system.GetProfileString(u"SetUp", u"InstallChannel", kPublicChannel, 100, file);
  if (!channel.empty() && channel != kPublicChannel) stored = channel;
  system.WriteProfileString(u"SetUp", u"InstallChannel", stored, file);
}

bool ApplyRegistryEntry(InstallSystem& system, const RegistryEntry& entry, const std::u16string& key,
                        const std::u16string& data) {
  static constexpr std::u16string_view kRoots[] = {u"HKEY_CURRENT_USER", u"HKEY_CLASSES_ROOT",
                                                   u"HKEY_LOCAL_MACHINE", u"HKEY_USERS",
                                                   u"HKEY_CURRENT_CONFIG"};
  bool known = false;
  // Matching is exact and case-sensitive, so "HKCU" and "hkey_current_user" are rejected.
  for (std::u16string_view r : kRoots) known = known || r == entry.root;
  if (!known) return false;
  const std::u16string root(entry.root);
  const std::u16string value(entry.value);
  // A DWORD entry writes number_data and ignores data; any type other than the two handled returns
  // false without writing.
  if (entry.type == kRegDword) return system.RegWriteDword(root, key, value, entry.number_data);
  if (entry.type == kRegText) return system.RegWriteString(root, key, value, data);
  return false;
}

void SetAutoRun(InstallSystem& system, const std::u16string& install_dir, bool on) {
  if (on) {
    // The two spaces before -silent are part of the stored value.
    std::u16string command = install_dir + u"\\program\\QVBexmere.exe" + u"  -silent -StartType:AutoRun";
    system.RegWriteString(u"HKEY_CURRENT_USER", kRunRegistryKey, u"QVBexmere", command);
  } else {
    system.RegDeleteValue(u"HKEY_CURRENT_USER", kRunRegistryKey, u"QVBexmere");
  }
}

void SetQuickLunch(InstallSystem& system, CPathHelper& paths, bool on) {
  // Folders are filled first so that GetAppData below returns a path.
  paths.FillFolders();
  const OsVersion version = system.GetOsVersion();
  const bool nt61 = AtLeast(version, 6, 1);
  const std::u16string app_data = system.GetCsidlFolder(platform::csidl::appdata);
  // Quick launch is built from the CSIDL appdata folder, while the pinned folder comes from the
  // path helper's AppData.
  const std::u16string quick_launch = Join(app_data, u"Microsoft\\Internet Explorer\\Quick Launch");
  const std::u16string pinned =
      Join(paths.GetAppData(), u"Microsoft\\Internet Explorer\\Quick Launch\\User Pinned\\TaskBar");
  const std::u16string names[] = {u"TovrinBexmere.lnk",
                                  std::u16string(install_text::kFormerProductName) + u".lnk"};
  // For both names: on 6.1 and later the pinned copy is unpinned by verb, on older systems the
  // quick-launch copy is deleted, and the pinned file is deleted in either case.
  for (const std::u16string& name : names) {
    std::u16string f = Join(pinned, name);
    if (nt61) {
      system.InvokeShellVerb(f, u"taskbarunpin");
    } else {
      system.DeleteFile(Join(quick_launch, name));
    }
    system.DeleteFile(f);
  }
  if (!on) return;
  std::u16string link = Join(system.GetCsidlFolder(platform::csidl::desktop_directory), u"TovrinBexmere.lnk");
  // Exactly 10.0 goes through the verb list, other versions from 6.1 use the taskbarpin verb, and
  // older systems copy the desktop link into quick launch, overwriting any existing copy.
  if (version.major == 10 && version.minor == 0) {
    PinThroughVerbList(system, link);
  } else if (nt61) {
    system.InvokeShellVerb(link, u"taskbarpin");
  } else {
    system.CopyFile(link, Join(quick_launch, u"TovrinBexmere.lnk"), false);
  }
}

namespace {

// Dispatches this thread's messages until none arrives for `quiet_ms` or `limit_ms` passed.
void PumpMessages(std::uint32_t quiet_ms, std::uint32_t limit_ms) {
  const std::uint64_t start = platform::tick_count64();
  for (;;) {
    std::uint64_t elapsed = platform::tick_count64() - start;
    // The limit is checked each round and caps the wait, e.g. quiet 125 and limit 1250 at 1200 ms
    // elapsed waits only 50 ms.
    if (elapsed >= limit_ms) return;
    std::uint32_t wait = static_cast<std::uint32_t>(std::min<std::uint64_t>(quiet_ms, limit_ms - elapsed));
    // A quiet period with no message ends the pump before the limit.
    if (!platform::wait_for_message(wait)) return;
    platform::message msg;
    while (platform::peek_message(msg, true)) {
      // A quit message ends the pump without being dispatched, and later queued messages stay
      // undrained.
      if (msg.id == platform::wm::quit) return;
      platform::dispatch_message(msg);
    }
  }
}

struct PinState {
  std::mutex mutex;
  // Starts as 2, the timeout code, and changes only when the worker stores its lookup result.
  int result = 2;
};

}  // namespace

int PinThroughVerbList(InstallSystem& system, const std::u16string& link, std::uint32_t limit_ms) {
  std::u16string folder = platform::path_folder(link);
  std::u16string file = platform::path_file_name(link);
  // Existence is checked before the version, so a missing file gives 4 even on an old system.
  if (!system.PathExists(link)) return 4;
  if (!AtLeast(system.GetOsVersion(), 6, 1)) return 3;

  auto state = std::make_shared<PinState>();
  // The worker keeps the state alive by itself: after a timeout it is left to finish alone.
  auto worker = std::make_unique<platform::thread>([state, &system, folder, file] {
    // If the shell string is empty, no verb is searched and the result stays 4.
    std::u16string verb = system.LoadShellString(5386);
    PumpMessages(125, 1250);
    int result = 4;
    if (!verb.empty()) {
      for (const std::u16string& name : system.GetItemVerbs(folder, file)) {
        // The first verb equal under ASCII case-folding is used. The loop stops there even if
        // running that verb fails, which leaves 4.
        if (platform::ascii_iequals(name, verb)) {
          if (system.RunItemVerb(folder, file, name)) result = 0;
          break;
        }
      }
    }
    {
      std::lock_guard<std::mutex> lock(state->mutex);
      state->result = result;
    }
    // Pumping goes on for up to 10 s after the result is stored. The caller reads the result only
    // after the thread ends, so this time counts against limit_ms.
    PumpMessages(1000, 10000);
  });
  if (!worker->wait(limit_ms)) {
    // A thread cannot be killed safely; it is abandoned and ends on its own.
    worker->detach();
    return 2;
  }
  worker->join();
  std::lock_guard<std::mutex> lock(state->mutex);
  return state->result;
}

void OpenURL(InstallSystem& system, CPathHelper& paths, const std::u16string& url) {
  paths.FillFolders();
  const OsVersion version = system.GetOsVersion();
  std::u16string command;
  bool found = false;
  // UserChoice is consulted only on exactly 6.1; every other version goes straight to the http
  // command.
  if (version.major == 6 && version.minor == 1) {
    std::u16string progid;
    if (system.RegReadString(
            u"HKEY_CURRENT_USER",
            u"Software\\Microsoft\\Windows\\Shell\\Associations\\UrlAssociations\\http\\UserChoice",
            u"Progid", 1024, progid) &&
        !progid.empty()) {
      found = system.RegReadString(u"HKEY_CLASSES_ROOT", progid + u"\\shell\\open\\command", u"", 1024,
                                   command) &&
              !command.empty();
    }
  }
  if (!found) {
    found = system.RegReadString(u"HKEY_CLASSES_ROOT", u"http\\shell\\open\\command", u"", 1024, command) &&
            !command.empty();
  }
  if (found) {
    std::u16string rest = command;
    // Example: `"C:\b.exe" -- "%1"` drops through the first quote, splits at the next quote into
    // program C:\b.exe and arguments ` -- "%1"`, and %1 then becomes the URL.
    std::size_t quote = rest.find(u'"');
    if (quote != std::u16string::npos) rest.erase(0, quote + 1);
    std::u16string program = rest;
    std::u16string arguments;
    std::size_t close = rest.find(u'"');
    // Without a closing quote the whole rest becomes the program, so an unquoted `C:\b.exe %1` is
    // taken as one path, fails the existence check and falls back.
    if (close != std::u16string::npos) {
      program = rest.substr(0, close);
      arguments = rest.substr(close + 1);
    }
    std::size_t placeholder = arguments.find(u"%1");
    if (placeholder != std::u16string::npos) {
      arguments.replace(placeholder, 2, url);
    } else {
      // With no %1, the URL replaces the arguments entirely, dropping any others.
      arguments = url;
    }
    if (!program.empty() && system.PathExists(program) && !system.IsDirectory(program)) {
      // A launch result above 32 means done; anything else falls through to the fallback below.
      if (system.ShellExecute(u"open", program, arguments, u"", kSwShowNormal) > 32) return;
    }
  }
  std::u16string iexplore = paths.GetProgramFiles() + u"\\Internet Explorer\\iexplore.exe";
  // The fallback passes the URL quoted and uses the helper's Program Files folder.
  system.ShellExecute(u"open", iexplore, u"\"" + url + u"\"", u"", kSwShowNormal);
}

void RunProgram(InstallSystem& system, const std::u16string& install_dir) {
  std::u16string dir = Join(install_dir, u"program");
  // The working directory is the program folder, as it is for RunDownLoad.
  system.ShellExecute(u"open", Join(dir, u"QVBexmere.exe"), u"-startfrom:install", dir, kSwShow);
}

void RunDownLoad(InstallSystem& system, const std::u16string& work_dir, const std::u16string& arguments) {
  std::u16string dir = Join(work_dir, u"program");
  system.ShellExecute(u"open", Join(dir, u"QVBexmereDownLoader.exe"), arguments, dir, kSwShow);
}

void WriteValueToConfig(InstallSystem& system, const std::u16string& install_dir,
                        const std::u16string& section, const std::u16string& key,
                        const std::u16string& value) {
  if (install_dir.empty()) return;
  std::u16string file = ConfigFilePath(install_dir);
  // config.ini is never created here: a missing file, or a directory of that name, leaves
  // everything unchanged.
  if (!system.PathExists(file) || system.IsDirectory(file)) return;
  system.WriteProfileString(section, key, value, file);
}

}  // namespace qv::install
