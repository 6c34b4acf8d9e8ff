// What the XML script classes share on top of the binding kit: each method answers a wrong self
// with its own failure result (nil, false, 0, or nothing), as the classes have always done, so
// the class's single wrong_self result does not fit them.
#pragma once

#include "QVLuaRuntime.h"
#include "setup/binding/script_class.h"

namespace Tovrin::ORN::xml_binding {

namespace kit = qv::binding;

// A method of `Class` (a kit::script_class or kit::ref_counted_class): on a wrong self the
// failure result, else body(object) behind the exception barrier.
template <typename Class, typename Failure, typename Body>
int method(lua_State* L, const Failure& failure, Body&& body) noexcept {
  auto* object = Class::self(L);
  if (object == nullptr) return kit::push_failure(L, failure);
  return kit::guarded(L, failure, [&] { return body(*object); });
}

inline int no_results(lua_State*) { return 0; }

}  // namespace Tovrin::ORN::xml_binding
