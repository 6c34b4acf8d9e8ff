#include "sdk/ui_engine/engine_globals.h"

#include <cstring>

#include "platform/console.h"
#include "platform/message_loop.h"

namespace ui_engine {
namespace {

// IsTerminal("stdin" | "stdout" | "stderr"): whether that stream is a terminal; nil for
// another name.
int is_terminal(lua_State* L) {
  const char* name = lua_tostring(L, 1);
  if (!name || lua_type(L, 1) != LUA_TSTRING) {
    lua_pushnil(L);
    return 1;
  }
  platform::std_stream stream;
  if (std::strcmp(name, "stdin") == 0) {
    stream = platform::std_stream::input;
  } else if (std::strcmp(name, "stdout") == 0) {
    stream = platform::std_stream::output;
  } else if (std::strcmp(name, "stderr") == 0) {
    stream = platform::std_stream::error;
  } else {
    lua_pushnil(L);
    return 1;
  }
  lua_pushboolean(L, platform::is_terminal(stream) ? 1 : 0);
  return 1;
}

// ExitLoop(code): ends the calling thread's message loop with the code (integer).
int exit_loop(lua_State* L) {
  lua_Integer code = luaL_checkinteger(L, 1);
  platform::post_quit_message(static_cast<int>(code));
  return 0;
}

}  // namespace

void install_engine_globals(lua_State* L) {
  lua_pushcfunction(L, is_terminal);
  lua_setglobal(L, "IsTerminal");
  lua_pushcfunction(L, exit_loop);
  lua_setglobal(L, "ExitLoop");
}

}  // namespace ui_engine
