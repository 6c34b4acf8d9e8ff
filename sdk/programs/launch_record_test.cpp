#include "sdk/programs/launch_record.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/thread.h"
#include "platform/window_directory.h"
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
  // A tab or a line end inside an argument comes back as it went.
  ASSERT_EQ(run("QVBexmere.exe", "\"$(printf 'a\\tb\\nc')\"", "/"), 0);
  auto launches = sdk_programs::read_launches();
  ASSERT_EQ(launches.size(), 4u);
  EXPECT_EQ(launches[0].program, "QVBexmere.exe");
  EXPECT_EQ(launches[0].command_line, "-startfrom:install");
  EXPECT_EQ(launches[0].current_folder, "/tmp");
  EXPECT_EQ(launches[1].program, "RavelonFW.exe");
  EXPECT_EQ(launches[1].command_line, "TovrinBexmere C:\\x\\Program\\QVBexmere.exe");
  EXPECT_EQ(launches[1].current_folder, prefix.root());
  EXPECT_EQ(launches[2].program, "uninst.exe");
  EXPECT_EQ(launches[3].command_line, "a\tb\nc");
}

TEST(StandIns, NothingRecordedInAFreshPrefix) {
  qv_test::test_prefix prefix;
  EXPECT_TRUE(sdk_programs::read_launches().empty());
}

}  // namespace

namespace {

TEST(StandIns, ClientStaysUpUntilAnotherProcessAsksItsWindowToClose) {
  qv_test::test_prefix prefix;
  std::string cmd =
      "'" + qv_test::out_dir() + "/QVBexmere.exe' -stay & echo $! > '" + prefix.path("pid") + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  bool closed = false;
  // The window is published shortly after the start; ask until it is there.
  for (int i = 0; i < 200 && !closed; ++i) {
    closed = platform::post_close_to_window(u"QVUEFrameHostWnd", u"TovrinBexmere");
    if (!closed) platform::sleep_ms(50);
  }
  EXPECT_TRUE(closed);
  // The client ends once its window got the close request.
  std::string pid = qv_test::read_file(prefix.path("pid"));
  pid.erase(pid.find_last_not_of("\n") + 1);
  bool ended = false;
  // A zombie has ended too: under a PID namespace whose first process reaps nothing, the
  // orphaned client stays one.
  const std::string alive = "kill -0 " + pid + " 2>/dev/null && ! (awk '{print $3}' /proc/" + pid +
                            "/stat 2>/dev/null | grep -qx Z)";
  for (int i = 0; i < 200 && !ended; ++i) {
    ended = std::system(alive.c_str()) != 0;
    if (!ended) platform::sleep_ms(50);
  }
  EXPECT_TRUE(ended);
  EXPECT_EQ(sdk_programs::read_launches().size(), 1u);
}

}  // namespace
