// The default environment: the registered classes and global objects, and the one Lua state
// they are applied to.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "QVLuaRuntime.h"

struct qvlrt_runtime {
  struct qvlrt_env* env = nullptr;
  lua_State* L = nullptr;
  std::atomic<int> refs{0};
};

struct qvlrt_env {
  std::atomic<int> refs{0};
  std::recursive_mutex mutex;
  std::map<std::string, const QVLRT_METHOD*> classes;
  struct global_entry {
    QVLRT_GLOBAL_OBJ descriptor{};
    void* object = nullptr;  // from the getter, once
    bool created = false;
  };
  std::map<std::string, global_entry> globals;
  qvlrt_runtime runtime;
};

namespace lua_runtime {

// The process's default environment, created with its state on first use and never destroyed.
qvlrt_env& default_env();

// Sets up the class's metatable in the state (replacing its methods when it exists).
void apply_class(lua_State* L, const char* class_name, const QVLRT_METHOD* methods);
// Drops the state's cached userdata of a global object (after it was registered again).
void forget_global(lua_State* L, const char* object_name);
// Installs GetObject and the error-handling helpers into a new state.
void install_state_functions(lua_State* L);

// Reports an error to the installed callback.
void report_error(lua_State* L, const char16_t* context, const char* message, const char* traceback);

}  // namespace lua_runtime
