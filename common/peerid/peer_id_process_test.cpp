// Separate processes on the same machine agree on the peer id through the shared store.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "common/peerid/machine_tag.h"
#include "tests/support/test_prefix.h"

namespace qv::peerid {
namespace {

// Runs the probe program in `prefix` and returns its output line.
std::string probe(const std::string& prefix, const std::string& args) {
  const std::string out = prefix + "/probe.out";
  const std::string command =
      "QV_PREFIX='" + prefix + "' '" + std::string(PEERID_PROBE) + "' " + args + " > '" + out + "' 2>&1";
  const int rc = std::system(command.c_str());
  std::string text = qv_test::read_file(out);
  EXPECT_EQ(rc, 0) << command << "\n" << text;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

const char* store_file = "drive_c/ProgramData/Ravelon Network/DownloadLib/pub_store.dat";

TEST(PeerIdProcesses, SameMachineSameIdAcrossProcessesAndPrefixes) {
  qv_test::test_prefix first;
  const std::string expected = "00E04C681234" + tag_from_serial("1S2Z") + "1";
  EXPECT_EQ(probe(first.root(), "00E04C681234 S1Z2 1234ABCD"), expected);
  ASSERT_TRUE(std::filesystem::exists(first.path(store_file)));
  const std::string record = qv_test::read_file(first.path(store_file));
  EXPECT_EQ(probe(first.root(), "00E04C681234 S1Z2 1234ABCD"), expected);
  EXPECT_EQ(qv_test::read_file(first.path(store_file)), record);  // rewritten unchanged

  // A new adapter on the same disk: the stored record still names the old address.
  EXPECT_EQ(probe(first.root(), "00E04C689999 S1Z2 1234ABCD"), expected);

  // A fresh prefix on the same machine derives the same tag from the serial.
  qv_test::test_prefix second;
  EXPECT_EQ(probe(second.root(), "00E04C681234 S1Z2 1234ABCD"), expected);
}

TEST(PeerIdProcesses, RandomTagIsKeptForTheNextProcess) {
  qv_test::test_prefix prefix;
  // No disk and no volume serial: the tag is drawn at random and must survive in the store.
  const std::string id = probe(prefix.root(), "00E04C681234 - -");
  ASSERT_EQ(id.size(), 16u) << id;
  EXPECT_EQ(id.substr(0, 12), "00E04C681234");
  EXPECT_EQ(id.back(), '1');
  EXPECT_EQ(probe(prefix.root(), "00E04C681234 - -"), id);
  EXPECT_NE(qv_test::read_file(prefix.path(store_file)).find("rand=" + id.substr(12, 3)), std::string::npos);
}

}  // namespace
}  // namespace qv::peerid
