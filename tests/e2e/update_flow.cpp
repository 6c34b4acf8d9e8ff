// The real thing: a product installed by the demo setup is updated by its own updater to the
// newer setup served with an update description from nginx on loopback.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/path.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/test_web_server.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "platform/version_resource.h"
#include "tests/e2e/e2e_support.h"
#include "updater/sha256.h"

namespace fs = std::filesystem;

namespace {

const std::u16string kInstall = u"C:\\Program Files\\Tovrin\\QVBexmere";
const std::u16string kProgram = kInstall + u"\\Program";

std::u16string version_of(const std::u16string& file) {
  auto v = platform::read_version_resource(file);
  return v ? v->file.to_string() : u"<none>";
}

void wait_for_no(const char16_t* image) {
  for (int i = 0; i < 1200 && !platform::find_processes_by_image_name(image).empty(); ++i) platform::sleep_ms(50);
}

// Runs the installed updater as the client starts it and waits for every updater and setup.
void run_updater(const std::string& description_url) {
  std::u16string command = u"\"" + kProgram + u"\\QVBexmereLiveUD.exe\" -start:init -mode:auto \"-module:" + kProgram +
                           u"\\QVBexmere.exe\" -xml:" + platform::utf8_to_utf16(description_url) +
                           u" -product:QVBexmere -name:Bexmere";
  platform::process p = platform::create_process(u"", command, u"");
  ASSERT_TRUE(p.valid());
  ASSERT_EQ(p.wait(120000), platform::wait_result::object_0);
  wait_for_no(u"QVBexmereLiveUD.exe");
  wait_for_no(u"QVBexmereSetup_demo.exe");
  ASSERT_TRUE(platform::find_processes_by_image_name(u"QVBexmereLiveUD.exe").empty());
}

TEST(UpdateE2E, InstalledProductIsUpdatedToTheNewerSetup) {
  qv_test::test_prefix prefix;
  for (const char* v : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(v);
  auto installed = qv_e2e::run_program(prefix, qv_e2e::setups_dir() + "/QVBexmereSetup_demo.exe", "/S");
  ASSERT_EQ(installed.exit_code, 0) << installed.err;
  const std::u16string old_version = version_of(kProgram + u"\\QVBexmere.exe");
  ASSERT_NE(old_version, u"<none>");

  // The newer setup and its description, served from loopback.
  const std::string www = prefix.path("www");
  fs::create_directories(www);
  const std::string next = qv_e2e::setups_dir() + "/next/QVBexmereSetup_demo.exe";
  fs::copy_file(next, www + "/QVBexmereSetup_demo.exe");
  const std::u16string new_version = version_of(platform::from_native_path(next));
  ASSERT_NE(new_version, old_version);
  platform::test_web_server server(www);
  ASSERT_TRUE(server.running()) << server.error_log();
  const std::string digest = qv::updater::sha256_hex(qv_test::read_file(next));
  qv_test::write_file(www + "/update.xml",
                      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<update version=\"" +
                          platform::utf16_to_utf8(new_version) +
                          "\" update_type=\"auto\"><update_version>" + platform::utf16_to_utf8(old_version) +
                          "</update_version><update_url>" + server.url("/QVBexmereSetup_demo.exe") +
                          "</update_url><update_peerid_range>0123456789</update_peerid_range><update_sha256>" +
                          digest + "</update_sha256></update>");

  run_updater(server.url("/update.xml"));  // downloads the package into its work folder
  EXPECT_EQ(version_of(kProgram + u"\\QVBexmere.exe"), old_version) << "nothing is installed on the first start";
  run_updater(server.url("/update.xml"));  // runs the waiting package silently

  EXPECT_EQ(version_of(kProgram + u"\\QVBexmere.exe"), new_version);
  std::u16string display_version;
  EXPECT_EQ(platform::reg_get_string(platform::reg_hive::local_machine,
                                     u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QVBexmere",
                                     u"DisplayVersion", display_version),
            0u);
  EXPECT_EQ(display_version, new_version);
  char16_t channel[64] = {};
  platform::get_private_profile_string(u"SetUp", u"InstallChannel", u"", channel, 64,
                                       (kInstall + u"\\Profiles\\config.ini").c_str());
  EXPECT_EQ(std::u16string(channel), u"demo");
}

}  // namespace
