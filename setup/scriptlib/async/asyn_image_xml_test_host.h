// What the image and XML script-class tests share: the installer library's real registration
// in the default runtime (row 5 makes the controller, rows 7 and 8 the classes), a fresh prefix
// per test, a script callback `record` that keeps every call's arguments with the thread it ran
// on, and the script errors routed to the error callback.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "QVLuaRuntime.h"
#include "QVUE.h"
#include "platform/thread.h"
#include "setup/host/registration.h"
#include "setup/scriptlib/async/asyn_op_controler.h"
#include "tests/support/pump.h"
#include "tests/support/script_runtime.h"
#include "tests/support/test_prefix.h"

namespace Tovrin::ORN::test {

inline std::vector<std::string>& routed_errors() {
  static std::vector<std::string> errors;
  return errors;
}

inline int record_error(lua_State*, const char16_t* context, const char*, const char*) {
  std::string narrow;
  for (const char16_t* p = context; p && *p; ++p) narrow += static_cast<char>(*p);
  routed_errors().push_back(narrow);
  return 0;
}

inline int script_thread_id(lua_State* L) {
  lua_pushnumber(L, static_cast<lua_Number>(platform::current_thread_id()));
  return 1;
}

class AsynScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    prefix_ = std::make_unique<qv_test::test_prefix>();
    static bool registered = false;
    if (!registered) {
      QVUE_InitLoader(0);
      QVLRT_ENV env = QVLRT_GetEnv(0);
      setup_host::register_script_classes(env, rt.L);
      QVLRT_ReleaseEnv(env);
      registered = true;
    }
    // A test before may have stopped it; the registration made the first.
    ASSERT_NE(AsynOPControler::CreateInstance(), nullptr);
    QVLRT_ErrorHandle(record_error);
    routed_errors().clear();
    lua_register(rt.L, "thread_id", script_thread_id);
    ASSERT_TRUE(rt.run(R"(
      results = {}
      function record(...)
        results[#results + 1] = {n = select('#', ...), thread = thread_id(), ...}
      end
      function size_text(w, h) return tostring(w) .. 'x' .. tostring(h) end
      function pair_text(a, b) return tostring(a) .. ',' .. tostring(b) end
    )")) << rt.error;
  }

  void TearDown() override {
    // Nothing of a test may still run into the next one.
    if (AsynOPControler* c = AsynOPControler::GetInstance()) {
      EXPECT_TRUE(qv_test::pump_until([c] { return c->pending() == 0; }, 120000));
    }
    rt.run("results = nil");
    rt.collect();
    QVLRT_ErrorHandle(nullptr);
  }

  int result_count() { return std::stoi(rt.eval("#results")); }
  // Pumps the UI thread's loop until `n` callbacks came (false when the guard ran out).
  bool wait_results(int n, std::uint32_t guard_ms = 30000) {
    return qv_test::pump_until([&] { return result_count() >= n; }, guard_ms);
  }
  std::string path(const std::string& relative) const { return prefix_->path(relative); }

  qv_test::script_runtime rt;
  std::unique_ptr<qv_test::test_prefix> prefix_;
};

// A Lua string literal of `text` (paths with backslashes or quotes).
inline std::string lua_quote(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace Tovrin::ORN::test
