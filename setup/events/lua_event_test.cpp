/*
 * Exercises the event containers against a live script runtime, with handlers written as script
 * globals that record into the global `calls` table. The fixture takes a runtime per test and
 * checks that the stack top is unchanged at teardown. Tests cover cookies and detach rules, error
 * reporting, release on the script thread, changes made by handlers during a raise, and arbitrary
 * pushed arguments. The second fixture adds `show`, which records the count, type and value of
 * each argument, and `tag`, which builds handlers that record their name and argument count.
 */
#include "setup/events/lua_event.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "QVLuaRuntime.h"

namespace Tovrin::ORN {
namespace {

class LuaEventTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = QVLRT_GetEnv(0);
    runtime_ = QVLRT_GetRuntime(env_, 0);
    L = QVLRT_GetLuaState(runtime_);
    // Recorded so TearDown can detect any push or pop left unbalanced by the containers or the
    // helpers.
    base_top_ = lua_gettop(L);
    Run("calls = {}; function record(v) calls[#calls + 1] = v end");
  }
  void TearDown() override {
    EXPECT_EQ(lua_gettop(L), base_top_) << "the stack must be left as it was";
    QVLRT_ReleaseRunTime(runtime_);
    QVLRT_ReleaseEnv(env_);
  }
  // On failure the error message left at the stack top is streamed into the assertion output.
  void Run(const std::string& code) { ASSERT_EQ(luaL_dostring(L, code.c_str()), 0) << lua_tostring(L, -1); }
  // Attaches the global function `fn` and returns the cookie.
  std::int32_t AttachGlobal(CLuaMultiEventContainer& events, const char* fn,
                            const std::u16string& name = u"E") {
    lua_getglobal(L, fn);
    // Starts at -1 so a failed Attach is visible: Attach writes 0 then.
    std::int32_t cookie = -1;
    events.Attach(name, L, -1, &cookie);
    lua_pop(L, 1);
    return cookie;
  }
  std::string Calls() {
    // Joins the recorded values with commas, so two calls with 7 read "7,7" and no calls read "".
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

// The error hook is a captureless lambda, so it reports through these globals.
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
  // Cleared before the checks so no later test reports into these globals.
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
    // Off the script thread the call fails and `record` never runs, which the empty Calls() below
    // confirms.
    EXPECT_FALSE(handler->Call(1));
    handler.reset();
  }).join();
  // Dropping the last owner on the worker thread left one release deferred to the script thread.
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
    // First raise: the new handler got cookie 3, so 103 is recorded; the second raise attaches
    // cookie 4 and records 104.
    lua_call(s, 1, 0);
    return 0;
  });
  lua_setglobal(L, "meddle");
  AttachGlobal(events, "meddle");
  AttachGlobal(events, "record");  // cookie 2, detached by the first handler
  events.Raise(u"E", 1);
  // The snapshot still held cookie 2, but Detach had released it, so IsBound skipped it.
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
  // Next returns 0 while handlers remain and non-zero with a null handler at the end.
  while (e->Next(&h) == 0) {
    ASSERT_NE(h, nullptr);
    ++n;
  }
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(n, 2);
}

// Raising with any arguments: the handler sees exactly what the push function pushed.
class LuaEventArgsTest : public LuaEventTest {
 protected:
  void SetUp() override {
    LuaEventTest::SetUp();
    // show(...) records "count(type:value ...)"; a table stands for an object and shows its name.
    Run(R"(function show(...)
             local n, parts = select('#', ...), {}
             for i = 1, n do
               local v = select(i, ...)
               parts[i] = type(v) .. ':' .. (type(v) == 'table' and v.name or tostring(v))
             end
             record(n .. '(' .. table.concat(parts, ' ') .. ')')
           end
           function tag(name) return function(...) record(name .. '=' .. select('#', ...)) end end
           a, b, c = tag('a'), tag('b'), tag('c'))");
  }
};

struct args_case {
  const char* what;
  int (*push)(lua_State*);
  const char* shown;
};

const args_case kArgsCases[] = {
    {"no arguments", [](lua_State*) { return 0; }, "0()"},
    {"one negative integer",
     [](lua_State* L) {
       // Written this way because 2147483648 does not fit in int; the value is the smallest 32-bit
       // integer.
       lua_pushinteger(L, -2147483647 - 1);
       return 1;
     },
     "1(number:-2147483648)"},
    {"result and two texts, one empty",
     [](lua_State* L) {
       lua_pushinteger(L, 0);
       lua_pushstring(L, "ok");
       // An empty string still counts as an argument and shows as "string:" with nothing after the
       // colon.
       lua_pushstring(L, "");
       return 3;
     },
     "3(number:0 string:ok string:)"},
    {"a boolean and a text",
     [](lua_State* L) {
       lua_pushboolean(L, 1);
       lua_pushstring(L, "picture");
       return 2;
     },
     "2(boolean:true string:picture)"},
    {"nil in front keeps its place",
     [](lua_State* L) {
       // select('#') counts nils, so a leading nil keeps the count at 2 rather than being dropped.
       lua_pushnil(L);
       lua_pushinteger(L, 5);
       return 2;
     },
     "2(nil:nil number:5)"},
    {"an object then a result and texts",
     [](lua_State* L) {
       // A table with a `name` field shows as "table:user", standing for an object.
       lua_newtable(L);
       lua_pushstring(L, "user");
       lua_setfield(L, -2, "name");
       lua_pushinteger(L, 3);
       lua_pushstring(L, "x");
       lua_pushstring(L, "y");
       return 4;
     },
     "4(table:user number:3 string:x string:y)"},
    {"a text and four integers after a result",
     [](lua_State* L) {
       lua_pushinteger(L, 1);
       lua_pushstring(L, "t");
       for (int i = 10; i < 14; ++i) lua_pushinteger(L, i);
       return 6;
     },
     "6(number:1 string:t number:10 number:11 number:12 number:13)"},
};

TEST_F(LuaEventArgsTest, EveryHandlerSeesExactlyThePushedArguments) {
  for (const auto& row : kArgsCases) {
    SCOPED_TRACE(row.what);
    Run("calls = {}");
    CLuaMultiEventContainer events;
    AttachGlobal(events, "show");
    AttachGlobal(events, "show");
    int pushes = 0;
    // Counting calls of the push function proves it runs once for each handler, not once for the
    // raise.
    events.Raise(u"E", [&pushes, &row](lua_State* s) {
      ++pushes;
      return row.push(s);
    });
    EXPECT_EQ(Calls(), std::string(row.shown) + "," + row.shown);
    EXPECT_EQ(pushes, 2) << "the arguments are pushed once for every handler";
    // Checked per row so an unbalanced push is pinned to the case that caused it.
    EXPECT_EQ(lua_gettop(L), base_top_);
  }
}

TEST_F(LuaEventArgsTest, HandlersRunInAttachOrderAndOnlyForTheirName) {
  CLuaMultiEventContainer events;
  // Cookies on E are c 1, a 2, b 3, a 4; b on Other gets 1 there and is never called by E.
  AttachGlobal(events, "c");
  AttachGlobal(events, "a");
  AttachGlobal(events, "b", u"Other");
  AttachGlobal(events, "b");
  AttachGlobal(events, "a");
  auto two = [](lua_State* s) {
    lua_pushinteger(s, 1);
    lua_pushinteger(s, 2);
    return 2;
  };
  events.Raise(u"E", two);
  EXPECT_EQ(Calls(), "c=2,a=2,b=2,a=2");
  events.Raise(u"Nobody", two);  // an unknown name calls nothing and pushes nothing
  EXPECT_EQ(Calls(), "c=2,a=2,b=2,a=2");
}

// The handlers below detach through this global, as a script method would during an event.
CLuaMultiEventContainer* detaching_events = nullptr;

// Reads the cookie from the first script argument and detaches it from event E of the global
// container.
int detach_from_script(lua_State* L) {
  detaching_events->Detach(u"E", static_cast<std::int32_t>(luaL_checkinteger(L, 1)));
  return 0;
}

TEST_F(LuaEventArgsTest, AHandlerMayDetachItselfOrOthersDuringTheRaise) {
  CLuaMultiEventContainer events;
  detaching_events = &events;
  lua_register(L, "detach", &detach_from_script);
  // 1: a; 2: once, which detaches itself and the later c (4); 3: b; 4: c; 5: late, which
  // detaches a (1), already called this time.
  Run(R"(function once(...) detach(2); detach(4); record('once=' .. select('#', ...)) end
         function late(...) detach(1); record('late=' .. select('#', ...)) end)");
  AttachGlobal(events, "a");
  AttachGlobal(events, "once");
  AttachGlobal(events, "b");
  AttachGlobal(events, "c");
  AttachGlobal(events, "late");
  auto one = [](lua_State* s) {
    lua_pushstring(s, "x");
    return 1;
  };
  events.Raise(u"E", one);
  // Trace: a runs, once detaches 2 and 4, b runs, c (4) is released and skipped, late detaches 1
  // after it ran.
  EXPECT_EQ(Calls(), "a=1,once=1,b=1,late=1");  // c was detached before its turn
  Run("calls = {}");
  events.Raise(u"E", one);
  // Only cookies 3 (b) and 5 (late) remain for the second raise.
  EXPECT_EQ(Calls(), "b=1,late=1");
  // Cleared so no later test detaches through a container that has gone out of scope.
  detaching_events = nullptr;
}

std::vector<std::pair<std::u16string, std::string>> reported_errors;

TEST_F(LuaEventArgsTest, AFailingHandlerIsReportedAsCLuaEventCallAndTheOthersStillRun) {
  reported_errors.clear();
  QVLRT_ErrorHandle([](lua_State*, const char16_t* context, const char* message, const char*) {
    reported_errors.emplace_back(context ? context : u"", message ? message : "");
    return 0;
  });
  CLuaMultiEventContainer events;
  // The error text joins both pushed arguments, so the report must contain "failed 42 why".
  Run("function bad(code, text) error('failed ' .. code .. ' ' .. text) end");
  AttachGlobal(events, "a");
  AttachGlobal(events, "bad");
  AttachGlobal(events, "b");
  events.Raise(u"E", [](lua_State* s) {
    lua_pushinteger(s, 42);
    lua_pushstring(s, "why");
    return 2;
  });
  QVLRT_ErrorHandle(nullptr);
  // The failing handler between a and b did not stop b from running.
  EXPECT_EQ(Calls(), "a=2,b=2");
  ASSERT_EQ(reported_errors.size(), 1u);
  EXPECT_EQ(reported_errors[0].first, u"CLuaEvent::Call");
  EXPECT_NE(reported_errors[0].second.find("failed 42 why"), std::string::npos) << reported_errors[0].second;
}

TEST_F(LuaEventArgsTest, AReleasedHandlerIsNotCalledAndPushesNothing) {
  auto handler = std::make_shared<CLuaEvent>();
  lua_getglobal(L, "a");
  ASSERT_TRUE(handler->Bind(L, -1));
  lua_pop(L, 1);
  int pushes = 0;
  auto push = [&pushes](lua_State*) {
    ++pushes;
    return 0;
  };
  // While bound, the call succeeds and pushes once; `a` was built by tag, so it records "a=0" with
  // no arguments.
  EXPECT_TRUE(handler->Call(push));
  handler->Release();
  // After Release the call fails without invoking the push function, so the count stays at 1.
  EXPECT_FALSE(handler->Call(push));
  EXPECT_EQ(pushes, 1);
  EXPECT_EQ(Calls(), "a=0");
}

}  // namespace
}  // namespace Tovrin::ORN
