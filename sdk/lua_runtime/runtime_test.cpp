/*
 * Tests of the default script runtime, all sharing one process-wide environment and its single Lua
 * state. Each SetUp installs collect_error as the error callback, registers the counter class and
 * two global objects again, and records the stack height that TearDown checks. Scripts run through
 * run(), which compiles them and calls QVLRT_LuaCall, so script errors land in g_errors. State
 * such as globals and registered classes persists from test to test, so a test resets the counters
 * it checks.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QVLuaRuntime.h"
#include "platform/text.h"
#include "tests/support/test_prefix.h"

namespace {

// One call of the error callback, copied so it can be checked after the call returns.
struct error_record {
  std::u16string context;
  std::string message;
  std::string traceback;
};
std::vector<error_record> g_errors;

// A null context is stored as empty; message and traceback arrive as "" rather than null from
// report_error.
int collect_error(lua_State*, const char16_t* context, const char* message, const char* traceback) {
  g_errors.push_back({context ? context : u"", message, traceback});
  return 0;
}

// `value` is changed by add and read by get; `collected` counts runs of the class's __gc.
struct counter {
  int value = 0;
  int collected = 0;
};

// Methods of the test class: one checks strictly, one answers nil for a wrong object.
int counter_add_strict(lua_State* L) {
  // luaL_checkudata raises a script error for anything but a test.counter userdata; the userdata
  // holds a counter*, hence the double pointer.
  auto** pp = static_cast<counter**>(luaL_checkudata(L, 1, "test.counter"));
  lua_Integer n = luaL_checkinteger(L, 2);
  (*pp)->value += static_cast<int>(n);
  lua_pushinteger(L, (*pp)->value);
  return 1;
}
int counter_get(lua_State* L) {
  // QVLRT_ToQVObject gives null for any other value, and this method answers nil without raising
  // an error.
  auto* c = static_cast<counter*>(QVLRT_ToQVObject(L, 1, "test.counter"));
  if (!c) {
    lua_pushnil(L);
    return 1;
  }
  lua_pushinteger(L, c->value);
  return 1;
}
int counter_gc(lua_State* L) {
  // Because the class supplies its own __gc, default_gc is not installed, and this counts the
  // collection instead.
  if (auto* c = static_cast<counter*>(QVLRT_ToQVObject(L, 1, "test.counter"))) ++c->collected;
  return 0;
}
const QVLRT_METHOD kCounterMethods[] = {
    {"add", counter_add_strict, 0}, {"get", counter_get, 0}, {"__gc", counter_gc, 0}, {nullptr, nullptr, 0}};

int g_getter_calls = 0;
counter g_single;
// Counts its calls so tests can prove the runtime calls it once per registration.
void* get_single(uintptr_t) {
  ++g_getter_calls;
  return &g_single;
}
// A registered object whose getter yields null, so GetObject gives nil.
void* get_nothing(uintptr_t) { return nullptr; }

int single_value(lua_State* L) {
  auto* c = static_cast<counter*>(QVLRT_ToQVObject(L, 1, "test.single.class"));
  // -1 marks a call on something that is not a test.single.class object.
  lua_pushinteger(L, c ? c->value : -1);
  return 1;
}
const QVLRT_METHOD kSingleMethods[] = {{"Value", single_value, 0}, {nullptr, nullptr, 0}};

// Factory: a global object whose method pushes new objects of the class test.counter.
counter g_made[4];
int g_made_count = 0;
int factory_create(lua_State* L) {
  // After four objects, the method returns no value, so a script sees nil.
  if (g_made_count >= 4) return 0;
  QVLRT_PushQVObject(L, "test.counter", &g_made[g_made_count++]);
  return 1;
}
// GetObject only needs a non-null pointer here, and the factory's method never reads it.
void* get_factory(uintptr_t) {
  static int token;
  return &token;
}
const QVLRT_METHOD kFactoryMethods[] = {{"CreateInstance", factory_create, 0}, {nullptr, nullptr, 0}};

class RuntimeTest : public ::testing::Test {
 protected:
  // Registering the global objects again resets their creation and drops their cached userdata, so
  // each test starts with getters not yet called.
  void SetUp() override {
    env_ = QVLRT_GetEnv(0);
    ASSERT_NE(env_, nullptr);
    rt_ = QVLRT_GetRuntime(env_, 0);
    ASSERT_NE(rt_, nullptr);
    L_ = QVLRT_GetLuaState(rt_);
    ASSERT_NE(L_, nullptr);
    QVLRT_ErrorHandle(collect_error);
    g_errors.clear();
    QVLRT_RegisterClass(env_, "test.counter", kCounterMethods, 0, 0);
    QVLRT_RegisterGlobalObj(env_, {get_single, 0, "test.single", "test.single.class", kSingleMethods, 0});
    QVLRT_RegisterGlobalObj(
        env_, {get_factory, 0, "test.counter.factory", "test.counter.factory.class", kFactoryMethods, 0});
    top_ = lua_gettop(L_);
  }
  void TearDown() override {
    EXPECT_EQ(lua_gettop(L_), top_) << "the stack is not balanced";
    QVLRT_ErrorHandle(nullptr);
    QVLRT_ReleaseRunTime(rt_);
    QVLRT_ReleaseEnv(env_);
  }
  // Runs code through the protected call; returns its status.
  int run(const std::string& code, int nresults = 0) {
    // A compile failure is a fault in the test itself; -100 keeps it apart from every status
    // QVLRT_LuaCall returns.
    if (luaL_loadstring(L_, code.c_str()) != 0) {
      ADD_FAILURE() << lua_tostring(L_, -1);
      lua_pop(L_, 1);
      return -100;
    }
    return QVLRT_LuaCall(L_, 0, nresults, u"RuntimeTest");
  }

  QVLRT_ENV env_ = nullptr;
  QVLRT_RUNTIME rt_ = nullptr;
  lua_State* L_ = nullptr;
  qv_test::test_prefix prefix_;
  int top_ = 0;
};

TEST_F(RuntimeTest, DefaultEnvironmentIsOnePerProcess) {
  QVLRT_ENV again = QVLRT_GetEnv(0);
  EXPECT_EQ(again, env_);
  QVLRT_RUNTIME rt = QVLRT_GetRuntime(again, 0);
  EXPECT_EQ(QVLRT_GetLuaState(rt), L_);
  QVLRT_ReleaseRunTime(rt);
  QVLRT_ReleaseEnv(again);
  // Only index 0 exists for environments and runtimes.
  EXPECT_EQ(QVLRT_GetEnv(1), nullptr);
  EXPECT_EQ(QVLRT_GetRuntime(env_, 1), nullptr);
  EXPECT_EQ(QVLRT_GetRuntime(nullptr, 0), nullptr);
  // The state is usable after every handle was released and taken again.
  ASSERT_EQ(run("return string.format('%d', 6 * 7)", 1), 0);
  EXPECT_STREQ(lua_tostring(L_, -1), "42");
  lua_pop(L_, 1);
}

TEST_F(RuntimeTest, PushedObjectReachesItsMethods) {
  counter c;
  ASSERT_EQ(QVLRT_PushQVObject(L_, "test.counter", &c), 0);
  lua_setglobal(L_, "obj");
  // add returns the new value, so 0+5=5 and then 5+2=7; get then reads 7.
  ASSERT_EQ(run("obj:add(5); return obj:add(2), obj:get()", 2), 0);
  EXPECT_EQ(lua_tointeger(L_, -2), 7);
  EXPECT_EQ(lua_tointeger(L_, -1), 7);
  lua_pop(L_, 2);
  EXPECT_EQ(c.value, 7);
  // luaL_checkudata gives a pointer to the stored object pointer.
  lua_getglobal(L_, "obj");
  auto** pp = static_cast<counter**>(luaL_checkudata(L_, -1, "test.counter"));
  EXPECT_EQ(*pp, &c);
  lua_pop(L_, 1);
  // With the only reference gone, a full collection runs counter_gc.
  lua_pushnil(L_);
  lua_setglobal(L_, "obj");
  lua_gc(L_, LUA_GCCOLLECT, 0);
  EXPECT_EQ(c.collected, 1) << "the class's own __gc runs";
}

TEST_F(RuntimeTest, PushOfUnknownClassOrNullObjectGivesNil) {
  counter c;
  EXPECT_NE(QVLRT_PushQVObject(L_, "test.never.registered", &c), 0);
  EXPECT_TRUE(lua_isnil(L_, -1));
  EXPECT_NE(QVLRT_PushQVObject(L_, "test.counter", nullptr), 0);
  EXPECT_TRUE(lua_isnil(L_, -1));
  // Both failed pushes still left a nil, so two values are popped.
  lua_pop(L_, 2);
}

// get uses QVLRT_ToQVObject and answers nil for a wrong object, while add uses luaL_checkudata and
// raises an error. io.stdout is a full userdata with another metatable.
TEST_F(RuntimeTest, WrongObjectGivesNeutralResultOrScriptError) {
  counter c;
  c.value = 3;
  QVLRT_PushQVObject(L_, "test.counter", &c);
  lua_setglobal(L_, "obj");
  struct row {
    const char* code;
    bool fails;
  } rows[] = {
      {"assert(obj.get({}) == nil)", false},
      {"assert(obj.get(GetObject('test.single')) == nil)", false},
      {"assert(obj.get(io.stdout) == nil)", false},
      {"assert(obj.get(nil) == nil)", false},
      {"assert(obj.get(obj) == 3)", false},
      {"obj.add('x', 1)", true},
      {"obj.add(GetObject('test.single'), 1)", true},
      {"obj:add('not a number')", true},
  };
  for (const row& r : rows) {
    g_errors.clear();
    int status = run(r.code);
    EXPECT_EQ(status != 0, r.fails) << r.code;
    // Each failed call reports exactly once, and each passing call not at all.
    EXPECT_EQ(g_errors.size(), r.fails ? 1u : 0u) << r.code;
  }
  EXPECT_EQ(c.value, 3) << "no failing call changed the object";
  lua_pushnil(L_);
  lua_setglobal(L_, "obj");
}

TEST_F(RuntimeTest, GlobalObjectsAreCreatedOnceThroughTheirGetter) {
  g_getter_calls = 0;
  g_single.value = 11;
  // Registering again after resetting the count means the getter call below is counted from zero.
  QVLRT_RegisterGlobalObj(env_, {get_single, 0, "test.single", "test.single.class", kSingleMethods, 0});
  ASSERT_EQ(run("local a = GetObject('test.single'); local b = GetObject('test.single');"
                "assert(rawequal(a, b)); return a:Value()",
                1),
            0);
  EXPECT_EQ(lua_tointeger(L_, -1), 11);
  lua_pop(L_, 1);
  EXPECT_EQ(g_getter_calls, 1);
  ASSERT_EQ(run("assert(GetObject('test.single'):Value() == 11)"), 0);
  // The second GetObject is answered from the cache, so the count stays at 1.
  EXPECT_EQ(g_getter_calls, 1);

  struct row {
    const char* code;
  } rows[] = {
      {"assert(GetObject('no.such.object') == nil)"},
      {"assert(GetObject() == nil)"},
      {"assert(GetObject(42) == nil)"},
      {"assert(GetObject({}) == nil)"},
  };
  for (const row& r : rows) EXPECT_EQ(run(r.code), 0) << r.code;

  // A getter returning null gives nil without any error report.
  QVLRT_RegisterGlobalObj(env_, {get_nothing, 0, "test.empty", "test.empty.class", kSingleMethods, 0});
  EXPECT_EQ(run("assert(GetObject('test.empty') == nil)"), 0);
  EXPECT_TRUE(g_errors.empty());
}

TEST_F(RuntimeTest, FactoryPushesObjectsOfItsClass) {
  // Reset so that a receives g_made[0] and b receives g_made[1]; b ends at 10+10=20.
  g_made_count = 0;
  ASSERT_EQ(run("local f = GetObject('test.counter.factory');"
                "local a = f:CreateInstance(); local b = f:CreateInstance();"
                "a:add(1); b:add(10); b:add(10); return a:get(), b:get()",
                2),
            0);
  EXPECT_EQ(lua_tointeger(L_, -2), 1);
  EXPECT_EQ(lua_tointeger(L_, -1), 20);
  lua_pop(L_, 2);
  EXPECT_EQ(g_made[1].value, 20);
}

TEST_F(RuntimeTest, RegistrationRejectsMalformedArguments) {
  EXPECT_NE(QVLRT_RegisterClass(nullptr, "x", kCounterMethods, 0, 0), 0);
  EXPECT_NE(QVLRT_RegisterClass(env_, nullptr, kCounterMethods, 0, 0), 0);
  EXPECT_NE(QVLRT_RegisterClass(env_, "", kCounterMethods, 0, 0), 0);
  EXPECT_NE(QVLRT_RegisterClass(env_, "x", nullptr, 0, 0), 0);
  EXPECT_NE(QVLRT_RegisterGlobalObj(env_, {nullptr, 0, "a", "a.class", kSingleMethods, 0}), 0);
  EXPECT_NE(QVLRT_RegisterGlobalObj(env_, {get_single, 0, nullptr, "a.class", kSingleMethods, 0}), 0);
  EXPECT_NE(QVLRT_RegisterGlobalObj(env_, {get_single, 0, "a", nullptr, kSingleMethods, 0}), 0);
  EXPECT_NE(QVLRT_RegisterGlobalObj(env_, {get_single, 0, "a", "a.class", nullptr, 0}), 0);
  // Every registration above was refused, so no object named "a" exists.
  EXPECT_EQ(run("assert(GetObject('a') == nil)"), 0);
}

TEST_F(RuntimeTest, ScriptErrorsReachTheCallbackAndTheHostGoesOn) {
  struct row {
    const char* code;
    const char* message_part;
  } rows[] = {
      {"error('boom')", "boom"},
      {"local t = nil; return t.field", "attempt to index"},
      {"error({})", "(error object is a table value)"},
      {"GetObject('test.single').Missing()", "attempt to call"},
  };
  for (const row& r : rows) {
    g_errors.clear();
    EXPECT_NE(run(r.code, 1), 0) << r.code;
    ASSERT_EQ(g_errors.size(), 1u) << r.code;
    EXPECT_EQ(g_errors[0].context, u"RuntimeTest");
    EXPECT_NE(g_errors[0].message.find(r.message_part), std::string::npos) << g_errors[0].message;
    // The traceback comes from keep_traceback's call of debug.traceback, whose text has the "stack
    // traceback" header.
    EXPECT_NE(g_errors[0].traceback.find("stack traceback"), std::string::npos) << g_errors[0].traceback;
  }
  // Nothing to call at all.
  g_errors.clear();
  // The call names three arguments and a function that the stack does not hold, so it is refused
  // and reported before the stack is touched.
  EXPECT_NE(QVLRT_LuaCall(L_, 3, 0, u"empty"), 0);
  EXPECT_EQ(g_errors.size(), 1u);
  // Without a callback the error is dropped and the call still fails cleanly.
  QVLRT_ErrorHandle(nullptr);
  // With no callback, the failure status still comes back, and the state works again once the
  // callback is restored.
  EXPECT_NE(run("error('quiet')"), 0);
  QVLRT_ErrorHandle(collect_error);
  ASSERT_EQ(run("return 1 + 1", 1), 0);
  EXPECT_EQ(lua_tointeger(L_, -1), 2);
  lua_pop(L_, 1);
}

TEST_F(RuntimeTest, CallPassesArgumentsAndResults) {
  ASSERT_EQ(run("function test_concat(a, b) return a .. b, #a + #b end"), 0);
  lua_getglobal(L_, "test_concat");
  lua_pushstring(L_, "ab");
  lua_pushstring(L_, "cde");
  // The results are "ab".."cde" = "abcde" and 2+3 = 5.
  ASSERT_EQ(QVLRT_LuaCall(L_, 2, 2, u"args"), 0);
  EXPECT_STREQ(lua_tostring(L_, -2), "abcde");
  EXPECT_EQ(lua_tointeger(L_, -1), 5);
  lua_pop(L_, 2);
}

TEST_F(RuntimeTest, ChunksRunTheNamedFunctionOfAFile) {
  const std::string dir = prefix_.path("scripts");
  qv_test::write_file(dir + "/good.lua",
                      "chunk_calls = 0\nfunction RegisterObject() chunk_calls = chunk_calls + 1 end\n");
  qv_test::write_file(dir + "/syntax.lua", "function RegisterObject( end\n");
  qv_test::write_file(dir + "/nofunc.lua", "x = 1\n");
  qv_test::write_file(dir + "/throws.lua", "error('at load')\n");
  const std::u16string base = platform::utf8_to_utf16(dir);

  QVLRT_CHUNK chunk = nullptr;
  ASSERT_EQ(
      QVLRT_CreateChunkFromModule(u"Test.Good.lua", (base + u"//good.lua").c_str(), "RegisterObject", &chunk),
      0);
  ASSERT_NE(chunk, nullptr);
  // On success, PrepareChunk leaves RegisterObject on the stack, and the next line calls it.
  // Loading the file set chunk_calls to 0, so one call makes it 1.
  ASSERT_EQ(QVLRT_PrepareChunk(rt_, chunk), 0);
  ASSERT_EQ(QVLRT_LuaCall(L_, 0, 0, (base + u"//good.lua").c_str()), 0);
  // The function already lives in the state, so releasing the chunk after the call does not affect
  // it.
  QVLRT_ReleaseChunk(chunk);
  ASSERT_EQ(run("return chunk_calls", 1), 0);
  EXPECT_EQ(lua_tointeger(L_, -1), 1);
  lua_pop(L_, 1);
  EXPECT_TRUE(g_errors.empty());

  // A non-null sentinel shows that a failing create still sets the out-parameter to null.
  chunk = reinterpret_cast<QVLRT_CHUNK>(1);
  EXPECT_NE(QVLRT_CreateChunkFromModule(u"M", (base + u"/missing.lua").c_str(), "RegisterObject", &chunk), 0);
  EXPECT_EQ(chunk, nullptr);

  struct row {
    const char16_t* file;
    const char* message_part;
  } rows[] = {
      {u"/syntax.lua", "syntax.lua"}, {u"/nofunc.lua", "RegisterObject"}, {u"/throws.lua", "at load"}};
  for (const row& r : rows) {
    g_errors.clear();
    ASSERT_EQ(QVLRT_CreateChunkFromModule(u"M", (base + r.file).c_str(), "RegisterObject", &chunk), 0);
    EXPECT_NE(QVLRT_PrepareChunk(rt_, chunk), 0);
    QVLRT_ReleaseChunk(chunk);
    ASSERT_EQ(g_errors.size(), 1u);
    EXPECT_NE(g_errors[0].message.find(r.message_part), std::string::npos) << g_errors[0].message;
  }
}

}  // namespace
