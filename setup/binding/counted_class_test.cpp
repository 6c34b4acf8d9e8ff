// script_class over reference-counted native objects: the release hook, objects that native code
// pushes and keeps, a factory's create hook, a class without a factory, and a method's own
// wrong-self result.
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <utility>

#include "setup/binding/args.h"
#include "setup/binding/push.h"
#include "setup/binding/script_class.h"
#include "tests/support/script_runtime.h"

namespace {

using namespace qv::binding;

// A reference-counted native object; `live` counts the undeleted ones.
class shared_thing {
 public:
  static inline int live = 0;
  static shared_thing* make() { return new shared_thing(); }
  void add_ref() { ++refs_; }
  // Out of line, as a real counted object's is: inlined, GCC follows the "delete this" path into
  // the next add_ref and warns of a use after free that the count rules out.
  [[gnu::noinline]] void release() {
    if (--refs_ == 0) delete this;
  }
  int refs() const { return refs_; }
  int value = 0;

 private:
  shared_thing() { ++live; }
  ~shared_thing() { --live; }
  int refs_ = 1;
};

// How the factory makes its next object.
enum class next_create { normal, null, throws };
next_create next = next_create::normal;

struct thing_names {
  static constexpr char class_name[] = "test.binding.shared_thing";
  static constexpr global_row factory = {"test.binding.shared_thing.factory",
                                         "test.binding.shared_thing.factory.class"};
  static constexpr char factory_method[] = "CreateInstance";
  static shared_thing* create() {
    const next_create how = std::exchange(next, next_create::normal);
    if (how == next_create::throws) throw std::bad_alloc();
    return how == next_create::null ? nullptr : shared_thing::make();
  }
  static void add_ref(shared_thing* t) { t->add_ref(); }
  static void release(shared_thing* t) { t->release(); }
  static int wrong_self(lua_State* L) { return push_value(L, "wrong self"); }
};
using thing_class = script_class<shared_thing, thing_names>;

// get(): the value; set(v): nothing, and nothing for a wrong self too.
int get(lua_State* L) {
  return thing_class::method(L, nil, [&](shared_thing& t) { return push_value(L, t.value); });
}
int set(lua_State* L) {
  const int v = integer<int>(L, 2, 0);
  return thing_class::method_or(L, nothing, nothing, [&](shared_thing& t) {
    t.value = v;
    return 0;
  });
}
// refs(): the native count, to see the script object's own reference.
int refs(lua_State* L) {
  return thing_class::method(L, nil, [&](shared_thing& t) { return push_value(L, t.refs()); });
}

constexpr QVLRT_METHOD kThingMethods[] = {
    {"get", get, 0}, {"set", set, 0}, {"refs", refs, 0}, {"__gc", thing_class::gc, 0}, {nullptr, nullptr, 0}};
static_assert(has_method(kThingMethods, "__gc"));
static_assert(!has_method(kThingMethods, "__tostring"));
static_assert(thing_class::counted);

// A plain owned class without a factory: only native code makes its objects.
struct pushed_only {
  static constexpr char class_name[] = "test.binding.pushed_only";
  static inline int live = 0;
  pushed_only() { ++live; }
  ~pushed_only() { --live; }
};
using pushed_class = script_class<pushed_only>;
constexpr QVLRT_METHOD kPushedMethods[] = {{"__gc", pushed_class::gc, 0}, {nullptr, nullptr, 0}};
static_assert(!pushed_class::counted && !pushed_class::has_factory);

class BindingCounted : public ::testing::Test {
 protected:
  void SetUp() override {
    thing_class::register_in(r.env, kThingMethods);
    pushed_class::register_in(r.env, kPushedMethods);
    live_before = shared_thing::live;
  }
  void TearDown() override {
    lua_settop(r.L, 0);
    EXPECT_TRUE(r.run("t = nil; u = nil"));
    r.collect();
    EXPECT_EQ(shared_thing::live, live_before);
  }
  qv_test::script_runtime r;
  int live_before = 0;
};

TEST_F(BindingCounted, TheScriptObjectHoldsOneReferenceAndGcGivesItBack) {
  EXPECT_EQ(r.eval("(function() t = GetObject('test.binding.shared_thing.factory'):CreateInstance() "
                   "t:set(5) return t:get() end)()"),
            "5");
  EXPECT_EQ(r.eval("t:refs()"), "1");
  EXPECT_EQ(shared_thing::live, live_before + 1);
  // Native code keeps a reference: the collector's release leaves the object alive.
  lua_getglobal(r.L, "t");
  shared_thing* kept = thing_class::to(r.L, -1);
  ASSERT_NE(kept, nullptr);
  lua_pop(r.L, 1);
  kept->add_ref();
  EXPECT_TRUE(r.run("t = nil"));
  r.collect();
  EXPECT_EQ(shared_thing::live, live_before + 1);
  EXPECT_EQ(kept->refs(), 1);
  kept->release();
  EXPECT_EQ(shared_thing::live, live_before);
}

TEST_F(BindingCounted, NativeCodePushesAnObjectItKeeps) {
  shared_thing* mine = shared_thing::make();
  mine->value = 9;
  thing_class::push_shared(r.L, mine);
  thing_class::push_shared(r.L, mine);  // two script objects, two references
  lua_setglobal(r.L, "u");
  lua_setglobal(r.L, "t");
  EXPECT_EQ(mine->refs(), 3);
  EXPECT_EQ(r.eval("t:get() + u:get()"), "18");
  EXPECT_EQ(r.eval("rawequal(t, u)"), "false");
  // An explicit __gc gives back that object's reference once; the emptied object then answers
  // as a wrong self and the collector's own __gc does nothing more.
  EXPECT_EQ(r.eval("(function() t:__gc(); t:__gc(); return t:get() end)()"), "wrong self");
  EXPECT_EQ(mine->refs(), 2);
  EXPECT_TRUE(r.run("t = nil; u = nil"));
  r.collect();
  EXPECT_EQ(mine->refs(), 1);
  EXPECT_EQ(shared_thing::live, live_before + 1);
  mine->release();
  // A null object is nil.
  EXPECT_EQ(thing_class::push_shared(r.L, nullptr), 1);
  EXPECT_TRUE(lua_isnil(r.L, -1));
}

TEST_F(BindingCounted, WrongSelfPerMethod) {
  struct row {
    const char* code;
    const char* expected;
  };
  const row rows[] = {
      {"t.get(42)", "wrong self"},  // the class's result
      {"t.refs({})", "wrong self"},
      {"select('#', t.set(42, 1))", "0"},  // set's own: nothing
      {"select('#', t.set(nil, 1))", "0"},
      {"t.get(GetObject('test.binding.shared_thing.factory'))", "wrong self"},
      {"select('#', t:set(3))", "0"},  // a good self: set still gives nothing
      {"t:get()", "3"},
  };
  ASSERT_EQ(r.eval("(function() t = GetObject('test.binding.shared_thing.factory').CreateInstance() return t "
                   "~= nil end)()"),
            "true");
  for (const row& x : rows) EXPECT_EQ(r.eval(x.code), x.expected) << x.code;
}

TEST_F(BindingCounted, TheFactorysCreateHookGivesNilWhenItFails) {
  struct row {
    next_create how;
    const char* expected;
  };
  const row rows[] = {{next_create::null, "nil"}, {next_create::throws, "nil"}, {next_create::normal, "0"}};
  for (const row& x : rows) {
    next = x.how;
    EXPECT_EQ(r.eval("(function() local o = GetObject('test.binding.shared_thing.factory'):CreateInstance() "
                     "return o and o:get() end)()"),
              x.expected);
  }
  r.collect();
  EXPECT_EQ(shared_thing::live, live_before);
}

TEST_F(BindingCounted, AClassWithoutAFactoryIsOnlyPushedByNativeCode) {
  EXPECT_EQ(r.eval("GetObject('test.binding.pushed_only.factory')"), "nil");
  const int before = pushed_only::live;
  pushed_class::push_owned(r.L, new pushed_only());
  EXPECT_EQ(pushed_only::live, before + 1);
  lua_pop(r.L, 1);
  r.collect();
  EXPECT_EQ(pushed_only::live, before);
}

// Pushing an object of a class nobody registered gives nil and lets go of the object.
struct unregistered_names {
  static constexpr char class_name[] = "test.binding.never_registered";
  static void release(shared_thing* t) { t->release(); }
  static void add_ref(shared_thing* t) { t->add_ref(); }
};

TEST_F(BindingCounted, AnUnregisteredClassGivesNilAndTheReferenceBack) {
  shared_thing* mine = shared_thing::make();
  script_class<shared_thing, unregistered_names>::push_shared(r.L, mine);
  EXPECT_TRUE(lua_isnil(r.L, -1));
  EXPECT_EQ(mine->refs(), 1);
  script_class<shared_thing, unregistered_names>::push_owned(r.L, mine);  // takes over the last one
  EXPECT_EQ(shared_thing::live, live_before);
  lua_settop(r.L, 0);
}

}  // namespace
