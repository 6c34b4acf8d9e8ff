// The program qv_lua_tests() makes for one Lua test file: QV_LUA_TEST_FILE is the file's absolute
// path (given by CMake, so it does not depend on where the compiler thinks this file is), and
// QV_LUA_TEST_NAME the test's name. The file runs through the installer library's registration
// in a fresh prefix, with `out_dir` naming the build's output folder.
#include <gtest/gtest.h>

#include "QVLuaRuntime.h"
#include "tests/script_host/script_host.h"
#include "tests/support/test_prefix.h"

namespace {

TEST(LuaFile, QV_LUA_TEST_NAME) {
  qv_test::test_prefix prefix;
  // Held across the run, so that what the natives set up stays in the default runtime.
  QVLRT_ENV env = QVLRT_GetEnv(0);
  QVLRT_RUNTIME runtime = QVLRT_GetRuntime(env, 0);
  lua_State* L = QVLRT_GetLuaState(runtime);
  ASSERT_NE(L, nullptr);
  lua_pushstring(L, qv_test::out_dir().c_str());
  lua_setglobal(L, "out_dir");
#ifdef QV_LUA_TEST_HAS_NATIVES
  if (qv_test::lua_test_file_natives.set_up) qv_test::lua_test_file_natives.set_up(L);
#endif
  qv_test::expect_lua_tests_pass(QV_LUA_TEST_FILE);
#ifdef QV_LUA_TEST_HAS_NATIVES
  if (qv_test::lua_test_file_natives.tear_down) qv_test::lua_test_file_natives.tear_down(L);
#endif
  lua_gc(L, LUA_GCCOLLECT, 0);
  QVLRT_ReleaseRunTime(runtime);
  QVLRT_ReleaseEnv(env);
}

}  // namespace
