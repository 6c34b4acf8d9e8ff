// The setup package's statistics in real setup runs: what the statistics library recorded in
// the work folder's storage_stat.xml (kept with -KeepWorkDir).
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "common/peerid/peer_id.h"
#include "platform/path.h"
#include "platform/special_folders.h"
#include "platform/text.h"
#include "platform/version_resource.h"
#include "tests/e2e/e2e_support.h"

namespace fs = std::filesystem;

namespace {

// Lists the direct children of the temp folder whose names start with QVSetup_ (rfind at position
// 0 tests for a prefix). The test expects exactly one, the folder kept by -KeepWorkDir.
std::vector<fs::path> work_folders() {
  std::vector<fs::path> found;
  std::error_code ec;
  const std::string temp = platform::to_native_path(platform::temp_path());
  for (fs::directory_iterator it(temp, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().rfind("QVSetup_", 0) == 0) found.push_back(it->path());
  }
  return found;
}

// length goes in as the buffer size and comes back as the id's length. Any result other than
// result_ok returns "", which fails the 16-character check in the test.
std::string machine_peer_id() {
  char buffer[qv::peerid::peer_id_length] = {};
  int length = sizeof buffer;
  if (qv::peerid::get_peer_id_for_product(buffer, &length, 0x800000) != qv::peerid::result_ok) return "";
  return std::string(buffer, static_cast<std::size_t>(length));
}

// The value of `name=` in a record (fields separated by tabs), or "<none>".
std::string field(const std::string& record, const std::string& name) {
  // The leading tab stops a name from matching the end of a longer name, and it never matches the
  // record's first word. For "event\ta=X\tb=silent" and "b", the key is found at 9 and start is
  // 12. No later tab exists, so the count npos - 12 reaches the end and the result is "silent".
  const std::string key = "\t" + name + "=";
  const std::size_t at = record.find(key);
  if (at == std::string::npos) return "<none>";
  const std::size_t start = at + key.size();
  return record.substr(start, record.find('\t', start) - start);
}

// One setup run and the exit code and end fields it must record.
struct expected_run {
  const char* setup;
  const char* channel;
  int exit_code;
  const char* end_record;  // the end report's event fields
};

// Named by the setup's channel (test listings and CTest names show it).
void PrintTo(const expected_run& e, std::ostream* os) { *os << e.channel; }

// Each parameter runs in a fresh prefix.
class StatisticsE2E : public ::testing::TestWithParam<expected_run> {
 protected:
  qv_test::test_prefix prefix_;
};

TEST_P(StatisticsE2E, SilentSetupReportsItsStartAndEnd) {
  const expected_run& e = GetParam();
  const std::string setup = qv_e2e::setups_dir() + "/" + e.setup;
  // -KeepWorkDir leaves the work folder in place so its storage_stat.xml can be read afterwards.
  const auto r = qv_e2e::run_program(prefix_, setup, "/S -KeepWorkDir");
  ASSERT_EQ(r.exit_code, e.exit_code) << r.err;

  const auto folders = work_folders();
  // Exactly one QVSetup_ folder must exist, so folders[0] is this run's own.
  ASSERT_EQ(folders.size(), 1u);
  const std::vector<std::string> records = qv_e2e::read_lines((folders[0] / "storage_stat.xml").string());
  ASSERT_EQ(records.size(), 4u) << "init, online, start, end";

  // The expected version is read from the setup file's own version resource.
  const auto stub_version = platform::read_version_resource(platform::utf8_to_utf16(setup));
  ASSERT_TRUE(stub_version.has_value());
  const std::string version = platform::utf16_to_utf8(stub_version->file.to_string());
  const std::string peer_id = machine_peer_id();
  // An empty string from a failed lookup also fails this check.
  ASSERT_EQ(peer_id.size(), 16u);

  // Initialised before the install started: the stub's file version, not an empty one.
  const std::string& init = records[0];
  // rfind at 0 checks that the record begins with init and a tab.
  EXPECT_EQ(init.rfind("init\t", 0), 0u) << init;
  EXPECT_EQ(field(init, "app_key"), "c3WetADdeRLzLQazjCMzCTTLTA==");
  EXPECT_EQ(field(init, "product"), "qvfiletransfer");
  EXPECT_EQ(field(init, "version"), version);
  EXPECT_EQ(field(init, "channel"), e.channel);
  EXPECT_EQ(field(init, "peer_id"), peer_id);
  EXPECT_EQ(field(init, "flag"), "1");
  // Both sides are normalised, the recorded one after conversion to a native path, so redundant
  // separators or dot segments do not decide the comparison.
  const std::string storage = field(init, "storage");
  EXPECT_EQ(fs::path(platform::to_native_path(platform::utf8_to_utf16(storage))).lexically_normal(),
            (folders[0] / "storage_stat.xml").lexically_normal())
      << storage;
  EXPECT_EQ(records[1], "online\tkind=0\tinterval=5");

  // The tail shared by both event records, following their d field. For the demo run it begins
  // "\tuser=0\tproduct=qvfiletransfer\tversion=" followed by the stub's version.
  const std::string context = "\tuser=0\tproduct=qvfiletransfer\tversion=" + version +
                              "\tchannel=" + e.channel + "\tpeer_id=" + peer_id;
  EXPECT_EQ(records[2], "event\ta=SetupInstallStart\tb=silent\tc=\tn1=0\tn2=0\tn3=0\tn4=0\td=" + context);
  // end_record supplies the fields from c through d. For the broken run the line reads
  // "…b=silent\tc=failure\tn1=0\tn2=0\tn3=0\tn4=0\td=4" followed by context.
  EXPECT_EQ(records[3], std::string("event\ta=SetupInstallEnd\tb=silent\t") + e.end_record + context);
}

// The name generator returns the channel, so the instances are named demo and broken; a channel
// must therefore consist of valid test-name characters.
INSTANTIATE_TEST_SUITE_P(
    Setups, StatisticsE2E,
    ::testing::Values(
        expected_run{"QVBexmereSetup_demo.exe", "demo", 0, "c=success\tn1=0\tn2=0\tn3=0\tn4=0\td=0"},
        // Built without the client: the copy step fails with a missing file (4).
        expected_run{"QVBexmereSetup_broken.exe", "broken", 4, "c=failure\tn1=0\tn2=0\tn3=0\tn4=0\td=4"}),
    [](const ::testing::TestParamInfo<expected_run>& run) { return std::string(run.param.channel); });

}  // namespace
