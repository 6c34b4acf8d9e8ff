// A complete installation from the real demo setup, run silently as a program in a fresh
// prefix, and the failing setup built without the client.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/path.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/shell_link.h"
#include "platform/system_info.h"
#include "platform/text.h"
#include "sdk/programs/launch_record.h"
#include "tests/e2e/e2e_support.h"

namespace fs = std::filesystem;

namespace {

// Copy entries 1-37 (SDK is a folder) land in Program; 38-40 elsewhere.
const char* kProgramFiles[] = {"atl90.dll",
                               "libexpat.dll",
                               "libpng13.dll",
                               "Microsoft.VC90.ATL.manifest",
                               "Microsoft.VC90.CRT.manifest",
                               "minizip.dll",
                               "msvcp90.dll",
                               "msvcr90.dll",
                               "msvcr120.dll",
                               "msvcp120.dll",
                               "QVFSIO.dll",
                               "QVGraphic.dll",
                               "QVGraphicPlus.dll",
                               "QVLuaRuntime.dll",
                               "QVUE.dll",
                               "zlib1.dll",
                               "nodemark.dll",
                               "qvstat4.dll",
                               "mini_unzip_dll.dll",
                               "sqlite3.dll",
                               "QVBugHandler.dll",
                               "QVBugReport.exe",
                               "QVBexmere.exe",
                               "QVBexmereLiveUD.exe",
                               "QVUserS.dll",
                               "QVCrypto.dll",
                               "LuaQVAccount.dll",
                               "cacert.pem",
                               "QVAccount.dll",
                               "Hearthlink.dll",
                               "QVBexmere.ico",
                               "libeay32MD.dll",
                               "ssleay32MD.dll",
                               "libsasl2.dll",
                               "libetpan.dll",
                               "Fetchcore.dll"};

// One line of the event log: the word before the first space and the integer after it.
struct event {
  std::string kind;
  int value;
};

// Splits each line at its first space and skips lines with no space; std::stoi parses the rest, so
// "progress 1500" gives {progress, 1500} and a non-numeric value throws. The vector keeps the
// order of the lines in the log.
std::vector<event> read_events(const std::string& log) {
  std::vector<event> events;
  for (const auto& line : qv_e2e::read_lines(log)) {
    auto space = line.find(' ');
    if (space == std::string::npos) continue;
    events.push_back({line.substr(0, space), std::stoi(line.substr(space + 1))});
  }
  return events;
}

// Converts UTF-8 paths into the UTF-16 strings that the profile and shell-link calls take.
std::u16string w(const std::string& s) { return platform::utf8_to_utf16(s); }

// Any nonzero status from reg_get_string gives the marker "<missing>", so a failing EXPECT_EQ
// shows an absent value differently from an empty one.
std::u16string reg_string(platform::reg_hive hive, const char16_t* key, const char16_t* name) {
  std::u16string out;
  if (platform::reg_get_string(hive, key, name, out) != 0) return u"<missing>";
  return out;
}

// Each test gets its own prefix. install_ and log_ are computed from prefix_, which works only
// because members initialise in declaration order, so prefix_ must stay declared first.
class InstallE2E : public ::testing::Test {
 protected:
  qv_test::test_prefix prefix_;
  std::string install_ = qv_e2e::default_install_dir(prefix_);
  std::string log_ = prefix_.path("events.log");

  // Sets the administrator flag before the run and runs the named setup silently with /S.
  // QV_SETUP_EVENT_LOG points at log_, which is where read_events later finds what the scripts
  // reported.
  qv_e2e::run_result install(const std::string& setup_name, bool administrator) {
    platform::set_administrator(administrator);
    return qv_e2e::run_program(prefix_, qv_e2e::setups_dir() + "/" + setup_name, "/S",
                               {"QV_SETUP_EVENT_LOG=" + log_});
  }
};

TEST_F(InstallE2E, SilentInstallWithAdministratorRights) {
  auto r = install("QVBexmereSetup_demo.exe", true);
  ASSERT_EQ(r.exit_code, 0) << r.err;

  // The course of the install as the scripts saw it.
  auto events = read_events(log_);
  // front(), events[1] and back() are all read below, so a shorter log must stop the test here.
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(events.front().kind, "status");
  EXPECT_EQ(events.front().value, 1);
  EXPECT_EQ(events[1].kind, "progress");
  EXPECT_EQ(events[1].value, 0);
  EXPECT_EQ(events.back().kind, "status");
  EXPECT_EQ(events.back().value, 3);
  // Keeps only the progress values, in log order.
  std::vector<int> progress;
  for (const auto& e : events) {
    if (e.kind == "progress") progress.push_back(e.value);
  }
  // Integer arithmetic gives 4500 + 87 = 4587. The list is not ascending (9333 comes before 9000)
  // because it is matched as an ordered subsequence, not as sorted values.
  const std::vector<int> milestones = {0, 1500, 2000, 2666, 3333, 4500 + 3500 / 40, 7912, 9333, 9000, 10000};
  // Each milestone is searched from where the previous one was found, so the milestones must
  // appear in this order, with other values allowed between them. Once one is missing, at stays at
  // end and every later milestone is reported too.
  auto at = progress.begin();
  for (int m : milestones) {
    at = std::find(at, progress.end(), m);
    EXPECT_NE(at, progress.end()) << "progress " << m << " missing or out of order";
  }
  // The last progress value itself must be 10000, not merely appear somewhere.
  EXPECT_EQ(progress.back(), 10000);

  // Every copy entry.
  for (const char* f : kProgramFiles) EXPECT_TRUE(fs::is_regular_file(install_ + "/Program/" + f)) << f;
  EXPECT_TRUE(fs::is_directory(install_ + "/Program/SDK"));
  // uninst.exe sits at the install root and the two xar files under QVBexmere/xar; data only has
  // to exist as a folder.
  EXPECT_TRUE(fs::is_regular_file(install_ + "/uninst.exe"));
  EXPECT_TRUE(fs::is_regular_file(install_ + "/QVBexmere/xar/BasicControls.xar"));
  EXPECT_TRUE(fs::is_regular_file(install_ + "/QVBexmere/xar/QVBexmere.xar"));
  EXPECT_TRUE(fs::is_directory(install_ + "/data"));

  // The registry table (20 rows) and DesktopLink.
  using platform::reg_hive;
  // Registry values hold the Windows path the setup installed to, not the native prefix path in
  // install_, so the expected values are built from this literal.
  const std::u16string dir = u"C:\\Program Files\\Tovrin\\QVBexmere";
  const std::u16string exe = dir + u"\\program\\QVBexmere.exe";
  const char16_t* product = u"Software\\Ravelon Network\\QVBexmere";
  const char16_t* uninstall = u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QVBexmere";
  EXPECT_EQ(reg_string(reg_hive::current_user, product, u"Path"), exe);
  EXPECT_EQ(reg_string(reg_hive::current_user, product, u"DisplayIcon"), exe);
  EXPECT_EQ(reg_string(reg_hive::current_user, product, u"InstallDir"), dir);
  EXPECT_EQ(reg_string(reg_hive::current_user, product, u"InstallChannel"), u"demo");
  // The call must return status 0 and the value must be 1. The variable starts at 0, so a read
  // that never writes it fails the second check.
  std::uint32_t desktop_link = 0;
  EXPECT_EQ(platform::reg_get_dword(reg_hive::current_user, product, u"DesktopLink", desktop_link), 0u);
  EXPECT_EQ(desktop_link, 1u);
  EXPECT_EQ(reg_string(reg_hive::local_machine, uninstall, u"DisplayName"), u"TovrinBexmere");
  EXPECT_EQ(reg_string(reg_hive::local_machine, uninstall, u"UninstallString"), dir + u"\\uninst.exe");
  EXPECT_EQ(reg_string(reg_hive::local_machine, uninstall, u"QuietUninstallString"),
            dir + u"\\uninst.exe /S");
  std::uint32_t no_modify = 0;
  EXPECT_EQ(platform::reg_get_dword(reg_hive::local_machine, uninstall, u"NoModify", no_modify), 0u);
  EXPECT_EQ(no_modify, 1u);
  // The protocol command puts the executable and %1 each in quotes. Both classes_root reads use an
  // empty value name.
  EXPECT_EQ(reg_string(reg_hive::classes_root, u"qvbexmere\\shell\\open\\command", u""),
            u"\"" + exe + u"\" \"%1\"");
  EXPECT_EQ(reg_string(reg_hive::classes_root, u"qvbexmere\\DefaultIcon", u""), exe + u", 1");
  // The package version is the setup's own file version.
  std::u16string display_version = reg_string(reg_hive::local_machine, uninstall, u"DisplayVersion");
  // Both checks are needed: reg_string turns a failed read into "<missing>", which is not empty.
  EXPECT_FALSE(display_version.empty());
  EXPECT_NE(display_version, u"<missing>");

  // config.ini
  std::u16string config = w(install_ + "/Profiles/config.ini");
  // The zeroed buffer and the empty default leave an empty string when the key is absent, so the
  // comparison with "demo" fails cleanly.
  char16_t buffer[128] = {};
  platform::get_private_profile_string(u"SetUp", u"InstallChannel", u"", buffer, 128, config.c_str());
  EXPECT_EQ(std::u16string(buffer), u"demo");
  // A missing FinishTime reads as the default 0 and fails the lower bound.
  EXPECT_GT(platform::get_private_profile_int(u"SetUp", u"FinishTime", 0, config.c_str()), 1700000000);

  // Nothing started the client: the caller (the updater) does that after a silent install.
  for (const auto& l : sdk_programs::read_launches()) EXPECT_NE(l.program, "QVBexmere.exe");
  // The pre-install folder is gone from the work folder.
  std::error_code ec;
  // The error_code overloads end the walk on an error instead of throwing. Every path below the
  // prefix root, file or folder, is checked by its file name.
  for (auto it = fs::recursive_directory_iterator(prefix_.root(), ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    EXPECT_NE(it->path().filename(), "-preInstall") << it->path();
  }
}

TEST_F(InstallE2E, ShortcutsPointAtTheInstalledProgram) {
  auto r = install("QVBexmereSetup_demo.exe", true);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::vector<std::pair<std::string, std::string>> links;  // link file → target
  std::error_code ec;
  // Loads every .lnk anywhere under the prefix; a link that cannot be read stops the test.
  for (auto it = fs::recursive_directory_iterator(prefix_.root(), ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->path().extension() != ".lnk") continue;
    auto link = platform::load_shell_link(w(it->path().string()));
    ASSERT_TRUE(link.has_value()) << it->path();
    // Only the file name is kept, so a link is found by name wherever it lies under the prefix.
    links.emplace_back(it->path().filename().string(), platform::utf16_to_utf8(link->target));
  }
  const std::string exe = "C:\\Program Files\\Tovrin\\QVBexmere\\Program\\QVBexmere.exe";
  // Returns the target of the first link with this name, or "<no link>", so a missing shortcut
  // shows in the failure message.
  auto target_of = [&](const std::string& name) {
    for (const auto& [n, t] : links) {
      if (n == name) return t;
    }
    return std::string("<no link>");
  };
  EXPECT_EQ(target_of("TovrinBexmere.lnk"), exe);      // desktop
  EXPECT_EQ(target_of("启动TovrinBexmere.lnk"), exe);  // start menu
  EXPECT_EQ(target_of("卸载TovrinBexmere.lnk"), "C:\\Program Files\\Tovrin\\QVBexmere\\uninst.exe");
}

// Without administrator rights the user rows are still written, but the uninstall key and the
// protocol key must not exist: reg_open_key must return status 2 for both.
TEST_F(InstallE2E, WithoutAdministratorRightsMachineWideRowsAreAbsentAndTheInstallSucceeds) {
  auto r = install("QVBexmereSetup_demo.exe", false);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  using platform::reg_hive;
  EXPECT_EQ(reg_string(reg_hive::current_user, u"Software\\Ravelon Network\\QVBexmere", u"InstallChannel"),
            u"demo");
  EXPECT_EQ(platform::reg_open_key(reg_hive::local_machine,
                                   u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QVBexmere"),
            2u);
  EXPECT_EQ(platform::reg_open_key(reg_hive::classes_root, u"qvbexmere"), 2u);
  // The last event must still carry the value 3 that ends the administrator run.
  EXPECT_EQ(read_events(log_).back().value, 3);
}

// The broken setup must exit with 4 and report 4 as its final status.
TEST_F(InstallE2E, SetupWithoutTheClientFailsAtEntry23) {
  auto r = install("QVBexmereSetup_broken.exe", true);
  EXPECT_EQ(r.exit_code, 4) << r.err;
  auto events = read_events(log_);
  // Checked non-empty because back() is read next.
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().kind, "status");
  EXPECT_EQ(events.back().value, 4);
  // Entries 1-22 are installed, the client and everything after it are not.
  for (int i = 0; i < 22; ++i)
    EXPECT_TRUE(fs::is_regular_file(install_ + "/Program/" + kProgramFiles[i])) << i;
  // kProgramFiles[22] is QVBexmere.exe, entry 23, which this setup lacks. The entry after it and
  // config.ini must be absent as well, which shows the copy stopped there.
  EXPECT_FALSE(fs::exists(install_ + "/Program/QVBexmere.exe"));
  EXPECT_FALSE(fs::exists(install_ + "/Program/QVBexmereLiveUD.exe"));
  EXPECT_FALSE(fs::exists(install_ + "/Profiles/config.ini"));
}

}  // namespace
