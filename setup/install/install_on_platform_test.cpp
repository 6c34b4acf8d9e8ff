// The install manager on the real platform layer: a fresh prefix, a small package tree on disk,
// the manager's window and timer on this thread's message loop.
#include <gtest/gtest.h>

#include <memory>

#include "common/install_journal/install_journal.h"
#include "platform/file_ops.h"
#include "platform/message_loop.h"
#include "platform/path.h"
#include "platform/prefix.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/shell.h"
#include "platform/shell_link.h"
#include "platform/special_folders.h"
#include "platform/system_info.h"
#include "platform/text.h"
#include "setup/install/install_manager.h"
#include "setup/install/install_system.h"
#include "setup/install/install_tables.h"
#include "setup/install/install_variables.h"
#include "setup/install/path_helper.h"
#include "setup/install/system_integration.h"
#include "tests/support/pump.h"
#include "tests/support/test_prefix.h"

namespace qv::install {

namespace {

std::string U8(const std::u16string& s) { return platform::utf16_to_utf8(s); }

// Work folder and pre-install folder that the copy table's `${QVWork}` and `${QVPreInstall}`
// placeholders expand to; the fixture creates every copy source under them before any install
// runs.
constexpr char16_t kWork[] = u"C:\\setup_work";
constexpr char16_t kPre[] = u"C:\\setup_work\\-preInstall";
// Init receives this path with a trailing backslash, yet the registry's InstallDir is expected
// without one, so the manager must strip it.
constexpr char16_t kInstall[] = u"C:\\Program Files\\QVBexmere\\";  // trailing backslash on purpose

// Keeps every status and progress value the manager reports, in arrival order, so tests can
// compare whole sequences such as {1, 3}.
struct Recorder : IInstallEvent {
  std::vector<std::int32_t> progress;
  std::vector<std::int32_t> status;
  void OnStatusChanged(std::int32_t s) override { status.push_back(s); }
  void OnProgressChanged(std::int32_t p) override { progress.push_back(p); }
  // True once the last status is 3, which the successful runs end with, or 4, which the failing
  // run ends with. With no status yet it stays false, so the pump keeps waiting.
  bool Done() const { return !status.empty() && (status.back() == 3 || status.back() == 4); }
};

// Creates the parent folder tree first, so a file can be written anywhere under the prefix even
// when its folders don't exist yet.
void WriteFile(const std::u16string& path, const std::string& content) {
  platform::create_directory_tree(platform::path_folder(path));
  qv_test::write_file(platform::to_native_path(path), content);
}

std::string ReadFile(const std::u16string& path) {
  return qv_test::read_file(platform::to_native_path(path));
}

// Members initialise in declaration order, so the fresh prefix exists before the constructor
// writes sources. Members are destroyed in reverse order, so the manager goes before the prefix is
// torn down.
struct Fixture {
  qv_test::test_prefix prefix;
  InstallSystem& system = GetPlatformInstallSystem();
  // Built in Start. The manager holds references to paths and vars, and declaring them before it
  // makes them outlive it.
  std::unique_ptr<CRavelonPath> paths;
  std::unique_ptr<InstallVariables> vars;
  std::unique_ptr<InstallManager> manager;
  Recorder recorder;

  // Seeds each copy-table entry's expanded source. A file entry gets the text "content of <its
  // name>", and a folder entry gets one include\sdk.h. For example,
  // C:\setup_work\-preInstall\Program\QVBexmere.exe holds "content of QVBexmere.exe", which the
  // tests read back from the install folder.
  Fixture() {
    for (const CopyEntry& e : GetCopyTable()) {
      std::u16string src(e.source);
      ReplaceAll(src, u"${QVWork}", kWork);
      ReplaceAll(src, u"${QVPreInstall}", kPre);
      if (e.is_file) {
        WriteFile(src, "content of " + U8(platform::path_file_name(src)));
      } else {
        WriteFile(src + u"\\include\\sdk.h", "sdk");
      }
    }
  }
  // The tests expect InstallChannel "chan" from this package name, so the channel comes from the
  // part between "Setup_" and the parenthesis.
  void Start(const char16_t* package = u"C:\\dl\\Setup_chan(2).exe") {
    paths = std::make_unique<CRavelonPath>(system);
    vars = std::make_unique<InstallVariables>(*paths);
    manager = std::make_unique<InstallManager>(system, *paths, *vars);
    // The listener is added before StartInstall so that the first status is not missed.
    manager->Init(kWork, kInstall, package);
    manager->AddListener(&recorder);
    manager->Set7zResult(0);
    manager->StartInstall();
    // StartInstall returns before the work ends. This pumps the thread's message loop, where the
    // manager's window and timer run, until Done or 60000 ms. A failed ASSERT here only leaves
    // Start, and callers then see the incomplete status vector.
    ASSERT_TRUE(qv_test::pump_until([this] { return recorder.Done(); }, 60000));
  }
  // Plain concatenation; the literal already ends in a backslash, so relative must not start with
  // one.
  std::u16string Installed(const char16_t* relative) {
    return std::u16string(u"C:\\Program Files\\QVBexmere\\") + relative;
  }
};

TEST(InstallOnPlatform, FullInstallIntoAFreshPrefix) {
  Fixture f;
  // Not in the copy table, so finding it gone afterwards shows the old Program folder is cleared
  // rather than overwritten file by file.
  WriteFile(f.Installed(u"Program\\stale.dll"), "old");
  f.Start();
  EXPECT_EQ(f.recorder.status, (std::vector<std::int32_t>{1, 3}));
  // At least four progress reports, and the last must be the full 10000.
  ASSERT_GE(f.recorder.progress.size(), 4u);
  EXPECT_EQ(f.recorder.progress.back(), 10000);
  EXPECT_EQ(f.manager->GetInstallErrorCode(), 0);
  EXPECT_EQ(ReadFile(f.Installed(u"Program\\QVBexmere.exe")), "content of QVBexmere.exe");
  EXPECT_EQ(ReadFile(f.Installed(u"Program\\qvstat4.dll")), "content of qvstat4.dll");
  EXPECT_EQ(ReadFile(f.Installed(u"Program\\SDK\\include\\sdk.h")), "sdk");
  EXPECT_EQ(ReadFile(f.Installed(u"uninst.exe")), "content of uninst.exe");
  EXPECT_EQ(ReadFile(f.Installed(u"QVBexmere\\xar\\BasicControls.xar")), "content of BasicControls.xar");
  EXPECT_FALSE(platform::path_exists(f.Installed(u"Program\\stale.dll")));
  f.manager.reset();  // the worker removes the pre-install folder after reporting
  EXPECT_FALSE(platform::path_exists(kPre));
  // Only the -preInstall subfolder is removed; the work folder and its own files stay.
  EXPECT_TRUE(platform::path_exists(std::u16string(kWork) + u"\\Program\\QVUE.dll"));

  std::u16string value;
  const std::u16string product = u"Software\\Ravelon Network\\QVBexmere";
  // A return of 0 means the value was read.
  ASSERT_EQ(platform::reg_get_string(platform::reg_hive::current_user, product, u"InstallDir", value), 0u);
  EXPECT_EQ(U8(value), "C:\\Program Files\\QVBexmere");
  ASSERT_EQ(platform::reg_get_string(platform::reg_hive::current_user, product, u"InstallChannel", value),
            0u);
  EXPECT_EQ(U8(value), "chan");
  std::uint32_t desktop_link = 0;
  ASSERT_EQ(platform::reg_get_dword(platform::reg_hive::current_user, product, u"DesktopLink", desktop_link),
            0u);
  EXPECT_EQ(desktop_link, 1u);
  ASSERT_EQ(platform::reg_get_string(platform::reg_hive::classes_root, u"qvbexmere\\shell\\open\\command",
                                     u"", value),
            0u);
  EXPECT_EQ(U8(value), "\"C:\\Program Files\\QVBexmere\\program\\QVBexmere.exe\" \"%1\"");
  std::uint32_t no_modify = 0;
  EXPECT_EQ(platform::reg_get_dword(platform::reg_hive::local_machine,
                                    u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QVBexmere",
                                    u"NoModify", no_modify),
            0u);
  EXPECT_EQ(no_modify, 1u);

  // Shortcuts: the user's desktop, and the programs menu of all users.
  auto desktop = platform::load_shell_link(platform::path_join_unlimited(
      platform::special_folder(platform::csidl::desktop_directory), u"TovrinBexmere.lnk"));
  ASSERT_TRUE(desktop.has_value());
  EXPECT_EQ(U8(desktop->target), "C:\\Program Files\\QVBexmere\\Program\\QVBexmere.exe");
  EXPECT_EQ(desktop->show_command, 1);
  auto uninstall = platform::load_shell_link(
      platform::path_join_unlimited(platform::special_folder(platform::csidl::common_programs),
                                    u"Tovrin软件\\TovrinBexmere\\卸载TovrinBexmere.lnk"));
  ASSERT_TRUE(uninstall.has_value());
  EXPECT_EQ(U8(uninstall->target), "C:\\Program Files\\QVBexmere\\uninst.exe");
  bool desktop_notified = false;
  // Any updatedir event among all recorded shell notifications counts.
  for (const auto& n : platform::shell_change_notifications()) {
    desktop_notified = desktop_notified || n.event == platform::shcne::updatedir;
  }
  EXPECT_TRUE(desktop_notified);

  // The channel is also written to the profile, alongside the registry.
  auto channel = platform::profile_value(f.Installed(u"Profiles\\config.ini"), u"SetUp", u"InstallChannel");
  ASSERT_TRUE(channel.has_value());
  EXPECT_EQ(U8(*channel), "chan");
  // Only presence is checked, since FinishTime varies from run to run.
  EXPECT_TRUE(
      platform::profile_value(f.Installed(u"Profiles\\config.ini"), u"setup", u"FinishTime").has_value());
}

// The remove step deletes a link inside the install folder, never what it points at; the
// temporaries of a setup stopped earlier are removed, and a journal it left is completed first.
TEST(InstallOnPlatform, LinksAreNotFollowedAndLeftoversOfAStoppedSetupAreCleared) {
  // Files outside the install folder are reached only through links, so any change to them would
  // mean a link was followed.
  Fixture f;
  WriteFile(u"C:\\Elsewhere\\precious.txt", "precious");
  WriteFile(u"C:\\Elsewhere\\Sub\\deep.txt", "deep");
  WriteFile(f.Installed(u"QVBexmere\\skin\\old.png"), "old");
  platform::create_directory_tree(f.Installed(u"Program"));
  // The first link sits in Program and the second in a skin folder that is expected to vanish
  // completely, link included.
  ASSERT_TRUE(qv_test::make_symlink(platform::to_native_path(u"C:\\Elsewhere").c_str(),
                                    platform::to_native_path(f.Installed(u"Program\\linked")).c_str()));
  ASSERT_TRUE(
      qv_test::make_symlink(platform::to_native_path(u"C:\\Elsewhere").c_str(),
                            platform::to_native_path(f.Installed(u"QVBexmere\\skin\\linked")).c_str()));
  // Temporaries with the two naming patterns an interrupted setup leaves, a ".qvinstall-new"
  // suffix and a dotted ".qv…tmp" name.
  WriteFile(f.Installed(u"Program\\QVUE.dll.qvinstall-new"), "stray");
  WriteFile(f.Installed(u"Program\\SDK\\.qv0123456789ab.tmp"), "stray");
  // A journal left by a setup killed during its renames.
  WriteFile(f.Installed(u"data\\journaled.dat.qvinstall-new"), "from the stopped setup");
  // The journal records one rename, from the .qvinstall-new file to data\journaled.dat. The test
  // expects the rename to be done and QVInstall.journal to be gone afterwards.
  ASSERT_TRUE(
      install_journal::write(u"C:\\Program Files\\QVBexmere",
                             {{false, u"data\\journaled.dat.qvinstall-new", u"data\\journaled.dat"}}));
  f.Start();
  EXPECT_EQ(f.recorder.status, (std::vector<std::int32_t>{1, 3}));
  EXPECT_EQ(ReadFile(u"C:\\Elsewhere\\precious.txt"), "precious");
  EXPECT_EQ(ReadFile(u"C:\\Elsewhere\\Sub\\deep.txt"), "deep");
  EXPECT_FALSE(platform::path_exists(f.Installed(u"Program\\linked")));
  EXPECT_FALSE(platform::path_exists(f.Installed(u"QVBexmere\\skin")));
  EXPECT_FALSE(platform::path_exists(f.Installed(u"Program\\QVUE.dll.qvinstall-new")));
  EXPECT_FALSE(platform::path_exists(f.Installed(u"Program\\SDK\\.qv0123456789ab.tmp")));
  EXPECT_FALSE(platform::path_exists(f.Installed(u"QVInstall.journal")));
  // The journal's rename was carried out before anything else.
  EXPECT_EQ(ReadFile(f.Installed(u"data\\journaled.dat")), "from the stopped setup");
  // The regular copy still runs after the journal and leftover cleanup.
  EXPECT_EQ(ReadFile(f.Installed(u"Program\\QVUE.dll")), "content of QVUE.dll");
}

// Removing the client from the pre-install source makes its copy fail. Entry 22 exists and entry
// 24 does not, so copying stops at the failing entry in table order, and the error code is 4.
TEST(InstallOnPlatform, MissingClientFailsWithErrorFourAfterEntry22) {
  Fixture f;
  // Must run before Start, since the fixture's constructor already created every source.
  ASSERT_TRUE(platform::delete_file(std::u16string(kPre) + u"\\Program\\QVBexmere.exe"));
  f.Start();
  EXPECT_EQ(f.recorder.status, (std::vector<std::int32_t>{1, 4}));
  EXPECT_EQ(f.manager->GetInstallErrorCode(), 4);
  EXPECT_TRUE(platform::path_exists(f.Installed(u"Program\\QVBugReport.exe")));       // entry 22
  EXPECT_FALSE(platform::path_exists(f.Installed(u"Program\\QVBexmereLiveUD.exe")));  // entry 24
  f.manager.reset();  // the worker removes the pre-install folder after reporting
  EXPECT_FALSE(platform::path_exists(kPre));
}

// Without administrator rights and with the client locked, the install still ends with status 3
// and error 0. The locked file keeps its old text, and other files are copied.
TEST(InstallOnPlatform, TargetHeldOpenWithoutSharingAndNoAdministratorRights) {
  Fixture f;
  ASSERT_TRUE(platform::set_administrator(false));
  const std::u16string held = f.Installed(u"Program\\QVBexmere.exe");
  WriteFile(held, "running client");
  // The handle lives until the test ends, keeping the file locked without sharing throughout
  // Start.
  platform::file handle =
      platform::file::open(held, platform::file_access::read | platform::file_access::write,
                           platform::file_share::none, platform::file_disposition::open_existing);
  ASSERT_TRUE(handle.valid());
  f.Start();
  EXPECT_EQ(f.recorder.status, (std::vector<std::int32_t>{1, 3}));
  EXPECT_EQ(f.manager->GetInstallErrorCode(), 0);
  EXPECT_EQ(ReadFile(held), "running client");
  EXPECT_EQ(ReadFile(f.Installed(u"Program\\QVBexmereLiveUD.exe")), "content of QVBexmereLiveUD.exe");
  std::u16string value;
  // A nonzero result means the machine-wide uninstall entry is not written without administrator
  // rights, while the per-user Path value is.
  EXPECT_NE(platform::reg_get_string(platform::reg_hive::local_machine,
                                     u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QVBexmere",
                                     u"DisplayName", value),
            0u);
  EXPECT_EQ(platform::reg_get_string(platform::reg_hive::current_user,
                                     u"Software\\Ravelon Network\\QVBexmere", u"Path", value),
            0u);
}

}  // namespace

namespace {

// Each version gets a fresh prefix. Versions 10.0 and 6.0 put profiles under the common documents
// folder, while 5.1 puts them in the install folder's Profiles.
TEST(InstallOnPlatform, ProfilesFollowTheSystemVersionOnTheSystemDrive) {
  struct Case {
    std::uint32_t major, minor;
    bool under_common_documents;
  };
  for (const Case& c : {Case{10, 0, true}, Case{6, 0, true}, Case{5, 1, false}}) {
    qv_test::test_prefix prefix;
    ASSERT_TRUE(platform::set_os_version(c.major, c.minor));
    CRavelonPath paths(GetPlatformInstallSystem());
    // The arguments are the work folder, the install folder and the pre-install folder.
    paths.SetDirectories(u"C:\\w", u"C:\\Program Files\\QV", u"C:\\w\\-preInstall");
    std::u16string expected =
        c.under_common_documents
            ? platform::path_join_unlimited(platform::special_folder(platform::csidl::common_documents),
                                            u"Ravelon Network\\QVBexmere\\Profiles")
            : std::u16string(u"C:\\Program Files\\QV\\Profiles");
    EXPECT_EQ(U8(paths.GetProfilesPath()), U8(expected)) << c.major << "." << c.minor;
    EXPECT_FALSE(paths.GetLocalLowPath().empty());
  }
}

}  // namespace

namespace {

TEST(InstallOnPlatform, ScriptOperationsAfterAnInstall) {
  for (std::uint32_t minor : {1u, 0u}) {  // 6.1 pins with the verb, 10.0 through the verb list
    Fixture f;
    // Minor 1 selects 6.1 and minor 0 selects 10.0.
    ASSERT_TRUE(platform::set_os_version(minor == 1 ? 6 : 10, minor == 1 ? 1 : 0));
    f.Start();
    ASSERT_EQ(f.recorder.status.back(), 3);
    // Looks for the desktop link's file name among the pinned taskbar items.
    auto pinned = [] {
      for (const auto& name : platform::pinned_taskbar_items()) {
        if (name == u"TovrinBexmere.lnk") return true;
      }
      return false;
    };
    // These calls come after the install, so the link they pin or unpin already exists.
    f.manager->SetQuickLunch(true);
    EXPECT_TRUE(pinned()) << minor;
    f.manager->SetQuickLunch(false);
    EXPECT_FALSE(pinned()) << minor;

    f.manager->SetAutoRun(true);
    std::u16string value;
    ASSERT_EQ(
        platform::reg_get_string(platform::reg_hive::current_user,
                                 u"Software\\Microsoft\\Windows\\CurrentVersion\\Run", u"QVBexmere", value),
        0u);
    // Compared verbatim, including the spacing before the switches.
    EXPECT_EQ(U8(value), "C:\\Program Files\\QVBexmere\\program\\QVBexmere.exe  -silent -StartType:AutoRun");
    f.manager->SetAutoRun(false);
    // Turning autorun off deletes the value, so reading it fails.
    EXPECT_NE(
        platform::reg_get_string(platform::reg_hive::current_user,
                                 u"Software\\Microsoft\\Windows\\CurrentVersion\\Run", u"QVBexmere", value),
        0u);

    // Writes to the installed Profiles\config.ini, read back with the same section and key.
    f.manager->WriteValueToConfig(u"SetUp", u"Mode", u"silent");
    auto mode = platform::profile_value(f.Installed(u"Profiles\\config.ini"), u"SetUp", u"Mode");
    ASSERT_TRUE(mode.has_value());
    EXPECT_EQ(U8(*mode), "silent");
  }
}

}  // namespace

namespace {

// The program is copied into C:\QV\program and registered from there. Its log is read right after
// RegisterWithFirewall returns, so the test passes only if the call waits for the process.
TEST(InstallOnPlatform, FirewallRegistrationProgramIsStartedAndAwaited) {
  qv_test::test_prefix prefix;
  const std::string stand_in = qv_test::out_dir() + "/RavelonFW.exe";
  // Fails early with a clear message if the program file is absent or empty.
  ASSERT_FALSE(qv_test::read_file(stand_in).empty())
      << "the stand-in " << stand_in << " is built with the tree";
  ASSERT_EQ(platform::create_directory_tree(u"C:\\QV\\program"), 0u);
  ASSERT_TRUE(
      platform::copy_file(platform::utf8_to_utf16(stand_in), u"C:\\QV\\program\\RavelonFW.exe", false));
  RegisterWithFirewall(GetPlatformInstallSystem(), u"C:\\QV");
  // Waited for: its record is there as soon as the call returns.
  std::string log = qv_test::read_file(platform::state_folder() + "/launches.log");
  // The stand-in records its arguments as the quoted command line split them.
  EXPECT_EQ(log.rfind("RavelonFW.exe\t", 0), 0u) << log;
  // The arguments are the display name followed by the client path built from the given root.
  EXPECT_NE(log.find("\tTovrinBexmere C:\\QV\\Program\\QVBexmere.exe"), std::string::npos) << log;
}

}  // namespace

}  // namespace qv::install
