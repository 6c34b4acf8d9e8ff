/*
 * Runs the Lua test script of the setup object as a package sees it, after switching to
 * administrator and writing two registry values under the test key, one holding text and one
 * empty, for the script to read.
 */
#include <gtest/gtest.h>

#include "platform/registry.h"
#include "platform/system_info.h"
#include "tests/script_host/script_host.h"
#include "tests/support/test_prefix.h"

namespace {

TEST(SetupObjectScript, AsAPackageSeesIt) {
  qv_test::test_prefix prefix;
  platform::set_administrator(true);
  ASSERT_EQ(
      platform::reg_set_string(platform::reg_hive::local_machine, u"Software\\QVTest", u"Name", u"value"),
      0u);
  ASSERT_EQ(platform::reg_set_string(platform::reg_hive::local_machine, u"Software\\QVTest", u"Empty", u""),
            0u);
  qv_test::expect_lua_tests_pass(SETUP_HOST_DIR "/setup_object_test.lua");
}

}  // namespace
