// The account module's self-update against nginx on loopback: module files stamped with chosen
// versions, the description and the new build served, the files left behind and the module log
// checked after each run.
#include "account/update_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "account/log_capture.h"
#include "common/crypto/sha256.h"
#include "platform/error.h"
#include "platform/file_ops.h"
#include "platform/settings.h"
#include "platform/text.h"
#include "platform/version_resource.h"
#include "tests/support/no_proxy.h"
#include "tests/support/pump.h"
#include "tests/support/test_prefix.h"
#include "tests/support/test_web_server.h"

namespace qv::account {
namespace {

using platform::utf8_to_utf16;

// CompareAccountVersion answers -1 when the first text is the higher version, 1 when the second
// is, and 0 when they are equal. The rows pin the parsing: missing parts and an empty text count
// as zeros, and reading stops at the first character that is neither a digit nor a dot, so in
// 1.x.5.0 the 5 is never read. An oversized part saturates at 2147483647, and a minus sign makes a
// part lower than zero.
TEST(AccountVersionCompare, FirstGreaterIsMinusOne) {
  struct row {
    const char16_t* a;
    const char16_t* b;
    int expected;
  };
  const row rows[] = {
      {u"1.0.0.10", u"1.0.0.9", -1},  // numbers, not texts
      {u"1.0.0.9", u"1.0.0.10", 1},
      {u"1.2.3.4", u"1.2.3.4", 0},
      {u"", u"1.0.0.0", 1},
      {u"2.0.0.0", u"", -1},
      {u"", u"", 0},
      {u"1.2", u"1.2.0.0", 0},
      {u"2", u"1.9.9.9", -1},
      {u"1.0.0.1x", u"1.0.0.1", 0},  // reading stops at the first character that is not a number
      {u"1.x.5.0", u"1.0.0.0", 0},
      // Beyond 32 bits: saturated, never undefined; still greater than any 32-bit number below.
      {u"99999999999999999999.0.0.0", u"2147483646.0.0.0", -1},
      {u"99999999999999999999.0.0.0", u"2147483647.0.0.0", 0},
      {u"1.0.0.-1", u"1.0.0.0", 1},
  };
  // Each mismatch prints both texts in UTF-8, so the failing row can be told apart.
  for (const row& r : rows) {
    EXPECT_EQ(CompareAccountVersion(r.a, r.b), r.expected)
        << platform::utf16_to_utf8(r.a) << " vs " << platform::utf16_to_utf8(r.b);
  }
}

// With no setting the built-in host is used; the setting replaces only the host and port, and the
// path after them stays the same.
TEST(AccountUpdateAddress, BuiltInHostOrThePrefixSetting) {
  qv_test::test_prefix prefix;
  EXPECT_EQ(AccountUpdateUrl(), "http://plugin.bexmere.tovrin.com/7.9/normal/LuaQVAccount.ini");
  ASSERT_TRUE(platform::set_prefix_setting(kUpdateServerSetting, "127.0.0.1:8123"));
  EXPECT_EQ(AccountUpdateUrl(), "http://127.0.0.1:8123/7.9/normal/LuaQVAccount.ini");
}

// File steps that fail on request; the real ones otherwise.
class failing_steps : public UpdateFileSteps {
 public:
  bool fail_backup = false;  // the first rename (module -> backup)
  // Makes every CopyNoOverwrite call fail, not just the first.
  bool fail_copy = false;
  bool fail_restore = false;  // the second rename (backup -> module)
  // Counts every Rename call, failed or not, so call 1 is the backup and call 2 the restore; the
  // count starts again only when steps_ is replaced.
  int renames = 0;
  // Checked in FailedFileStepsNeverLoseTheModule: 0 when the backup rename failed, 1 otherwise.
  int copies = 0;

  // Sets last error 5 before failing; the expected log lines quote it as "err 5".
  static bool denied() {
    platform::set_last_error(5);
    return false;
  }

  // The count rises before the check, so the call after a failure still gets the next number; a
  // failing call returns before the base class runs and nothing on disk moves.
  bool Rename(std::u16string_view from, std::u16string_view to) override {
    ++renames;
    if ((renames == 1 && fail_backup) || (renames == 2 && fail_restore)) return denied();
    return UpdateFileSteps::Rename(from, to);
  }
  // A failing copy returns before the base class runs, so no new file appears under the module's
  // name.
  bool CopyNoOverwrite(std::u16string_view from, std::u16string_view to) override {
    ++copies;
    if (fail_copy) return denied();
    return UpdateFileSteps::CopyNoOverwrite(from, to);
  }
};

// Each test gets a fresh prefix with three folders: www is served over loopback, app holds the
// running module and upd is the update directory passed to Init.
class AccountSelfUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    // Proxy variables are cleared so the loopback requests go straight to the test server.
    qv_test::clear_proxy_environment();
    ASSERT_EQ(platform::create_directory_tree(utf8_to_utf16(prefix_.path("www/7.9/normal"))), 0u);
    ASSERT_EQ(platform::create_directory_tree(utf8_to_utf16(prefix_.path("app"))), 0u);
    ASSERT_EQ(platform::create_directory_tree(utf8_to_utf16(prefix_.path("upd"))), 0u);
    // The server root is www, so a file at www/7.9/normal/LuaQVAccount.ini answers the description
    // URL that AccountUpdateUrl builds.
    server_ = std::make_unique<platform::test_web_server>(prefix_.path("www"));
    ASSERT_TRUE(server_->running());
    // The port is only known once the server runs, so the setting is written after it starts.
    ASSERT_TRUE(
        platform::set_prefix_setting(kUpdateServerSetting, "127.0.0.1:" + std::to_string(server_->port())));
    // Both are set before any Init. steps_ is declared before manager_, so it is destroyed after
    // the manager and the pointer stays valid for the manager's whole life.
    manager_.SetModulePathForTest(module_);
    manager_.SetFileStepsForTest(&steps_);
  }

  // Writes a marker text, then stamps a version resource with the parsed version in both of its
  // fields; a version text that fails to parse stops the test.
  static void Stamped(const std::string& native, const std::string& content, const char* version) {
    qv_test::write_file(native, content);
    const auto v = platform::parse_fixed_version(version);
    ASSERT_TRUE(v);
    ASSERT_TRUE(platform::stamp_version_resource(utf8_to_utf16(native), {*v, *v}));
  }

  // The running module, and the build the server offers.
  void Module(const char* version) { Stamped(prefix_.path("app/LuaQVAccount.dll"), "OLD MODULE", version); }
  void Offered(const char* version, const std::string& extra = {}) {
    qv_test::write_file(
        prefix_.path("www/7.9/normal/LuaQVAccount.ini"),
        "[LuaQVAccount]\r\nversion=" + std::string(version) + "\r\nurl=" + NewUrl() + "\r\n" + extra);
  }
  void Build(const char* version) { Stamped(prefix_.path("www/files/new.dll"), "NEW MODULE", version); }
  std::string NewUrl() const { return server_->url("/files/new.dll"); }
  std::string CfgUrl() const { return server_->url("/7.9/normal/LuaQVAccount.ini"); }

  // Init starts the update without waiting; messages are pumped until IsUpdating turns false, with
  // 30000 as the limit, and a timeout reports the server's error log.
  void Run(const std::u16string& directory) {
    manager_.Init(directory);
    ASSERT_TRUE(qv_test::pump_until([&] { return !manager_.IsUpdating(); }, 30000)) << server_->error_log();
  }
  // upd_ ends in a separator; DirectoryWithoutSeparatorGetsOne calls the other overload.
  void Run() { Run(upd_); }

  std::string Content(const char* relative) const { return qv_test::read_file(prefix_.path(relative)); }
  bool Exists(const char* relative) const {
    return platform::path_exists(utf8_to_utf16(prefix_.path(relative)));
  }
  // The update folder holds nothing once an update has run.
  void ExpectUpdateFolderEmpty() const {
    EXPECT_FALSE(Exists("upd/LuaQVAccount.ini"));
    EXPECT_FALSE(Exists("upd/LuaQVAccount.dll"));
    // The .tmp names are the partial downloads, as the instance test shows; they must be gone too.
    EXPECT_FALSE(Exists("upd/LuaQVAccount.ini.tmp"));
    EXPECT_FALSE(Exists("upd/LuaQVAccount.dll.tmp"));
  }
  void ExpectModuleUntouched() const {
    // Only the first ten characters are compared, the length of the marker Stamped writes before
    // stamping.
    EXPECT_EQ(Content("app/LuaQVAccount.dll").substr(0, 10), "OLD MODULE");
    EXPECT_FALSE(Exists("app/LuaQVAccount.dll.bak"));
  }

  // The lines after the four path lines and "StartUpdate", as the run wrote them.
  std::vector<std::string> After(std::size_t skip = 5) const {
    // Skipping counts from the start of the log, so After only fits tests whose log holds a single
    // run; a shorter log is returned whole so a failure shows what was written.
    std::vector<std::string> m = log_.messages();
    if (m.size() < skip) return m;
    return std::vector<std::string>(m.begin() + static_cast<std::ptrdiff_t>(skip), m.end());
  }
  std::string Native(const char* relative) const { return prefix_.path(relative); }

  qv_test::test_prefix prefix_;
  // Members initialise in declaration order, so prefix_ must come first because log_, module_ and
  // upd_ use its paths.
  log_capture log_{utf8_to_utf16(prefix_.path("account.etl"))};
  std::unique_ptr<platform::test_web_server> server_;
  failing_steps steps_;
  std::u16string module_ = utf8_to_utf16(prefix_.path("app/LuaQVAccount.dll"));
  std::u16string upd_ = utf8_to_utf16(prefix_.path("upd/"));
  // Declared last, so destroyed first, before the steps, server and log it uses.
  CLuaQVAccountUpdateManager manager_;
};

// A full successful run: the description is fetched, the versions compared, the build downloaded
// and swapped in, the old module kept as .bak and the update folder emptied.
TEST_F(AccountSelfUpdate, NewerBuildReplacesTheModuleAndKeepsABackup) {
  Module("1.0.0.9");
  Offered("1.0.0.10");
  Build("1.0.0.10");
  Run();

  EXPECT_EQ(Content("app/LuaQVAccount.dll"), Content("www/files/new.dll"));
  EXPECT_EQ(Content("app/LuaQVAccount.dll.bak").substr(0, 10), "OLD MODULE");
  // Reading the version from the replaced module shows the stamped build really took its place.
  const auto version = ReadFileVersionText(module_);
  EXPECT_EQ(version.value_or(u"none"), u"1.0.0.10");
  ExpectUpdateFolderEmpty();

  const std::vector<std::string> expected = {
      "m_wstrCfgFilePath: " + Native("upd/LuaQVAccount.ini"),
      "m_wstrNewFilePath: " + Native("upd/LuaQVAccount.dll"),
      "m_wstrCurFilePath: " + Native("app/LuaQVAccount.dll"),
      "m_wstrCurFileBackupPath: " + Native("app/LuaQVAccount.dll.bak"),
      "StartUpdate",
      "getfile " + Native("upd/LuaQVAccount.ini"),
      "m_wstrNewFileVersion: 1.0.0.10",
      "m_wstrCurFileVersion: 1.0.0.9",
      "NewFileUrl: " + NewUrl(),
      "DownLoadNewFile",
      "getfile " + Native("upd/LuaQVAccount.dll"),
      "ReplaceFile",
      "wstrNewVersion: 1.0.0.10, m_wstrNewFileVersion: 1.0.0.10",
      "m_wstrCurFileVersion:1.0.0.9",
  };
  // The whole log must match in order, and the function names show that ReplaceFile and the final
  // version line are written under ReplaceFileW.
  EXPECT_EQ(log_.messages(), expected);
  const auto lines = log_.lines();
  ASSERT_EQ(lines.size(), expected.size());
  EXPECT_EQ(lines[0].function, "CLuaQVAccountUpdateManager::Init");
  EXPECT_EQ(lines[11].function, "CLuaQVAccountUpdateManager::ReplaceFileW");
  EXPECT_EQ(lines[13].function, "CLuaQVAccountUpdateManager::ReplaceFileW");
}

TEST_F(AccountSelfUpdate, EqualOrOlderOfferDeletesOnlyTheDescription) {
  for (const char* offered : {"1.0.0.9", "1.0.0.8", "0.9.9.99"}) {
    SCOPED_TRACE(offered);
    Module("1.0.0.9");
    Offered(offered);
    Build(offered);
    // Lines from earlier iterations stay in the log, so this run starts at before; the +5 below
    // skips its path lines and StartUpdate.
    const std::size_t before = log_.messages().size();
    Run();
    ExpectModuleUntouched();
    ExpectUpdateFolderEmpty();
    const std::vector<std::string> all = log_.messages();
    const std::vector<std::string> run(all.begin() + static_cast<std::ptrdiff_t>(before) + 5, all.end());
    // Only three lines: no download starts and the fetched description is deleted.
    EXPECT_EQ(run, (std::vector<std::string>{"getfile " + Native("upd/LuaQVAccount.ini"),
                                             "m_wstrNewFileVersion: " + std::string(offered),
                                             "m_wstrCurFileVersion: 1.0.0.9"}));
  }
}

TEST_F(AccountSelfUpdate, BuildWhoseVersionDiffersFromTheOfferIsDeleted) {
  Module("1.0.0.9");
  Offered("1.0.0.10");
  Build("1.0.0.11");
  Run();
  ExpectModuleUntouched();
  ExpectUpdateFolderEmpty();
  const auto after = After();
  ASSERT_GE(after.size(), 3u);
  // The second-to-last line sets the downloaded build's version against the offer before the
  // refusal.
  EXPECT_EQ(after[after.size() - 2], "wstrNewVersion: 1.0.0.11, m_wstrNewFileVersion: 1.0.0.10");
  EXPECT_EQ(after.back(), "version not match");
}

// For the optional sha256 line, a correct digest in either letter case lets the build in. A
// well-formed wrong digest is refused after the download and logs the real digest, and a malformed
// or empty value is refused before any download.
TEST_F(AccountSelfUpdate, Sha256DecidesWhetherTheBuildMayReplaceTheModule) {
  Build("1.0.0.10");
  // The expected digest is taken from the served file itself, after stamping.
  const std::string good = *crypto::sha256_file_hex(utf8_to_utf16(prefix_.path("www/files/new.dll")));
  std::string upper = good;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct row {
    std::string value;
    bool replaced;
    std::string last_line;
  };
  const row rows[] = {
      {good, true, "m_wstrCurFileVersion:1.0.0.9"},
      {upper, true, "m_wstrCurFileVersion:1.0.0.9"},
      {std::string(64, '0'), false, "sha256 not match: " + good},
      {"abc", false, "sha256 malformed: abc"},
      {"", false, "sha256 malformed: "},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.value);
    // A replacing row leaves a backup; deleting it lets each row start clean and lets
    // ExpectModuleUntouched demand none.
    platform::delete_file(utf8_to_utf16(prefix_.path("app/LuaQVAccount.dll.bak")));
    // Restamped every row because a replacing row put the new build in the module's place.
    Module("1.0.0.9");
    Offered("1.0.0.10", "sha256=" + r.value + "\r\n");
    const std::size_t before = log_.messages().size();
    Run();
    const std::vector<std::string> all = log_.messages();
    ASSERT_GT(all.size(), before);
    EXPECT_EQ(all.back(), r.last_line);
    if (r.replaced) {
      EXPECT_EQ(Content("app/LuaQVAccount.dll"), Content("www/files/new.dll"));
      EXPECT_TRUE(Exists("app/LuaQVAccount.dll.bak"));
    } else {
      ExpectModuleUntouched();
    }
    ExpectUpdateFolderEmpty();
    // rfind(text, 0) == 0 tests for a prefix: only malformed digests must skip DownLoadNewFile.
    const bool downloaded = std::find(all.begin() + static_cast<std::ptrdiff_t>(before), all.end(),
                                      "DownLoadNewFile") != all.end();
    EXPECT_EQ(downloaded, r.last_line.rfind("sha256 malformed", 0) != 0)
        << "a malformed digest downloads nothing";
  }
}

// Three failures in turn, each leaving the module as it was.
TEST_F(AccountSelfUpdate, DownloadFailuresEndTheUpdate) {
  Module("1.0.0.9");
  // No description on the server.
  Run();
  // With no description the run logs only the 404 for the description URL.
  EXPECT_EQ(After(), (std::vector<std::string>{"error get " + CfgUrl() + ", err 404"}));
  ExpectModuleUntouched();
  ExpectUpdateFolderEmpty();

  // A module URL that 404s.
  Offered("1.0.0.10");
  // The description now exists but Build was never called, so the module URL answers 404.
  Run();
  std::vector<std::string> m = log_.messages();
  EXPECT_EQ(m.back(), "error get " + NewUrl() + ", err 404");
  ExpectModuleUntouched();
  ExpectUpdateFolderEmpty();

  // No server at all: the client's own code.
  const std::uint16_t port = server_->port();
  server_.reset();
  const std::size_t before = log_.messages().size();
  Run();
  m = log_.messages();
  // Six lines: the four paths, StartUpdate and the error. With no server there is no HTTP status,
  // so the code after "err " comes from the client and must not be 0.
  ASSERT_EQ(m.size(), before + 6);
  const std::string prefix =
      "error get http://127.0.0.1:" + std::to_string(port) + "/7.9/normal/LuaQVAccount.ini, err ";
  EXPECT_EQ(m.back().rfind(prefix, 0), 0u) << m.back();
  EXPECT_NE(m.back(), prefix + "0");
  ExpectModuleUntouched();
}

// Each row fails some file steps. A failed copy is undone by renaming the backup back, and a
// failed backup rename stops before any copy. When both copy and restore fail, no file is left
// under the module's name and the log says where the module is kept.
TEST_F(AccountSelfUpdate, FailedFileStepsNeverLoseTheModule) {
  struct row {
    const char* name;
    bool fail_backup, fail_copy, fail_restore;
    const char* module_content;  // what the module's name holds afterwards ("" for nothing)
    bool backup_left;
    std::vector<std::string> tail;
  };
  const std::string bak = Native("app/LuaQVAccount.dll.bak");
  const row rows[] = {
      {"copy fails",
       false,
       true,
       false,
       "OLD MODULE",
       false,
       {"m_wstrCurFileVersion:1.0.0.9", "ReplaceFile failed"}},
      {"rename to backup fails",
       true,
       false,
       false,
       "OLD MODULE",
       false,
       {"m_wstrCurFileVersion:1.0.0.9", "rename to backup failed, err 5"}},
      {"copy and restore fail",
       false,
       true,
       true,
       "",
       true,
       {"m_wstrCurFileVersion:1.0.0.9", "ReplaceFile failed",
        "restore failed, err 5, the module is kept as " + bak}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    platform::delete_file(utf8_to_utf16(bak));
    Module("1.0.0.9");
    Offered("1.0.0.10");
    Build("1.0.0.10");
    // Assignment resets the flags and counters while keeping the object whose address the manager
    // got in SetUp.
    steps_ = failing_steps{};
    steps_.fail_backup = r.fail_backup;
    steps_.fail_copy = r.fail_copy;
    steps_.fail_restore = r.fail_restore;
    Run();
    const std::vector<std::string> m = log_.messages();
    ASSERT_GE(m.size(), r.tail.size());
    EXPECT_EQ(std::vector<std::string>(m.end() - static_cast<std::ptrdiff_t>(r.tail.size()), m.end()),
              r.tail);
    // An empty module_content means the module's name must hold no file.
    if (*r.module_content) {
      EXPECT_EQ(Content("app/LuaQVAccount.dll").substr(0, 10), r.module_content);
    } else {
      EXPECT_FALSE(Exists("app/LuaQVAccount.dll"));
    }
    EXPECT_EQ(Exists("app/LuaQVAccount.dll.bak"), r.backup_left);
    if (r.backup_left) {
      EXPECT_EQ(Content("app/LuaQVAccount.dll.bak").substr(0, 10), "OLD MODULE");
    }
    EXPECT_EQ(steps_.copies, r.fail_backup ? 0 : 1)
        << "nothing is copied over a module that was not backed up";
    ExpectUpdateFolderEmpty();
  }
}

// Sets up a module left only as .bak. Init first tries to rename it back; while that rename fails
// the whole update is refused and the backup kept, and the next Init with working steps restores
// it.
TEST_F(AccountSelfUpdate, NextInitPutsAModuleLeftOnlyAsBackupBack) {
  Module("1.0.0.9");
  Offered("1.0.0.9");  // nothing newer this time
  // move_file bypasses steps_, so the counters stay at zero and the first Rename the manager makes
  // is the restore.
  ASSERT_TRUE(platform::move_file(module_, module_ + u".bak"));
  // The module cannot be put back yet: the update stays away and the backup is kept.
  steps_.fail_backup = true;  // the first rename fails
  Run();
  EXPECT_EQ(log_.messages().back(),
            "update refused: the module is only in " + Native("app/LuaQVAccount.dll.bak") + ", err 5");
  EXPECT_EQ(Content("app/LuaQVAccount.dll.bak").substr(0, 10), "OLD MODULE");
  EXPECT_FALSE(Exists("app/LuaQVAccount.dll"));

  steps_ = failing_steps{};
  const std::size_t before = log_.messages().size();
  Run();
  const auto m = log_.messages();
  ASSERT_GT(m.size(), before + 4);
  // m[before + 4] is the run's fifth line, straight after the four path lines, so the restore
  // comes before StartUpdate.
  EXPECT_EQ(m[before + 4], "module restored from " + Native("app/LuaQVAccount.dll.bak"));
  ExpectModuleUntouched();
  ExpectUpdateFolderEmpty();
}

// After a successful update, the next Init deletes the backup and clears stale files in the update
// folder even when nothing newer is offered.
TEST_F(AccountSelfUpdate, SecondInitDeletesTheBackup) {
  Module("1.0.0.9");
  Offered("1.0.0.10");
  Build("1.0.0.10");
  Run();
  ASSERT_TRUE(Exists("app/LuaQVAccount.dll.bak"));
  qv_test::write_file(prefix_.path("upd/LuaQVAccount.ini"), "stale");
  qv_test::write_file(prefix_.path("upd/LuaQVAccount.dll"), "stale");
  Run();  // 1.0.0.10 is offered again: nothing more to do
  EXPECT_FALSE(Exists("app/LuaQVAccount.dll.bak"));
  EXPECT_EQ(ReadFileVersionText(module_).value_or(u""), u"1.0.0.10");
  ExpectUpdateFolderEmpty();
}

// A directory given without a trailing separator still yields paths inside it; the check against
// updLuaQVAccount.ini catches plain concatenation.
TEST_F(AccountSelfUpdate, DirectoryWithoutSeparatorGetsOne) {
  Module("1.0.0.9");
  Offered("1.0.0.9");
  Run(utf8_to_utf16(prefix_.path("upd")));
  const auto m = log_.messages();
  ASSERT_GE(m.size(), 2u);
  EXPECT_EQ(m[0], "m_wstrCfgFilePath: " + Native("upd/LuaQVAccount.ini"));
  EXPECT_EQ(m[1], "m_wstrNewFilePath: " + Native("upd/LuaQVAccount.dll"));
  EXPECT_FALSE(Exists("updLuaQVAccount.ini"));
  ExpectUpdateFolderEmpty();
}

// Init refuses when the directory is empty or when the update paths would land on the module
// itself, including a path that reaches the module's folder through ..; the refusal takes the
// place of StartUpdate.
TEST_F(AccountSelfUpdate, PathsThatNameTheModuleAreRefused) {
  struct row {
    const char* name;
    std::u16string directory;
    std::string reason;
  };
  const row rows[] = {
      {"empty directory", u"", "the update directory is empty"},
      {"the module's own folder", utf8_to_utf16(prefix_.path("app/")),
       "an update path names the module's own file"},
      {"the same folder by another name", utf8_to_utf16(prefix_.path("upd/../app")),
       "an update path names the module's own file"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    Module("1.0.0.9");
    // A marker backup shows that a refused Init deletes nothing, whereas a normal Init deletes the
    // backup.
    qv_test::write_file(prefix_.path("app/LuaQVAccount.dll.bak"), "an old backup");
    Offered("1.0.0.10");
    Build("1.0.0.10");
    const std::size_t before = log_.messages().size();
    Run(r.directory);
    const auto m = log_.messages();
    ASSERT_EQ(m.size(), before + 5) << "the four paths, then the refusal; no download";
    EXPECT_EQ(m.back(), "update refused: " + r.reason);
    EXPECT_EQ(Content("app/LuaQVAccount.dll").substr(0, 10), "OLD MODULE");
    EXPECT_EQ(Content("app/LuaQVAccount.dll.bak"), "an old backup") << "a refused Init deletes nothing";
  }
}

// The process-wide manager is never destroyed: a host that ends while the description is still
// arriving leaves nothing behind that could run after the process is gone.
TEST(AccountSelfUpdateInstance, HostMayEndWhileADownloadRuns) {
  qv_test::clear_proxy_environment();
  qv_test::test_prefix prefix;
  ASSERT_EQ(platform::create_directory_tree(utf8_to_utf16(prefix.path("www/7.9/normal"))), 0u);
  ASSERT_EQ(platform::create_directory_tree(utf8_to_utf16(prefix.path("upd"))), 0u);
  // Padding of 64 KiB of ';' with a 1k rate limit under /7.9/ keeps the description download
  // running past the 300 pump below.
  qv_test::write_file(prefix.path("www/7.9/normal/LuaQVAccount.ini"),
                      "[LuaQVAccount]\r\nversion=9.0.0.0\r\n" + std::string(64 * 1024, ';') + "\r\n");
  platform::test_web_server server(prefix.path("www"), "location /7.9/ { limit_rate 1k; }");
  ASSERT_TRUE(server.running());
  ASSERT_TRUE(
      platform::set_prefix_setting(kUpdateServerSetting, "127.0.0.1:" + std::to_string(server.port())));
  qv_test::write_file(prefix.path("LuaQVAccount.dll"), "MODULE");
  // GetInstance gives the same pointer every time; the test never deletes it and returns while the
  // download runs.
  CLuaQVAccountUpdateManager* manager = CLuaQVAccountUpdateManager::GetInstance();
  EXPECT_EQ(manager, CLuaQVAccountUpdateManager::GetInstance());
  manager->SetModulePathForTest(utf8_to_utf16(prefix.path("LuaQVAccount.dll")));
  manager->Init(utf8_to_utf16(prefix.path("upd/")));
  qv_test::pump_for(300);
  EXPECT_TRUE(manager->IsUpdating()) << "the description is still arriving";
  // A non-empty .tmp file shows the download is under way in the update folder.
  EXPECT_GT(platform::get_file_size(utf8_to_utf16(prefix.path("upd/LuaQVAccount.ini.tmp"))).value_or(0), 0u);
}

}  // namespace
}  // namespace qv::account
