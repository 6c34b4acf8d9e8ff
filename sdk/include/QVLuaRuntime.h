/* QVLuaRuntime: the script runtime (Lua 5.1 plus the QVLRT_ operations).
 *
 * The runtime exposes the whole Lua 5.1 C API (lua_*, luaL_*): this header brings in lua.h,
 * lauxlib.h and lualib.h. Link the CMake target `QVLuaRuntime` to get both.
 *
 * Environments and runtimes
 *   QVLRT_GetEnv(0) gives the process's one default environment; QVLRT_GetRuntime(env, 0) its
 *   runtime, whose Lua state (QVLRT_GetLuaState) has the standard libraries open. Handles are
 *   reference counted; release each one you get. The default environment and its state live
 *   until the process ends, so releasing every handle loses nothing. Every library of the
 *   process (installer library, account module...) registers into this same environment.
 *   The state is single-threaded: touch it only on the thread that runs the scripts.
 *
 * How a library registers script classes
 *   1. A class: a method table ended by a null name, then
 *        static const QVLRT_METHOD kMd5Methods[] = {
 *          {"update", md5_update, 0}, {"final", md5_final, 0}, {"__gc", md5_gc, 0}, {0, 0, 0}};
 *        QVLRT_RegisterClass(env, "qv.crypto.md5", kMd5Methods, 0, 0);
 *      Objects of the class are full userdata holding one native pointer, with the metatable
 *      named after the class (luaL_getmetatable(L, "qv.crypto.md5")). Its __index is the method
 *      table; entries whose name starts with "__" (e.g. "__gc", "__tostring") are also set as
 *      metamethods. Without an own "__gc" the object's collection does nothing: the native object
 *      belongs to the native code.
 *   2. Push an object: QVLRT_PushQVObject(L, "qv.crypto.md5", native_ptr).
 *      A method gets it back at stack index 1:
 *        Md5** pp = (Md5**)luaL_checkudata(L, 1, "qv.crypto.md5");   raises a script error
 *        Md5* p = (Md5*)QVLRT_ToQVObject(L, 1, "qv.crypto.md5");     null when not that class
 *      Use QVLRT_ToQVObject where a wrong object must give a neutral result (nil, false...).
 *   3. A global object: a descriptor with a getter that creates the one native instance on
 *      first use:
 *        static void* get_base64(uintptr_t) { static Base64 b; return &b; }
 *        QVLRT_GLOBAL_OBJ d = {get_base64, 0, "qv.crypto.base64", "qv.crypto.base64.class",
 *                              kBase64Methods, 0};
 *        QVLRT_RegisterGlobalObj(env, d);
 *      Scripts reach it with the global function GetObject("qv.crypto.base64") (nil for an
 *      unknown name). The getter runs once, on the first GetObject; every later GetObject gives
 *      the same userdata. A factory is a global object whose method pushes new objects of a
 *      class registered with QVLRT_RegisterClass.
 *   Registering a name again replaces the earlier registration.
 *
 * Writing bindings in C++
 *   Debian's Lua is compiled as C: a script error raised inside a binding (luaL_check*,
 *   luaL_error, lua_error) longjmps over C++ frames without running destructors. Check every
 *   argument before any object with a destructor exists (or raise only from a scope that owns
 *   nothing), and never let a C++ exception leave a binding.
 *
 * Calling scripts
 *   Push the function, then the arguments, then QVLRT_LuaCall(L, nargs, nresults, u"context").
 *   It is a protected call with a traceback: on failure the error message is popped, the error
 *   callback (QVLRT_ErrorHandle) receives it, and the result is non-zero.
 */
#ifndef QV_SDK_QVLUARUNTIME_H
#define QV_SDK_QVLUARUNTIME_H

#include <stdint.h>

#ifdef __cplusplus
#include <lua.hpp>
extern "C" {
#else
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
#endif

#if defined(_WIN32)
#define QVLRT_API __declspec(dllimport)
#define QVLRT_CALL __stdcall
#else
#define QVLRT_API __attribute__((visibility("default")))
#define QVLRT_CALL
#endif

typedef struct qvlrt_env* QVLRT_ENV;
typedef struct qvlrt_runtime* QVLRT_RUNTIME;
typedef struct qvlrt_chunk* QVLRT_CHUNK;

/* One entry of a method table; the table ends with an entry whose name is null. */
typedef struct QVLRT_METHOD {
  const char* name;
  lua_CFunction func;
  uintptr_t reserved; /* 0 */
} QVLRT_METHOD;

/* Creates the native object on first use and returns it; the argument is ignored. */
typedef void* (*QVLRT_OBJECT_GETTER)(uintptr_t unused);

/* Global-object descriptor, passed by value. Strings and the method table must stay valid
 * while the process runs (static storage). */
typedef struct QVLRT_GLOBAL_OBJ {
  QVLRT_OBJECT_GETTER getter;
  uintptr_t reserved1; /* 0 */
  const char* object_name;
  const char* class_name;
  const QVLRT_METHOD* methods;
  uintptr_t reserved2; /* 0 */
} QVLRT_GLOBAL_OBJ;

/* Error callback: the Lua state, the context name given to QVLRT_LuaCall (may be null), the
 * error message and the traceback (UTF-8). Returns 0. */
typedef int (*QVLRT_ERROR_CALLBACK)(lua_State* L, const char16_t* context, const char* message,
                                    const char* traceback);

/* Environment and runtime handles. QVLRT_GetEnv(0) is the default environment; any other
 * argument gives null. */
QVLRT_API QVLRT_ENV QVLRT_CALL QVLRT_GetEnv(uintptr_t which);
QVLRT_API int QVLRT_CALL QVLRT_ReleaseEnv(QVLRT_ENV env);
QVLRT_API QVLRT_RUNTIME QVLRT_CALL QVLRT_GetRuntime(QVLRT_ENV env, uintptr_t which);
QVLRT_API int QVLRT_CALL QVLRT_ReleaseRunTime(QVLRT_RUNTIME runtime);
QVLRT_API lua_State* QVLRT_CALL QVLRT_GetLuaState(QVLRT_RUNTIME runtime);

/* Registration; 0 on success, non-zero for a null or malformed argument. */
QVLRT_API int QVLRT_CALL QVLRT_RegisterClass(QVLRT_ENV env, const char* class_name,
                                             const QVLRT_METHOD* methods, uintptr_t reserved1,
                                             uintptr_t reserved2);
QVLRT_API int QVLRT_CALL QVLRT_RegisterGlobalObj(QVLRT_ENV env, QVLRT_GLOBAL_OBJ descriptor);

/* Pushes a userdata of the class holding `object`. Pushes nil and returns non-zero when the
 * class is unknown or the object is null. */
QVLRT_API int QVLRT_CALL QVLRT_PushQVObject(lua_State* L, const char* class_name, void* object);
/* The native pointer stored in the object at `index` when it is of that class, else null.
 * Never raises a script error. */
QVLRT_API void* QVLRT_CALL QVLRT_ToQVObject(lua_State* L, int index, const char* class_name);

/* Protected call with traceback of the function below the `nargs` arguments. 0 on success (the
 * results are on the stack); otherwise nothing of the call stays on the stack, the error went
 * to the error callback, and the result is non-zero. */
QVLRT_API int QVLRT_CALL QVLRT_LuaCall(lua_State* L, int nargs, int nresults, const char16_t* context);

/* Chunks: a script file and the name of a function it defines.
 * QVLRT_CreateChunkFromModule reads the file (through the virtual file system, QVFSIO.h, so files of a
 * mounted packed UI file work too) and gives a chunk in *out, or null and a non-zero result
 * when the file cannot be read or does not compile. QVLRT_PrepareChunk runs the file's main
 * body in the runtime's state and pushes the named function: 0 means the function is on the
 * stack, ready for QVLRT_LuaCall. */
QVLRT_API int QVLRT_CALL QVLRT_CreateChunkFromModule(const char16_t* module_name, const char16_t* file_path,
                                                     const char* function_name, QVLRT_CHUNK* out);
QVLRT_API int QVLRT_CALL QVLRT_PrepareChunk(QVLRT_RUNTIME runtime, QVLRT_CHUNK chunk);
QVLRT_API int QVLRT_CALL QVLRT_ReleaseChunk(QVLRT_CHUNK chunk);

/* Installs the process-wide error callback (null removes it). Returns 0. */
QVLRT_API int QVLRT_CALL QVLRT_ErrorHandle(QVLRT_ERROR_CALLBACK callback);

#ifdef __cplusplus
}
#endif

#endif
