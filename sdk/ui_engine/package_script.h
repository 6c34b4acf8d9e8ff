// Running the scripts of a UI package in the default runtime's Lua state.
#pragma once

#include <string>

#include "QVLuaRuntime.h"

namespace ui_engine {

// Pushes a new package environment for the package folder `package_dir` (UTF-8): reads fall
// through to the globals, writes go to them, and GetPackageDir / RunPackageScript are bound
// to the package.
void push_package_env(lua_State* L, const std::string& package_dir);

// Loads `relative` (a path inside the package) as a chunk whose environment is the table at
// `env_index`. 0: the chunk is pushed; otherwise an error message is pushed. Never raises.
int load_package_script(lua_State* L, const std::string& package_dir, const std::string& relative,
                        int env_index);

// True when `relative` is a path inside the package: not empty, not absolute, no "..".
bool is_package_relative(const std::string& relative);

}  // namespace ui_engine
