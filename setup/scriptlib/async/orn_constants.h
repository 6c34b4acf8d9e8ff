// The global table `orn` (row 10 of the registration): the numbers scripts pass to and get
// from the asynchronous operations, under their Windows names. Its contents are ours; the list
// is in orn_constants.cpp.
#pragma once

#include <span>

#include "QVLuaRuntime.h"

namespace Tovrin::ORN {

struct OrnConstant {
  const char* name;
  lua_Number value;
};

// Every member of the table, in the order they are set.
std::span<const OrnConstant> OrnConstants();

// Sets the global `orn` of L to a new table of the constants (nothing when L is null).
void RegisterOrnConstants(lua_State* L);

}  // namespace Tovrin::ORN
