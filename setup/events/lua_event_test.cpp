#include "setup/events/lua_event.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "QVLuaRuntime.h"

namespace Tovrin::ORN {
namespace {

class LuaEventTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = QVLRT_GetEnv(0);
    runtime_ = QVLRT_GetRuntime(env_, 0);
    L = QVLRT_GetLuaState(runtime_);
    base_top_ = lua_gettop(L);
    Run("calls = {}; function record(v) calls[#calls + 1] = v end");
  }
  void TearDown() override {
    EXPECT_EQ(lua_gettop(L), base_top_) << "the stack must be left as it was";
    QVLRT_ReleaseRunTime(runtime_);
    QVLRT_ReleaseEnv(env_);
  }
  void Run(const std::string& code) { ASSERT_EQ(luaL_dostring(L, code.c_str()), 0) << lua_tostring(L, -1); }
  // Attaches the global function `fn` and returns the cookie.
  std::int32_t AttachGlobal(CLuaMultiEventContainer& events, const char* fn,
                            const std::u16string& name = u"E") {
    lua_getglobal(L, fn);
    std::int32_t cookie = -1;
    events.Attach(name, L, -1, &cookie);
    lua_pop(L, 1);
    return cookie;
  }
  std::string Calls() {
    luaL_dostring(L, "return table.concat(calls, ',')");
    std::string s = lua_tostring(L, -1);
    lua_pop(L, 1);
    return s;
  }

  QVLRT_ENV env_ = nullptr;
  QVLRT_RUNTIME runtime_ = nullptr;
  lua_State* L = nullptr;
  int base_top_ = 0;
};

TEST_F(LuaEventTest, SameFunctionTwiceGivesCookiesOneAndTwoAndRunsTwice) {
  CLuaMultiEventContainer events;
  EXPECT_EQ(AttachGlobal(events, "record"), 1);
  EXPECT_EQ(AttachGlobal(events, "record"), 2);
  EXPECT_EQ(AttachGlobal(events, "record", u"Other"), 1);  // every name counts from 1
  events.Raise(u"E", 7);
  EXPECT_EQ(Calls(), "7,7");
}

TEST_F(LuaEventTest, NonFunctionGivesCookieZeroAndChangesNothing) {
  CLuaMultiEventContainer events;
  lua_pushinteger(L, 5);
  std::int32_t cookie = -1;
  EXPECT_FALSE(events.Attach(u"E", L, -1, &cookie));
  lua_pop(L, 1);
  EXPECT_EQ(cookie, 0);
  IEventEnum<CLuaEvent>* e = nullptr;
  EXPECT_EQ(events.GetEnumerator(u"E", &e), kEventFail);  // no container was created
  EXPECT_EQ(AttachGlobal(events, "record"), 1);           // the counter did not move
}

TEST_F(LuaEventTest, DetachUnknownCookieOrNameIsIgnoredAndKnownCookieStopsCalls) {
  CLuaMultiEventContainer events;
  std::int32_t a = AttachGlobal(events, "record");
  events.Detach(u"E", 99);
  events.Detach(u"Nobody", 1);
  events.Raise(u"E", 1);
  events.Detach(u"E", a);
  events.Raise(u"E", 2);
  EXPECT_EQ(Calls(), "1");
}

TEST_F(LuaEventTest, RaiseBeforeAnyHandlerIsDropped) {
  CLuaMultiEventContainer events;
  events.Raise(u"E", 1);
  AttachGlobal(events, "record");
  events.Raise(u"E", 2);
  EXPECT_EQ(Calls(), "2");
}

TEST_F(LuaEventTest, FailingHandlerDoesNotStopTheOthers) {
  CLuaMultiEventContainer events;
  Run("function bad(v) error('boom') end");
  AttachGlobal(events, "bad");
  AttachGlobal(events, "record");
  events.Raise(u"E", 3);
  EXPECT_EQ(Calls(), "3");
}

std::u16string reported_context;
std::string reported_message;

TEST_F(LuaEventTest, AFailingHandlerIsReportedAsCLuaEventCall) {
  QVLRT_ErrorHandle([](lua_State*, const char16_t* context, const char* message, const char*) {
    reported_context = context ? context : u"";
    reported_message = message ? message : "";
    return 0;
  });
  CLuaMultiEventContainer events;
  Run("function bad(v) error('boom ' .. v) end");
  AttachGlobal(events, "bad");
  events.Raise(u"E", 7);
  QVLRT_ErrorHandle(nullptr);
  EXPECT_EQ(reported_context, u"CLuaEvent::Call");
  EXPECT_NE(reported_message.find("boom 7"), std::string::npos) << reported_message;
}

// A handler dropped on a worker thread (its last owner went away there) is neither called nor
// released there; the script thread lets go of it.
TEST_F(LuaEventTest, AHandlerDroppedOffTheScriptThreadIsReleasedOnIt) {
  auto handler = std::make_shared<CLuaEvent>();
  lua_getglobal(L, "record");
  ASSERT_TRUE(handler->Bind(L, -1));
  lua_pop(L, 1);
  std::thread([&] {
    EXPECT_FALSE(handler->Call(1));
    handler.reset();
  }).join();
  EXPECT_EQ(qv::binding::script_callback::pending_count(L), 1u);
  EXPECT_EQ(Calls(), "");
  qv::binding::script_callback::release_pending(L);
  EXPECT_EQ(qv::binding::script_callback::pending_count(L), 0u);
}

TEST_F(LuaEventTest, HandlersMayAttachAndDetachDuringTheEvent) {
  CLuaMultiEventContainer events;
  // The first handler detaches the second and attaches a new one while the event runs.
  static CLuaMultiEventContainer* current = nullptr;
  current = &events;
  lua_pushcfunction(L, [](lua_State* s) -> int {
    current->Detach(u"E", 2);
    lua_getglobal(s, "record");
    std::int32_t c = 0;
    current->Attach(u"E", s, -1, &c);
    lua_pop(s, 1);
    lua_getglobal(s, "record");
    lua_pushinteger(s, 100 + c);
    lua_call(s, 1, 0);
    return 0;
  });
  lua_setglobal(L, "meddle");
  AttachGlobal(events, "meddle");
  AttachGlobal(events, "record");  // cookie 2, detached by the first handler
  events.Raise(u"E", 1);
  EXPECT_EQ(Calls(), "103");  // the detached one was skipped, the new one waits
  events.Raise(u"E", 2);
  EXPECT_EQ(Calls(), "103,104,2");  // meddle, then the handler it attached the first time
}

TEST_F(LuaEventTest, EnumeratorWalksInAttachOrder) {
  CLuaMultiEventContainer events;
  AttachGlobal(events, "record");
  AttachGlobal(events, "record");
  IEventEnum<CLuaEvent>* e = nullptr;
  ASSERT_EQ(events.GetEnumerator(u"E", &e), kEventOk);
  CLuaEvent* h = nullptr;
  int n = 0;
  while (e->Next(&h) == 0) {
    ASSERT_NE(h, nullptr);
    ++n;
  }
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(n, 2);
}

}  // namespace
}  // namespace Tovrin::ORN
