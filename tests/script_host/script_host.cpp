/*
 * Runs a Lua test file in the script runtime. run_lua_tests_in installs the check helpers and an
 * error handler, makes a fresh temp_dir and clears test_ globals left by an earlier file. It then
 * runs the file's body and calls each test_ function in name order. Failed checks land on the
 * running test's list through the shared pointer g_failures, while script errors reach
 * collect_error and are copied onto that list when the call fails. run_lua_tests wraps this around
 * the default runtime after registering the installer classes once, and expect_passed turns a
 * result into GoogleTest failures.
 */
#include "tests/script_host/script_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "QVLuaRuntime.h"
#include "QVUE.h"
#include "platform/message_loop.h"
#include "platform/prefix.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "setup/host/registration.h"
#include "tests/support/pump.h"

namespace qv_test {
namespace {

// Failures of the running test; checks append here.
std::vector<std::string>* g_failures = nullptr;

// Level 1 of the stack is the Lua function that called the native, so the prefix names the test
// file's line, such as "failing.lua:2: "; it is empty when there is no Lua caller or no line
// information.
std::string where(lua_State* L) {
  lua_Debug ar;
  if (lua_getstack(L, 1, &ar) && lua_getinfo(L, "Sl", &ar) && ar.currentline > 0) {
    return std::string(ar.short_src) + ":" + std::to_string(ar.currentline) + ": ";
  }
  return "";
}

// g_failures is null outside a test call, so checks made while the file's body runs are dropped.
void record(lua_State* L, const std::string& text) {
  if (g_failures) g_failures->push_back(where(L) + text);
}

// Strings are shown in quotes; tables, functions and other values show only their type name.
std::string describe(lua_State* L, int index) {
  switch (lua_type(L, index)) {
    case LUA_TNIL:
      return "nil";
    case LUA_TBOOLEAN:
      return lua_toboolean(L, index) ? "true" : "false";
    case LUA_TNUMBER:
    case LUA_TSTRING: {
      std::string s = lua_tostring(L, index);
      return lua_type(L, index) == LUA_TSTRING ? "\"" + s + "\"" : s;
    }
    default:
      return luaL_typename(L, index);
  }
}

// A missing or non-string message records "check failed"; the stack is cleared so the native
// returns nothing whatever it was given.
int check(lua_State* L) {
  if (!lua_toboolean(L, 1)) {
    const char* m = lua_tostring(L, 2);
    record(L, m ? m : "check failed");
  }
  lua_settop(L, 0);
  return 0;
}

// Padding to three slots makes a missing expected value nil and a missing message null, so
// check_eq(x) compares x with nil.
int check_eq(lua_State* L) {
  lua_settop(L, 3);
  if (!lua_equal(L, 1, 2)) {
    const char* m = lua_tostring(L, 3);
    record(L,
           std::string(m ? m : "values differ") + ": got " + describe(L, 1) + ", expected " + describe(L, 2));
  }
  lua_settop(L, 0);
  return 0;
}

// run_loop_until(predicate, timeout_ms): the predicate runs between messages.
int run_loop_until(lua_State* L) {
  // The predicate runs before the first pump, so one that is already true returns true at once. A
  // negative timeout is clamped to 0, giving one predicate call and then false; the default is
  // 5000 ms.
  luaL_checktype(L, 1, LUA_TFUNCTION);
  const lua_Integer timeout = luaL_optinteger(L, 2, 5000);
  const std::uint64_t deadline =
      platform::tick_count64() + static_cast<std::uint64_t>(std::max<lua_Integer>(0, timeout));
  for (;;) {
    lua_pushvalue(L, 1);
    // lua_call is unprotected, so the error unwinds to the protected call around the test
    // function.
    lua_call(L, 0, 1);  // an error here belongs to the test
    const bool done = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
    if (done) {
      lua_pushboolean(L, 1);
      return 1;
    }
    if (platform::tick_count64() >= deadline) {
      lua_pushboolean(L, 0);
      return 1;
    }
    qv_test::pump_once(20, {}, /*stop_at_quit=*/true);
  }
}

std::vector<std::string> g_call_errors;
std::vector<std::string> g_routed_labels;  // context labels of the errors routed to the runtime's handler
// Stores the message, plus the traceback on its own line when one is given, and the context label
// passed to QVLRT_LuaCall, such as the file path or a test function's name.
int collect_error(lua_State*, const char16_t* context, const char* message, const char* traceback) {
  g_call_errors.push_back(std::string(message) +
                          (traceback && *traceback ? std::string("\n") + traceback : ""));
  g_routed_labels.push_back(context ? platform::utf16_to_utf8(context) : "");
  return 0;
}

// take_script_errors(): the context labels of the script errors routed since the last call.
int take_script_errors(lua_State* L) {
  // Builds an array 1..n of the labels, then clears them so each label is reported once.
  lua_newtable(L);
  int i = 1;
  for (const std::string& label : g_routed_labels) {
    lua_pushstring(L, label.c_str());
    lua_rawseti(L, -2, i++);
  }
  g_routed_labels.clear();
  return 1;
}

// The static flag makes QVUE_InitLoader and registration run once per process; later files reuse
// the classes in the default runtime.
void register_installer_classes(lua_State* L) {
  static bool registered = false;
  if (!registered) {
    QVUE_InitLoader(0);
    QVLRT_ENV env = QVLRT_GetEnv(0);
    setup_host::register_script_classes(env, L);
    QVLRT_ReleaseEnv(env);
    registered = true;
  }
}

// Registered on every run, so a file that overwrote a helper gets it back. A failing chunk leaves
// its message on the stack, which is popped.
void add_helpers(lua_State* L) {
  lua_register(L, "check", check);
  lua_register(L, "take_script_errors", take_script_errors);
  lua_register(L, "check_eq", check_eq);
  lua_register(L, "run_loop_until", run_loop_until);
  // Whole-file helpers the test files share: write_file(path, text), read_file(path) -> text or nil.
  static const char helpers[] = R"lua(
    function write_file(path, text)
      local f = assert(io.open(path, "wb"))
      f:write(text)
      f:close()
    end
    function read_file(path)
      local f = io.open(path, "rb")
      if not f then return nil end
      local t = f:read("*a")
      f:close()
      return t
    end
  )lua";
  if (luaL_dostring(L, helpers) != 0) {
    ADD_FAILURE() << "script host helpers: " << lua_tostring(L, -1);
    lua_pop(L, 1);
  }
}

}  // namespace

lua_file_result run_lua_tests(const std::string& native_path) {
  QVLRT_ENV env = QVLRT_GetEnv(0);
  QVLRT_RUNTIME runtime = QVLRT_GetRuntime(env, 0);
  lua_State* L = QVLRT_GetLuaState(runtime);
  register_installer_classes(L);
  lua_file_result result = run_lua_tests_in(L, native_path);
  QVLRT_ReleaseRunTime(runtime);
  QVLRT_ReleaseEnv(env);
  return result;
}

lua_file_result run_lua_tests_in(lua_State* L, const std::string& native_path) {
  lua_file_result result;
  // Every exit restores the stack to this height.
  const int top = lua_gettop(L);
  add_helpers(L);
  // The handler collects errors for this run only; it is removed before returning.
  QVLRT_ErrorHandle(collect_error);
  g_routed_labels.clear();

  // A fresh folder for the file's tests.
  std::string temp;
  // With a prefix, each file gets its own folder by stem, so "/x/foo_test.lua" uses root +
  // "/script_tests/foo_test"; without one, every file shares one folder. Removing it first drops
  // leftovers of an earlier run.
  if (auto root = platform::prefix_root()) {
    temp = *root + "/script_tests/" + std::filesystem::path(native_path).stem().string();
  } else {
    temp = std::filesystem::temp_directory_path().string() + "/qv_script_tests";
  }
  platform::remove_tree(temp);
  platform::make_folders(temp);
  lua_pushstring(L, temp.c_str());
  lua_setglobal(L, "temp_dir");

  // Forget test functions of an earlier file.
  std::vector<std::string> stale;
  // Names are collected first and cleared after the walk, so the table is not changed while
  // lua_next walks it.
  lua_pushnil(L);
  while (lua_next(L, LUA_GLOBALSINDEX) != 0) {
    if (lua_type(L, -2) == LUA_TSTRING && std::string(lua_tostring(L, -2)).rfind("test_", 0) == 0) {
      stale.push_back(lua_tostring(L, -2));
    }
    lua_pop(L, 1);
  }
  for (const auto& name : stale) {
    lua_pushnil(L);
    lua_setglobal(L, name.c_str());
  }

  g_call_errors.clear();
  // A compile error and a missing file both fail here, leaving the message on the stack.
  if (luaL_loadfile(L, native_path.c_str()) != 0) {
    result.load_error = lua_tostring(L, -1) ? lua_tostring(L, -1) : "cannot load";
    lua_settop(L, top);
  } else if (QVLRT_LuaCall(L, 0, 0, platform::utf8_to_utf16(native_path).c_str()) != 0) {
    // The runtime routes the error to collect_error, so its last entry carries the message.
    result.load_error = g_call_errors.empty() ? "error while running the file" : g_call_errors.back();
  } else {
    std::vector<std::string> names;
    lua_pushnil(L);
    // Only functions under string keys that start with "test_" count; sorting fixes the order,
    // since lua_next gives none.
    while (lua_next(L, LUA_GLOBALSINDEX) != 0) {
      if (lua_type(L, -2) == LUA_TSTRING && lua_isfunction(L, -1) &&
          std::string(lua_tostring(L, -2)).rfind("test_", 0) == 0) {
        names.push_back(lua_tostring(L, -2));
      }
      lua_pop(L, 1);
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      lua_test_result t;
      t.name = name;
      // g_failures points at this test's list only while it runs.
      g_failures = &t.failures;
      g_call_errors.clear();
      lua_getglobal(L, name.c_str());
      if (QVLRT_LuaCall(L, 0, 0, platform::utf8_to_utf16(name).c_str()) != 0) {
        for (const auto& e : g_call_errors) t.failures.push_back("script error: " + e);
      }
      g_failures = nullptr;
      // Drops anything the test call left on the stack.
      lua_settop(L, top);
      result.tests.push_back(std::move(t));
    }
  }
  QVLRT_ErrorHandle(nullptr);
  lua_settop(L, top);
  return result;
}

// A load error is reported alone; a file that loaded but defines no tests fails too.
void expect_passed(const std::string& native_path, const lua_file_result& r) {
  if (!r.load_error.empty()) {
    ADD_FAILURE() << native_path << ": " << r.load_error;
    return;
  }
  if (r.tests.empty()) ADD_FAILURE() << native_path << ": no test_ functions";
  for (const lua_test_result& t : r.tests) {
    for (const std::string& f : t.failures) ADD_FAILURE() << t.name << ": " << f;
  }
}

void expect_lua_tests_pass(const std::string& native_path) {
  expect_passed(native_path, run_lua_tests(native_path));
}

void expect_lua_tests_pass_in(lua_State* L, const std::string& native_path) {
  expect_passed(native_path, run_lua_tests_in(L, native_path));
}

}  // namespace qv_test
