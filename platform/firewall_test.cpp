/*
 * Tests the firewall's authorised-application list kept in a fresh test prefix, its failures when
 * a prefix setting makes the firewall unreachable, and that execution-state calls are recorded
 * with the calling process.
 */
#include "platform/firewall.h"

#include <gtest/gtest.h>

#include "platform/error.h"
#include "platform/power.h"
#include "platform/settings.h"
#include "platform/thread.h"
#include "tests/support/test_prefix.h"

namespace platform {
namespace {

TEST(Firewall, AuthorisedApplicationsAreKeptInThePrefix) {
  qv_test::test_prefix prefix;
  EXPECT_EQ(firewall_is_authorized(u"C:\\T\\QVBexmereLiveUD.exe"), false);
  ASSERT_TRUE(firewall_add_authorized_application({u"C:\\T\\QVBexmereLiveUD.exe", u"QVBexmereLiveUD", true}));
  // This entry is disabled, and the tab in its name comes back as a space.
  ASSERT_TRUE(firewall_add_authorized_application({u"C:\\Other\\a.exe", u"A\tB", false}));
  EXPECT_EQ(firewall_is_authorized(u"c:\\t\\qvbexmereliveud.exe"), true);
  EXPECT_EQ(firewall_is_authorized(u"C:\\Other\\a.exe"), false);  // present, not enabled
  // Adding the same path again replaces its entry.
  ASSERT_TRUE(firewall_add_authorized_application({u"C:\\T\\QVBexmereLiveUD.exe", u"Renamed", true}));
  // Two entries remain: re-adding the same path replaced its entry while keeping the image path as
  // first written.
  auto list = firewall_authorized_applications();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].name, u"A B");
  EXPECT_EQ((*list)[1].name, u"Renamed");
  EXPECT_EQ((*list)[1].image_path, u"C:\\T\\QVBexmereLiveUD.exe");
}

TEST(Firewall, UnreachableFirewallFails) {
  qv_test::test_prefix prefix;
  ASSERT_TRUE(set_prefix_setting("firewall_available", "0"));
  EXPECT_FALSE(firewall_authorized_applications());
  EXPECT_EQ(get_last_error(), win_error::access_denied);
  // The optional has no value here, which differs from a false answer.
  EXPECT_FALSE(firewall_is_authorized(u"C:\\x.exe"));
  EXPECT_FALSE(firewall_add_authorized_application({u"C:\\x.exe", u"x", true}));
}

TEST(ExecutionState, CallsAreRecorded) {
  qv_test::test_prefix prefix;
  // Each call returns the state before it, and the state before the first call is continuous.
  EXPECT_EQ(set_thread_execution_state(execution_state::continuous | execution_state::system_required),
            execution_state::continuous);
  EXPECT_EQ(set_thread_execution_state(execution_state::continuous),
            execution_state::continuous | execution_state::system_required);
  auto lines = recorded_execution_states();
  ASSERT_EQ(lines.size(), 2u);
  const std::string pid = std::to_string(current_process_id());
  // Each line holds the process id and the new flags in hex: continuous with system_required gives
  // 80000001, continuous alone 80000000.
  EXPECT_EQ(lines[0], pid + " 80000001");
  EXPECT_EQ(lines[1], pid + " 80000000");
}

}  // namespace
}  // namespace platform
