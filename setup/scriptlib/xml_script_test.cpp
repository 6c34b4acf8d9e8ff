// Runs xml_test.lua through the real script runtime with the XML classes registered, the way a
// UI package sees them. Every global test_* function of the file is one case.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "QVFSIO.h"
#include "QVLuaRuntime.h"
#include "platform/text.h"
#include "setup/scriptlib/xml_registration.h"
#include "tests/script_host/script_host.h"
#include "tests/support/test_prefix.h"

namespace {

// Context labels of script errors the runtime routed to the error callback.
std::vector<std::string>& routed_errors() {
  static std::vector<std::string> errors;
  return errors;
}

int on_script_error(lua_State*, const char16_t* context, const char*, const char*) {
  routed_errors().push_back(context ? platform::utf16_to_utf8(context) : "");
  return 0;
}

// take_script_errors(): the labels routed since the last call, as a list.
int take_script_errors(lua_State* L) {
  lua_newtable(L);
  int i = 1;
  for (const auto& e : routed_errors()) {
    lua_pushstring(L, e.c_str());
    lua_rawseti(L, -2, i++);
  }
  routed_errors().clear();
  return 1;
}

const char kHelpers[] = R"(
failures = {}
function check(cond, message)
  if not cond then
    local info = debug.getinfo(2, "Sl")
    table.insert(failures, info.short_src .. ":" .. info.currentline .. ": " .. tostring(message))
  end
end
function check_eq(actual, expected, message)
  if actual ~= expected then
    local info = debug.getinfo(2, "Sl")
    table.insert(failures, info.short_src .. ":" .. info.currentline .. ": " .. tostring(message) ..
                 ": got [" .. tostring(actual) .. "] expected [" .. tostring(expected) .. "]")
  end
end
)";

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
    QVLRT_ErrorHandle(on_script_error);
    lua_pushcfunction(L_, take_script_errors);
    lua_setglobal(L_, "take_script_errors");
    lua_pushstring(L_, prefix_.root().c_str());
    lua_setglobal(L_, "temp_dir");
    ASSERT_EQ(luaL_dostring(L_, kHelpers), 0);
  }
  void TearDown() override {
    QVLRT_ErrorHandle(nullptr);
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

// Beside this file, wherever the tree is checked out.
std::string lua_file() {
  std::string file = __FILE__;
  return file.substr(0, file.find_last_of('/') + 1) + "xml_test.lua";
}

// The same cases as a UI package meets them: through the installer library's registration table.
TEST(XmlScriptHost, LuaCasesThroughTheRegistrationTable) {
  qv_test::test_prefix prefix;
  ASSERT_EQ(QVFS_Init(), 0);
  qv_test::expect_lua_tests_pass(lua_file());
  QVFS_Uninit();
}

TEST_F(XmlScript, LuaCases) {
  const std::string file = lua_file();
  ASSERT_EQ(luaL_loadfile(L_, file.c_str()), 0) << lua_tostring(L_, -1);
  ASSERT_EQ(lua_pcall(L_, 0, 0, 0), 0) << lua_tostring(L_, -1);
  std::vector<std::string> names;
  lua_pushnil(L_);
  while (lua_next(L_, LUA_GLOBALSINDEX) != 0) {
    if (lua_type(L_, -2) == LUA_TSTRING && lua_type(L_, -1) == LUA_TFUNCTION) {
      std::string name = lua_tostring(L_, -2);
      if (name.rfind("test_", 0) == 0) names.push_back(name);
    }
    lua_pop(L_, 1);
  }
  std::sort(names.begin(), names.end());
  ASSERT_GE(names.size(), 10u);
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    lua_getglobal(L_, "debug");
    lua_getfield(L_, -1, "traceback");
    lua_remove(L_, -2);
    lua_getglobal(L_, name.c_str());
    if (lua_pcall(L_, 0, 0, -2) != 0) {
      ADD_FAILURE() << lua_tostring(L_, -1);
      lua_pop(L_, 1);
    }
    lua_pop(L_, 1);  // traceback
    lua_getglobal(L_, "failures");
    const int n = static_cast<int>(lua_objlen(L_, -1));
    for (int i = 1; i <= n; ++i) {
      lua_rawgeti(L_, -1, i);
      ADD_FAILURE() << lua_tostring(L_, -1);
      lua_pop(L_, 1);
    }
    lua_pop(L_, 1);
    ASSERT_EQ(luaL_dostring(L_, "failures = {}"), 0);
    lua_gc(L_, LUA_GCCOLLECT, 0);
  }
}

}  // namespace
