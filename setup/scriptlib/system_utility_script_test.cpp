// The utility classes as scripts see them, through the real script runtime: system_utility_test.lua.
#include <gtest/gtest.h>

#include <string>

#include "QVLuaRuntime.h"
#include "tests/script_host/script_host.h"
#include "tests/support/test_prefix.h"

namespace {

// Joins name to the directory of this source file; with no '/' in __FILE__, npos + 1 wraps to 0
// and the bare name comes back.
std::string beside(const char* name) {
  std::string file = __FILE__;
  return file.substr(0, file.find_last_of('/') + 1) + name;
}

// Registers no class itself, so the script reaches the utilities only through what QVLRT_GetEnv
// sets up.
TEST(SystemUtilityScript, LuaCasesThroughTheRegistrationTable) {
  qv_test::test_prefix prefix;
  QVLRT_ENV env = QVLRT_GetEnv(0);
  QVLRT_RUNTIME runtime = QVLRT_GetRuntime(env, 0);
  lua_State* L = QVLRT_GetLuaState(runtime);
  ASSERT_NE(L, nullptr);
  lua_pushstring(L, qv_test::out_dir().c_str());
  lua_setglobal(L, "out_dir");
  qv_test::expect_lua_tests_pass(beside("system_utility_test.lua"));
  // Collecting first runs the script objects' __gc while the runtime still exists.
  lua_gc(L, LUA_GCCOLLECT, 0);
  QVLRT_ReleaseRunTime(runtime);
  QVLRT_ReleaseEnv(env);
}

}  // namespace
