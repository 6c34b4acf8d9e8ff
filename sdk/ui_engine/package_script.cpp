/*
 * Loads and runs a UI package's Lua scripts from its folder through the virtual file system.
 * load_package_script checks the path with is_package_relative, reads and compiles the file and
 * gives the chunk the package environment, whose metatable sends reads and writes to the globals.
 * The RunPackageScript closures hold the folder and that environment as upvalues and call it again
 * for further scripts.
 */
#include "sdk/ui_engine/package_script.h"

#include <vector>

#include "QVFSIO.h"
#include "platform/text.h"

namespace ui_engine {
namespace {

// Reads a file through the virtual file system. False when it cannot be read.
bool read_file(const std::u16string& path, std::string& out) {
  QVFS_FILE f = QVFS_OpenFile(path.c_str(), u"rb");
  if (!f) return false;
  std::vector<char> block(16384);
  bool ok = true;
  while (!QVFS_IsEOF(f)) {
    int64_t n = QVFS_ReadFile(f, block.data(), block.size());
    // A zero-byte read ends the file normally; a negative count fails the whole read.
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    out.append(block.data(), static_cast<std::size_t>(n));
  }
  QVFS_CloseFile(f);
  return ok;
}

int get_package_dir(lua_State* L) {
  lua_pushvalue(L, lua_upvalueindex(1));
  return 1;
}

// RunPackageScript(path, ...): upvalue 1 the package folder, upvalue 2 the package environment.
int run_package_script(lua_State* L) {
  const char* relative = luaL_checkstring(L, 1);
  const char* dir = lua_tostring(L, lua_upvalueindex(1));
  const int nargs = lua_gettop(L) - 1;
  // A load error leaves its message on top; lua_error raises it to the caller of RunPackageScript.
  if (load_package_script(L, dir ? dir : "", relative, lua_upvalueindex(2)) != 0) return lua_error(L);
  lua_replace(L, 1);  // the chunk takes the place of the path, below the arguments
  // For RunPackageScript('layout/util.lua', 21) the stack is now chunk, 21: base is 0, and every
  // value left above base after the call is a result.
  const int base = lua_gettop(L) - nargs - 1;
  lua_call(L, nargs, LUA_MULTRET);
  return lua_gettop(L) - base;
}

}  // namespace

bool is_package_relative(const std::string& relative) {
  if (relative.empty() || relative[0] == '/' || relative[0] == '\\') return false;
  if (relative.size() >= 2 && relative[1] == ':') return false;
  std::size_t i = 0;
  // Splits on both '/' and '\\' and rejects only a segment that is exactly "..": "a/../b" fails,
  // while "..a" passes.
  while (i <= relative.size()) {
    std::size_t j = relative.find_first_of("/\\", i);
    if (j == std::string::npos) j = relative.size();
    if (relative.compare(i, j - i, "..") == 0 && j - i == 2) return false;
    i = j + 1;
  }
  return true;
}

void push_package_env(lua_State* L, const std::string& package_dir) {
  lua_newtable(L);  // env
  const int env = lua_gettop(L);
  lua_newtable(L);  // its metatable
  lua_pushvalue(L, LUA_GLOBALSINDEX);
  lua_setfield(L, -2, "__index");
  lua_pushvalue(L, LUA_GLOBALSINDEX);
  lua_setfield(L, -2, "__newindex");
  lua_setmetatable(L, env);
  lua_pushlstring(L, package_dir.data(), package_dir.size());
  lua_pushcclosure(L, get_package_dir, 1);
  lua_setfield(L, env, "GetPackageDir");
  lua_pushlstring(L, package_dir.data(), package_dir.size());
  lua_pushvalue(L, env);
  lua_pushcclosure(L, run_package_script, 2);
  lua_setfield(L, env, "RunPackageScript");
}

int load_package_script(lua_State* L, const std::string& package_dir, const std::string& relative,
                        int env_index) {
  // A relative index is made absolute because loading pushes the chunk: with top 5, -1 becomes 5;
  // pseudo-indices lie below LUA_REGISTRYINDEX and stay as they are.
  if (env_index < 0 && env_index > LUA_REGISTRYINDEX) env_index = lua_gettop(L) + env_index + 1;
  int status = 0;
  try {
    if (!is_package_relative(relative)) {
      status = 1;
    } else {
      const std::string path = package_dir + "/" + relative;
      std::string code;
      // The "@" prefix of the chunk name makes Lua cite the script's path in error messages.
      if (!read_file(platform::utf8_to_utf16(path), code)) {
        status = 2;
      } else if (luaL_loadbuffer(L, code.data(), code.size(), ("@" + path).c_str()) != 0) {
        status = 3;  // the message is on the stack
      }
    }
  } catch (...) {
    // Exceptions from building strings or reading become status 4 instead of leaving the function.
    status = 4;
  }
  switch (status) {
    case 0:
      lua_pushvalue(L, env_index);
      lua_setfenv(L, -2);
      return 0;
    case 1:
      lua_pushfstring(L, "script path '%s' is not inside the package", relative.c_str());
      return 1;
    case 2:
      lua_pushfstring(L, "cannot read script '%s' of package '%s'", relative.c_str(), package_dir.c_str());
      return 1;
    case 3:
      return 1;
    default:
      lua_pushstring(L, "out of memory while loading a package script");
      return 1;
  }
}

}  // namespace ui_engine
