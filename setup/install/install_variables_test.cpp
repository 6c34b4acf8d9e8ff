/*
 * Checks the variable expansion against a fake system whose Windows folders come from
 * SetUpWindowsFolders. Each test builds a fresh Fixture: a CRavelonPath over the fake and an
 * InstallVariables over that. Expansions are compared as UTF-8. The cases cover trimming of the
 * install directory, the first-call-wins rule of SetDirectories, the mode and version rules for
 * folders, every variable name, the quick-launch and local-low fallbacks, version reads across
 * threads, and the channel taken from the package file name.
 */
#include "setup/install/install_variables.h"

#include <gtest/gtest.h>

#include "platform/text.h"
#include "platform/thread.h"
#include "setup/install/install_channel.h"
#include "setup/install/path_helper.h"
#include "tests/support/fake_install_system.h"

namespace qv::install {

namespace {

std::string U8(const std::u16string& s) { return platform::utf16_to_utf8(s); }

// Members are built in declaration order, so the fake system exists before the paths and the paths
// before the variables that hold references to them.
struct Fixture {
  FakeInstallSystem system;
  CRavelonPath paths{system};
  InstallVariables vars{paths};
  Fixture() { SetUpWindowsFolders(system); }
  std::string Expand(const char16_t* text) { return U8(vars.Expanded(text)); }
};

// SetDirectories drops every trailing backslash: the third input has three, and all three go.
// "${QVInstall}\\Program" therefore never doubles the separator.
TEST(InstallVariables, TrailingBackslashesAreRemovedFromTheInstallDirectory) {
  for (const char16_t* dir : {u"D:\\Apps\\QV", u"D:\\Apps\\QV\\", u"D:\\Apps\\QV\\\\\\"}) {
    Fixture f;
    f.paths.SetDirectories(u"C:\\w", dir, u"C:\\w\\-preInstall");
    EXPECT_EQ(f.Expand(u"${QVInstall}\\Program"), "D:\\Apps\\QV\\Program") << U8(dir);
    EXPECT_EQ(f.Expand(u"${UserInstdir}"), "D:\\Apps\\QV");
    EXPECT_EQ(U8(f.paths.GetProgramPath()), "D:\\Apps\\QV\\Program");
  }
}

// The second call names the same install directory and returns early, so its work and pre-install
// paths ("C:\\w2...") are ignored. Only a new install directory replaces all three.
TEST(InstallVariables, TheSameInstallDirectoryTwiceChangesNothing) {
  Fixture f;
  f.paths.SetDirectories(u"C:\\w1", u"D:\\QV", u"C:\\w1\\-preInstall");
  f.paths.SetDirectories(u"C:\\w2", u"D:\\QV", u"C:\\w2\\-preInstall");
  EXPECT_EQ(f.Expand(u"${QVWork}|${QVPreInstall}"), "C:\\w1|C:\\w1\\-preInstall");
  // A different directory takes everything over.
  f.paths.SetDirectories(u"C:\\w3", u"D:\\QV2", u"C:\\w3\\-preInstall");
  EXPECT_EQ(f.Expand(u"${QVWork}|${QVPreInstall}|${QVInstall}"), "C:\\w3|C:\\w3\\-preInstall|D:\\QV2");
}

// The mode starts at 1 (current user). After SetMode(2), the same variables expand to the common
// desktop and programs folders.
TEST(InstallVariables, DesktopAndProgramsMenuFollowTheMode) {
  Fixture f;
  f.paths.SetDirectories(u"C:\\w", u"D:\\QV", u"C:\\w\\-preInstall");
  EXPECT_EQ(f.vars.GetMode(), 1);
  EXPECT_EQ(f.Expand(u"${Desktop}\\a.lnk"), "C:\\Users\\u\\Desktop\\a.lnk");
  EXPECT_EQ(f.Expand(u"${SMPrograms}"),
            "C:\\Users\\u\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs");
  f.vars.SetMode(2);
  EXPECT_EQ(f.Expand(u"${Desktop}\\a.lnk"), "C:\\Users\\Public\\Desktop\\a.lnk");
  EXPECT_EQ(f.Expand(u"${SMPrograms}"), "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs");
}

// The data folders move to the common documents and program-data folders only when the major
// version is at least 6 and the install is on the system drive. "c:\\qv" counts as the system
// drive despite its lower case. The D: install on version 10 and the C: install on version 5 both
// keep their data folders under the install directory.
TEST(InstallVariables, DataFoldersDependOnTheDriveAndTheSystemVersion) {
  struct Case {
    std::uint32_t major;
    const char16_t* install;
    const char* profiles;
    const char* skin;
    const char* data;
  };
  const Case cases[] = {
      {10, u"C:\\Program Files\\QV", "C:\\Users\\Public\\Documents\\Ravelon Network\\QVBexmere\\Profiles",
       "C:\\Users\\Public\\Documents\\Ravelon Network\\QVBexmere\\skin",
       "C:\\ProgramData\\Ravelon Network\\QVBexmere\\data"},
      {6, u"c:\\qv", "C:\\Users\\Public\\Documents\\Ravelon Network\\QVBexmere\\Profiles",
       "C:\\Users\\Public\\Documents\\Ravelon Network\\QVBexmere\\skin",
       "C:\\ProgramData\\Ravelon Network\\QVBexmere\\data"},
      {10, u"D:\\QV", "D:\\QV\\Profiles", "D:\\QV\\skin", "D:\\QV\\data"},
      {5, u"C:\\QV", "C:\\QV\\Profiles", "C:\\QV\\skin", "C:\\QV\\data"},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.system.SetVersion(c.major, 0);
    f.paths.SetDirectories(u"C:\\w", c.install, u"C:\\w\\-preInstall");
    EXPECT_EQ(f.Expand(u"${QVProfiles}"), c.profiles) << U8(c.install) << " " << c.major;
    EXPECT_EQ(f.Expand(u"${QVSkin}"), c.skin);
    EXPECT_EQ(f.Expand(u"${QVData}"), c.data);
  }
}

// With D:\\QV off the system drive, ${QVData}, ${QVProgramData} and ${QVUserData} all follow the
// install directory. The empty old version expands to nothing. Matching is case-sensitive, so
// "${qvinstall}" stays as it is, and both occurrences in the last row are replaced.
TEST(InstallVariables, EveryVariableOfBothPasses) {
  Fixture f;
  f.paths.SetDirectories(u"C:\\w", u"D:\\QV", u"C:\\w\\-preInstall");
  f.vars.SetVersions(u"", u"3.2.0.7");
  f.vars.SetInstallChannel(u"abc");
  const std::pair<const char16_t*, const char*> rows[] = {
      {u"${QVInstall}", "D:\\QV"},
      {u"${QVData}", "D:\\QV\\data"},
      {u"${QVProgramData}", "D:\\QV"},
      {u"${QVProfiles}", "D:\\QV\\Profiles"},
      {u"${QVSkin}", "D:\\QV\\skin"},
      {u"${QVUserData}", "D:\\QV"},
      {u"${PacketVersion}", "3.2.0.7"},
      {u"${OldVersion}", ""},
      {u"${QuickLaunch}", "C:\\Users\\u\\AppData\\Roaming\\Microsoft\\Internet Explorer\\Quick Launch"},
      {u"${AppData}", "C:\\Users\\u\\AppData\\Roaming"},
      {u"${SystemDirectory}", "C:\\Windows\\system32"},
      {u"${UserInstdir}", "D:\\QV"},
      {u"${QVLocalLowPath}", "C:\\Users\\u\\AppData\\LocalLow\\Ravelon Network\\QVBexmere\\"},
      {u"${Temp}", "C:\\Users\\u\\AppData\\Local\\Temp\\"},
      {u"${QVWork}", "C:\\w"},
      {u"${QVPreInstall}", "C:\\w\\-preInstall"},
      {u"${QVInstallChannel}", "abc"},
      {u"${STR_QVBexmere}", "TovrinBexmere"},
      {u"${STR_STARTUP_QVBexmere}", "启动TovrinBexmere"},
      {u"${STR_UNINSTALL_QVBexmere}", "卸载TovrinBexmere"},
      {u"${STR_TOVRIN_SOFTWARE}", "Tovrin软件"},
      // Names no pass knows, and wrong case, stay as they are.
      {u"${X}", "${X}"},
      {u"${qvinstall}", "${qvinstall}"},
      {u"${STR_OTHER}", "${STR_OTHER}"},
      {u"a${QVInstall}b${QVInstall}", "aD:\\QVbD:\\QV"},
  };
  for (const auto& [text, expected] : rows) EXPECT_EQ(f.Expand(text), expected) << U8(text);
}

// ExpandTexts alone leaves path variables intact, and a later ExpandPaths finishes them, so either
// pass may run without the other.
TEST(InstallVariables, TextPassAloneLeavesPathVariables) {
  Fixture f;
  f.paths.SetDirectories(u"C:\\w", u"D:\\QV", u"C:\\w\\-preInstall");
  std::u16string text = u"${QVInstall}\\${STR_QVBexmere}";
  f.vars.ExpandTexts(text);
  EXPECT_EQ(U8(text), "${QVInstall}\\TovrinBexmere");
  f.vars.ExpandPaths(text);
  EXPECT_EQ(U8(text), "D:\\QV\\TovrinBexmere");
}

TEST(InstallVariables, QuickLaunchFallsBackToTheProgramsMenuProfile) {
  Fixture f;
  f.system.SetKnown(KnownFolder::QuickLaunch, u"");
  f.system.SetFolder(platform::csidl::programs, u"C:\\Documents and Settings\\u\\Start Menu\\Programs");
  f.paths.SetDirectories(u"C:\\w", u"D:\\QV", u"C:\\w\\-preInstall");
  EXPECT_EQ(f.Expand(u"${QuickLaunch}"),
            "C:\\Documents and Settings\\u\\Application Data\\Microsoft\\Internet Explorer\\Quick Launch");
}

// When the known-folder function is unavailable, local-low falls back to the local app-data
// folder.
TEST(InstallVariables, LocalLowUsesLocalAppDataWithoutTheKnownFolderFunction) {
  Fixture f;
  f.system.SetKnownFolderFunction(false);
  f.paths.SetDirectories(u"C:\\w", u"D:\\QV", u"C:\\w\\-preInstall");
  EXPECT_EQ(f.Expand(u"${QVLocalLowPath}"), "C:\\Users\\u\\AppData\\Local\\Ravelon Network\\QVBexmere\\");
}

// The install worker sets the versions when it starts while the UI thread may read them (the
// statistics bridge's Init): every read sees either nothing yet or the whole text.
TEST(InstallVariables, VersionsSetOnTheWorkerAreReadWholeOnAnotherThread) {
  // Long enough to be heap-allocated, so a read racing the write could show a partial text if the
  // lock were not there.
  const std::u16string version = u"3.2.0.1234567890123456789";  // longer than a short string
  // Several rounds, so that some reads meet the write in flight (what ThreadSanitizer checks).
  for (int round = 0; round < 30; ++round) {
    Fixture f;
    platform::thread worker([&] { f.vars.SetVersions(u"3.1.0.9", version); });
    // Read until the worker's text shows.
    for (;;) {
      const std::u16string seen = f.vars.GetPackageVersion();
      // Each read may see only the state before SetVersions or the whole new text, never anything
      // in between.
      ASSERT_TRUE(seen.empty() || seen == version) << U8(seen);
      if (seen == version) break;
    }
    worker.join();
    EXPECT_EQ(U8(f.vars.GetOldVersion()), "3.1.0.9");
    EXPECT_EQ(f.Expand(u"${PacketVersion}|${OldVersion}"), U8(version) + "|3.1.0.9");
  }
}

// The channel is the file-name part after "Setup_" up to "(" or the extension, per these rows. A
// name without it, an underscore only in a folder ("C:\\a_b"), or an empty remainder
// ("Setup_.exe") gives "Public".
TEST(InstallChannel, FromThePackageFileName) {
  const std::pair<const char16_t*, const char*> rows[] = {
      {u"C:\\dl\\Setup_abc(1).exe", "abc"},
      {u"C:\\dl\\Setup.exe", "Public"},
      {u"Setup_abc.exe", "abc"},
      {u"/tmp/Setup_x_y.exe", "x_y"},
      {u"C:\\a_b\\Setup.exe", "Public"},
      {u"_abc.exe", "Public"},
      {u"Setup_.exe", "Public"},
      {u"Setup_(1).exe", "(1)"},
      {u"Setup_abc", "abc"},
      {u"", "Public"},
      {u"S_渠道(2).exe", "渠道"},
  };
  for (const auto& [path, channel] : rows) {
    EXPECT_EQ(U8(InstallChannelFromPackagePath(path)), channel) << U8(path);
  }
}

}  // namespace

}  // namespace qv::install
