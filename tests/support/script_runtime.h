// The real script runtime for a test: an environment and a runtime, released after a full
// collection when the test ends, and a few ways to run script text in it.
#pragma once

#include <string>

#include "QVLuaRuntime.h"

namespace qv_test {

struct script_runtime {
  QVLRT_ENV env = QVLRT_GetEnv(0);
  QVLRT_RUNTIME rt = QVLRT_GetRuntime(env, 0);
  lua_State* L = QVLRT_GetLuaState(rt);
  // The message of the last run() that raised.
  std::string error;

  script_runtime() = default;
  script_runtime(const script_runtime&) = delete;
  script_runtime& operator=(const script_runtime&) = delete;
  ~script_runtime() {
    lua_settop(L, 0);
    lua_gc(L, LUA_GCCOLLECT, 0);
    QVLRT_ReleaseRunTime(rt);
    QVLRT_ReleaseEnv(env);
  }

  // Runs statements; false (and the message in `error`) when they raised.
  bool run(const std::string& code) {
    const bool ok = luaL_dostring(L, code.c_str()) == 0;
    error = ok ? std::string() : text_at_top();
    lua_settop(L, 0);
    return ok;
  }

  // `code`'s value as `wrap` (a script function of one or more values giving text; by default
  // tostring) makes it text, or "error: ..." when it raised.
  std::string eval(const std::string& code, const char* wrap = "tostring") {
    return eval_within<no_scope>(code, wrap);
  }

  // The same, with a `Scope` object alive while the code runs (e.g. qv_test::failing_allocations
  // to make C++ allocation fail only inside the script's calls).
  template <typename Scope, typename... ScopeArgs>
  std::string eval_within(const std::string& code, const char* wrap, ScopeArgs&&... scope_args) {
    const int top = lua_gettop(L);
    if (luaL_loadstring(L, ("return " + std::string(wrap) + "(" + code + ")").c_str()) != 0) {
      lua_settop(L, top);
      return "compile error";
    }
    int rc = 0;
    {
      [[maybe_unused]] Scope scope(static_cast<ScopeArgs&&>(scope_args)...);
      rc = lua_pcall(L, 0, 1, 0);
    }
    std::string out = rc == 0 ? text_at_top() : "error: " + text_at_top();
    lua_settop(L, top);
    return out;
  }

  void collect() { lua_gc(L, LUA_GCCOLLECT, 0); }

 private:
  struct no_scope {};
  std::string text_at_top() {
    const char* s = lua_tostring(L, -1);
    return s ? s : "(no text)";
  }
};

}  // namespace qv_test
