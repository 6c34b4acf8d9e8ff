// The engine against an HTTP server on loopback, with the operating system recorded.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "common/crypto/sha256.h"
#include "platform/message_loop.h"
#include "platform/prefix.h"
#include "tests/support/no_proxy.h"
#include "tests/support/socket_sync.h"
#include "tests/support/test_prefix.h"
#include "tests/support/test_web_server.h"
#include "updater/description.h"
#include "updater/package_record.h"
#include "updater/tests/fake_system.h"
#include "updater/tupdlib.h"

namespace qv::updater {
namespace {

using testing::fake_system;
using testing::n;
using testing::process_ended;
using testing::w;

// One callback as the sink received it; comparing vectors of these checks both which callbacks
// came and their order.
struct recorded_event {
  char kind;  // 'c' check, 'i' install, 'd' download
  int state;
  bool operator==(const recorded_event&) const = default;
};

// Keeps every check, install and download callback in arrival order, so tests can compare whole
// event sequences.
class recording_sink : public tupdlib_event {
 public:
  std::vector<recorded_event> events;
  void on_check(int s) override { events.push_back({'c', s}); }
  void on_install(int s) override { events.push_back({'i', s}); }
  void on_download(int s) override { events.push_back({'d', s}); }
};

// The module lies in a "Program" folder, so its install directory is "C:\Bex".
const char16_t* const module_path = u"C:\\Bex\\Program\\QVBexmere.exe";

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qv_test::clear_proxy_environment();
    www_ = prefix_.path("www");
    platform::make_folders(www_);
    server_ =
        std::make_unique<platform::test_web_server>(www_,
                                                    "location = /notmodified.xml { return 304; }\nlocation ~ "
                                                    "\\.shtml$ { default_type text/html; ssi on; }\n");
    ASSERT_TRUE(server_->running()) << server_->error_log();
    put_module(u"1.5.0.0");
  }
  void TearDown() override {
    // Consume the quit message run() leaves behind.
    platform::post_quit_message(0);
    platform::run_message_loop();
  }

  // The fake reports file versions from sys_.versions, so tests change a file's version by editing
  // the map. The file is still written so that it exists on disk.
  void put_module(const char16_t* version) {
    std::filesystem::create_directories(std::filesystem::path(n(module_path)).parent_path());
    qv_test::write_file(n(module_path), "client");
    sys_.versions[n(module_path)] = version;
  }
  std::string url(const std::string& p) { return server_->url(p); }
  // Files written under www_ are served from the root of the loopback server.
  void serve(const std::string& name, const std::string& content) {
    qv_test::write_file(www_ + "/" + name, content);
  }
  // ranges fills update_version (ranges joined by "|"), digits fills update_peerid_range, and
  // extra is appended inside the root element, for a digest or for padding.
  void serve_description(const std::string& version, const std::string& ranges, const std::string& digits,
                         const std::string& package_url, const std::string& extra = {},
                         const std::string& type = "auto") {
    serve("u.xml", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<update version=\"" + version +
                       "\" update_type=\"" + type +
                       "\" update_date=\"2026-01-01\">"
                       "<update_version>" +
                       ranges +
                       "</update_version>"
                       "<update_date_descripe>Fixes</update_date_descripe>"
                       "<update_url>" +
                       package_url +
                       "</update_url>"
                       "<update_peerid_range>" +
                       digits + "</update_peerid_range>" + extra + "</update>");
  }
  // Created lazily so a test can change the module version or the fake before init reads them;
  // engine_.reset() forces a fresh init on the next call.
  tupdlib& engine() {
    if (!engine_) {
      engine_ = std::make_unique<tupdlib>(sys_);
      EXPECT_TRUE(engine_->init(u"Prod", u"Bexmere", module_path, w(url("/u.xml"))));
      engine_->set_event_sink(&sink_);
    }
    return *engine_;
  }
  // The record a download keeps for the package now at setup_path.
  void record_package(int attempts = 0) {
    // The digest is taken from the bytes on disk at the moment of the call, so a file rewritten
    // afterwards no longer matches its record.
    const std::string bytes = qv_test::read_file(n(engine().setup_path()));
    sys_.settings[u"Prod/Package"] =
        format_package_record({engine().setup_path(), crypto::sha256_hex(bytes), attempts});
  }
  // Read back through the parser, so a malformed stored value counts as no record.
  std::optional<package_record> record() {
    auto it = sys_.settings.find(u"Prod/Package");
    if (it == sys_.settings.end()) return std::nullopt;
    return parse_package_record(it->second);
  }
  std::string package(std::size_t size) {
    std::string s(size, '\0');
    // A deterministic byte pattern (i * 13 + 1, wrapping at 256), so any lost or altered byte
    // changes the digest.
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>(i * 13 + 1);
    return s;
  }

  qv_test::test_prefix prefix_;
  std::string www_;
  std::unique_ptr<platform::test_web_server> server_;
  fake_system sys_;
  recording_sink sink_;
  std::unique_ptr<tupdlib> engine_;
};

TEST_F(EngineTest, InitDerivesEverythingFromTheModuleVersion) {
  tupdlib& e = engine();
  EXPECT_TRUE(e.initialized());
  EXPECT_EQ(e.version(), u"1.5.0.0");
  EXPECT_EQ(e.work_dir(), u"C:\\users\\u\\Temp\\Prod_LiveUD_1.5.0.0");
  EXPECT_EQ(e.setup_path(), u"C:\\users\\u\\Temp\\Prod_LiveUD_1.5.0.0\\ProdSetup.exe");
  EXPECT_EQ(e.setup_tmp_path(), u"C:\\users\\u\\Temp\\Prod_LiveUD_1.5.0.0\\ProdSetup.exe.tmp");
  EXPECT_EQ(e.install_dir(), u"C:\\Bex");
  EXPECT_FALSE(e.init(u"Prod", u"Bexmere", module_path, u"x"));  // only once
}

// Each empty argument refuses init, and so does a module without a version resource. A failing
// temp_path refuses it too, and the fake's log stays empty for all of them.
TEST_F(EngineTest, InitRefusals) {
  struct row {
    const char16_t *product, *name, *module, *xml;
  };
  const row rows[] = {{u"", u"n", module_path, u"x"},
                      {u"p", u"", module_path, u"x"},
                      {u"p", u"n", u"", u"x"},
                      {u"p", u"n", module_path, u""},
                      {u"p", u"n", u"C:\\Bex\\Program\\NoVersion.exe", u"x"}};
  for (const auto& r : rows) {
    tupdlib e(sys_);
    EXPECT_FALSE(e.init(r.product, r.name, r.module, r.xml));
  }
  sys_.temp_fails = true;
  tupdlib e(sys_);
  EXPECT_FALSE(e.init(u"p", u"n", module_path, u"x"));
  EXPECT_TRUE(sys_.log.empty());
}

TEST_F(EngineTest, AllowedUpdateDownloadsToTmpAndRenames) {
  const std::string pkg = package(3 * 4096 + 17);
  serve("pkg.exe", pkg);
  serve_description("2.0.0.0", "1.0.0.0-1.9.9.9|2.0.0.5", "0123456789", url("/pkg.exe"));
  tupdlib& e = engine();
  e.set_pid(777);
  e.check_and_download(false);
  // The check starts (0) and succeeds (1), then the download starts and succeeds; the package ends
  // up at setup_path with no .tmp left behind.
  EXPECT_EQ(sink_.events, (std::vector<recorded_event>{{'c', 0}, {'c', 1}, {'d', 0}, {'d', 1}}));
  EXPECT_EQ(qv_test::read_file(n(e.setup_path())), pkg);
  EXPECT_FALSE(sys_.file_exists(e.setup_tmp_path()));
  EXPECT_EQ(e.new_version(), u"2.0.0.0");
  EXPECT_EQ(e.description(), u"Fixes");
  // The pid given to set_pid is the one the fake records as watched after the download.
  EXPECT_EQ(sys_.watched_pids, std::vector<std::uint32_t>{777});
  EXPECT_TRUE(sys_.file_exists(e.work_dir() + u"\\QVBexmereLiveUD.xml"));
  // Also without a digest in the description, the updater keeps the digest of what it fetched.
  EXPECT_EQ(record(), (package_record{e.setup_path(), crypto::sha256_hex(pkg), 0}));
}

// Without its record the package could not be vouched for later: no record, no package.
TEST_F(EngineTest, DownloadThatCannotKeepItsRecordFails) {
  serve("pkg.exe", package(100));
  serve_description("2.0.0.0", "1.0.0.0-1.9.9.9", "0123456789", url("/pkg.exe"));
  // Settings writes fail in the fake, so the record cannot be stored. The download reports -1 and
  // leaves neither the package nor its temporary file.
  sys_.settings_fail = true;
  engine().check_and_download(false);
  EXPECT_EQ(sink_.events.back(), (recorded_event{'d', -1}));
  EXPECT_FALSE(sys_.file_exists(engine().setup_path()));
  EXPECT_FALSE(sys_.file_exists(engine().setup_tmp_path()));
}

TEST_F(EngineTest, RefusedChecksRaiseCheckFailure) {
  struct row {
    std::string version, ranges, digits;
  };
  const row rows[] = {
      {"1.5.0.0", "1.0.0.0-1.9.9.9", "0123456789"},  // equal version
      {"2.0.0.0", "1.0.0.0-1.4.0.0", "0123456789"},  // not in range
      {"2.0.0.0", "1.0.0.0-1.9.9.9", ""},            // no roll-out digits in download mode
      {"", "1.0.0.0-1.9.9.9", "1"},                  // required field missing
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.version + " " + r.ranges);
    serve("pkg.exe", "x");
    serve_description(r.version, r.ranges, r.digits, url("/pkg.exe"));
    sink_.events.clear();
    engine().check_and_download(false);
    // Each refusal reports the check started and failed, with no download events.
    EXPECT_EQ(sink_.events, (std::vector<recorded_event>{{'c', 0}, {'c', -1}}));
    EXPECT_FALSE(sys_.file_exists(engine().setup_path()));
  }
}

TEST_F(EngineTest, DescriptionThatCannotBeHadIsNoUpdate) {
  // A 304 and a 404 both count as no description. The engine is rebuilt each time because the
  // description URL is fixed at init.
  for (const char* path : {"/notmodified.xml", "/missing.xml"}) {
    engine_.reset();
    sink_.events.clear();
    engine_ = std::make_unique<tupdlib>(sys_);
    ASSERT_TRUE(engine_->init(u"Prod", u"Bexmere", module_path, w(url(path))));
    engine_->set_event_sink(&sink_);
    engine_->check_and_download(true);
    EXPECT_EQ(sink_.events, (std::vector<recorded_event>{{'c', 0}, {'c', -1}}));
    // The failed description download leaves no file.
    EXPECT_FALSE(sys_.file_exists(engine_->work_dir() + u"\\QVBexmereLiveUD.xml")) << path;
  }
  // A truncated XML document fails the check too.
  serve("u.xml", "<update version=\"2.0.0.0\"><update_version>1.0.0.0-1.9.9.9</update_vers");
  sink_.events.clear();
  engine().check_and_download(false);
  EXPECT_EQ(sink_.events, (std::vector<recorded_event>{{'c', 0}, {'c', -1}}));
}

// A description beyond the size limit is refused unread: no update, no package fetched.
TEST_F(EngineTest, OversizedDescriptionIsNoUpdate) {
  serve("pkg.exe", "x");
  // With no padding the description is taken. Padded by max_description_size blanks inside a
  // comment, it exceeds the limit and the check fails.
  for (std::size_t padding : {std::size_t{0}, std::size_t{max_description_size}}) {
    SCOPED_TRACE(padding);
    serve_description("2.0.0.0", "1.0.0.0-1.9.9.9", "0123456789", url("/pkg.exe"),
                      "<!--" + std::string(padding, ' ') + "-->");
    sink_.events.clear();
    engine().check_and_download(false);
    const bool taken = padding == 0;
    EXPECT_EQ(sink_.events.back(), (taken ? recorded_event{'d', 1} : recorded_event{'c', -1}));
    EXPECT_EQ(sys_.file_exists(engine().setup_path()), taken);
  }
}

TEST_F(EngineTest, FailedPackageDownloadLeavesNoFile) {
  serve_description("2.0.0.0", "1.0.0.0-1.9.9.9", "0123456789", url("/missing.exe"));
  tupdlib& e = engine();
  // A leftover from an earlier run is removed before the description is fetched.
  std::filesystem::create_directories(n(e.work_dir()));
  qv_test::write_file(n(e.setup_path()), "old");
  e.check_and_download(false);
  // The check succeeds, but the package URL is missing, so the download fails. The old file is
  // gone and no process is watched.
  EXPECT_EQ(sink_.events, (std::vector<recorded_event>{{'c', 0}, {'c', 1}, {'d', 0}, {'d', -1}}));
  EXPECT_FALSE(sys_.file_exists(e.setup_path()));
  EXPECT_FALSE(sys_.file_exists(e.setup_tmp_path()));
  EXPECT_TRUE(sys_.watched_pids.empty());
}

// The same package is served throughout; each row changes only the update_sha256 value in the
// description.
TEST_F(EngineTest, PackageDigestIsVerified) {
  const std::string pkg = package(5000);
  serve("pkg.exe", pkg);
  const std::string good = crypto::sha256_hex(pkg);
  std::string bad = good;
  // Changing only the first hex digit gives a digest that is well formed but cannot match.
  bad[0] = bad[0] == 'a' ? 'b' : 'a';
  struct row {
    std::string digest;
    bool kept;
  };
  // A blank digest is as malformed as any other: the package is not taken unchecked.
  const row rows[] = {{bad, false}, {"nothex", false}, {"", false}, {" \n ", false}, {good, true}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.digest);
    serve_description("2.0.0.0", "1.0.0.0-1.9.9.9", "0123456789", url("/pkg.exe"),
                      "<update_sha256>" + r.digest + "</update_sha256>");
    sink_.events.clear();
    engine().check_and_download(false);
    // Only the matching digest keeps the package; every refused row also leaves no .tmp.
    EXPECT_EQ(sink_.events.back(), (recorded_event{'d', r.kept ? 1 : -1}));
    EXPECT_EQ(sys_.file_exists(engine().setup_path()), r.kept);
    EXPECT_FALSE(sys_.file_exists(engine().setup_tmp_path()));
  }
  // The digest is kept in the updater's settings (and, for people, beside the package); the
  // ready check verifies the package against the settings.
  EXPECT_EQ(qv_test::read_file(n(engine().setup_path() + u".sha256")), good);
  EXPECT_EQ(record(), (package_record{engine().setup_path(), good, 0}));
  sys_.versions[n(engine().setup_path())] = u"2.0.0.0";
  EXPECT_EQ(engine().ready_setup(), engine().setup_path());
  // Whoever writes the package's folder cannot make another package pass: not by deleting the
  // digest file, nor by writing the other package's digest into it.
  const std::string other = pkg + "tampered";
  for (bool rewrite : {false, true}) {
    SCOPED_TRACE(rewrite ? "digest file rewritten" : "digest file deleted");
    // A fresh download restores the package and its record before each tampering.
    engine().check_and_download(false);
    ASSERT_TRUE(sys_.file_exists(engine().setup_path()));
    // The package is replaced after its record was written, so its digest no longer matches the
    // record, whatever digest file lies beside it.
    qv_test::write_file(n(engine().setup_path()), other);
    std::filesystem::remove(n(engine().setup_path() + u".sha256"));
    if (rewrite) qv_test::write_file(n(engine().setup_path() + u".sha256"), crypto::sha256_hex(other));
    // A failed ready check deletes both the package and its record.
    EXPECT_FALSE(engine().ready_setup());
    EXPECT_FALSE(sys_.file_exists(engine().setup_path()));
    EXPECT_FALSE(record());
  }
}

// A package is run only when the updater's own record vouches for it, byte for byte; anything
// else is dropped with its record.
TEST_F(EngineTest, ReadySetupNeedsItsRecord) {
  tupdlib& e = engine();
  std::filesystem::create_directories(n(e.work_dir()));
  // Well formed, but not the digest of "setup", which is the content every row writes.
  const std::string other_digest(64, 'b');
  struct row {
    const char* what;
    std::optional<package_record> stored;  // nullopt: no record
    bool ready;
  };
  const std::u16string path = e.setup_path();
  const std::string good = crypto::sha256_hex("setup");
  // The record's path is compared without regard to letter case, while the digest must match
  // exactly and the attempt count must be below max_install_attempts.
  const row rows[] = {
      {"no record (placed by someone else)", std::nullopt, false},
      {"record of another package", package_record{path, other_digest, 0}, false},
      {"record of another path", package_record{path + u"x", good, 0}, false},
      {"attempts used up", package_record{path, good, max_install_attempts}, false},
      {"its own record", package_record{path, good, 0}, true},
      {"its own record, two attempts made", package_record{path, good, 2}, true},
      {"path in other letter case",
       package_record{platform::utf8_to_utf16(platform::ascii_lower(platform::utf16_to_utf8(path))), good, 1},
       true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    // Each row rewrites the package and clears the settings, so no row sees another row's record
    // or deletion.
    qv_test::write_file(n(path), "setup");
    sys_.versions[n(path)] = u"1.6.0.0";
    sys_.settings.clear();
    if (r.stored) sys_.settings[u"Prod/Package"] = format_package_record(*r.stored);
    EXPECT_EQ(e.ready_setup().has_value(), r.ready);
    EXPECT_EQ(sys_.file_exists(path), r.ready);
    EXPECT_EQ(record().has_value(), r.ready);
  }
}

TEST_F(EngineTest, ReadySetupByVersion) {
  tupdlib& e = engine();
  std::filesystem::create_directories(n(e.work_dir()));
  // With no package in the work directory, ready_setup has nothing to return.
  EXPECT_FALSE(e.ready_setup());  // none there
  struct row {
    const char16_t* version;  // nullptr: no version resource
    bool ready;
    bool kept;
  };
  const row rows[] = {{u"1.6.0.0", true, true},
                      {u"1.5.0.0", false, true},
                      {u"1.4.0.0", false, true},
                      {nullptr, false, false},
                      {u"1.6.0", false, true}};
  for (const auto& r : rows) {
    qv_test::write_file(n(e.setup_path()), "setup");
    // The package is rehashed for each row, so only its version varies.
    record_package();
    if (r.version) {
      sys_.versions[n(e.setup_path())] = r.version;
    } else {
      sys_.versions.erase(n(e.setup_path()));
    }
    EXPECT_EQ(e.ready_setup().has_value(), r.ready);
    EXPECT_EQ(sys_.file_exists(e.setup_path()), r.kept);
  }
}

class HandOverTest : public EngineTest {
 protected:
  // A package of version 1.6.0.0 as a download leaves it, whose setup installs that version.
  void put_ready_setup() {
    std::filesystem::create_directories(n(engine().work_dir()));
    qv_test::write_file(n(engine().setup_path()), "setup");
    sys_.versions[n(engine().setup_path())] = u"1.6.0.0";
    record_package();
    // Running any file other than the setup leaves the module's version unchanged.
    sys_.on_execute = [setup = engine().setup_path()](fake_system& sys, std::u16string_view file) {
      if (file == setup) sys.versions[n(module_path)] = u"1.6.0.0";
    };
  }
};

TEST_F(HandOverTest, AutoRunsSilentlyThenStartsTheClientWithTheSameParameters) {
  put_ready_setup();
  engine().set_mode(u"auto");
  engine().run();
  // Auto mode passes -silent, the mode and the quoted install directory; the client is then
  // started with the same parameter text.
  const std::u16string params = u"-silent -mode:auto -InstallDir:\"C:\\Bex\"";
  ASSERT_EQ(sys_.shell.size(), 2u);
  EXPECT_EQ(sys_.shell[0].file, engine().setup_path());
  EXPECT_EQ(sys_.shell[0].parameters, params);
  // Only the setup's handle is asked for, and the log shows the wait coming between the two
  // launches.
  EXPECT_TRUE(sys_.shell[0].want_handle);
  EXPECT_EQ(sys_.shell[1].file, module_path);
  EXPECT_EQ(sys_.shell[1].parameters, params);
  EXPECT_EQ(sink_.events, (std::vector<recorded_event>{{'i', 0}, {'i', 1}}));
  // A confirmed install removes both the package and its record.
  EXPECT_FALSE(sys_.file_exists(engine().setup_path()));
  EXPECT_FALSE(record());
  EXPECT_EQ(sys_.log, (std::vector<std::string>{"shell_execute", "wait", "shell_execute"}));
}

// An install that cannot be confirmed keeps the package for the next start: the setup failed,
// was killed, or ended without the client showing the package's version. The third such
// install reports failure and drops it. The client comes back every time.
TEST_F(HandOverTest, UnconfirmedInstallKeepsThePackageForTwoMoreStarts) {
  struct row {
    const char* what;
    std::optional<std::uint32_t> exit_code;
    bool installs;  // the client shows the package's version afterwards
  };
  const row rows[] = {{"setup failed", 4, true},
                      {"killed", 1, false},
                      {"exit code unreadable", std::nullopt, true},
                      {"ended well, nothing installed", 0, false}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    put_module(u"1.5.0.0");
    engine_.reset();
    put_ready_setup();
    if (!r.installs) sys_.on_execute = nullptr;
    sys_.installer_exit_code = r.exit_code;
    // Attempts 1 and 2 leave the package with its record counting that attempt. Attempt 3 equals
    // max_install_attempts: it drops both and reports install -1.
    for (int attempt = 1; attempt <= max_install_attempts; ++attempt) {
      SCOPED_TRACE(attempt);
      sink_.events.clear();
      sys_.shell.clear();
      put_module(u"1.5.0.0");
      engine_.reset();
      engine().set_mode(u"auto");
      engine().run();
      platform::run_message_loop();  // the quit message of this run
      const bool last = attempt == max_install_attempts;
      EXPECT_EQ(sink_.events, last ? (std::vector<recorded_event>{{'i', 0}, {'i', -1}})
                                   : (std::vector<recorded_event>{{'i', 0}}));
      ASSERT_EQ(sys_.shell.size(), 2u);
      EXPECT_EQ(sys_.shell[1].file, module_path);
      EXPECT_EQ(sys_.file_exists(engine().setup_path()), !last);
      if (last) {
        EXPECT_FALSE(record());
      } else {
        ASSERT_TRUE(record());
        EXPECT_EQ(record()->attempts, attempt);
      }
    }
  }
}

// A run that never comes back (the updater itself is killed while the setup runs) has counted
// its attempt already.
TEST_F(HandOverTest, AttemptIsCountedBeforeTheSetupStarts) {
  put_ready_setup();
  std::optional<package_record> seen;
  // The record is read inside the fake's execute hook, that is, while the setup would be running.
  sys_.on_execute = [&](fake_system&, std::u16string_view) { seen = record(); };
  engine().set_mode(u"auto");
  engine().run();
  ASSERT_TRUE(seen);
  // Already 1 here, so the count was written before shell_execute was called.
  EXPECT_EQ(seen->attempts, 1);
}

TEST_F(HandOverTest, AutoWithoutAnInstallerReportsFailure) {
  put_ready_setup();
  // In auto mode, a setup that cannot be started reports failure on the first attempt, and nothing
  // is waited on.
  sys_.shell_execute_succeeds = false;
  engine().set_mode(u"auto");
  engine().run();
  EXPECT_EQ(sink_.events, (std::vector<recorded_event>{{'i', 0}, {'i', -1}}));
  EXPECT_TRUE(sys_.waited.empty());
}

TEST_F(HandOverTest, ManualWaitsAndReportsOnlyTheEnd) {
  put_ready_setup();
  engine().set_mode(u"manual");
  engine().run();
  ASSERT_EQ(sys_.shell.size(), 1u);
  // Manual mode drops -silent and starts no client afterwards. It reports only install state 2 and
  // asks one window to close.
  EXPECT_EQ(sys_.shell[0].parameters, u"-mode:manual -InstallDir:\"C:\\Bex\"");
  EXPECT_EQ(sink_.events, (std::vector<recorded_event>{{'i', 2}}));
  EXPECT_FALSE(sys_.file_exists(engine().setup_path()));
  EXPECT_EQ(sys_.closed.size(), 1u);
}

// A manual setup that cannot start, or is cancelled, keeps the package silently; the third
// time it is dropped and the failure reported.
TEST_F(HandOverTest, ManualWithoutAnInstallKeepsThePackageUntilItsLastAttempt) {
  for (bool starts : {false, true}) {
    SCOPED_TRACE(starts ? "cancelled" : "cannot start");
    put_module(u"1.5.0.0");
    engine_.reset();
    put_ready_setup();
    // shell_execute either fails or starts a setup that exits with 2; either way nothing is
    // reported until the third attempt.
    sys_.shell_execute_succeeds = starts;
    sys_.installer_exit_code = 2;
    for (int attempt = 1; attempt <= max_install_attempts; ++attempt) {
      sink_.events.clear();
      put_module(u"1.5.0.0");
      engine_.reset();
      engine().set_mode(u"manual");
      engine().run();
      platform::run_message_loop();
      const bool last = attempt == max_install_attempts;
      EXPECT_EQ(sink_.events,
                (last ? std::vector<recorded_event>{{'i', -1}} : std::vector<recorded_event>{}));
      EXPECT_EQ(sys_.file_exists(engine().setup_path()), !last) << attempt;
    }
  }
}

TEST_F(HandOverTest, OtherModeDoesNothing) {
  put_ready_setup();
  // Mode matching is case-sensitive: "Auto" runs nothing, reports nothing and keeps the package.
  engine().set_mode(u"Auto");
  engine().run();
  EXPECT_TRUE(sys_.shell.empty());
  EXPECT_TRUE(sink_.events.empty());
  EXPECT_TRUE(sys_.file_exists(engine().setup_path()));
}

TEST_F(EngineTest, CheckOnlyVerdicts) {
  serve("pkg.exe", "x");
  struct row {
    std::string type, digits;
    int verdict;
  };
  // The fake's peer id "0123456789ABCDEQ": digits 45, A..E 17+18+19+20+21 = 95, Q 33 → 173 → 3.
  const row rows[] = {{"auto", "3", 1},  {"auto", "0", 0},   {"other", "3", 1},
                      {"other", "0", 0}, {"manual", "0", 0}, {"manual", "3", 2}};
  // When the peer's digit 3 is in the range, the verdict is 1 for auto and other types and 2 for
  // manual; otherwise it is 0. Only the check-start event is raised.
  for (const auto& r : rows) {
    serve_description("2.0.0.0", "1.0.0.0-1.9.9.9", r.digits, url("/pkg.exe"), "", r.type);
    sink_.events.clear();
    EXPECT_EQ(engine().check(sys_.peer_id), r.verdict) << r.type << " " << r.digits;
    EXPECT_EQ(engine().check_result(), r.verdict);
    EXPECT_EQ(sink_.events, (std::vector<recorded_event>{{'c', 0}}));
  }
  // An empty version range fails the check: verdict 0, with check -1 reported.
  serve_description("2.0.0.0", "", "3", url("/pkg.exe"));
  sink_.events.clear();
  EXPECT_EQ(engine().check(sys_.peer_id), 0);
  EXPECT_EQ(sink_.events, (std::vector<recorded_event>{{'c', 0}, {'c', -1}}));
  // None of these checks started a process.
  EXPECT_TRUE(sys_.created.empty());
}

TEST_F(EngineTest, RolloutLinesGoToTheDebugTraceOnlyWhenEnabled) {
  serve("pkg.exe", "x");
  serve_description("2.0.0.0", "1.0.0.0-1.9.9.9", "3", url("/pkg.exe"));
  const std::string trace = prefix_.path("trace.log");
  ::unsetenv("QV_DEBUG_TRACE");
  engine().check(sys_.peer_id);
  EXPECT_FALSE(std::filesystem::exists(trace));
  ::setenv("QV_DEBUG_TRACE", trace.c_str(), 1);
  engine().check(sys_.peer_id);
  ::unsetenv("QV_DEBUG_TRACE");
  // The trace is compared byte for byte, including the peer id, the digit sum 173 and its
  // remainder 3.
  EXPECT_EQ(qv_test::read_file(trace),
            "Update_Range这里是update.xml配置的update_peerid_range::3\n"
            "Update_Range PEERID(0123456789ABCDEQ)模比较：nSum = 173,nMod(nSum%10) = 3,findChar = 3 "
            "findChar在update_peerid_range(3)更新范围之内，允许升级\n");
}

TEST_F(EngineTest, ManualVerdictWithAWaitingSetupRelaunchesAndEnds) {
  serve("pkg.exe", "x");
  serve_description("2.0.0.0", "1.0.0.0-1.9.9.9", "3", url("/pkg.exe"), "", "manual");
  std::filesystem::create_directories(n(engine().work_dir()));
  qv_test::write_file(n(engine().setup_path()), "setup");
  qv_test::write_file(n(engine().setup_tmp_path()), "partial");
  sys_.versions[n(engine().setup_path())] = u"2.0.0.0";
  record_package();
  // check ends the process, which the fake turns into a process_ended exception.
  EXPECT_THROW(engine().check(sys_.peer_id), process_ended);
  // The partial .tmp is removed before the relaunch.
  EXPECT_FALSE(sys_.file_exists(engine().setup_tmp_path()));
  ASSERT_EQ(sys_.created.size(), 1u);
  // The updater beside the module is relaunched with -start:init -mode:auto, although the
  // description is manual, and the execution state is set once.
  EXPECT_EQ(sys_.created[0].application, u"C:\\Bex\\Program\\QVBexmereLiveUD.exe");
  EXPECT_EQ(sys_.created[0].command_line.substr(0, 24), u" -start:init -mode:auto ");
  EXPECT_EQ(sys_.execution_state_calls, 1);
}

}  // namespace
}  // namespace qv::updater
