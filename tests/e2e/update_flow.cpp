// The real thing: a product installed by the demo setup is updated by its own updater to the
// newer setup served with an update description from nginx on loopback; a setup killed during
// the update is run again at the updater's next start; and programs of one prefix leave those
// of another alone.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "common/crypto/sha256.h"
#include "platform/file_ops.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/special_folders.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "platform/version_resource.h"
#include "tests/e2e/e2e_support.h"
#include "tests/support/no_proxy.h"
#include "tests/support/test_web_server.h"
#include "updater/package_record.h"
#include "updater/paths.h"

namespace fs = std::filesystem;

namespace {

const std::u16string kInstall = u"C:\\Program Files\\Tovrin\\QVBexmere";
const std::u16string kProgram = kInstall + u"\\Program";
// The updater names the waiting package after the product: QVBexmere + "Setup.exe".
const char16_t* const kPackageImage = u"QVBexmereSetup.exe";

std::u16string version_of(const std::u16string& file) {
  auto v = platform::read_version_resource(file);
  return v ? v->file.to_string() : u"<none>";
}

void wait_for_no(const char16_t* image) {
  for (int i = 0; i < 1200 && !platform::find_processes_by_image_name(image).empty(); ++i)
    platform::sleep_ms(50);
}

std::u16string updater_command(const std::string& description_url) {
  return u"\"" + kProgram + u"\\QVBexmereLiveUD.exe\" -start:init -mode:auto \"-module:" + kProgram +
         u"\\QVBexmere.exe\" -xml:" + platform::utf8_to_utf16(description_url) +
         u" -product:QVBexmere -name:Bexmere";
}

void wait_for_updates_to_end() {
  wait_for_no(u"QVBexmereLiveUD.exe");
  wait_for_no(kPackageImage);
  ASSERT_TRUE(platform::find_processes_by_image_name(u"QVBexmereLiveUD.exe").empty());
  ASSERT_TRUE(platform::find_processes_by_image_name(kPackageImage).empty());
}

// Runs the installed updater as the client starts it and waits for every updater and setup.
void run_updater(const std::string& description_url) {
  platform::process p = platform::create_process(u"", updater_command(description_url), u"");
  ASSERT_TRUE(p.valid());
  ASSERT_EQ(p.wait(120000), platform::wait_result::object_0);
  wait_for_updates_to_end();
}

// Every file below `folder` (relative name → bytes).
std::map<std::string, std::string> tree_of(const std::string& folder) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file())
      out[fs::relative(it->path(), folder).string()] = qv_test::read_file(it->path().string());
  }
  return out;
}

class UpdateE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    qv_test::clear_proxy_environment();
    auto installed = qv_e2e::run_program(prefix_, qv_e2e::setups_dir() + "/QVBexmereSetup_demo.exe", "/S");
    ASSERT_EQ(installed.exit_code, 0) << installed.err;
    old_version_ = version_of(kProgram + u"\\QVBexmere.exe");
    ASSERT_NE(old_version_, u"<none>");

    // The newer setup and its description, served from loopback.
    const std::string www = prefix_.path("www");
    fs::create_directories(www);
    fs::copy_file(next_, www + "/QVBexmereSetup_demo.exe");
    new_version_ = version_of(platform::from_native_path(next_));
    ASSERT_NE(new_version_, old_version_);
    server_ = std::make_unique<platform::test_web_server>(www);
    ASSERT_TRUE(server_->running()) << server_->error_log();
    const std::string digest = qv::crypto::sha256_hex(qv_test::read_file(next_));
    qv_test::write_file(
        www + "/update.xml",
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<update version=\"" +
            platform::utf16_to_utf8(new_version_) + "\" update_type=\"auto\"><update_version>" +
            platform::utf16_to_utf8(old_version_) + "</update_version><update_url>" +
            server_->url("/QVBexmereSetup_demo.exe") +
            "</update_url><update_peerid_range>0123456789</update_peerid_range><update_sha256>" + digest +
            "</update_sha256></update>");
    url_ = server_->url("/update.xml");
    package_ = platform::temp_path() + u"QVBexmere_LiveUD_" + old_version_ + u"\\QVBexmereSetup.exe";
  }

  // The updater's record of its waiting package, from its own settings.
  std::optional<qv::updater::package_record> waiting_record() {
    const std::u16string file =
        platform::path_join_unlimited(platform::special_folder(platform::csidl::local_appdata),
                                      qv::updater::settings_file_below_local_appdata);
    auto text = platform::profile_value(file, u"QVBexmere", qv::updater::package_record_key);
    return text ? qv::updater::parse_package_record(*text) : std::nullopt;
  }

  qv_test::test_prefix prefix_;
  const std::string next_ = qv_e2e::setups_dir() + "/next/QVBexmereSetup_demo.exe";
  std::u16string old_version_, new_version_, package_;
  std::unique_ptr<platform::test_web_server> server_;
  std::string url_;
};

TEST_F(UpdateE2E, InstalledProductIsUpdatedToTheNewerSetup) {
  run_updater(url_);  // downloads the package into its work folder
  EXPECT_EQ(version_of(kProgram + u"\\QVBexmere.exe"), old_version_)
      << "nothing is installed on the first start";
  EXPECT_TRUE(platform::is_file(package_));
  run_updater(url_);  // runs the waiting package silently

  EXPECT_EQ(version_of(kProgram + u"\\QVBexmere.exe"), new_version_);
  EXPECT_FALSE(platform::is_file(package_));
  EXPECT_FALSE(waiting_record());
  std::u16string display_version;
  EXPECT_EQ(platform::reg_get_string(platform::reg_hive::local_machine,
                                     u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QVBexmere",
                                     u"DisplayVersion", display_version),
            0u);
  EXPECT_EQ(display_version, new_version_);
  char16_t channel[64] = {};
  platform::get_private_profile_string(u"SetUp", u"InstallChannel", u"", channel, 64,
                                       (kInstall + u"\\Profiles\\config.ini").c_str());
  EXPECT_EQ(std::u16string(channel), u"demo");
}

// kill -9 of the setup the updater started: the updater keeps the package (it deleted it before,
// so nothing could ever repair the product), counts the attempt, and its next start runs the
// package again, which leaves exactly the tree a fresh install of the new version leaves.
TEST_F(UpdateE2E, SetupKilledDuringTheUpdateRunsAgainAtTheNextStart) {
  run_updater(url_);
  ASSERT_TRUE(platform::is_file(package_));
  ASSERT_TRUE(waiting_record());
  EXPECT_EQ(waiting_record()->attempts, 0);

  platform::process first = platform::create_process(u"", updater_command(url_), u"");
  ASSERT_TRUE(first.valid());
  std::uint32_t setup = 0;
  for (int i = 0; i < 12000 && setup == 0; ++i) {
    auto ids = platform::find_processes_by_image_name(kPackageImage);
    if (ids.empty()) {
      platform::sleep_ms(5);
    } else {
      setup = ids.front();
    }
  }
  ASSERT_NE(setup, 0u) << "the updater never started the waiting package";
  ASSERT_EQ(::kill(static_cast<pid_t>(setup), SIGKILL), 0);
  first.wait(120000);
  wait_for_updates_to_end();

  EXPECT_TRUE(platform::is_file(package_)) << "the package of an install that did not succeed is kept";
  auto record = waiting_record();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->attempts, 1);
  EXPECT_EQ(version_of(kProgram + u"\\QVBexmere.exe"), old_version_);

  run_updater(url_);
  EXPECT_EQ(version_of(kProgram + u"\\QVBexmere.exe"), new_version_);
  EXPECT_FALSE(platform::is_file(package_));
  EXPECT_FALSE(waiting_record());
  const auto updated = tree_of(platform::to_native_path(kProgram));

  qv_test::test_prefix reference;
  auto fresh = qv_e2e::run_program(reference, next_, "/S");
  ASSERT_EQ(fresh.exit_code, 0) << fresh.err;
  const auto expected = tree_of(qv_e2e::default_install_dir(reference) + "/Program");
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(updated.size(), expected.size());
  for (const auto& [name, bytes] : expected) {
    auto it = updated.find(name);
    ASSERT_NE(it, updated.end()) << name << " is missing after the update";
    EXPECT_TRUE(it->second == bytes) << name << " differs from a fresh install";
  }
}

// QV_PREFIX for a while, restored afterwards.
class prefix_env {
 public:
  explicit prefix_env(const std::string& value) {
    if (const char* p = std::getenv("QV_PREFIX")) previous_ = p;
    ::setenv("QV_PREFIX", value.c_str(), 1);
  }
  ~prefix_env() { ::setenv("QV_PREFIX", previous_.c_str(), 1); }

 private:
  std::string previous_;
};

// A setup stops the running client and an updater the other updaters, but, like two Wine
// prefixes, only in their own prefix: the client and the updater of another prefix (another
// test run, another user environment) keep running.
TEST(PrefixE2E, SetupAndUpdaterEndOnlyTheirOwnPrefixsPrograms) {
  qv_test::test_prefix other;
  qv_test::test_prefix mine;
  const std::string sleeper = qv_test::out_dir() + "/QVTestChild.exe";
  struct running {
    const qv_test::test_prefix* prefix;
    const char* image;
    bool ends;  // ended by the setup and the updater of `mine`
    platform::process p;
  };
  std::vector<running> runs = {{&mine, "QVBexmere.exe", true, {}},
                               {&mine, "QVBexmereLiveUD.exe", true, {}},
                               {&other, "QVBexmere.exe", false, {}},
                               {&other, "QVBexmereLiveUD.exe", false, {}}};
  for (auto& r : runs) {
    const std::string copy = r.prefix->path(std::string("bin/") + r.image);
    fs::create_directories(fs::path(copy).parent_path());
    if (!fs::exists(copy)) fs::copy_file(sleeper, copy);
    prefix_env env(r.prefix->root());
    r.p = platform::create_process(platform::from_native_path(copy),
                                   platform::utf8_to_utf16(r.image) + u" sleep 120000", u"");
    ASSERT_TRUE(r.p.valid()) << r.image;
  }

  // A setup in `mine` (it stops QVBexmere.exe before it copies)…
  auto installed = qv_e2e::run_program(mine, qv_e2e::setups_dir() + "/QVBexmereSetup_demo.exe", "/S");
  ASSERT_EQ(installed.exit_code, 0) << installed.err;
  // …and its updater (it ends every other QVBexmereLiveUD.exe first; the description is not
  // there, so it ends soon after).
  platform::process updater =
      platform::create_process(u"", updater_command("http://127.0.0.1:9/none.xml"), u"");
  ASSERT_TRUE(updater.valid());
  ASSERT_EQ(updater.wait(120000), platform::wait_result::object_0);
  wait_for_no(u"QVBexmereLiveUD.exe");

  for (auto& r : runs) {
    SCOPED_TRACE(std::string(r.image) + (r.ends ? " of the same prefix" : " of another prefix"));
    EXPECT_EQ(r.p.wait(r.ends ? 30000 : 0),
              r.ends ? platform::wait_result::object_0 : platform::wait_result::timeout);
  }
  for (auto& r : runs) {
    if (r.p.wait(0) == platform::wait_result::timeout) r.p.terminate(0);
    r.p.wait(platform::wait_infinite);
  }
}

}  // namespace
