// The utility classes as scripts see them, through the real script runtime: utility_test.lua.
#include <gtest/gtest.h>

#include <string>

#include "QVLuaRuntime.h"
#include "setup/scriptlib/utility_classes.h"
#include "setup/scriptlib/utility_registration.h"
#include "tests/script_host/script_host.h"
#include "tests/support/test_prefix.h"

namespace {

std::string beside(const char* name) {
  std::string file = __FILE__;
  return file.substr(0, file.find_last_of('/') + 1) + name;
}

// Registers the utility classes one by one rather than through the registration parts, so the
// path, version, shell and url utilities are not registered for utility_test.lua.
TEST(UtilityScript, LuaCases) {
  qv_test::test_prefix prefix;
  QVLRT_ENV env = QVLRT_GetEnv(0);
  QVLRT_RUNTIME runtime = QVLRT_GetRuntime(env, 0);
  lua_State* L = QVLRT_GetLuaState(runtime);
  ASSERT_NE(L, nullptr);
  qv::scriptlib::RegisterConfig(env);
  qv::scriptlib::RegisterDirUtility(env);
  qv::scriptlib::RegisterDiskUtility(env);
  qv::scriptlib::RegisterFileUtility(env);
  qv::scriptlib::RegisterPeerId(env);
  qv::scriptlib::RegisterRavelonUrl(env);
  // L is passed so that the int64 library opens along with the codec and buffer classes.
  qv::scriptlib::RegisterCodecs(env, L);
  lua_pushstring(L, qv_test::out_dir().c_str());
  lua_setglobal(L, "out_dir");
  qv_test::expect_lua_tests_pass(beside("utility_test.lua"));
  // Collecting before release finalizes the scripts' objects while the runtime still lives.
  lua_gc(L, LUA_GCCOLLECT, 0);
  QVLRT_ReleaseRunTime(runtime);
  QVLRT_ReleaseEnv(env);
}

}  // namespace
