// script_class for objects that count their own references (XML elements, the SAX parser): a
// script object holds one reference, pushing an object takes a new one and __gc gives it back,
// where script_class would delete. Names adds to what script_class needs:
//   static void add_ref(T& object) noexcept;
//   static void release(T& object) noexcept;
// The class's own create_instance (a new object whose first reference the script object takes)
// is here too, for factories that hand out such objects.
#pragma once

#include <new>

#include "setup/binding/script_class.h"

namespace qv::binding {

template <typename T, typename Names = T>
struct ref_counted_class : script_class<T, Names> {
  // Pushes `object` as a script object holding the caller's reference (taken over); nil for
  // null, and the reference given back when the class is not registered.
  static int push_adopted(lua_State* L, T* object) {
    if (object == nullptr) return push_value(L, nil);
    if (QVLRT_PushQVObject(L, Names::class_name, object) != 0) Names::release(*object);  // nil is pushed
    return 1;
  }
  // Pushes `object` with a new reference; nil for null.
  static int push_ref(lua_State* L, T* object) {
    if (object != nullptr) Names::add_ref(*object);
    return push_adopted(L, object);
  }

  // A new object with its first reference, or nil when it cannot be made.
  static int create_instance(lua_State* L) noexcept {
    T* object = new (std::nothrow) T();
    return push_adopted(L, object);
  }

  // __gc: gives the reference back once; the emptied script object then answers as a wrong self.
  static int gc(lua_State* L) noexcept {
    if (script_class<T, Names>::self(L) == nullptr) return 0;
    auto** slot = static_cast<T**>(lua_touserdata(L, 1));
    T* object = *slot;
    *slot = nullptr;
    Names::release(*object);
    return 0;
  }
};

}  // namespace qv::binding
