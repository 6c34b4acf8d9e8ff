/*
 * Tests the prefix settings store and the version, administrator and same-root queries built on
 * it; each test makes a fresh test_prefix, so every setting starts unset and its default applies.
 */
#include "platform/system_info.h"

#include <gtest/gtest.h>

#include "platform/settings.h"
#include "platform/special_folders.h"
#include "tests/support/test_prefix.h"

namespace platform {
namespace {

TEST(PrefixSettings, StoreReplaceAndRemove) {
  qv_test::test_prefix prefix;
  EXPECT_FALSE(prefix_setting("colour"));
  ASSERT_TRUE(set_prefix_setting("colour", "blue"));
  ASSERT_TRUE(set_prefix_setting("size", "3"));
  // Setting an existing name replaces its value; an '=' is accepted inside a value, and removing
  // one name with nullopt leaves the others in place.
  ASSERT_TRUE(set_prefix_setting("colour", "red=ish"));
  EXPECT_EQ(prefix_setting("colour").value_or(""), "red=ish");
  EXPECT_EQ(prefix_setting("size").value_or(""), "3");
  ASSERT_TRUE(set_prefix_setting("colour", std::nullopt));
  EXPECT_FALSE(prefix_setting("colour"));
  EXPECT_EQ(prefix_setting("size").value_or(""), "3");
  // Names and values that would break the line format are refused.
  EXPECT_FALSE(set_prefix_setting("a=b", "1"));
  EXPECT_FALSE(set_prefix_setting("line", "one\ntwo"));
  EXPECT_FALSE(set_prefix_setting("", "1"));
}

TEST(OsVersion, DefaultAndEverySetting) {
  qv_test::test_prefix prefix;
  EXPECT_EQ(os_version().major, 10u);
  EXPECT_EQ(os_version().minor, 0u);
  struct row {
    std::uint32_t major, minor;
    bool at_least_6_1, at_least_6_0;
  };
  // 6.0 is the boundary for known folders and 6.1 a higher threshold, so the rows fall below, at
  // and above each of them.
  const row rows[] = {{5, 1, false, false}, {6, 0, false, true}, {6, 1, true, true}, {10, 0, true, true}};
  for (const auto& r : rows) {
    ASSERT_TRUE(set_os_version(r.major, r.minor));
    EXPECT_EQ(os_version().major, r.major);
    EXPECT_EQ(os_version().minor, r.minor);
    EXPECT_EQ(os_version_at_least(6, 1), r.at_least_6_1) << r.major << "." << r.minor;
    EXPECT_EQ(os_version_at_least(6, 0), r.at_least_6_0) << r.major << "." << r.minor;
    EXPECT_EQ(known_folders_available(), r.at_least_6_0);
  }
  // 7.3 is not among the accepted versions, so it is refused rather than stored.
  EXPECT_FALSE(set_os_version(7, 3));
  // A hand-edited, unknown value falls back to the default.
  ASSERT_TRUE(set_prefix_setting("os_version", "banana"));
  EXPECT_EQ(os_version().major, 10u);
}

TEST(OsVersion, PlatformIdIsNtForEveryReportedVersion) {
  qv_test::test_prefix prefix;
  // NT for the default version and also for 5.1, so the Windows 9x branches are never selected.
  EXPECT_EQ(os_platform_id(), ver_platform::win32_nt);
  ASSERT_TRUE(set_os_version(5, 1));
  EXPECT_EQ(os_platform_id(), ver_platform::win32_nt);
}

TEST(Administrator, DefaultOnAndSwitchable) {
  qv_test::test_prefix prefix;
  // With no setting present, the user counts as administrator.
  EXPECT_TRUE(is_administrator());
  ASSERT_TRUE(set_administrator(false));
  EXPECT_FALSE(is_administrator());
  ASSERT_TRUE(set_administrator(true));
  EXPECT_TRUE(is_administrator());
}

TEST(SameRoot, SameDeviceAsTheSystemFolder) {
  qv_test::test_prefix prefix;
  // The folder "not yet made" does not exist, so it is judged by its nearest existing parent under
  // C:\Program Files.
  EXPECT_TRUE(path_is_on_system_root(u"C:\\Program Files\\Tovrin\\not yet made\\x"));
  EXPECT_TRUE(path_is_same_root(u"C:\\a", u"C:\\windows"));
  // /proc is another file system than any temporary folder.
  EXPECT_FALSE(path_is_on_system_root(u"/proc/self"));
  // An empty path has no existing parent, so it is never on the same root.
  EXPECT_FALSE(path_is_same_root(u"", u"C:\\windows"));
}

}  // namespace
}  // namespace platform
