// The real demo setup as users get it, and its payload packed by 7-Zip itself, installed
// silently in fresh prefixes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "sdk/stub/archive_7z.h"
#include "sdk/stub/payload.h"
#include "tests/stub/stub_support.h"
#include "tests/support/test_prefix.h"

namespace fs = std::filesystem;
using stub_test::run;
using stub_test::run_result;
using stub_test::shell_quote;

namespace {

std::string demo_setup() { return qv_test::out_dir() + "/setups/QVBexmereSetup_demo.exe"; }

std::string installed(const qv_test::test_prefix& prefix, const std::string& relative) {
  return prefix.path("drive_c/Program Files/Tovrin/QVBexmere/" + relative);
}

// Unpacks the payload of a setup file into `folder`.
bool unpack_setup(const std::string& setup, const std::string& folder) {
  const auto where = stub::locate_payload(setup);
  if (!where) return false;
  std::string error;
  auto reader = stub::payload_reader::open(setup, *where, error);
  return reader && reader->extract_first_phase(folder, error) == stub::payload_reader::status::ok &&
         reader->extract_rest(folder, error) == stub::payload_reader::status::ok;
}

// A setup made of the stub, the archive at `archive` and the trailer.
bool assemble_setup(const std::string& archive, const std::string& output) {
  const std::string stub_bytes = qv_test::read_file(qv_test::out_dir() + "/QVBexmereSetup.exe");
  const std::string archive_bytes = qv_test::read_file(archive);
  if (stub_bytes.empty() || archive_bytes.empty()) return false;
  qv_test::write_file(
      output, stub_bytes + archive_bytes + stub::make_trailer({stub_bytes.size(), archive_bytes.size()}));
  std::error_code ec;
  fs::permissions(output, fs::perms::owner_all, ec);
  return !ec;
}

class DemoSetupTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(fs::exists(demo_setup())) << demo_setup(); }
};

// The payload, as the demo setup carries it, packed again by 7-Zip with its own entry order
// (folders first, "-preInstall" before the installer library) and each method it offers.
TEST_F(DemoSetupTest, SetupsWhosePayloadWasPackedBy7ZipInstall) {
  if (std::system("7zz i >/dev/null 2>&1") != 0) GTEST_SKIP() << "7zz (Debian package 7zip) is not installed";
  qv_test::test_prefix work;
  const std::string payload = work.path("payload");
  ASSERT_TRUE(unpack_setup(demo_setup(), payload));
  // Debug information only makes 7-Zip's slower methods slower: the programs run the same.
  std::system(("find " + shell_quote(payload) +
               " -type f \\( -name '*.dll' -o -name '*.exe' \\) "
               "-exec strip --strip-debug {} + >/dev/null 2>&1")
                  .c_str());
  const std::string client = qv_test::read_file(payload + "/-preInstall/Program/QVBexmere.exe");
  ASSERT_FALSE(client.empty());
  struct row {
    const char* name;
    const char* switches;
  } rows[] = {
      {"default", ""},
      {"-mx=9", "-mx=9"},
      {"BCJ2", "-m0=BCJ2 -m1=LZMA:d22 -m2=LZMA:d19 -m3=LZMA:d19 -mb0:1 -mb0s1:2 -mb0s2:3"},
      // Pure PPMd: with PPMd 7-Zip puts its BCJ filter in front of programs unless told not to,
      // and the system libarchive (3.6.2) cuts PPMd+BCJ output short (an upstream bug, fixed in
      // later releases).
      {"PPMd", "-m0=PPMd -mf=off"},
      {"Deflate", "-m0=Deflate"},
      {"BZip2", "-m0=BZip2"},
      {"store", "-mx=0"},
      {"non-solid", "-ms=off"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string archive = work.path("payload.7z");
    fs::remove(archive);
    const std::string pack = "cd " + shell_quote(payload) + " && 7zz a -bd -y -bso0 -bsp0 " + r.switches +
                             " " + shell_quote(archive) + " . >/dev/null";
    ASSERT_EQ(std::system(pack.c_str()), 0) << pack;
    const std::string setup = work.path("QVBexmereSetup_demo.exe");
    ASSERT_TRUE(assemble_setup(archive, setup));

    qv_test::test_prefix prefix;
    const run_result result = run(prefix, setup, "/S", 120);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_TRUE(qv_test::read_file(installed(prefix, "Program/QVBexmere.exe")) == client)
        << "the client, byte for byte";
    EXPECT_TRUE(fs::is_regular_file(installed(prefix, "uninst.exe")));
    EXPECT_TRUE(fs::is_regular_file(installed(prefix, "QVBexmere/xar/QVBexmere.xar")));
  }
}

// The extraction may end before the UI starts (a small package on a fast disk): the install
// still starts and ends. -UnpackFirst makes that order certain.
TEST_F(DemoSetupTest, ExtractionEndingBeforeTheUiStartsStillInstalls) {
  for (int i = 0; i < 30; ++i) {
    SCOPED_TRACE("run " + std::to_string(i + 1));
    qv_test::test_prefix prefix;
    const run_result result = run(prefix, demo_setup(), "/S -UnpackFirst", 60);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    ASSERT_TRUE(fs::is_regular_file(installed(prefix, "Program/QVBexmere.exe")));
  }
}

}  // namespace
