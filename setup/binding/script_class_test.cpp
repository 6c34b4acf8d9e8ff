// script_class, global_object and the exception barrier through the real script runtime, and
// the callback holder's error reports and thread rule.
#include "setup/binding/script_class.h"

#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "setup/binding/args.h"
#include "setup/binding/callback.h"
#include "setup/binding/push.h"
#include "tests/support/failing_allocator.h"
#include "tests/support/script_runtime.h"

namespace {

using namespace qv::binding;

// A global object whose methods let a test choose what the C++ body does.
struct echo_utility {
  static constexpr global_row rows[] = {{"test.binding.echo", "test.binding.echo.class"},
                                        {"test.binding.echo2", "test.binding.echo2.class"}};
  int calls = 0;
};

// echo(text): the text back; "throw" makes the body throw std::bad_alloc after pushing a value,
// "logic" a std::logic_error. The failure result is "".
int echo(lua_State* L) {
  return global_object<echo_utility>::method(L, "", [&](echo_utility& self) {
    ++self.calls;
    const std::string t(text(L, 2));
    push_bytes(L, "half-done");
    if (t == "throw") throw std::bad_alloc();
    if (t == "logic") throw std::logic_error("bug");
    lua_pop(L, 1);
    push_bytes(L, t);
    return 1;
  });
}

// four(): four numbers, or four nils when the body throws.
int four(lua_State* L) {
  const bool fail = truth(L, 2);
  auto four_nils = [](lua_State* S) {
    for (int i = 0; i < 4; ++i) lua_pushnil(S);
    return 4;
  };
  return global_object<echo_utility>::method(L, four_nils, [&](echo_utility&) {
    for (int i = 1; i <= 4; ++i) lua_pushinteger(L, i);
    if (fail) throw std::bad_alloc();
    return 4;
  });
}

int calls(lua_State* L) {
  return global_object<echo_utility>::method(L, nil,
                                             [&](echo_utility& self) { return push_value(L, self.calls); });
}

const QVLRT_METHOD kEchoMethods[] = {
    {"echo", echo, 0}, {"four", four, 0}, {"calls", calls, 0}, {nullptr, nullptr, 0}};

// A created class whose live objects are counted.
struct counted {
  static constexpr char class_name[] = "test.binding.counted";
  static constexpr global_row factory = {"test.binding.counted.factory",
                                         "test.binding.counted.factory.class"};
  static constexpr char factory_method[] = "create_instance";
  static inline int live = 0;
  // This class documents false for a wrong self.
  static int wrong_self(lua_State* L) { return push_value(L, false); }

  counted() { ++live; }
  ~counted() { --live; }
  counted(const counted&) = delete;
  counted& operator=(const counted&) = delete;
  std::int64_t value = 0;
};

int counted_set(lua_State* L) {
  const auto v = opt_integer<std::int64_t>(L, 2);
  return script_class<counted>::method(L, false, [&](counted& self) {
    if (!v) return push_value(L, false);
    self.value = *v;
    return push_value(L, true);
  });
}

int counted_get(lua_State* L) {
  return script_class<counted>::method(L, false, [&](counted& self) {
    push_int64(L, self.value);
    return 1;
  });
}

const QVLRT_METHOD kCountedMethods[] = {{"set", counted_set, 0},
                                        {"get", counted_get, 0},
                                        {"__gc", script_class<counted>::gc, 0},
                                        {nullptr, nullptr, 0}};

class BindingClass : public ::testing::Test {
 protected:
  void SetUp() override {
    global_object<echo_utility>::register_in(r.env, kEchoMethods);
    script_class<counted>::register_in(r.env, kCountedMethods);
    luaL_newmetatable(r.L, kInt64Registry);
    lua_pushcfunction(r.L, [](lua_State* L) {
      std::int64_t v = 0;
      to_int64(L, 1, v);
      lua_pushstring(L, std::to_string(v).c_str());
      return 1;
    });
    lua_setfield(r.L, -2, "__tostring");
    lua_pop(r.L, 1);
  }
  qv_test::script_runtime r;
};

TEST_F(BindingClass, GlobalObjectsAnswerAWrongSelfWithTheirResult) {
  struct row {
    const char* code;
    const char* expected;
  };
  const row rows[] = {
      {"GetObject('test.binding.echo'):echo('a/b.txt')", "a/b.txt"},
      {"GetObject('test.binding.echo2'):echo('same table, second name')", "same table, second name"},
      {"GetObject('test.binding.echo').echo(42, 'a/b.txt')", "nil"},
      {"GetObject('test.binding.echo').echo(nil, 'a/b.txt')", "nil"},
      {"GetObject('test.binding.echo').echo('x', 'a/b.txt')", "nil"},
      {"GetObject('test.binding.echo').echo({}, 'a/b.txt')", "nil"},
      {"GetObject('test.binding.echo').echo()", "nil"},
      {"GetObject('test.binding.echo').echo(GetObject('test.binding.counted.factory'), 'a')", "nil"},
      {"GetObject('test.binding.echo'):echo()", ""},  // a missing text is empty
  };
  for (const row& x : rows) EXPECT_EQ(r.eval(x.code), x.expected) << x.code;
  EXPECT_EQ(lua_gettop(r.L), 0);
}

TEST_F(BindingClass, AThrowingBodyGivesTheFailureResultAndTheHostGoesOn) {
  struct row {
    const char* code;
    const char* expected;
  };
  const row rows[] = {
      {"GetObject('test.binding.echo'):echo('throw')", ""},
      {"select('#', GetObject('test.binding.echo'):echo('throw'))", "1"},  // "half-done" dropped
      {"GetObject('test.binding.echo'):echo('logic')", ""},
      {"GetObject('test.binding.echo'):echo('after')", "after"},
      {"select('#', GetObject('test.binding.echo'):four(true))", "4"},
      {"select(4, GetObject('test.binding.echo'):four(true))", "nil"},
      {"select(4, GetObject('test.binding.echo'):four(false))", "4"},
  };
  const int calls_before = std::stoi(r.eval("GetObject('test.binding.echo'):calls()"));
  for (const row& x : rows) EXPECT_EQ(r.eval(x.code), x.expected) << x.code;
  // Each echo row ran its body once, the throwing ones included.
  EXPECT_EQ(std::stoi(r.eval("GetObject('test.binding.echo'):calls()")), calls_before + 4);
  // Many failures in a row leave no stack or memory behind (the sanitizer build checks the
  // memory).
  const int top = lua_gettop(r.L);
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(r.eval("GetObject('test.binding.echo'):echo('throw')"), "");
  EXPECT_EQ(lua_gettop(r.L), top);
}

// The barrier on its own: whatever a throwing body pushed goes; a body that returns keeps its
// results; the failure result may be several values.
TEST(BindingBarrier, AThrowingBodyLeavesOnlyTheFailureResult) {
  lua_State* L = luaL_newstate();
  lua_pushstring(L, "below");
  struct row {
    int pushes;
    bool throws;
    int expected_results;
    const char* top_value;
  };
  const row rows[] = {
      {3, true, 1, "failed"}, {0, true, 1, "failed"}, {2, false, 2, "pushed"}, {1, false, 1, "pushed"}};
  for (const row& x : rows) {
    const int n = guarded(L, "failed", [&] {
      for (int i = 0; i < x.pushes; ++i) lua_pushstring(L, "pushed");
      if (x.throws) throw std::bad_alloc();
      return x.pushes;
    });
    EXPECT_EQ(n, x.expected_results);
    EXPECT_EQ(lua_gettop(L), 1 + x.expected_results);
    EXPECT_STREQ(lua_tostring(L, -1), x.top_value);
    lua_settop(L, 1);
  }
  auto two = [](lua_State* S) {
    lua_pushnil(S);
    lua_pushboolean(S, 0);
    return 2;
  };
  EXPECT_EQ(guarded(L, two, [&]() -> int { throw std::runtime_error("x"); }), 2);
  EXPECT_EQ(lua_gettop(L), 3);
  EXPECT_TRUE(lua_isnil(L, 2) && lua_isboolean(L, 3));
  EXPECT_STREQ(lua_tostring(L, 1), "below");
  lua_close(L);
}

TEST_F(BindingClass, CreatedObjectsAreFreedOnceByTheCollector) {
  const int before = counted::live;
  EXPECT_EQ(r.eval("(function() c = GetObject('test.binding.counted.factory'):create_instance(); "
                   "return c:set(2^40) end)()"),
            "true");
  EXPECT_EQ(counted::live, before + 1);
  EXPECT_EQ(r.eval("c:get()"), "1099511627776");
  EXPECT_EQ(r.eval("c:set('x')"), "false");  // a wrong argument: the method's own answer
  EXPECT_EQ(r.eval("c.get(GetObject('test.binding.echo'))"), "false");  // the class's wrong self
  EXPECT_EQ(r.eval("GetObject('test.binding.counted.factory').create_instance() ~= nil"), "true");
  // An explicit __gc frees the object; the emptied object then answers as a wrong self, and
  // the collector's own __gc later does nothing more.
  EXPECT_EQ(r.eval("(function() c:__gc(); c:__gc(); return c:get() end)()"), "false");
  r.eval("(function() c = nil end)()");
  lua_gc(r.L, LUA_GCCOLLECT, 0);
  EXPECT_EQ(counted::live, before);
}

TEST_F(BindingClass, AFactoryThatCannotAllocateGivesNil) {
  const int before = counted::live;
  // The factory is looked up first: only the object's own allocation is to fail.
  r.eval("(function() counted_factory = GetObject('test.binding.counted.factory') end)()");
  EXPECT_EQ(r.eval_within<qv_test::failing_allocations>("counted_factory:create_instance()", "tostring"),
            "nil");
  EXPECT_EQ(counted::live, before);
  EXPECT_EQ(r.eval("GetObject('test.binding.counted.factory'):create_instance() ~= nil"), "true");
}

// The error callback's last report.
struct report {
  std::u16string context;
  std::string message;
  int count = 0;
};
report last_report;

int keep_report(lua_State*, const char16_t* context, const char* message, const char*) {
  last_report.context = context ? context : u"";
  last_report.message = message ? message : "";
  ++last_report.count;
  return 0;
}

TEST(BindingCallback, AScriptErrorIsReportedWithTheContextName) {
  qv_test::script_runtime r;
  QVLRT_ErrorHandle(keep_report);
  last_report = {};
  ASSERT_EQ(luaL_dostring(r.L, "return function(n) if n > 1 then error('boom ' .. n) end return n * 10 end"),
            0);
  script_callback cb;
  ASSERT_TRUE(cb.bind(r.L, -1));
  lua_pop(r.L, 1);
  const int top = lua_gettop(r.L);

  struct row {
    int arg;
    bool ok;
    const char16_t* context;
  };
  const row rows[] = {
      {1, true, u"CLuaEvent::Call"}, {2, false, u"CLuaEvent::Call"}, {3, false, u"CAsynHttp::OnComplete"}};
  for (const row& x : rows) {
    last_report = {};
    lua_Number result = -1;
    const int rc = cb.call(
        x.context, 1,
        [&](lua_State* L) {
          lua_pushinteger(L, x.arg);
          return 1;
        },
        [&](lua_State* L) { result = lua_tonumber(L, -1); });
    EXPECT_EQ(rc == 0, x.ok) << x.arg;
    EXPECT_EQ(lua_gettop(r.L), top);
    if (x.ok) {
      EXPECT_EQ(result, x.arg * 10);
      EXPECT_EQ(last_report.count, 0);
    } else {
      EXPECT_EQ(result, -1);  // no results taken from a failed call
      EXPECT_EQ(last_report.count, 1);
      EXPECT_EQ(last_report.context, x.context);
      EXPECT_NE(last_report.message.find("boom " + std::to_string(x.arg)), std::string::npos)
          << last_report.message;
    }
  }
  QVLRT_ErrorHandle(nullptr);
}

// The state's allocator, refusing any block of `refuse_from` bytes or more while installed.
class large_script_allocations_fail {
 public:
  large_script_allocations_fail(lua_State* L, std::size_t refuse_from) : L_(L), refuse_from_(refuse_from) {
    original_ = lua_getallocf(L, &original_ud_);
    lua_setallocf(L, &allocate, this);
  }
  ~large_script_allocations_fail() { lua_setallocf(L_, original_, original_ud_); }

 private:
  static void* allocate(void* ud, void* ptr, std::size_t old_size, std::size_t new_size) {
    auto* self = static_cast<large_script_allocations_fail*>(ud);
    if (new_size >= self->refuse_from_ && new_size > old_size) return nullptr;
    return self->original_(self->original_ud_, ptr, old_size, new_size);
  }
  lua_State* L_;
  std::size_t refuse_from_;
  lua_Alloc original_ = nullptr;
  void* original_ud_ = nullptr;
};

// An event fired from inside a native operation (a parser's handler) whose arguments cannot be
// pushed: the call fails, and no error unwinds the frames that fired it.
TEST(BindingCallback, ArgumentsThatCannotBePushedFailTheCallAndUnwindNothing) {
  qv_test::script_runtime r;
  ASSERT_EQ(luaL_dostring(r.L, "called = false; return function() called = true end"), 0);
  script_callback cb;
  ASSERT_TRUE(cb.bind(r.L, -1));
  lua_pop(r.L, 1);
  const int top = lua_gettop(r.L);
  static const std::string big(1 << 20, 'x');
  int rc = 0;
  bool took = false;
  {
    large_script_allocations_fail failing(r.L, 1 << 19);
    rc = cb.call(
        u"CLuaEvent::Call", 0,
        [](lua_State* L) {
          lua_pushlstring(L, big.data(), big.size());
          return 1;
        },
        [&](lua_State*) { took = true; });
  }
  EXPECT_EQ(rc, LUA_ERRMEM);
  EXPECT_FALSE(took);
  EXPECT_EQ(lua_gettop(r.L), top);
  EXPECT_EQ(r.eval("called"), "false");
  // The same callback works once memory is there again.
  EXPECT_EQ(cb.call(u"CLuaEvent::Call"), 0);
  EXPECT_EQ(r.eval("called"), "true");
}

TEST(BindingCallback, BindRefusesWhatIsNoFunctionAndKeepsTheOldOne) {
  qv_test::script_runtime r;
  script_callback cb;
  EXPECT_EQ(cb.call(u"x"), -1);  // nothing bound
  lua_pushstring(r.L, "not a function");
  EXPECT_FALSE(cb.bind(r.L, -1));
  EXPECT_FALSE(cb.bound());
  ASSERT_EQ(luaL_dostring(r.L, "hits = 0; return function() hits = hits + 1 end"), 0);
  EXPECT_TRUE(cb.bind(r.L, -1));
  lua_newtable(r.L);
  EXPECT_FALSE(cb.bind(r.L, -1));
  EXPECT_EQ(cb.call(u"x"), 0);
  EXPECT_EQ(r.eval("hits"), "1");
  cb.reset();
  EXPECT_EQ(cb.call(u"x"), -1);
  lua_settop(r.L, 0);
}

// The callback under test, reachable from the C functions below.
std::unique_ptr<script_callback> held;

TEST(BindingCallback, BoundFromACoroutineThatEndedAndWasCollected) {
  qv_test::script_runtime r;
  lua_register(r.L, "bind_here", [](lua_State* L) {
    lua_pushboolean(L, held->bind(L, 1));
    return 1;
  });
  held = std::make_unique<script_callback>();
  ASSERT_EQ(luaL_dostring(r.L,
                          "hits = 0; local co = coroutine.create(function() "
                          "  assert(bind_here(function(n) hits = hits + n end)) end); "
                          "assert(coroutine.resume(co)); co = nil; collectgarbage(); collectgarbage()"),
            0)
      << lua_tostring(r.L, -1);
  lua_gc(r.L, LUA_GCCOLLECT, 0);
  EXPECT_EQ(held->call(u"test",
                       [](lua_State* L) {
                         lua_pushinteger(L, 5);
                         return 1;
                       }),
            0);
  EXPECT_EQ(r.eval("hits"), "5");
  held.reset();  // releases the function and the coroutine
  lua_gc(r.L, LUA_GCCOLLECT, 0);
  lua_settop(r.L, 0);
}

TEST(BindingCallback, AHandlerMayDropTheCallbackThatRunsIt) {
  qv_test::script_runtime r;
  lua_register(r.L, "drop_me", [](lua_State*) {
    held.reset();  // frees the holder while its call runs
    return 0;
  });
  ASSERT_EQ(luaL_dostring(r.L, "return function() drop_me(); return 42 end"), 0);
  held = std::make_unique<script_callback>();
  ASSERT_TRUE(held->bind(r.L, -1));
  lua_pop(r.L, 1);
  lua_Number got = 0;
  script_callback* cb = held.get();
  EXPECT_EQ(cb->call(
                u"test", 1, [](lua_State*) { return 0; }, [&](lua_State* L) { got = lua_tonumber(L, -1); }),
            0);
  EXPECT_EQ(got, 42);
  EXPECT_EQ(held, nullptr);
  lua_settop(r.L, 0);
}

// Whether the registry slot `ref` holds the global function `original`.
bool slot_holds_original(lua_State* L, int ref) {
  lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
  lua_getglobal(L, "original");
  const bool same = lua_rawequal(L, -1, -2) != 0;
  lua_pop(L, 2);
  return same;
}

TEST(BindingCallback, ReleasedOffTheScriptThreadOnlyOnItsNextUse) {
  qv_test::script_runtime r;
  ASSERT_EQ(luaL_dostring(r.L, "original = function() end"), 0);
  lua_getglobal(r.L, "original");
  auto cb = std::make_unique<script_callback>();
  ASSERT_TRUE(cb->bind(r.L, -1));
  lua_pop(r.L, 1);
  // Find the callback's registry slot: the integer key that holds the function.
  int ref = 0;
  lua_pushnil(r.L);
  while (lua_next(r.L, LUA_REGISTRYINDEX) != 0) {
    lua_pop(r.L, 1);
    if (lua_type(r.L, -1) == LUA_TNUMBER &&
        slot_holds_original(r.L, static_cast<int>(lua_tointeger(r.L, -1))))
      ref = static_cast<int>(lua_tointeger(r.L, -1));
  }
  ASSERT_NE(ref, 0);

  // Another thread only queues it, and cannot call it.
  std::thread worker([&] {
    EXPECT_EQ(cb->call(u"x"), -1);
    cb.reset();
  });
  worker.join();
  EXPECT_EQ(script_callback::pending_count(r.L), 1u);
  EXPECT_TRUE(slot_holds_original(r.L, ref));

  // The script thread's next use of the kit lets go of it.
  script_callback::release_pending(r.L);
  EXPECT_EQ(script_callback::pending_count(r.L), 0u);
  EXPECT_FALSE(slot_holds_original(r.L, ref));
  lua_settop(r.L, 0);
}

}  // namespace
