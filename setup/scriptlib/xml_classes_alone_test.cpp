// Runs xml_test.lua through the real script runtime with only the XML classes registered (their
// own registration, without the rest of the installer library). The same file runs through the
// whole registration table as LuaFile.xml_test (qv_lua_tests).
#include <gtest/gtest.h>

#include "QVFSIO.h"
#include "QVLuaRuntime.h"
#include "setup/scriptlib/xml_registration.h"
#include "tests/script_host/script_host.h"
#include "tests/support/test_prefix.h"

namespace {

class XmlScript : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QVFS_Init(), 0);
    env_ = QVLRT_GetEnv(0);
    ASSERT_NE(env_, nullptr);
    Tovrin::ORN::RegisterXmlClasses(env_);
    runtime_ = QVLRT_GetRuntime(env_, 0);
    L_ = QVLRT_GetLuaState(runtime_);
    ASSERT_NE(L_, nullptr);
  }
  void TearDown() override {
    lua_gc(L_, LUA_GCCOLLECT, 0);
    QVLRT_ReleaseRunTime(runtime_);
    QVLRT_ReleaseEnv(env_);
    QVFS_Uninit();
  }

  qv_test::test_prefix prefix_;
  QVLRT_ENV env_ = nullptr;
  QVLRT_RUNTIME runtime_ = nullptr;
  lua_State* L_ = nullptr;
};

TEST_F(XmlScript, LuaCases) {
  const qv_test::lua_file_result r = qv_test::run_lua_tests_in(L_, QV_XML_TEST_LUA);
  EXPECT_GE(r.tests.size(), 10u);
  qv_test::expect_passed(QV_XML_TEST_LUA, r);
}

}  // namespace
