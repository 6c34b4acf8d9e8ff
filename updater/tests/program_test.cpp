// QVBexmereLiveUD.exe as the client starts it: real processes in a fresh prefix, nginx on
// loopback, a stand-in program for the setup and the client.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "common/crypto/sha256.h"
#include "platform/file_ops.h"
#include "platform/firewall.h"
#include "platform/named_mutex.h"
#include "platform/path.h"
#include "platform/prefix.h"
#include "platform/process.h"
#include "platform/special_folders.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "platform/version_resource.h"
#include "tests/support/no_proxy.h"
#include "tests/support/socket_sync.h"
#include "tests/support/test_prefix.h"
#include "tests/support/test_web_server.h"
#include "updater/paths.h"

namespace qv::updater {
namespace {

// Windows-style paths that the platform layer maps into the test's prefix.
const std::u16string program_dir = u"C:\\Bex\\Program";
const std::u16string updater_exe = program_dir + u"\\QVBexmereLiveUD.exe";
const std::u16string module_exe = program_dir + u"\\QVBexmere.exe";

std::string native(std::u16string_view p) { return platform::to_native_path(p); }

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qv_test::clear_proxy_environment();
    const std::string out = qv_test::out_dir();
    ASSERT_FALSE(out.empty());
    std::filesystem::create_directories(native(program_dir + u"\\data"));
    for (std::u16string_view f : self_copy_files) {
      const std::string target = native(program_dir + u"\\" + std::u16string(f));
      const std::string built = out + "/" + platform::utf16_to_utf8(f);
      if (std::filesystem::exists(built)) {
        std::filesystem::copy_file(built, target);
      } else {
        qv_test::write_file(target, "run-time file");
      }
    }
    // The recorder becomes the client here, and what gets started is read back from started.log in
    // the state folder.
    recorder_ = std::filesystem::path(QV_RECORDER_PATH);
    std::filesystem::copy_file(recorder_, native(module_exe));
    ASSERT_TRUE(stamp(module_exe, 1, 5));
    work_dir_ = platform::temp_path() + u"Prod_LiveUD_1.5.0.0";
    www_ = prefix_.path("www");
    platform::make_folders(www_);
    server_ = std::make_unique<platform::test_web_server>(www_);
    ASSERT_TRUE(server_->running()) << server_->error_log();
  }

  // A downloaded package is written without execute bits; the platform must start it all the
  // same, as Windows would. Until it does, the hand-over cannot be observed here.
  bool platform_starts_plain_files() {
    // Copies the recorder, strips every execute bit and tries to start it. A start that works
    // shows the platform can run a downloaded package.
    const std::string plain = prefix_.path("plain.exe");
    std::filesystem::copy_file(recorder_, plain);
    std::filesystem::permissions(plain,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    platform::process p = platform::create_process(platform::from_native_path(plain), u"plain.exe", u"");
    if (!p.valid()) return false;
    // Waits up to 10000 ms, then deletes started.log so that any line this start wrote is not
    // counted by started() later.
    p.wait(10000);
    std::filesystem::remove(platform::state_folder() + "/started.log");
    return true;
  }

  bool stamp(std::u16string_view file, std::uint16_t major, std::uint16_t minor) {
    // Uses the same value for both version fields, e.g. 2 and 0 give 2.0.0.0.
    auto v = platform::fixed_version::from_parts(major, minor, 0, 0);
    return platform::stamp_version_resource(file, {v, v});
  }

  // A package: the stand-in program stamped with version major.minor.0.0.
  std::string make_package(std::uint16_t major, std::uint16_t minor) {
    const std::string path = www_ + "/pkg.exe";
    // Overwrites, so a later call replaces the served package. The returned bytes are what the
    // downloaded file is compared with.
    std::filesystem::copy_file(recorder_, path, std::filesystem::copy_options::overwrite_existing);
    EXPECT_TRUE(stamp(platform::from_native_path(path), major, minor));
    return qv_test::read_file(path);
  }

  void serve_description(const std::string& extra = {}) {
    qv_test::write_file(www_ + "/u.xml",
                        "<update version=\"2.0.0.0\" update_type=\"auto\"><update_version>1.0.0.0-1.9.9.9"
                        "</update_version><update_url>" +
                            server_->url("/pkg.exe") +
                            "</update_url><update_peerid_range>0123456789</update_peerid_range>" + extra +
                            "</update>");
  }

  std::u16string command(const std::u16string& extra) {
    // The program path and -module are quoted, and the extra arguments follow the program path
    // directly.
    return u"\"" + updater_exe + u"\" " + extra + u" \"-module:" + module_exe + u"\" -xml:" +
           platform::utf8_to_utf16(server_->url("/u.xml")) + u" -product:Prod -name:Bexmere";
  }

  // Runs the updater and waits until no updater process is left.
  void run_updater(const std::u16string& extra) {
    // The first process must end within 60000 ms with code 0. After that, up to 600 polls of 50 ms
    // each (30 s in all) wait for any restarted copy to end, and none may be left afterwards.
    platform::process p = platform::create_process(u"", command(extra), u"");
    ASSERT_TRUE(p.valid());
    ASSERT_EQ(p.wait(60000), platform::wait_result::object_0);
    std::uint32_t code = 1;
    ASSERT_TRUE(p.exit_code(code));
    EXPECT_EQ(code, 0u);
    for (int i = 0; i < 600 && !platform::find_processes_by_image_name(u"QVBexmereLiveUD.exe").empty(); ++i) {
      platform::sleep_ms(50);
    }
    ASSERT_TRUE(platform::find_processes_by_image_name(u"QVBexmereLiveUD.exe").empty());
  }

  std::vector<std::string> started(std::size_t at_least) {
    std::vector<std::string> lines;
    // Reads the log up to 200 times, 50 ms apart (10 s in all), until it has at_least lines. The
    // last read is returned either way, so the caller's size check shows any shortfall.
    for (int i = 0; i < 200; ++i) {
      lines.clear();
      std::istringstream in(qv_test::read_file(platform::state_folder() + "/started.log"));
      for (std::string l; std::getline(in, l);) lines.push_back(l);
      if (lines.size() >= at_least) break;
      platform::sleep_ms(50);
    }
    return lines;
  }

  std::vector<std::string> clicks() {
    // Reads the statistics that the copy writes in the work folder.
    std::istringstream in(qv_test::read_file(native(work_dir_ + u"\\storage_stat.xml")));
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) {
      // rfind at position 0 tests for a "click\t" prefix, and each kept line is cut before its
      // user field.
      if (l.rfind("click\t", 0) == 0) out.push_back(l.substr(0, l.find("\tuser=")));
    }
    return out;
  }

  qv_test::test_prefix prefix_;
  std::filesystem::path recorder_;
  std::u16string work_dir_;
  std::string www_;
  std::unique_ptr<platform::test_web_server> server_;
};

TEST_F(ProgramTest, DownloadThenSilentHandOverAtTheNextStart) {
  qv_test::write_file(native(program_dir + u"\\data\\local_stat.xml"), "<stat/>");
  const std::string pkg = make_package(2, 0);
  serve_description();

  // First start: self copy, restarted copy, description, package to .tmp, rename, exit.
  run_updater(u"-start:init -mode:auto");
  EXPECT_TRUE(platform::is_file(work_dir_ + u"\\QVBexmereLiveUD.exe"));
  EXPECT_TRUE(platform::is_file(work_dir_ + u"\\qvstat4.dll"));
  EXPECT_TRUE(platform::is_file(work_dir_ + u"\\local_stat.xml"));
  // The fetched description is kept beside the copy under the updater's name.
  EXPECT_TRUE(platform::is_file(work_dir_ + u"\\QVBexmereLiveUD.xml"));
  EXPECT_EQ(qv_test::read_file(native(work_dir_ + u"\\ProdSetup.exe")), pkg);
  EXPECT_FALSE(platform::is_file(work_dir_ + u"\\ProdSetup.exe.tmp"));
  // The copy authorises itself under the path it runs from, in its native form.
  EXPECT_EQ(platform::firewall_is_authorized(
                platform::from_native_path(native(work_dir_ + u"\\QVBexmereLiveUD.exe"))),
            true);
  // Nothing has been started yet, because the first run only downloads.
  EXPECT_TRUE(qv_test::read_file(platform::state_folder() + "/started.log").empty());

  // Second start: the waiting setup runs silently, then the client with the same parameters.
  if (!platform_starts_plain_files())
    GTEST_SKIP() << "the platform cannot start a file without execute bits yet";
  run_updater(u"-start:init -mode:auto");
  auto lines = started(2);
  ASSERT_EQ(lines.size(), 2u);
  // The setup and the client get the same parameters: -silent, the mode, and the parent of the
  // program folder as the install folder.
  const std::string params = "-silent -mode:auto -InstallDir:\"C:\\Bex\"";
  EXPECT_EQ(lines[0],
            "ProdSetup.exe\t" + platform::utf16_to_utf8(work_dir_ + u"\\ProdSetup.exe") + " " + params);
  EXPECT_EQ(lines[1].substr(0, lines[1].find('\t')), "QVBexmere.exe");
  EXPECT_NE(lines[1].find(params), std::string::npos) << lines[1];
  // After a successful install the setup file is gone and the client carries the package's
  // version.
  EXPECT_FALSE(platform::is_file(work_dir_ + u"\\ProdSetup.exe"));
  EXPECT_EQ(platform::read_version_resource(module_exe)->file.to_string(), u"2.0.0.0");
  EXPECT_EQ(clicks(), (std::vector<std::string>{"click\tname=UpdateStart", "click\tname=UpdateEnd"}));
}

// A setup that fails leaves the package for the next start; the third failure reports
// "UpdateFailed" and drops it. The client is started again after each failed install.
TEST_F(ProgramTest, FailingSetupIsRetriedTwiceThenDropped) {
  qv_test::write_file(native(program_dir + u"\\data\\local_stat.xml"), "<stat/>");
  make_package(2, 0);
  serve_description();
  run_updater(u"-start:init -mode:auto");
  ASSERT_TRUE(platform::is_file(work_dir_ + u"\\ProdSetup.exe"));
  if (!platform_starts_plain_files())
    GTEST_SKIP() << "the platform cannot start a file without execute bits yet";
  ::setenv("QV_RECORDER_SETUP_EXIT", "3", 1);
  // Each attempt appends two lines, the setup and then the client, so after attempt k the log has
  // 2k lines. The package survives attempts 1 and 2 and is gone after attempt 3.
  for (int attempt = 1; attempt <= 3; ++attempt) {
    SCOPED_TRACE(attempt);
    run_updater(u"-start:init -mode:auto");
    auto lines = started(2 * attempt);
    ASSERT_EQ(lines.size(), 2u * attempt);
    EXPECT_EQ(lines[2 * attempt - 2].substr(0, 14), "ProdSetup.exe\t");
    EXPECT_EQ(lines[2 * attempt - 1].substr(0, 14), "QVBexmere.exe\t");
    EXPECT_EQ(platform::is_file(work_dir_ + u"\\ProdSetup.exe"), attempt < 3);
  }
  ::unsetenv("QV_RECORDER_SETUP_EXIT");
  // The client was never replaced. Each attempt reported UpdateStart, and only the last one also
  // reported UpdateFailed.
  EXPECT_EQ(platform::read_version_resource(module_exe)->file.to_string(), u"1.5.0.0");
  EXPECT_EQ(clicks(), (std::vector<std::string>{"click\tname=UpdateStart", "click\tname=UpdateStart",
                                                "click\tname=UpdateStart", "click\tname=UpdateFailed"}));
}

TEST_F(ProgramTest, ManualHandOverReportsOnlyTheEnd) {
  qv_test::write_file(native(program_dir + u"\\data\\local_stat.xml"), "<stat/>");
  make_package(2, 0);
  serve_description();
  run_updater(u"-start:init -mode:manual");
  ASSERT_TRUE(platform::is_file(work_dir_ + u"\\ProdSetup.exe"));
  if (!platform_starts_plain_files())
    GTEST_SKIP() << "the platform cannot start a file without execute bits yet";
  run_updater(u"-start:init -mode:manual");
  // Only one start is awaited, and its line must carry the manual mode and the install folder.
  auto lines = started(1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(" -mode:manual -InstallDir:\"C:\\Bex\""), std::string::npos) << lines[0];
  EXPECT_EQ(clicks(), (std::vector<std::string>{"click\tname=UpdateEnd"}));
}

TEST_F(ProgramTest, WrongDigestIsNeverRun) {
  const std::string pkg = make_package(2, 0);
  // A digest of 64 'a' digits does not match the package, so neither the package nor its .tmp file
  // may remain.
  serve_description("<update_sha256>" + std::string(64, 'a') + "</update_sha256>");
  run_updater(u"-start:init -mode:auto");
  EXPECT_FALSE(platform::is_file(work_dir_ + u"\\ProdSetup.exe"));
  EXPECT_FALSE(platform::is_file(work_dir_ + u"\\ProdSetup.exe.tmp"));
  // With the right digest it is kept and later run.
  serve_description("<update_sha256>" + crypto::sha256_hex(pkg) + "</update_sha256>");
  run_updater(u"-start:init -mode:auto");
  EXPECT_TRUE(platform::is_file(work_dir_ + u"\\ProdSetup.exe"));
  if (!platform_starts_plain_files())
    GTEST_SKIP() << "the platform cannot start a file without execute bits yet";
  run_updater(u"-start:init -mode:auto");
  EXPECT_EQ(started(2).size(), 2u);
}

TEST_F(ProgramTest, SecondCopyWithTheSameMutexExitsAtOnce) {
  make_package(2, 0);
  serve_description();
  // The test holds the auto mode's mutex name, so the updater started in auto mode finds it taken.
  platform::named_mutex held =
      platform::named_mutex::create(u"{15B77401-A5DC-425d-8BC7-1D55FA1A42B9}_Prod_auto");
  ASSERT_TRUE(held.valid());
  std::filesystem::create_directories(native(work_dir_));
  // With the mutex held, the run still ends with code 0, as run_updater checks.
  run_updater(u"-mode:auto");
  EXPECT_FALSE(platform::is_file(work_dir_ + u"\\QVBexmereLiveUD.xml"));  // nothing fetched
  held.close();
  // Once the mutex is released, the same command fetches and keeps the package.
  run_updater(u"-mode:auto");
  EXPECT_TRUE(platform::is_file(work_dir_ + u"\\ProdSetup.exe"));
}

}  // namespace
}  // namespace qv::updater
