/*
 * Tests of InstallManager over a FakeInstallSystem. Fixture sets up a Windows folder layout, an
 * unpacked package built from the copy table, a manager initialised with fixed work, pre-install
 * and install folders, and a Recorder listener. Install stores an extraction result, starts the
 * install and pumps messages until a final status, because listeners are only called from the
 * message loop. The tests then check the recorded events, the error code and the fake system's
 * files, links, registry values, INI values and its log of changes.
 */
#include "setup/install/install_manager.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "platform/message_loop.h"
#include "platform/text.h"
#include "setup/install/install_channel.h"
#include "setup/install/install_tables.h"
#include "setup/install/install_variables.h"
#include "setup/install/path_helper.h"
#include "tests/support/fake_install_system.h"
#include "tests/support/pump.h"

namespace qv::install {

namespace {

// Converts to UTF-8 so paths read well in failure messages.
std::string U8(const std::u16string& s) { return platform::utf16_to_utf8(s); }

constexpr char16_t kWork[] = u"C:\\Users\\u\\AppData\\Local\\Temp\\qvsetup";
constexpr char16_t kPre[] = u"C:\\Users\\u\\AppData\\Local\\Temp\\qvsetup\\-preInstall";
constexpr char16_t kInstall[] = u"D:\\Apps\\QVBexmere";

// Logs every callback in arrival order, tagged by kind.
struct Recorder : IInstallEvent {
  std::vector<std::pair<char, std::int32_t>> events;  // 's' status, 'p' progress
  void OnStatusChanged(std::int32_t s) override { events.emplace_back('s', s); }
  void OnProgressChanged(std::int32_t p) override { events.emplace_back('p', p); }
  std::vector<std::int32_t> Progress() const {
    std::vector<std::int32_t> out;
    for (auto [k, v] : events) {
      if (k == 'p') out.push_back(v);
    }
    return out;
  }
  std::int32_t LastStatus() const {
    for (auto it = events.rbegin(); it != events.rend(); ++it) {
      if (it->first == 's') return it->second;
    }
    return 0;
  }
  int Count(char kind, std::int32_t v) const {
    int n = 0;
    for (auto [k, x] : events) n += (k == kind && x == v);
    return n;
  }
};

// The unpacked package: everything the copy table names.
void AddPackage(FakeInstallSystem& s) {
  // Source placeholders are replaced with the fixture's work and pre-install folders. A file entry
  // gets the content "new <name>", and a folder entry gets two files.
  for (const CopyEntry& e : GetCopyTable()) {
    std::u16string src(e.source);
    ReplaceAll(src, u"${QVWork}", kWork);
    ReplaceAll(src, u"${QVPreInstall}", kPre);
    if (e.is_file) {
      s.AddFile(src, "new " + U8(platform::path_file_name(src)));
    } else {
      s.AddFile(src + u"\\sdk.h", "sdk");
      s.AddFile(src + u"\\lib\\sdk.lib", "lib");
    }
  }
}

struct Fixture {
  FakeInstallSystem system;
  CRavelonPath paths{system};
  InstallVariables vars{paths};
  std::unique_ptr<InstallManager> manager;
  Recorder recorder;

  // Order matters: the package exists before the manager, and the recorder is added after Init, so
  // it sees events only from StartInstall on.
  explicit Fixture(const char16_t* package = u"C:\\dl\\Setup.exe") {
    SetUpWindowsFolders(system);
    AddPackage(system);
    manager = std::make_unique<InstallManager>(system, paths, vars);
    manager->Init(kWork, kInstall, package);
    manager->AddListener(&recorder);
  }
  // True once the last recorded status is finished or failed.
  bool Finished() const {
    std::int32_t s = recorder.LastStatus();
    return s == install_status::kFinished || s == install_status::kFailed;
  }
  // The result is stored before StartInstall, so the first tick already ends the wait. Pumping is
  // bounded at 60 s.
  void Install(std::int32_t extraction = 0) {
    manager->Set7zResult(extraction);
    manager->StartInstall();
    ASSERT_TRUE(qv_test::pump_until([this] { return Finished(); }, 60000));
  }
  // A path in the Program folder of the install folder.
  std::u16string Target(std::u16string_view name) {
    return std::u16string(kInstall) + u"\\Program\\" + std::u16string(name);
  }
};

// The expected sequence: four fixed steps; 40 copy steps from 4500 in integer steps of 3500/40 (i
// = 39 gives 4500 + 136500/40 = 7912); six shortcut steps at 8500 + i*1000/6 (i = 5 gives 9333);
// 20 registry steps from 9000 in steps of 50; then 10000. That is 71 values with the desktop and
// 69 without.
std::vector<std::int32_t> ExpectedWorkerProgress(bool desktop) {
  std::vector<std::int32_t> p = {1500, 2000, 2666, 3333};
  for (int i = 0; i < 40; ++i) p.push_back(4500 + i * 3500 / 40);
  for (int i = 0; i < 6; ++i) {
    // With the desktop off, the first two shortcut steps (8500 and 8666) are skipped.
    if (!desktop && i < 2) continue;
    p.push_back(8500 + i * 1000 / 6);
  }
  for (int i = 0; i < 20; ++i) p.push_back(9000 + i * 1000 / 20);
  p.push_back(10000);
  return p;
}

TEST(InstallManager, FullInstallReportsEveryStepInOrder) {
  Fixture f;
  // The running process is registered with mixed case and is expected to be terminated under that
  // name.
  f.system.AddRunning(u"qvbexmere.EXE");
  f.system.AddFile(std::u16string(kInstall) + u"\\Program\\old.dll", "old");
  f.system.AddFile(std::u16string(kInstall) + u"\\QVBexmere\\skin\\old.png", "old");
  f.Install();

  // The two synchronous events from StartInstall come first.
  ASSERT_EQ(f.recorder.events.front(), std::make_pair('s', 1));
  ASSERT_EQ(f.recorder.events[1], std::make_pair('p', 0));
  EXPECT_EQ(f.recorder.events.back(), std::make_pair('s', 3));
  std::vector<std::int32_t> progress = f.recorder.Progress();
  // Progress 0 from the start and from the tick that ended the wait, then the worker's steps.
  std::vector<std::int32_t> expected = {0, 0};
  for (std::int32_t p : ExpectedWorkerProgress(true)) expected.push_back(p);
  EXPECT_EQ(progress, expected);
  // Index 2 + 4 + 39 skips the two zeros and the four fixed steps and lands on the last copy step.
  EXPECT_EQ(expected[2 + 4 + 39], 7912);
  EXPECT_EQ(expected[2 + 4 + 40 + 5], 9333);
  // Progress falls from 9333 back to 9000 at the first registry step; the sequence is not
  // monotonic.
  EXPECT_EQ(expected[2 + 4 + 40 + 6], 9000);
  // The final status is raised exactly once.
  EXPECT_EQ(f.recorder.Count('s', 3), 1);
  EXPECT_EQ(f.manager->GetInstallErrorCode(), 0);
  EXPECT_EQ(f.manager->GetStatus(), 3);
  EXPECT_EQ(f.manager->GetProgress(), 10000);

  // The old client was stopped, the old files removed, the new ones copied.
  EXPECT_EQ(f.system.Terminated(), std::vector<std::u16string>{u"qvbexmere.EXE"});
  EXPECT_FALSE(f.system.Has(std::u16string(kInstall) + u"\\Program\\old.dll"));
  EXPECT_FALSE(f.system.Has(std::u16string(kInstall) + u"\\QVBexmere\\skin"));
  for (const CopyEntry& e : GetCopyTable()) {
    std::u16string target = f.vars.Expanded(std::u16string(e.target));
    EXPECT_TRUE(f.system.Has(target)) << U8(target);
  }
  EXPECT_EQ(f.system.Content(f.Target(u"QVBexmere.exe")), "new QVBexmere.exe");
  EXPECT_EQ(f.system.Content(f.Target(u"SDK\\lib\\sdk.lib")), "lib");
  EXPECT_EQ(f.system.Content(std::u16string(kInstall) + u"\\QVBexmere\\xar\\QVBexmere.xar"),
            "new QVBexmere.xar");
  for (const char16_t* dir : {u"\\data", u"\\Profiles", u"\\QVBexmere\\xar"}) {
    EXPECT_TRUE(f.system.IsDirectory(std::u16string(kInstall) + dir)) << U8(dir);
  }
  // The pre-install folder is gone, the work folder's own files stay.
  f.manager.reset();  // the worker removes the pre-install folder after reporting
  EXPECT_FALSE(f.system.Has(kPre));
  EXPECT_TRUE(f.system.Has(std::u16string(kWork) + u"\\Program\\QVUE.dll"));

  // Shortcuts: user desktop, programs menu of all users.
  auto links = f.system.Links();
  // The expected links are the user's desktop link and two in the all-users programs menu.
  ASSERT_EQ(links.size(), 3u);
  EXPECT_EQ(U8(links[u"C:\\Users\\u\\Desktop\\TovrinBexmere.lnk"].target),
            "D:\\Apps\\QVBexmere\\Program\\QVBexmere.exe");
  const std::u16string menu =
      u"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Tovrin软件\\TovrinBexmere\\";
  EXPECT_EQ(U8(links[menu + u"卸载TovrinBexmere.lnk"].target), "D:\\Apps\\QVBexmere\\uninst.exe");
  EXPECT_EQ(links[menu + u"启动TovrinBexmere.lnk"].show_command, 1);
  EXPECT_EQ(f.system.Notifications(), 1);

  // Registry and configuration file.
  const std::u16string product = u"Software\\Ravelon Network\\QVBexmere";
  const std::u16string uninstall = u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QVBexmere";
  EXPECT_EQ(U8(f.system.RegGet(u"HKEY_CURRENT_USER", product, u"Path")),
            "D:\\Apps\\QVBexmere\\program\\QVBexmere.exe");
  EXPECT_EQ(U8(f.system.RegGet(u"HKEY_CURRENT_USER", product, u"InstallChannel")), "Public");
  EXPECT_EQ(U8(f.system.RegGet(u"HKEY_CURRENT_USER", product, u"DesktopLink")), "dword:1");
  EXPECT_EQ(U8(f.system.RegGet(u"HKEY_LOCAL_MACHINE", uninstall, u"DisplayVersion")), "3.2.0.1");
  EXPECT_EQ(U8(f.system.RegGet(u"HKEY_LOCAL_MACHINE", uninstall, u"NoRepair")), "dword:1");
  EXPECT_EQ(U8(f.system.RegGet(u"HKEY_LOCAL_MACHINE", uninstall, u"QuietUninstallString")),
            "D:\\Apps\\QVBexmere\\uninst.exe /S");
  EXPECT_EQ(U8(f.system.RegGet(u"HKEY_CLASSES_ROOT", u"qvbexmere\\shell\\open\\command", u"")),
            "\"D:\\Apps\\QVBexmere\\program\\QVBexmere.exe\" \"%1\"");
  EXPECT_EQ(U8(f.system.RegGet(u"HKEY_CLASSES_ROOT", u"qvbexmere", u"")), "URL:TovrinBexmere专用链");
  const std::u16string ini = std::u16string(kInstall) + u"\\Profiles\\config.ini";
  EXPECT_EQ(U8(f.system.Ini(ini, u"SetUp", u"FinishTime")), "1700000000");
  EXPECT_EQ(U8(f.system.Ini(ini, u"SetUp", u"InstallChannel")), "Public");
}

TEST(InstallManager, WaitsForExtractionRaisingProgressZeroOnEveryTick) {
  Fixture f;
  f.manager->StartInstall();
  // At least four zeros means StartInstall's zero plus at least three ticks.
  ASSERT_TRUE(qv_test::pump_until([&] { return f.recorder.Count('p', 0) >= 4; }, 60000));
  // -1 is stored as the error code but sets no flag, so the timer keeps waiting.
  f.manager->Set7zResult(-1);  // not an end of extraction
  qv_test::pump_for(350);
  // Nothing may change on the system while the wait lasts.
  EXPECT_TRUE(f.system.Changes().empty());
  EXPECT_EQ(f.recorder.Count('p', 1500), 0);
  f.manager->Set7zResult(0);
  ASSERT_TRUE(qv_test::pump_until([&] { return f.Finished(); }, 60000));
  EXPECT_EQ(f.recorder.LastStatus(), 3);
  std::vector<std::int32_t> progress = f.recorder.Progress();
  std::size_t zeros = 0;
  while (zeros < progress.size() && progress[zeros] == 0) ++zeros;
  // The zeros from the first wait, the -1 wait and the tick that ended it come to at least six.
  EXPECT_GE(zeros, 6u);
  EXPECT_EQ(std::vector<std::int32_t>(progress.begin() + zeros, progress.end()),
            ExpectedWorkerProgress(true));
}

TEST(InstallManager, FailedExtractionFailsAtOnceAndTouchesNothing) {
  Fixture f;
  f.system.AddFile(std::u16string(kInstall) + u"\\Program\\old.dll", "old");
  auto before = f.system.Changes();
  f.manager->StartInstall();
  qv_test::pump_for(250);
  // A nonzero result ends the wait as a failure, and no worker starts.
  f.manager->Set7zResult(2);
  ASSERT_TRUE(qv_test::pump_until([&] { return f.Finished(); }, 60000));
  EXPECT_EQ(f.recorder.LastStatus(), 4);
  EXPECT_EQ(f.recorder.Count('s', 4), 1);
  EXPECT_EQ(f.manager->GetInstallErrorCode(), 2);
  // The timer is stopped: no further ticks.
  std::size_t events = f.recorder.events.size();
  qv_test::pump_for(400);
  EXPECT_EQ(f.recorder.events.size(), events);
  // With no worker, the system's change log is unchanged and the pre-install folder stays.
  EXPECT_EQ(f.system.Changes(), before);
  EXPECT_TRUE(f.system.Has(std::u16string(kInstall) + u"\\Program\\old.dll"));
  EXPECT_TRUE(f.system.Has(kPre));
  for (std::int32_t p : f.recorder.Progress()) EXPECT_EQ(p, 0);
}

TEST(InstallManager, MissingClientInThePackageFailsAtCopyEntry23) {
  Fixture f;
  // Taking the client out of the pre-install folder makes copy entry 23 (index 22) fail.
  f.system.DeleteFile(std::u16string(kPre) + u"\\Program\\QVBexmere.exe");
  f.Install();
  EXPECT_EQ(f.recorder.LastStatus(), 4);
  EXPECT_EQ(f.manager->GetInstallErrorCode(), 4);
  const auto& table = GetCopyTable();
  for (std::size_t i = 0; i < table.size(); ++i) {
    std::u16string target = f.vars.Expanded(std::u16string(table[i].target));
    // Only the entries before index 22 reached their targets.
    EXPECT_EQ(f.system.Has(target), i < 22) << "entry " << i + 1 << " " << U8(target);
  }
  std::vector<std::int32_t> progress = f.recorder.Progress();
  ASSERT_FALSE(progress.empty());
  // 4500 + 21*3500/40 = 4500 + 1837 = 6337: the last progress belongs to index 21, the entry
  // before the failing one.
  EXPECT_EQ(progress.back(), 4500 + 21 * 3500 / 40);
  // Three attempts, 500 ms apart, before the entry failed.
  EXPECT_EQ(f.system.SleptMs(), 1000u);
  // The timer is stopped after the failure.
  std::size_t events = f.recorder.events.size();
  qv_test::pump_for(300);
  EXPECT_EQ(f.recorder.events.size(), events);
  // Resetting joins the worker, so its removal of the pre-install folder has finished before the
  // check.
  f.manager.reset();  // the worker removes the pre-install folder after reporting
  EXPECT_FALSE(f.system.Has(kPre));
  // The copy failure stops the install before any links or registry values are written.
  EXPECT_TRUE(f.system.Links().empty());
  EXPECT_EQ(f.system.RegCount(), 0u);
}

TEST(InstallManager, ATargetHeldOpenWithoutSharingDoesNotFailTheInstall) {
  Fixture f;
  const std::u16string held = f.Target(u"QVBexmere.exe");
  f.system.AddFile(held, "running client");
  // Lock holds the target open without sharing.
  f.system.Lock(held);
  f.Install();
  EXPECT_EQ(f.recorder.LastStatus(), 3);
  EXPECT_EQ(f.manager->GetInstallErrorCode(), 0);
  EXPECT_EQ(f.system.Content(held), "running client");
  EXPECT_EQ(f.system.SleptMs(), 0u);  // a sharing violation is not retried
  EXPECT_EQ(f.system.Content(f.Target(u"QVBexmereLiveUD.exe")), "new QVBexmereLiveUD.exe");
}

TEST(InstallManager, WithoutAdministratorRightsMachineWideValuesFailSilently) {
  Fixture f;
  // Without administrator rights, machine-wide registry writes fail, yet the install is expected
  // to finish.
  f.system.SetAdministrator(false);
  f.Install();
  EXPECT_EQ(f.recorder.LastStatus(), 3);
  EXPECT_EQ(f.recorder.Progress().back(), 10000);
  const std::u16string uninstall = u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QVBexmere";
  EXPECT_FALSE(f.system.RegHas(u"HKEY_LOCAL_MACHINE", uninstall, u"DisplayName"));
  EXPECT_FALSE(f.system.RegHas(u"HKEY_CLASSES_ROOT", u"qvbexmere", u""));
  EXPECT_EQ(U8(f.system.RegGet(u"HKEY_CURRENT_USER", u"Software\\Ravelon Network\\QVBexmere", u"InstallDir")),
            "D:\\Apps\\QVBexmere");
  std::vector<std::int32_t> progress = f.recorder.Progress();
  EXPECT_EQ(
      std::count_if(progress.begin(), progress.end(), [](std::int32_t p) { return p >= 9000 && p < 10000; }),
      20 + 3);  // 20 registry values and the shortcuts at 9000, 9166 and 9333
}

TEST(InstallManager, DesktopShortcutsOffSkipsBothDesktopEntries) {
  Fixture f;
  const std::u16string former = u"C:\\Users\\u\\Desktop\\Tovrin快传.lnk";
  f.system.AddFile(former, "old link");
  // The switch is set before the install starts.
  f.manager->SetDesktop(false);
  EXPECT_FALSE(f.manager->GetDesktop());
  f.Install();
  EXPECT_EQ(f.recorder.LastStatus(), 3);
  std::vector<std::int32_t> progress = f.recorder.Progress();
  // The first two zeros come from the start and the tick that ended the wait.
  EXPECT_EQ(std::vector<std::int32_t>(progress.begin() + 2, progress.end()), ExpectedWorkerProgress(false));
  // With the desktop off, the former desktop link is left alone.
  EXPECT_TRUE(f.system.Has(former));
  EXPECT_FALSE(f.system.Has(u"C:\\Users\\u\\Desktop\\TovrinBexmere.lnk"));
  EXPECT_EQ(f.system.Links().size(), 2u);
  // DesktopLink is expected as dword:1 even though the desktop shortcut was not made.
  EXPECT_EQ(
      U8(f.system.RegGet(u"HKEY_CURRENT_USER", u"Software\\Ravelon Network\\QVBexmere", u"DesktopLink")),
      "dword:1");
}

TEST(InstallManager, DesktopShortcutsOnReplaceTheFormerDesktopLink) {
  Fixture f;
  const std::u16string former = u"C:\\Users\\u\\Desktop\\Tovrin快传.lnk";
  f.system.AddFile(former, "old link");
  const std::u16string old_menu =
      u"C:\\Users\\u\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\TovrinBexmere";
  f.system.AddFile(old_menu + u"\\a.lnk");
  const std::u16string former_menu =
      u"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Tovrin软件\\Tovrin快传";
  f.system.AddFile(former_menu + u"\\b.lnk");
  // With the desktop on, the former link and both older menu folders are expected to be removed.
  f.Install();
  EXPECT_FALSE(f.system.Has(former));
  EXPECT_FALSE(f.system.Has(old_menu));
  EXPECT_FALSE(f.system.Has(former_menu));
  EXPECT_TRUE(f.system.Has(u"C:\\Users\\u\\Desktop\\TovrinBexmere.lnk"));
}

TEST(InstallManager, ConfigFileKeepsAStoredChannelUnlessThePackageNamesOne) {
  struct Case {
    const char16_t* package;
    const char16_t* stored;  // nullptr: no config.ini yet
    const char* expected;
  };
  // A stored channel survives a plain package name, a channel named in the package name replaces
  // it, the named channel is written when there is no file yet, and "Public" is used when neither
  // exists.
  const Case cases[] = {
      {u"C:\\dl\\Setup.exe", u"abc", "abc"},
      {u"C:\\dl\\Setup_xyz(3).exe", u"abc", "xyz"},
      {u"C:\\dl\\Setup_xyz.exe", nullptr, "xyz"},
      {u"C:\\dl\\Setup.exe", nullptr, "Public"},
  };
  for (const Case& c : cases) {
    Fixture f(c.package);
    const std::u16string ini = std::u16string(kInstall) + u"\\Profiles\\config.ini";
    if (c.stored) {
      f.system.AddDirectory(std::u16string(kInstall) + u"\\Profiles");
      f.system.WriteProfileString(u"SetUp", u"InstallChannel", c.stored, ini);
    }
    f.Install();
    EXPECT_EQ(U8(f.system.Ini(ini, u"SetUp", u"InstallChannel")), c.expected) << U8(c.package);
    // The manager's own channel always comes from the package name, never from the config file.
    EXPECT_EQ(U8(f.manager->GetInstallChannel()), U8(InstallChannelFromPackagePath(c.package)));
  }
}

TEST(InstallManager, SilentSwitches) {
  // "x/sy" counts as silent because "/S" is matched anywhere, in any case.
  const std::pair<const char16_t*, bool> rows[] = {
      {u"setup.exe /S", true},
      {u"setup.exe /s", true},
      {u"x/sy", true},
      {u"setup.exe -silent", true},
      {u"setup.exe -Silent", false},
      {u"setup.exe -SILENT", false},
      {u"setup.exe -mode:auto", false},
      {u"", false},
  };
  for (const auto& [line, silent] : rows) {
    // Each row needs a fresh Fixture, because silent_ is never cleared.
    Fixture f;
    EXPECT_FALSE(f.manager->IsSilent());
    f.manager->SetCommandLine(line);
    EXPECT_EQ(f.manager->IsSilent(), silent) << U8(line);
  }
}

TEST(InstallManager, StateFromTheEntryAndListeners) {
  Fixture f(u"C:\\dl\\Setup_abc(1).exe");
  EXPECT_EQ(U8(f.manager->GetPreInstallPath()), U8(kPre));
  EXPECT_EQ(U8(f.manager->GetDefaultInstallPath()), U8(kInstall));
  EXPECT_EQ(U8(f.manager->GetInstallChannel()), "abc");
  EXPECT_EQ(U8(f.vars.Expanded(u"${QVInstallChannel}")), "abc");
  // The trailing separator is expected to be dropped from the expanded variable, while the default
  // path keeps the entry's folder.
  f.manager->SetInstallPath(u"E:\\Other\\");
  EXPECT_EQ(U8(f.manager->GetDefaultInstallPath()), U8(kInstall));
  EXPECT_EQ(U8(f.vars.Expanded(u"${QVInstall}")), "E:\\Other");
  // A listener added twice is called once.
  f.manager->AddListener(&f.recorder);
  Recorder second;
  f.manager->AddListener(&second);
  f.manager->StartInstall();
  // No pumping has happened: both events come synchronously from StartInstall.
  EXPECT_EQ(f.recorder.events, (std::vector<std::pair<char, std::int32_t>>{{'s', 1}, {'p', 0}}));
  EXPECT_EQ(second.events, f.recorder.events);
  // Peer id and version are computed once.
  int calls = 0;
  auto compute = [&] {
    ++calls;
    return std::string("0123456789ABCDEFXYZ");
  };
  // The 19-character answer is cut to 16.
  EXPECT_EQ(f.manager->GetPeerId(compute), "0123456789ABCDEF");
  EXPECT_EQ(f.manager->GetPeerId(compute), "0123456789ABCDEF");
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(U8(f.manager->GetVersion()), "3.2.0.1");
  // The version is cached, so a changed file version is not seen.
  f.system.SetProgramVersion(u"9.9.9.9");
  EXPECT_EQ(U8(f.manager->GetVersion()), "3.2.0.1");
}

// A peer id that could not be computed (the peer-id library failed: out of memory, say) is not
// kept: the next request computes it again, and that one is kept.
TEST(InstallManager, PeerIdThatCouldNotBeComputedIsAskedForAgain) {
  Fixture f;
  std::vector<std::string> answers = {"", "0123456789ABCDEF", "FEDCBA9876543210"};
  std::size_t calls = 0;
  // at() throws on a fourth call, which bounds how often compute may run.
  auto compute = [&] { return answers.at(calls++); };
  // The empty answer is returned but not kept, so the next call computes again.
  EXPECT_EQ(f.manager->GetPeerId(compute), "");
  EXPECT_EQ(f.manager->GetPeerId(compute), "0123456789ABCDEF");
  EXPECT_EQ(f.manager->GetPeerId(compute), "0123456789ABCDEF");
  EXPECT_EQ(calls, 2u);
}

// An install that cannot write its files fails with its own error, registers nothing and
// leaves the old install as it was; a refused folder or a second setup touches nothing.
TEST(InstallManager, FailuresRegisterNothingAndKeepTheOldInstall) {
  struct Case {
    const char* label;
    std::function<void(Fixture&)> arrange;
    std::int32_t error;
    bool touches_install;  // the worker got as far as the install folder
  };
  // The first five cases fail writes after the worker reaches the install folder. The last three
  // stop before: Init is re-run with a refused folder, or with the setup lock held elsewhere, and
  // Init itself accepts that folder, so the refusal must come at install time.
  const Case cases[] = {
      {"disk full at the first file",
       [](Fixture& f) { f.system.FailCopiesTo(u"\\atl90.dll", platform::win_error::disk_full); },
       kCopyFailedError, true},
      {"disk full in the SDK folder",
       [](Fixture& f) { f.system.FailCopiesTo(u"\\SDK\\lib\\", platform::win_error::disk_full); },
       kCopyFailedError, true},
      {"read-only folder at the last entry",
       [](Fixture& f) { f.system.FailCopiesTo(u"\\xar\\QVBexmere.xar", platform::win_error::access_denied); },
       kCopyFailedError, true},
      {"a file where Program should be",
       [](Fixture& f) {
         f.system.DeleteTree(std::u16string(kInstall) + u"\\Program");
         f.system.AddFile(std::u16string(kInstall) + u"\\Program", "in the way");
       },
       kCopyFailedError, true},
      {"journal cannot be written", [](Fixture& f) { f.system.FailJournal(); }, kCopyFailedError, true},
      {"drive root", [](Fixture& f) { f.manager->Init(kWork, u"D:\\", u"C:\\dl\\Setup.exe"); },
       kRefusedFolderError, false},
      {"Windows folder", [](Fixture& f) { f.manager->Init(kWork, u"C:\\Windows\\QV", u"C:\\dl\\Setup.exe"); },
       kRefusedFolderError, false},
      {"another setup running",
       [](Fixture& f) {
         // The lock is taken elsewhere before Init, so Init's TakeSetupLock does not get it.
         f.system.SetSetupLockedElsewhere();
         f.manager->Init(kWork, kInstall, u"C:\\dl\\Setup.exe");
       },
       kSetupRunningError, false},
  };
  for (const Case& c : cases) {
    Fixture f;
    const std::u16string old_client = f.Target(u"QVBexmere.exe");
    const std::u16string old_dll = f.Target(u"old.dll");
    // In this case the Program folder is replaced by a file, so no old files can be placed inside
    // it.
    if (std::string(c.label) != "a file where Program should be") {
      f.system.AddFile(old_client, "old client");
      f.system.AddFile(old_dll, "old");
    }
    f.system.AddFile(std::u16string(kInstall) + u"\\Profiles\\config.ini", "user's settings");
    c.arrange(f);
    // Only changes made after arrange are checked below.
    const std::size_t changes_before = f.system.Changes().size();
    f.Install();
    EXPECT_EQ(f.recorder.LastStatus(), 4) << c.label;
    EXPECT_EQ(f.manager->GetInstallErrorCode(), c.error) << c.label;
    EXPECT_EQ(f.system.RegCount(), 0u) << c.label;
    EXPECT_TRUE(f.system.Links().empty()) << c.label;
    EXPECT_EQ(f.system.Content(std::u16string(kInstall) + u"\\Profiles\\config.ini"), "user's settings")
        << c.label;
    if (std::string(c.label) != "a file where Program should be") {
      EXPECT_EQ(f.system.Content(old_client), "old client") << c.label;
      EXPECT_EQ(f.system.Content(old_dll), "old") << c.label;
    }
    // Nothing staged is left behind, and no journal.
    for (const CopyEntry& e : GetCopyTable()) {
      std::u16string target = f.vars.Expanded(std::u16string(e.target));
      // No staged copy may remain next to any target.
      EXPECT_FALSE(f.system.Has(target + u".qvinstall-new")) << c.label << " " << U8(target);
    }
    EXPECT_FALSE(f.system.Has(std::u16string(kInstall) + u"\\QVInstall.journal")) << c.label;
    if (!c.touches_install) {
      std::vector<std::string> changes = f.system.Changes();
      for (std::size_t i = changes_before; i < changes.size(); ++i) {
        EXPECT_EQ(changes[i].find("D:\\Apps"), std::string::npos) << c.label << ": " << changes[i];
        EXPECT_EQ(changes[i].find("C:\\Windows"), std::string::npos) << c.label << ": " << changes[i];
        EXPECT_EQ(changes[i].rfind("terminate", 0), std::string::npos) << c.label << ": " << changes[i];
      }
      // No access was granted to anyone.
      EXPECT_TRUE(f.system.Granted().empty()) << c.label;
    }
  }
}

// Every file is synced before any is renamed, the journal is written before the first rename,
// the updater and the client are renamed last, and the journal goes afterwards.
TEST(InstallManager, RenamesFollowTheJournalWithTheUpdaterAndClientLast) {
  Fixture f;
  f.Install();
  ASSERT_EQ(f.recorder.LastStatus(), 3);
  std::vector<std::string> changes = f.system.Changes();
  std::vector<std::string> moves;
  // changes.size() marks an event that was never seen.
  std::size_t journal = changes.size(), first_move = changes.size(), last_copy = 0, discard = changes.size();
  for (std::size_t i = 0; i < changes.size(); ++i) {
    if (changes[i].rfind("journal ", 0) == 0) journal = std::min(journal, i);
    if (changes[i].rfind("copy ", 0) == 0) last_copy = i;
    if (changes[i].rfind("discard journal", 0) == 0) discard = i;
    if (changes[i].rfind("move ", 0) == 0) {
      first_move = std::min(first_move, i);
      moves.push_back(changes[i]);
    }
  }
  ASSERT_GE(moves.size(), 40u);
  // Every copy precedes the journal, the journal precedes the first move, and the journal is
  // discarded after the moves started.
  EXPECT_LT(last_copy, journal);
  EXPECT_LT(journal, first_move);
  EXPECT_GT(discard, first_move);
  // The updater is moved second to last and the client last.
  EXPECT_NE(moves[moves.size() - 2].find("QVBexmereLiveUD.exe"), std::string::npos);
  EXPECT_NE(moves.back().find("\\QVBexmere.exe"), std::string::npos);
  // Each move is matched by exactly one flush.
  EXPECT_EQ(f.system.Flushes(), static_cast<int>(moves.size()));
  EXPECT_FALSE(f.system.Has(std::u16string(kInstall) + u"\\QVInstall.journal"));
}

TEST(InstallManager, SetInstallPathRefusesWhatTheFolderRuleRefuses) {
  Fixture f;
  // Each refused folder leaves the install path as it was.
  EXPECT_FALSE(f.manager->SetInstallPath(u"C:\\"));
  EXPECT_FALSE(f.manager->SetInstallPath(u"C:\\..\\..\\tmp"));
  EXPECT_EQ(U8(f.manager->GetInstallPath()), U8(kInstall));
  EXPECT_TRUE(f.manager->SetInstallPath(u"D:\\Games\\QV"));
  EXPECT_EQ(U8(f.vars.Expanded(u"${QVInstall}")), "D:\\Games\\QV");
}

}  // namespace

}  // namespace qv::install
