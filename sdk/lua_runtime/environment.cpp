// Environments, runtimes and registration of script classes and global objects.
#include "sdk/lua_runtime/environment.h"

#include <cstring>

namespace lua_runtime {
namespace {

// Registry key of the table that caches the userdata of global objects, by object name.
constexpr const char* kGlobalsCache = "qvlrt.globals";

// Objects are collected by Lua only; the native object belongs to the native code.
int default_gc(lua_State* L) {
  // Clears the pointer stored in the userdata without deleting the native object, so a later
  // QVLRT_ToQVObject on this userdata returns null.
  if (void** p = static_cast<void**>(lua_touserdata(L, 1))) *p = nullptr;
  return 0;
}

// GetObject(name): the global object's userdata, created through its getter on first use.
int get_object(lua_State* L) {
  // Checks the type rather than calling lua_tostring, so a number such as 42 gives nil instead of
  // being looked up as the name "42".
  if (lua_type(L, 1) != LUA_TSTRING) {
    lua_pushnil(L);
    return 1;
  }
  const char* name = lua_tostring(L, 1);
  // The registry cache maps names to userdata that were already pushed, so repeated calls return
  // the very same userdata. On a hit, the cache table stays below the result and only the top
  // value is returned.
  lua_getfield(L, LUA_REGISTRYINDEX, kGlobalsCache);
  lua_getfield(L, -1, name);
  if (!lua_isnil(L, -1)) return 1;
  lua_pop(L, 1);

  // Copies the entry's fields under the lock, then calls the getter only after the lock is
  // released.
  QVLRT_OBJECT_GETTER getter = nullptr;
  const char* class_name = nullptr;
  void* object = nullptr;
  bool created = false;
  {
    qvlrt_env& env = default_env();
    std::lock_guard<std::recursive_mutex> lock(env.mutex);
    auto it = env.globals.find(name);
    if (it != env.globals.end()) {
      getter = it->second.descriptor.getter;
      class_name = it->second.descriptor.class_name;
      object = it->second.object;
      created = it->second.created;
    }
  }
  // Registration requires a class name, so a null one here means no object of that name was
  // registered.
  if (!class_name) {
    lua_pushnil(L);
    return 1;
  }
  // The getter runs at most once per registration, and even a null result marks the entry created.
  // The result is stored only if the entry still has the same getter, so a registration made in
  // the meantime is not overwritten.
  if (!created) {
    try {
      object = getter ? getter(0) : nullptr;
    } catch (...) {
      object = nullptr;  // a failing getter gives nil, never an exception into Lua
    }
    qvlrt_env& env = default_env();
    std::lock_guard<std::recursive_mutex> lock(env.mutex);
    auto it = env.globals.find(name);
    if (it != env.globals.end() && it->second.descriptor.getter == getter) {
      it->second.object = object;
      it->second.created = true;
    }
  }
  // A null object or an unregistered class leaves a nil on the stack, which is returned and not
  // cached.
  if (QVLRT_PushQVObject(L, class_name, object) != 0) return 1;  // nil
  // The stack holds the cache, the userdata and its copy; the copy is stored in the cache table at
  // -3.
  lua_pushvalue(L, -1);
  lua_setfield(L, -3, name);
  return 1;
}

// Message handler of QVLRT_LuaCall: keeps the traceback in the registry, the message as is.
int keep_traceback(lua_State* L) {
  // The message handler calls the saved debug.traceback with an empty message and level 2, falling
  // back to "" when it is missing or fails. It returns its argument, so the error message passes
  // through unchanged.
  lua_getfield(L, LUA_REGISTRYINDEX, "qvlrt.traceback");
  if (lua_isfunction(L, -1)) {
    lua_pushstring(L, "");
    lua_pushinteger(L, 2);
    if (lua_pcall(L, 2, 1, 0) != 0 || !lua_isstring(L, -1)) {
      lua_pop(L, 1);
      lua_pushstring(L, "");
    }
  } else {
    lua_pop(L, 1);
    lua_pushstring(L, "");
  }
  lua_setfield(L, LUA_REGISTRYINDEX, "qvlrt.last_traceback");
  return 1;
}

}  // namespace

qvlrt_env& default_env() {
  // Never destroyed: libraries may still hold handles and objects while the process ends.
  static qvlrt_env* env = [] {
    auto* e = new qvlrt_env;
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    install_state_functions(L);
    e->runtime.env = e;
    e->runtime.L = L;
    return e;
  }();
  return *env;
}

void install_state_functions(lua_State* L) {
  lua_newtable(L);
  lua_setfield(L, LUA_REGISTRYINDEX, kGlobalsCache);
  lua_pushcfunction(L, get_object);
  lua_setglobal(L, "GetObject");
  // The traceback of the standard library, kept even if a script replaces `debug`.
  lua_getglobal(L, "debug");
  // When `debug` is absent, qvlrt.traceback stays nil and every traceback recorded is "".
  if (lua_istable(L, -1)) {
    lua_getfield(L, -1, "traceback");
    lua_setfield(L, LUA_REGISTRYINDEX, "qvlrt.traceback");
  }
  lua_pop(L, 1);
  lua_pushcfunction(L, keep_traceback);
  lua_setfield(L, LUA_REGISTRYINDEX, "qvlrt.msgh");
}

void apply_class(lua_State* L, const char* class_name, const QVLRT_METHOD* methods) {
  // A fresh __index table replaces the old one, so methods from an earlier registration that the
  // new list lacks are gone. Names starting with "__" are also set on the metatable as
  // metamethods. Entries with a null func are skipped, and the list ends at the first null name.
  luaL_newmetatable(L, class_name);  // the existing one when registered before
  lua_newtable(L);                   // __index
  bool has_gc = false;
  for (const QVLRT_METHOD* m = methods; m && m->name; ++m) {
    if (!m->func) continue;
    lua_pushcfunction(L, m->func);
    lua_setfield(L, -2, m->name);
    if (std::strncmp(m->name, "__", 2) == 0) {
      lua_pushcfunction(L, m->func);
      lua_setfield(L, -3, m->name);
      if (std::strcmp(m->name, "__gc") == 0) has_gc = true;
    }
  }
  lua_setfield(L, -2, "__index");
  // Re-registering without __gc overwrites a previously registered __gc with default_gc.
  if (!has_gc) {
    lua_pushcfunction(L, default_gc);
    lua_setfield(L, -2, "__gc");
  }
  lua_pushstring(L, class_name);
  lua_setfield(L, -2, "__name");
  lua_pop(L, 1);
}

void forget_global(lua_State* L, const char* object_name) {
  lua_getfield(L, LUA_REGISTRYINDEX, kGlobalsCache);
  lua_pushnil(L);
  lua_setfield(L, -2, object_name);
  lua_pop(L, 1);
}

}  // namespace lua_runtime

extern "C" {

// Only index 0 exists. The reference counts are kept, but nothing here frees anything when they
// reach zero.
QVLRT_ENV QVLRT_GetEnv(uintptr_t which) {
  if (which != 0) return nullptr;
  qvlrt_env& env = lua_runtime::default_env();
  ++env.refs;
  return &env;
}

int QVLRT_ReleaseEnv(QVLRT_ENV env) {
  if (!env) return -1;
  --env->refs;
  return 0;
}

QVLRT_RUNTIME QVLRT_GetRuntime(QVLRT_ENV env, uintptr_t which) {
  if (!env || which != 0) return nullptr;
  ++env->runtime.refs;
  return &env->runtime;
}

int QVLRT_ReleaseRunTime(QVLRT_RUNTIME runtime) {
  if (!runtime) return -1;
  --runtime->refs;
  return 0;
}

lua_State* QVLRT_GetLuaState(QVLRT_RUNTIME runtime) { return runtime ? runtime->L : nullptr; }

// The map keeps the caller's methods pointer itself, while the metatable receives the function
// pointers.
int QVLRT_RegisterClass(QVLRT_ENV env, const char* class_name, const QVLRT_METHOD* methods, uintptr_t,
                        uintptr_t) {
  if (!env || !class_name || !*class_name || !methods) return -1;
  std::lock_guard<std::recursive_mutex> lock(env->mutex);
  env->classes[class_name] = methods;
  lua_runtime::apply_class(env->runtime.L, class_name, methods);
  return 0;
}

// A repeated registration replaces the entry with created reset to false and drops the cached
// userdata, so the next GetObject calls the new getter.
int QVLRT_RegisterGlobalObj(QVLRT_ENV env, QVLRT_GLOBAL_OBJ descriptor) {
  if (!env || !descriptor.object_name || !*descriptor.object_name || !descriptor.class_name ||
      !*descriptor.class_name || !descriptor.methods || !descriptor.getter) {
    return -1;
  }
  std::lock_guard<std::recursive_mutex> lock(env->mutex);
  env->classes[descriptor.class_name] = descriptor.methods;
  lua_runtime::apply_class(env->runtime.L, descriptor.class_name, descriptor.methods);
  qvlrt_env::global_entry entry;
  entry.descriptor = descriptor;
  env->globals[descriptor.object_name] = entry;
  lua_runtime::forget_global(env->runtime.L, descriptor.object_name);
  return 0;
}

// Every failure except a null state pushes nil, so the stack always grows by one value.
int QVLRT_PushQVObject(lua_State* L, const char* class_name, void* object) {
  if (!L) return -1;
  if (!class_name || !object) {
    lua_pushnil(L);
    return -1;
  }
  luaL_getmetatable(L, class_name);
  if (!lua_istable(L, -1)) {
    lua_pop(L, 1);
    lua_pushnil(L);
    return -1;
  }
  void** slot = static_cast<void**>(lua_newuserdata(L, sizeof(void*)));
  *slot = object;
  // Swaps the metatable and the new userdata so the metatable is on top for lua_setmetatable.
  lua_insert(L, -2);
  lua_setmetatable(L, -2);
  return 0;
}

// Light userdata, userdata without a metatable, and userdata of another class give null. An
// unregistered class_name makes luaL_getmetatable push nil, which never matches.
void* QVLRT_ToQVObject(lua_State* L, int index, const char* class_name) {
  if (!L || !class_name) return nullptr;
  void** slot = static_cast<void**>(lua_touserdata(L, index));
  if (!slot || lua_islightuserdata(L, index)) return nullptr;
  if (!lua_getmetatable(L, index)) return nullptr;
  luaL_getmetatable(L, class_name);
  bool same = lua_rawequal(L, -1, -2) != 0;
  lua_pop(L, 2);
  return same ? *slot : nullptr;
}

}  // extern "C"
