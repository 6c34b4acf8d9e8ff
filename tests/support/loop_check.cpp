// Compiled into the platform and script test programs (LOOP_CHECK in qv_tests): when the tests
// of the program have run, the test thread's message loop must hold no window, timer or
// descriptor watch. A class that forgets to destroy its hidden window, kill its timer or drop
// its watch on teardown fails here, even when every test of it passed.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/message_loop.h"
#include "platform/text.h"

namespace {

// Windows that live as long as the process on purpose: the one message window that every
// threaded HTTP download posts its results to, and the asynchronous operation controller's
// receiver that the registration makes (it goes at the process's exit).
constexpr const char16_t* kProcessWindows[] = {u"AsynHttpFileWnd",
                                               u"Tovrin::ORN::AsynOPControler::AsynReceiver"};

class loop_left_empty : public ::testing::Environment {
 public:
  void TearDown() override {
    const platform::loop_holdings left = platform::thread_loop_holdings();
    std::string windows;
    for (const std::u16string& c : left.window_classes) {
      if (std::find(std::begin(kProcessWindows), std::end(kProcessWindows), c) != std::end(kProcessWindows))
        continue;
      windows += (windows.empty() ? "" : ", ") + platform::utf16_to_utf8(c);
    }
    EXPECT_EQ(windows, "") << "windows left on the test thread's message loop (their classes)";
    EXPECT_EQ(left.timers, 0u) << "timers left on the test thread's message loop";
    EXPECT_EQ(left.io_watches, 0u) << "descriptor watches left on the test thread's message loop";
  }
};

[[maybe_unused]] ::testing::Environment* const registered =
    ::testing::AddGlobalTestEnvironment(new loop_left_empty);

}  // namespace
