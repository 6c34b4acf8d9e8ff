/*
 * Tests publishing windows and asking them to close: a lookup must match both class and title, a
 * request arrives as wm::close on the owner's message loop, and unpublished windows or windows of
 * another prefix cannot be reached. The window procedure counts closes and posts quit, so
 * run_message_loop returns once a request is served.
 */
#include "platform/window_directory.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/error.h"
#include "platform/thread.h"
#include "tests/support/test_prefix.h"

namespace platform {
namespace {

TEST(WindowDirectory, CloseRequestArrivesAsWmClose) {
  qv_test::test_prefix prefix;
  int closes = 0;
  window_handle w = create_window([&](window_handle, std::uint32_t msg, wparam, lparam) -> lresult {
    if (msg == wm::close) {
      ++closes;
      post_quit_message(0);
    }
    return 0;
  });
  ASSERT_NE(w, 0u);
  {
    // Same title under another class: the lookups below must not pick this window.
    published_window other(w, u"OtherClass", u"TovrinBexmere");
    published_window pub(w, u"QVUEFrameHostWnd", u"TovrinBexmere");
    ASSERT_TRUE(pub.published());
    EXPECT_FALSE(post_close_to_window(u"QVUEFrameHostWnd", u"Other title"));
    // No published window has that title, so the call fails with 1400.
    EXPECT_EQ(get_last_error(), win_error::invalid_window_handle);
    // Asked from another thread, as another process would.
    platform::thread requester(
        [] { EXPECT_TRUE(post_close_to_window(u"QVUEFrameHostWnd", u"TovrinBexmere")); });
    requester.join();
    // The request was only queued; running the loop delivers wm::close, whose handler posts quit
    // with 0.
    EXPECT_EQ(run_message_loop(), 0);
    EXPECT_EQ(closes, 1);
  }
  // Unpublished: nobody to ask any more.
  EXPECT_FALSE(post_close_to_window(u"QVUEFrameHostWnd", u"TovrinBexmere"));
  destroy_window(w);
}

// A window published in one prefix cannot be found, nor asked to close, from another.
TEST(WindowDirectory, LookupSeesOnlyWindowsOfItsPrefix) {
  qv_test::test_prefix a;
  qv_test::test_prefix b;
  int closes = 0;
  window_handle w = create_window([&](window_handle, std::uint32_t msg, wparam, lparam) -> lresult {
    if (msg == wm::close) {
      ++closes;
      post_quit_message(0);
    }
    return 0;
  });
  ASSERT_NE(w, 0u);
  ::setenv("QV_PREFIX", a.root().c_str(), 1);
  {
    published_window pub(w, u"QVUEFrameHostWnd", u"TovrinBexmere");
    ASSERT_TRUE(pub.published());
    struct row {
      const std::string* prefix;
      bool found;
    };
    const row rows[] = {{&b.root(), false}, {&a.root(), true}};
    for (const auto& r : rows) {
      ::setenv("QV_PREFIX", r.prefix->c_str(), 1);
      EXPECT_EQ(post_close_to_window(u"QVUEFrameHostWnd", u"TovrinBexmere"), r.found) << *r.prefix;
    }
    EXPECT_EQ(run_message_loop(), 0);
    // QV_PREFIX names pub's own prefix again before its destructor runs at the end of this block.
    EXPECT_EQ(closes, 1);  // only the request from its own prefix arrived
    ::setenv("QV_PREFIX", a.root().c_str(), 1);
  }
  destroy_window(w);
}

}  // namespace
}  // namespace platform
