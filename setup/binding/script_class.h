// How a script class is written: the exception barrier every binding body runs in, the self
// lookup with the class's result for a wrong self, the lifetime of the native object a script
// object holds (owned, or one reference of a reference-counted object), and the registration of
// global objects and of created classes with their factory, each from one table per class.
//
// A binding is a short function:
//   int get_file_name(lua_State* L) {
//     return global_object<path_utility>::method(L, "", [&](path_utility&) {
//       push_wide(L, rules::get_file_name(wide(L, 2)));
//       return 1;
//     });
//   }
// `method` answers a wrong self with the class's documented result, then runs the body behind the
// barrier: a C++ exception (std::bad_alloc included) never reaches the runtime; whatever the body
// pushed is dropped and the failure result ("" above) is pushed instead. `method_or` gives one
// method its own wrong-self result (e.g. `nothing` for a method without results).
//
// Arguments are read into locals before `method` (args.h), so nothing changes before every
// argument was looked at.
//
// Script errors: the runtime is C, so a script error longjmps over C++ frames without running
// destructors. Bodies therefore never raise one; a class that must raise (the few "... expect"
// texts) raises from its lua_CFunction before any C++ object exists (raise_arg_error, or the
// checking readers of args.h).
#pragma once

#include <concepts>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <utility>

#include "QVLuaRuntime.h"
#include "setup/binding/push.h"

namespace qv::binding {

struct nil_t {};
inline constexpr nil_t nil{};
// No result at all (a method documented to return nothing).
struct nothing_t {};
inline constexpr nothing_t nothing{};

inline int push_value(lua_State* L, nil_t) {
  lua_pushnil(L);
  return 1;
}
inline int push_value(lua_State*, nothing_t) { return 0; }
inline int push_value(lua_State* L, bool b) {
  lua_pushboolean(L, b ? 1 : 0);
  return 1;
}
inline int push_value(lua_State* L, lua_Number n) {
  lua_pushnumber(L, n);
  return 1;
}
inline int push_value(lua_State* L, int n) {
  lua_pushinteger(L, n);
  return 1;
}
inline int push_value(lua_State* L, const char* text) {
  lua_pushstring(L, text);
  return 1;
}
inline int push_value(lua_State* L, std::string_view bytes) {
  push_bytes(L, bytes);
  return 1;
}
inline int push_value(lua_State* L, std::u16string_view text) {
  push_wide(L, text);
  return 1;
}

// The failure result of a binding: a value pushed as is, or a function of L that pushes the
// results itself and returns their count (e.g. four nils).
template <typename Failure>
int push_failure(lua_State* L, const Failure& failure) {
  if constexpr (std::is_invocable_r_v<int, const Failure&, lua_State*>)
    return failure(L);
  else
    return push_value(L, failure);
}

// The exception barrier: runs body() (which pushes its results and returns their count). When it
// throws, the stack goes back to where it was and `failure` is pushed.
template <typename Failure, typename Body>
int guarded(lua_State* L, const Failure& failure, Body&& body) noexcept {
  const int top = lua_gettop(L);
  try {
    return body();
  } catch (...) {
  }
  lua_settop(L, top);
  return push_failure(L, failure);
}

// Raises the Lua library's "bad argument" error. Call it only from a lua_CFunction frame that
// owns no object with a destructor: it never returns.
[[noreturn]] inline void raise_arg_error(lua_State* L, int index, const char* message) {
  luaL_argerror(L, index, message);
  __builtin_unreachable();
}

// The result of a method called on anything but an object of the class: the class may declare
//   static int wrong_self(lua_State* L);
// otherwise a single nil, which is what most classes document.
template <typename T>
int push_wrong_self(lua_State* L) {
  if constexpr (requires(lua_State * s) {
                  { T::wrong_self(s) } -> std::convertible_to<int>;
                })
    return T::wrong_self(L);
  else
    return push_value(L, nil);
}

// One (object name, class name) pair of a global object.
struct global_row {
  const char* object_name;
  const char* class_name;
};

// Whether a method table (ended by a null name) has a row called `name`. A class asserts with it
// that its table gives back what its objects hold:
//   static_assert(has_method(kStreamMethods, "__gc"));
constexpr bool has_method(const QVLRT_METHOD* table, std::string_view name) {
  for (; table->name != nullptr; ++table)
    if (std::string_view(table->name) == name) return true;
  return false;
}

// A singleton reached by GetObject. T declares
//   static constexpr global_row rows[] = {{"qv.x", "qv.x.class"}, ...};
// (several rows register the same object under several names, all sharing one method table).
template <typename T>
struct global_object {
  static void* instance(uintptr_t) {
    static T object;
    return &object;
  }

  // The object at stack index 1 when it is this class's, else null.
  static T* self(lua_State* L) {
    for (const global_row& row : T::rows)
      if (void* p = QVLRT_ToQVObject(L, 1, row.class_name)) return static_cast<T*>(p);
    return nullptr;
  }

  template <typename Failure, typename Body>
  static int method(lua_State* L, const Failure& failure, Body&& body) noexcept {
    T* object = self(L);
    if (object == nullptr) return push_wrong_self<T>(L);
    return guarded(L, failure, [&] { return body(*object); });
  }

  // The same with this method's own result for a wrong self.
  template <typename WrongSelf, typename Failure, typename Body>
  static int method_or(lua_State* L, const WrongSelf& wrong_self, const Failure& failure,
                       Body&& body) noexcept {
    T* object = self(L);
    if (object == nullptr) return push_failure(L, wrong_self);
    return guarded(L, failure, [&] { return body(*object); });
  }

  static void register_in(QVLRT_ENV env, const QVLRT_METHOD* methods) {
    for (const global_row& row : T::rows) {
      const QVLRT_GLOBAL_OBJ d = {instance, 0, row.object_name, row.class_name, methods, 0};
      QVLRT_RegisterGlobalObj(env, d);
    }
  }
};

// A class whose script objects each hold one native object. Its names and lifetime come from
// `Names` (T itself unless T is a type of its own library):
//   static constexpr char class_name[] = "qv.config.config";
// and, each optional:
//   static constexpr global_row factory = {"qv.config.config.factory", "qv.config.config.factory.class"};
//   static constexpr char factory_method[] = "create_instance";
//       a factory object whose method creates objects (classes without one, e.g. buffers, are
//       only pushed by native code);
//   static T* create();            how the factory makes an object (else new T(); null or a
//                                  throw gives nil);
//   static void release(T*);       T is reference counted: a script object holds one reference
//                                  and __gc gives it back with release (else __gc deletes);
//   static void add_ref(T*);       lets native code push an object it keeps (push_shared);
//   static int wrong_self(lua_State*);   the class's result for a wrong self (else nil).
// The method table ends with {"__gc", script_class<T, Names>::gc, 0}.
template <typename T, typename Names = T>
struct script_class {
  static constexpr bool counted = requires(T * p) { Names::release(p); };

  // The object at `index` when it is one of this class (and not yet collected), else null.
  static T* to(lua_State* L, int index) {
    return static_cast<T*>(QVLRT_ToQVObject(L, index, Names::class_name));
  }
  static T* self(lua_State* L) { return to(L, 1); }

  template <typename Failure, typename Body>
  static int method(lua_State* L, const Failure& failure, Body&& body) noexcept {
    T* object = self(L);
    if (object == nullptr) return push_wrong_self<Names>(L);
    return guarded(L, failure, [&] { return body(*object); });
  }

  // The same with this method's own result for a wrong self (e.g. `nothing`, or two nils).
  template <typename WrongSelf, typename Failure, typename Body>
  static int method_or(lua_State* L, const WrongSelf& wrong_self, const Failure& failure,
                       Body&& body) noexcept {
    T* object = self(L);
    if (object == nullptr) return push_failure(L, wrong_self);
    return guarded(L, failure, [&] { return body(*object); });
  }

  // Lets go of what a script object held: one reference, or the object itself.
  static void dispose(T* object) noexcept {
    if constexpr (counted)
      Names::release(object);
    else
      delete object;
  }

  // Pushes `object` as a script object that takes over the caller's ownership (for a counted
  // class: the caller's one reference). nil for a null object; nil, and the object let go, when
  // the class is not registered.
  static int push_owned(lua_State* L, T* object) {
    if (object == nullptr) return push_value(L, nil);
    if (QVLRT_PushQVObject(L, Names::class_name, object) != 0) dispose(object);  // the runtime pushed nil
    return 1;
  }

  // Pushes `object`, which the caller keeps, as a script object holding a reference of its own.
  static int push_shared(lua_State* L, T* object) requires requires(T* p) { Names::add_ref(p); }
  {
    if (object == nullptr) return push_value(L, nil);
    Names::add_ref(object);
    return push_owned(L, object);
  }

  // The factory's method: a new object, or nil when it cannot be made. It needs no self, so
  // factory.create_instance() works as well as factory:create_instance().
  static int create_instance(lua_State* L) noexcept {
    T* object = nullptr;
    try {
      if constexpr (requires { Names::create(); })
        object = Names::create();
      else
        object = new T();
    } catch (...) {
      return push_value(L, nil);
    }
    return push_owned(L, object);
  }

  // __gc: lets go of the object once; the emptied script object then answers as a wrong self.
  static int gc(lua_State* L) noexcept {
    if (self(L) == nullptr) return 0;
    auto** slot = static_cast<T**>(lua_touserdata(L, 1));
    dispose(std::exchange(*slot, nullptr));
    return 0;
  }

  static constexpr bool has_factory = requires { Names::factory; };

  static void* factory_instance(uintptr_t) {
    static struct {
    } factory;
    return &factory;
  }

  // The factory method's name: Names::factory_method, else "create_instance".
  static constexpr const char* factory_method_name() {
    if constexpr (requires { Names::factory_method; })
      return Names::factory_method;
    else
      return "create_instance";
  }
  static constexpr QVLRT_METHOD factory_methods[] = {{factory_method_name(), create_instance, 0},
                                                     {nullptr, nullptr, 0}};

  // The class, then its factory object when it has one.
  static void register_in(QVLRT_ENV env, const QVLRT_METHOD* methods) {
    QVLRT_RegisterClass(env, Names::class_name, methods, 0, 0);
    if constexpr (has_factory) {
      const QVLRT_GLOBAL_OBJ d = {factory_instance, 0, Names::factory.object_name, Names::factory.class_name,
                                  factory_methods,  0};
      QVLRT_RegisterGlobalObj(env, d);
    }
  }
};

}  // namespace qv::binding
