/*
 * Tests the integration steps against FakeInstallSystem, which records shell launches, verb calls,
 * hidden runs, registry values and files instead of touching the machine. Most tests run tables of
 * cases, build a fresh Fixture per case so no state carries over, and tag failures with the case.
 * The last test pins the sizes and a few fixed entries of the install tables.
 */
#include "setup/install/system_integration.h"

#include <gtest/gtest.h>

#include "platform/text.h"
#include "setup/install/install_tables.h"
#include "setup/install/path_helper.h"
#include "tests/support/fake_install_system.h"

namespace qv::install {

namespace {

// Strings are compared as UTF-8 so that failure messages print readably.
std::string U8(const std::u16string& s) { return platform::utf16_to_utf8(s); }

struct Fixture {
  FakeInstallSystem system;
  CRavelonPath paths{system};
  // The fake gets a folder layout before any path lookups, and the path helper is bound to that
  // same fake.
  Fixture() { SetUpWindowsFolders(system); }
};

TEST(SystemIntegration, OpenUrlUsesTheDefaultBrowserCommandOrTheFallback) {
  const std::u16string chrome = u"C:\\Program Files\\Chrome\\chrome.exe";
  const std::u16string ie = u"C:\\Program Files\\Internet Explorer\\iexplore.exe";
  struct Case {
    const char* name;
    std::uint32_t major, minor;
    const char16_t* user_choice;  // progid, or nullptr
    const char16_t* progid_command;
    const char16_t* http_command;
    bool chrome_exists;
    std::u16string file;
    const char16_t* arguments;
  };
  // "unquoted with arguments" falls back because the whole string, %1 included, is taken as the
  // program path. "user choice on 6.1" uses the progid command rather than the http command. "user
  // choice ignored on 10.0" has no http command, so it reaches the fallback with a quoted URL.
  const Case cases[] = {
      {"quoted with %1", 10, 0, nullptr, nullptr, u"\"C:\\Program Files\\Chrome\\chrome.exe\" -- \"%1\"",
       true, chrome, u" -- \"http://a/?b\""},
      {"quoted without %1", 10, 0, nullptr, nullptr, u"\"C:\\Program Files\\Chrome\\chrome.exe\" -x", true,
       chrome, u"http://a/?b"},
      {"unquoted path of a file", 10, 0, nullptr, nullptr, u"C:\\Program Files\\Chrome\\chrome.exe", true,
       chrome, u"http://a/?b"},
      {"unquoted with arguments", 10, 0, nullptr, nullptr, u"C:\\Program Files\\Chrome\\chrome.exe %1", true,
       ie, u"\"http://a/?b\""},
      {"program missing", 10, 0, nullptr, nullptr, u"\"C:\\Program Files\\Chrome\\chrome.exe\" \"%1\"", false,
       ie, u"\"http://a/?b\""},
      {"no command", 10, 0, nullptr, nullptr, nullptr, true, ie, u"\"http://a/?b\""},
      {"user choice on 6.1", 6, 1, u"ChromeHTML", u"\"C:\\Program Files\\Chrome\\chrome.exe\" --u \"%1\"",
       u"\"C:\\other.exe\" \"%1\"", true, chrome, u" --u \"http://a/?b\""},
      {"user choice ignored on 10.0", 10, 0, u"ChromeHTML",
       u"\"C:\\Program Files\\Chrome\\chrome.exe\" \"%1\"", nullptr, true, ie, u"\"http://a/?b\""},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.system.SetVersion(c.major, c.minor);
    if (c.chrome_exists) f.system.AddFile(chrome);
    if (c.user_choice) {
      f.system.RegSet(u"HKEY_CURRENT_USER",
                      u"Software\\Microsoft\\Windows\\Shell\\Associations\\UrlAssociations\\http\\UserChoice",
                      u"Progid", c.user_choice);
      f.system.RegSet(u"HKEY_CLASSES_ROOT", std::u16string(c.user_choice) + u"\\shell\\open\\command", u"",
                      c.progid_command);
    }
    if (c.http_command)
      f.system.RegSet(u"HKEY_CLASSES_ROOT", u"http\\shell\\open\\command", u"", c.http_command);
    OpenURL(f.system, f.paths, u"http://a/?b");
    auto runs = f.system.Executions();
    // ASSERT returns from the whole test, so one case that launches nothing skips every later
    // case.
    ASSERT_FALSE(runs.empty()) << c.name;
    EXPECT_EQ(U8(runs.back().file), U8(c.file)) << c.name;
    EXPECT_EQ(U8(runs.back().parameters), U8(c.arguments)) << c.name;
    EXPECT_EQ(U8(runs.back().verb), "open");
  }
}

TEST(SystemIntegration, AutoRunValue) {
  Fixture f;
  SetAutoRun(f.system, u"D:\\QV", true);
  EXPECT_EQ(U8(f.system.RegGet(u"HKEY_CURRENT_USER", kRunRegistryKey, u"QVBexmere")),
            "D:\\QV\\program\\QVBexmere.exe  -silent -StartType:AutoRun");
  SetAutoRun(f.system, u"D:\\QV", false);
  EXPECT_FALSE(f.system.RegHas(u"HKEY_CURRENT_USER", kRunRegistryKey, u"QVBexmere"));
}

TEST(SystemIntegration, QuickLaunchAndTaskbarPinsPerSystemVersion) {
  const std::u16string pinned =
      u"C:\\Users\\u\\AppData\\Roaming\\Microsoft\\Internet Explorer\\Quick Launch\\User Pinned\\TaskBar\\";
  const std::u16string quick =
      u"C:\\Users\\u\\AppData\\Roaming\\Microsoft\\Internet Explorer\\Quick Launch\\";
  const std::u16string desktop_link = u"C:\\Users\\u\\Desktop\\TovrinBexmere.lnk";
  struct Case {
    std::uint32_t major, minor;
    bool on;
    std::vector<std::pair<std::u16string, std::u16string>> verbs;
    bool quick_launch_copy;
  };
  // Version 5.1 with pinning on copies the desktop link into quick launch without calling any
  // verb. Version 6.0 with pinning off calls no verbs and copies nothing.
  const Case cases[] = {
      {6,
       1,
       true,
       {{u"taskbarunpin", pinned + u"TovrinBexmere.lnk"},
        {u"taskbarunpin", pinned + u"Tovrin快传.lnk"},
        {u"taskbarpin", desktop_link}},
       false},
      {6,
       1,
       false,
       {{u"taskbarunpin", pinned + u"TovrinBexmere.lnk"}, {u"taskbarunpin", pinned + u"Tovrin快传.lnk"}},
       false},
      {10,
       0,
       true,
       {{u"taskbarunpin", pinned + u"TovrinBexmere.lnk"},
        {u"taskbarunpin", pinned + u"Tovrin快传.lnk"},
        // The verb list takes the first verb whose name matches without case.
        {u"list:pin to TAS&KBAR", desktop_link}},
       false},
      {5, 1, true, {}, true},
      {6, 0, false, {}, false},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.system.SetVersion(c.major, c.minor);
    f.system.AddFile(desktop_link, "link");
    f.system.AddFile(pinned + u"TovrinBexmere.lnk", "pin");
    f.system.AddFile(quick + u"Tovrin快传.lnk", "old quick launch");
    f.system.SetVerbs({u"&Open", u"pin to TAS&KBAR", u"Pin to tas&kbar"});
    SetQuickLunch(f.system, f.paths, c.on);
    auto verbs = f.system.Verbs();
    EXPECT_EQ(verbs, c.verbs) << c.major << "." << c.minor << " " << c.on;
    // The pinned file is deleted whatever the version and flag.
    EXPECT_FALSE(f.system.Has(pinned + u"TovrinBexmere.lnk"));
    // Only systems before 6.1 delete the quick-launch copy under the former name; 6.1 and later
    // leave it in place.
    EXPECT_EQ(f.system.Has(quick + u"Tovrin快传.lnk"), c.major >= 6 && (c.major > 6 || c.minor >= 1));
    EXPECT_EQ(f.system.Has(quick + u"TovrinBexmere.lnk"), c.quick_launch_copy);
  }
}

TEST(SystemIntegration, PinThroughVerbListResults) {
  const std::u16string link = u"C:\\Users\\u\\Desktop\\TovrinBexmere.lnk";
  struct Case {
    const char* name;
    bool exists;
    std::uint32_t major;
    std::vector<std::u16string> verbs;
    int result;
  };
  // "no file" gives 4 even with a matching verb, because existence is checked first. "old system"
  // is 6.0, below 6.1, which gives 3.
  const Case cases[] = {
      {"pinned", true, 10, {u"Open", u"PIN TO TAS&KBAR"}, 0},
      {"no such verb", true, 10, {u"Open"}, 4},
      {"no file", false, 10, {u"Pin to tas&kbar"}, 4},
      {"old system", true, 6, {u"Pin to tas&kbar"}, 3},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.system.SetVersion(c.major, 0);
    if (c.exists) f.system.AddFile(link);
    f.system.SetVerbs(c.verbs);
    EXPECT_EQ(PinThroughVerbList(f.system, link), c.result) << c.name;
  }
}

TEST(SystemIntegration, ProgramsAreStartedFromTheirFolders) {
  Fixture f;
  f.system.AddFile(u"D:\\QV\\program\\RavelonFW.exe");
  RegisterWithFirewall(f.system, u"D:\\QV");
  auto runs = f.system.HiddenRuns();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(U8(runs[0].first), "D:\\QV\\program\\RavelonFW.exe");
  EXPECT_EQ(U8(runs[0].second), "\"TovrinBexmere\" \"D:\\QV\\Program\\QVBexmere.exe\"");
  // No helper program exists under E:\none, so the run count stays at 1.
  RegisterWithFirewall(f.system, u"E:\\none");
  EXPECT_EQ(f.system.HiddenRuns().size(), 1u);

  RunProgram(f.system, u"D:\\QV");
  RunDownLoad(f.system, u"C:\\work", u"-from:setup x");
  auto ex = f.system.Executions();
  ASSERT_EQ(ex.size(), 2u);
  EXPECT_EQ(U8(ex[0].file), "D:\\QV\\program\\QVBexmere.exe");
  EXPECT_EQ(U8(ex[0].parameters), "-startfrom:install");
  EXPECT_EQ(U8(ex[0].directory), "D:\\QV\\program");
  EXPECT_EQ(U8(ex[1].file), "C:\\work\\program\\QVBexmereDownLoader.exe");
  EXPECT_EQ(U8(ex[1].parameters), "-from:setup x");
  EXPECT_EQ(U8(ex[1].directory), "C:\\work\\program");
}

TEST(SystemIntegration, WriteValueToConfigOnlyWhenTheFileExists) {
  Fixture f;
  const std::u16string ini = u"D:\\QV\\Profiles\\config.ini";
  // With no file, nothing is written, even after the Profiles folder exists below.
  WriteValueToConfig(f.system, u"D:\\QV", u"SetUp", u"Key", u"v1");
  EXPECT_FALSE(f.system.Has(ini));
  f.system.AddDirectory(u"D:\\QV\\Profiles");
  WriteValueToConfig(f.system, u"D:\\QV", u"SetUp", u"Key", u"v1");
  EXPECT_FALSE(f.system.Has(ini));
  // WriteInstallConfig creates config.ini, so the next WriteValueToConfig can write to it.
  WriteInstallConfig(f.system, u"D:\\QV", u"Public");
  WriteValueToConfig(f.system, u"D:\\QV", u"SetUp", u"Key", u"v2");
  EXPECT_EQ(U8(f.system.Ini(ini, u"SetUp", u"Key")), "v2");
}

TEST(SystemIntegration, RegistryEntriesByRootNameAndType) {
  Fixture f;
  RegistryEntry text{u"HKEY_CURRENT_USER", u"k", u"v", u"", 0, kRegText, 0};
  RegistryEntry number{u"HKEY_CURRENT_USER", u"k", u"n", u"", 7, kRegDword, 0};
  RegistryEntry bad_root{u"HKCU", u"k", u"w", u"", 0, kRegText, 0};
  RegistryEntry lower_root{u"hkey_current_user", u"k", u"x", u"", 0, kRegText, 0};
  EXPECT_TRUE(ApplyRegistryEntry(f.system, text, u"Software\\A", u"data"));
  // The DWORD entry stores number_data 7 and ignores the data argument.
  EXPECT_TRUE(ApplyRegistryEntry(f.system, number, u"Software\\A", u"ignored"));
  EXPECT_FALSE(ApplyRegistryEntry(f.system, bad_root, u"Software\\A", u"data"));
  EXPECT_FALSE(ApplyRegistryEntry(f.system, lower_root, u"Software\\A", u"data"));
  EXPECT_EQ(U8(f.system.RegGet(u"HKEY_CURRENT_USER", u"Software\\A", u"v")), "data");
  EXPECT_EQ(U8(f.system.RegGet(u"HKEY_CURRENT_USER", u"Software\\A", u"n")), "dword:7");
  // A count of two shows that the rejected roots wrote nothing.
  EXPECT_EQ(f.system.RegCount(), 2u);
}

TEST(InstallTables, SizesAndFixedEntries) {
  // Fixed table sizes catch any entry that is added or removed; the shortcut count of 6 is the
  // divisor in the shortcut progress steps.
  EXPECT_EQ(GetRemoveTable().size(), 3u);
  ASSERT_EQ(GetCopyTable().size(), 40u);
  EXPECT_EQ(GetShortcutTable().size(), 6u);
  ASSERT_EQ(GetRegistryTable().size(), 20u);
  EXPECT_EQ(GetCopyTable()[22].source, u"${QVPreInstall}\\Program\\QVBexmere.exe");
  EXPECT_EQ(GetCopyTable()[36].target, u"${QVInstall}\\Program\\SDK");
  EXPECT_EQ(GetCopyTable()[36].is_file, 0);
  for (const CopyEntry& e : GetCopyTable()) {
    EXPECT_EQ(e.overwrite, 1);
    EXPECT_TRUE(e.exclusions.empty());
  }
  for (const RemoveEntry& e : GetRemoveTable()) EXPECT_TRUE(e.exclusions.empty());
  EXPECT_EQ(GetRegistryTable()[10].type, kRegDword);
  EXPECT_EQ(GetRegistryTable()[10].number_data, 1u);
  for (const RegistryEntry& e : GetRegistryTable()) EXPECT_EQ(e.skip, 0);
}

}  // namespace

}  // namespace qv::install
