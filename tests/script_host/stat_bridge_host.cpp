// Runs stat_bridge_test.lua: the statistics bridge as the UI packages reach it (the installer
// library's real registration and runtime) against the real qvstat4 stand-in, whose storage file
// the test reads back. The ANSI code page is GBK (936), as on a Chinese Windows, so that the
// channel's conversion shows; the install manager is this process's real one.
//
// Helpers the file gets beside those of the script host:
//   stat_work_dir              the work directory handed to the install manager (Windows form)
//   stat_storage_path          the native path of <work directory>\storage_stat.xml
//   install_init(package)      the install manager's Init as the installer entry calls it, with
//                              the work directory above and the package file path given
//   set_package_version(text)  what the install worker sets when it starts
//   set_7z_result(code)        the stub's end of extraction (the manager's Set7zResult)
//   wait_for_worker()          what the stub's ReleaseUI does: waits for an install worker that
//                              has reported its end
//   stat_handle()              the statistics handle the bridge holds
//   stat_call_count()          how many calls the statistics library has received
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "QVLuaRuntime.h"
#include "platform/text.h"
#include "qvstat4.h"
#include "setup/install/install_manager.h"
#include "setup/install/install_variables.h"
#include "setup/net/stat_bridge.h"
#include "tests/script_host/script_host.h"
#include "tests/support/test_prefix.h"

namespace {

constexpr char kWorkDir[] = "C:\\QVStatWork";

int install_init(lua_State* L) {
  const std::u16string package = platform::utf8_to_utf16(luaL_checkstring(L, 1));
  qv::install::InstallManager::GetInstance()->Init(platform::utf8_to_utf16(kWorkDir),
                                                   u"C:\\Program Files\\Tovrin\\QVBexmere", package);
  return 0;
}

int set_package_version(lua_State* L) {
  qv::install::InstallVariables::GetInstance().SetVersions(u"",
                                                           platform::utf8_to_utf16(luaL_checkstring(L, 1)));
  return 0;
}

int set_7z_result(lua_State* L) {
  qv::install::InstallManager::GetInstance()->Set7zResult(static_cast<std::int32_t>(luaL_checkinteger(L, 1)));
  return 0;
}

int wait_for_worker(lua_State*) {
  qv::install::InstallManager::GetInstance()->WaitForFinishingWorker();
  return 0;
}

int stat_handle(lua_State* L) {
  lua_pushnumber(L, qv::stat::LuaQVStat::GetInstance()->handle());
  return 1;
}

int stat_call_count(lua_State* L) {
  lua_pushnumber(L, QVSTAT4_CallCount());
  return 1;
}

TEST(StatBridgeScript, AsAPackageSeesIt) {
  // Read once per process, at the first conversion: set before anything converts.
  ::setenv("QV_ANSI_CODEPAGE", "936", 1);
  ASSERT_EQ(platform::ansi_code_page(), 936u);
  qv_test::test_prefix prefix;
  const std::string work = prefix.path("drive_c/QVStatWork");
  std::filesystem::create_directories(work);

  QVLRT_ENV env = QVLRT_GetEnv(0);
  QVLRT_RUNTIME runtime = QVLRT_GetRuntime(env, 0);
  lua_State* L = QVLRT_GetLuaState(runtime);
  ASSERT_NE(L, nullptr);
  lua_pushstring(L, kWorkDir);
  lua_setglobal(L, "stat_work_dir");
  lua_pushstring(L, (work + "/storage_stat.xml").c_str());
  lua_setglobal(L, "stat_storage_path");
  lua_register(L, "install_init", install_init);
  lua_register(L, "set_package_version", set_package_version);
  lua_register(L, "set_7z_result", set_7z_result);
  lua_register(L, "wait_for_worker", wait_for_worker);
  lua_register(L, "stat_handle", stat_handle);
  lua_register(L, "stat_call_count", stat_call_count);

  qv_test::expect_lua_tests_pass(QV_STAT_BRIDGE_TEST_FILE);

  lua_gc(L, LUA_GCCOLLECT, 0);
  QVLRT_ReleaseRunTime(runtime);
  QVLRT_ReleaseEnv(env);
}

}  // namespace
