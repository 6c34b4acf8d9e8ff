/*
 * Drives BaseAsynIO through the real controller and Lua runtime using TestOp, an operation whose
 * Do can be held at a global gate and whose instances are counted, so a test can wait until every
 * posted operation has been deleted. The fixture routes runtime errors into a list of context
 * names, posts operations with a global callback and a user string, and reads back the script's
 * results table. The tests cover: callbacks on the UI thread, a callback that is not a function,
 * posting with no controller, cancellation on shutdown, and losing the receiver window.
 */
#include "setup/scriptlib/async/base_asyn_io.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "QVLuaRuntime.h"
#include "setup/scriptlib/async/asyn_op_controler.h"
#include "tests/support/pump.h"

namespace Tovrin::ORN {
namespace {

std::vector<std::string> g_error_contexts;
// Keeps only the low byte of each UTF-16 unit, which is enough for the ASCII context names
// compared here.
int record_error(lua_State*, const char16_t* context, const char*, const char*) {
  std::string narrow;
  for (const char16_t* p = context; p && *p; ++p) narrow += static_cast<char>(*p);
  g_error_contexts.push_back(narrow);
  return 0;
}

// Back to 0 only once every TestOp has been deleted, whether it completed, was dropped or failed
// to post.
std::atomic<int> g_live_ops{0};
std::atomic<bool>* g_gate = nullptr;  // when set, Do waits for it
// Counts entries into Do, so a test can tell that a worker has taken an operation.
std::atomic<int> g_in_do{0};

// An operation as the script classes make them: Do on a worker, the callback with
// (success, user value, cancelled) on the UI thread.
class TestOp : public BaseAsynIO {
 public:
  TestOp(lua_State* L, int callback_index, int user_index)
      : BaseAsynIO(
            std::make_unique<LuaAsynIOCallBack>(L, callback_index, user_index, u"TestOpCallBack::OnDone")) {
    ++g_live_ops;
  }
  ~TestOp() override { --g_live_ops; }
  void Do() override {
    ++g_in_do;
    while (g_gate && !g_gate->load()) platform::sleep_ms(1);
    // Recorded on the worker, so the callback can show that Do ran on another thread than the one
    // calling back.
    worker_thread = platform::current_thread_id();
    success = true;
  }
  void OnComplete() override {
    callback_->Call([this](lua_State* L) {
      lua_pushboolean(L, success);
      callback_->PushUserValue(L);
      lua_pushboolean(L, cancelled);
      // Unlike CallWithResult, a fourth argument carries the worker's thread id after cancelled.
      lua_pushinteger(L, static_cast<lua_Integer>(worker_thread));
      return 4;
    });
  }
  std::uint32_t worker_thread = 0;
};

class AsynIO : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = QVLRT_GetEnv(0);
    runtime_ = QVLRT_GetRuntime(env_, 0);
    L_ = QVLRT_GetLuaState(runtime_);
    QVLRT_ErrorHandle(record_error);
    g_error_contexts.clear();
    ASSERT_EQ(luaL_dostring(L_, R"(
      results = {}
      function on_done(ok, user, cancelled, worker)
        results[#results + 1] = {ok = ok, user = user, cancelled = cancelled, worker = worker}
      end)"),
              0);
  }
  void TearDown() override {
    // Leaves no controller behind, so the no-controller test sees GetInstance return null whatever
    // ran before.
    AsynOPControler::Shutdown(false);
    g_gate = nullptr;
    QVLRT_ErrorHandle(nullptr);
    QVLRT_ReleaseRunTime(runtime_);
    QVLRT_ReleaseEnv(env_);
  }
  // Posts a TestOp with the global `callback_name` (any value) and `user`.
  std::pair<int, std::uint32_t> post(const char* callback_name, const char* user) {
    lua_getglobal(L_, callback_name);
    lua_pushstring(L_, user);
    // -2 is the callback and -1 the user string just pushed; the listener takes registry
    // references, so popping both afterwards is harmless.
    auto r = BaseAsynIO::Post(new TestOp(L_, -2, -1));
    lua_pop(L_, 2);
    return r;
  }
  int results() {
    lua_getglobal(L_, "results");
    const int n = static_cast<int>(lua_objlen(L_, -1));
    lua_pop(L_, 1);
    return n;
  }
  // Field of results[i].
  std::string field(int i, const char* name) {
    lua_getglobal(L_, "results");
    lua_rawgeti(L_, -1, i);
    lua_getfield(L_, -1, name);
    std::string v = lua_isboolean(L_, -1) ? (lua_toboolean(L_, -1) ? "true" : "false")
                    : lua_isnil(L_, -1)   ? "nil"
                                          : lua_tostring(L_, -1);
    lua_pop(L_, 3);
    return v;
  }
  QVLRT_ENV env_ = nullptr;
  QVLRT_RUNTIME runtime_ = nullptr;
  lua_State* L_ = nullptr;
};

TEST_F(AsynIO, CallbacksRunOnTheUIThreadWithTheirUserValues) {
  ASSERT_NE(AsynOPControler::CreateInstance(), nullptr);
  constexpr int n = 100;
  for (int i = 0; i < n; ++i) {
    auto [code, id] = post("on_done", std::to_string(i).c_str());
    EXPECT_EQ(code, 0);
    EXPECT_NE(id, 0u);
  }
  // Completions run as messages on this thread, so pumping is what lets them happen; the extra 30
  // ms catches any callback arriving twice.
  ASSERT_TRUE(qv_test::pump_until([&] { return g_live_ops == 0; }));
  qv_test::pump_for(30);
  ASSERT_EQ(results(), n) << "each exactly once";
  std::vector<bool> seen(n, false);
  for (int i = 1; i <= n; ++i) {
    EXPECT_EQ(field(i, "ok"), "true");
    EXPECT_EQ(field(i, "cancelled"), "false");
    EXPECT_NE(field(i, "worker"), std::to_string(platform::current_thread_id()));
    // User values are "0" to "99", and callbacks may arrive in any order, so each value is marked
    // rather than compared by position.
    seen[std::stoi(field(i, "user"))] = true;
  }
  for (int i = 0; i < n; ++i) EXPECT_TRUE(seen[i]) << i;
  EXPECT_TRUE(g_error_contexts.empty());
}

TEST_F(AsynIO, ACallbackThatIsNotAFunctionFailsUnderTheBindingsName) {
  ASSERT_NE(AsynOPControler::CreateInstance(), nullptr);
  lua_pushinteger(L_, 5);
  lua_setglobal(L_, "not_a_function");
  // A non-function is still queued (code 0); the mistake only shows when the callback is called,
  // under the binding's context name.
  EXPECT_EQ(post("not_a_function", "u").first, 0);
  ASSERT_TRUE(qv_test::pump_until([&] { return g_live_ops == 0; }));
  ASSERT_EQ(g_error_contexts.size(), 1u);
  EXPECT_EQ(g_error_contexts[0], "TestOpCallBack::OnDone");
  EXPECT_EQ(results(), 0);
}

TEST_F(AsynIO, WithoutAControllerPostAnswers50AndNeverCallsBack) {
  EXPECT_EQ(AsynOPControler::GetInstance(), nullptr);
  auto [code, id] = post("on_done", "u");
  EXPECT_EQ(code, 50);
  EXPECT_EQ(id, 0u);
  EXPECT_EQ(g_live_ops.load(), 0) << "the operation was freed";
  qv_test::pump_for(30);
  EXPECT_EQ(results(), 0);
}

TEST_F(AsynIO, ADiscardedOperationCallsBackCancelledOnlyOnTheUIThread) {
  ASSERT_NE(AsynOPControler::CreateInstance(1, 1), nullptr);
  std::atomic<bool> gate{false};
  g_gate = &gate;
  g_in_do = 0;
  post("on_done", "running");
  while (g_in_do == 0) platform::sleep_ms(1);  // the one worker is inside the first Do
  // This one waits in the queue, because the single worker is held at the gate.
  post("on_done", "queued");
  // Opens the gate from another thread while this one is inside Shutdown(true).
  platform::thread opener([&] {
    platform::sleep_ms(50);
    gate = true;
  });
  AsynOPControler::Shutdown(true);
  opener.join();
  EXPECT_EQ(g_live_ops.load(), 0);
  // Only the queued operation reports, cancelled and not ok; the one already in Do calls back
  // nothing.
  ASSERT_EQ(results(), 1);
  EXPECT_EQ(field(1, "user"), "queued");
  EXPECT_EQ(field(1, "cancelled"), "true");
  EXPECT_EQ(field(1, "ok"), "false");
}

TEST_F(AsynIO, OperationsOrphanedByTheReceiverNeverTouchTheScript) {
  AsynOPControler* c = AsynOPControler::CreateInstance();
  ASSERT_NE(c, nullptr);
  std::atomic<bool> gate{false};
  g_gate = &gate;
  for (int i = 0; i < 20; ++i) post("on_done", "u");
  // All 20 operations are queued or held at the gate when the window goes; once released they must
  // end without a callback or an error.
  ASSERT_TRUE(platform::destroy_window(c->receiver_window()));
  gate = true;
  ASSERT_TRUE(qv_test::pump_until([&] { return g_live_ops == 0; }));
  qv_test::pump_for(30);
  EXPECT_EQ(results(), 0);
  EXPECT_TRUE(g_error_contexts.empty());
}

}  // namespace
}  // namespace Tovrin::ORN
