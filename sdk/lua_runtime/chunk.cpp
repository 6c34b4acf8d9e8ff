// Chunks: a script file and the function it defines that the caller runs.
#include <string>

#include "platform/text.h"
#include "sdk/lua_runtime/environment.h"
#include "sdk/lua_runtime/script_file.h"

struct qvlrt_chunk {
  std::u16string module_name;
  std::u16string path;
  std::string function_name;
  std::string code;
};

namespace {

// __newindex of a chunk's environment: assigns the global and notes the name (upvalue 1).
int record_assignment(lua_State* L) {
  lua_pushvalue(L, 2);
  lua_pushboolean(L, 1);
  lua_rawset(L, lua_upvalueindex(1));
  lua_pushvalue(L, 2);
  lua_pushvalue(L, 3);
  lua_settable(L, LUA_GLOBALSINDEX);
  return 0;
}

}  // namespace

extern "C" {

int QVLRT_CreateChunkFromModule(const char16_t* module_name, const char16_t* file_path,
                                const char* function_name, QVLRT_CHUNK* out) {
  if (!out) return -1;
  *out = nullptr;
  if (!file_path || !*file_path || !function_name || !*function_name) return -1;
  std::string code;
  if (!lua_runtime::read_script_file(file_path, code)) return -1;
  auto* chunk = new qvlrt_chunk;
  chunk->module_name = module_name ? module_name : u"";
  chunk->path = file_path;
  chunk->function_name = function_name;
  chunk->code = std::move(code);
  *out = chunk;
  return 0;
}

int QVLRT_PrepareChunk(QVLRT_RUNTIME runtime, QVLRT_CHUNK chunk) {
  if (!runtime || !runtime->L || !chunk) return -1;
  lua_State* L = runtime->L;
  const std::string chunk_name = "@" + platform::utf16_to_utf8(chunk->path);
  if (luaL_loadbuffer(L, chunk->code.data(), chunk->code.size(), chunk_name.c_str()) != 0) {
    const char* m = lua_tostring(L, -1);
    lua_runtime::report_error(L, chunk->path.c_str(), m ? m : "cannot load chunk", "");
    lua_pop(L, 1);
    return -1;
  }
  // The file's globals go to the global table as usual, but its environment records the names
  // it assigned, so the function found afterwards is one this file defined, not a leftover
  // global of the same name from another script.
  lua_newtable(L);  // chunk, defined
  lua_newtable(L);  // chunk, defined, env
  lua_newtable(L);  // chunk, defined, env, metatable
  lua_pushvalue(L, LUA_GLOBALSINDEX);
  lua_setfield(L, -2, "__index");
  lua_pushvalue(L, -3);
  lua_pushcclosure(L, record_assignment, 1);
  lua_setfield(L, -2, "__newindex");
  lua_setmetatable(L, -2);
  lua_setfenv(L, -3);  // chunk, defined
  lua_insert(L, -2);   // defined, chunk
  if (QVLRT_LuaCall(L, 0, 0, chunk->path.c_str()) != 0) {
    lua_pop(L, 1);
    return -1;
  }
  lua_getfield(L, -1, chunk->function_name.c_str());
  const bool defined = lua_toboolean(L, -1) != 0;
  lua_pop(L, 2);
  if (defined) {
    lua_getglobal(L, chunk->function_name.c_str());
  } else {
    lua_pushnil(L);
  }
  if (!lua_isfunction(L, -1)) {
    lua_pop(L, 1);
    const std::string m = "function '" + chunk->function_name + "' not defined by " + chunk_name.substr(1);
    lua_runtime::report_error(L, chunk->path.c_str(), m.c_str(), "");
    return -1;
  }
  return 0;
}

int QVLRT_ReleaseChunk(QVLRT_CHUNK chunk) {
  delete chunk;
  return 0;
}

}  // extern "C"
