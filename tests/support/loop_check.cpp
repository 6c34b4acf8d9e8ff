// Compiled into the platform and script test programs (LOOP_CHECK in qv_tests): when the tests
// of the program have run, the test thread's message loop must hold no window, timer or
// descriptor watch. A class that forgets to destroy its hidden window, kill its timer or drop
// its watch on teardown fails here, even when every test of it passed.
#include <gtest/gtest.h>

#include "platform/message_loop.h"

namespace {

class loop_left_empty : public ::testing::Environment {
 public:
  void TearDown() override {
    const platform::loop_holdings left = platform::thread_loop_holdings();
    EXPECT_EQ(left.windows, 0u) << "windows left on the test thread's message loop";
    EXPECT_EQ(left.timers, 0u) << "timers left on the test thread's message loop";
    EXPECT_EQ(left.io_watches, 0u) << "descriptor watches left on the test thread's message loop";
  }
};

[[maybe_unused]] ::testing::Environment* const registered = ::testing::AddGlobalTestEnvironment(new loop_left_empty);

}  // namespace
