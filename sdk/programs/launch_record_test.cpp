#include "sdk/programs/launch_record.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/test_prefix.h"

namespace {

// Runs a built stand-in through the shell-free system() equivalent the test needs.
int run(const std::string& program, const std::string& args, const std::string& cwd) {
  std::string cmd = "cd '" + cwd + "' && '" + qv_test::out_dir() + "/" + program + "' " + args;
  return std::system(cmd.c_str());
}

TEST(StandIns, EachRecordsItsArgumentsAndCurrentFolder) {
  qv_test::test_prefix prefix;
  ASSERT_EQ(run("QVBexmere.exe", "-startfrom:install", "/tmp"), 0);
  ASSERT_EQ(run("RavelonFW.exe", "\"TovrinBexmere\" \"C:\\x\\Program\\QVBexmere.exe\"", prefix.root()), 0);
  ASSERT_EQ(run("uninst.exe", "/S", "/"), 0);
  auto launches = sdk_programs::read_launches();
  ASSERT_EQ(launches.size(), 3u);
  EXPECT_EQ(launches[0].program, "QVBexmere.exe");
  EXPECT_EQ(launches[0].command_line, "-startfrom:install");
  EXPECT_EQ(launches[0].current_folder, "/tmp");
  EXPECT_EQ(launches[1].program, "RavelonFW.exe");
  EXPECT_EQ(launches[1].command_line, "TovrinBexmere C:\\x\\Program\\QVBexmere.exe");
  EXPECT_EQ(launches[1].current_folder, prefix.root());
  EXPECT_EQ(launches[2].program, "uninst.exe");
}

TEST(StandIns, NothingRecordedInAFreshPrefix) {
  qv_test::test_prefix prefix;
  EXPECT_TRUE(sdk_programs::read_launches().empty());
}

}  // namespace
