// The registration table of the installer library: every script class of the library, in the
// order the scripts rely on. Each row is one function in registration_rows.cpp; a row joins
// by calling the registration function of the folder that implements its classes.
#pragma once

#include <cstddef>
#include <span>

#include "QVLuaRuntime.h"

namespace setup_host {

using registration_function = void (*)(QVLRT_ENV env, lua_State* L);

// How a script name of a row is reached from a script.
enum class script_name_kind {
  global_object,  // GetObject(name)
  script_class,   // objects of the class; luaL_getmetatable(L, name)
  lua_global,     // a global variable of the Lua state
};

struct script_name {
  const char* name;
  script_name_kind kind;
  // For a row whose parts land one by one (row 1): this name is registered already.
  bool joined = false;
};

struct registration_row {
  int number;  // 1-based position in the table
  const char* subject;
  registration_function run;
  bool joined;  // every name of the row is registered (else see each name's own flag)
  std::span<const script_name> names;
};

// The table, in order.
std::span<const registration_row> registration_table();

// Runs every row in order.
void register_script_classes(QVLRT_ENV env, lua_State* L);

// The rows (registration_rows.cpp).
void register_library_classes(QVLRT_ENV env, lua_State* L);  // 1 utilities, codecs, HTTP, peer id
// The parts of row 1, called by it in this order.
void register_utilities_and_peer_id(QVLRT_ENV env, lua_State* L);  // qv.config.* ... ravelon_url
void register_http_classes(QVLRT_ENV env, lua_State* L);           // qv.win32.net.asyn_http*
void register_version_and_shell_utilities(QVLRT_ENV env, lua_State* L);
void register_codecs(QVLRT_ENV env, lua_State* L);  // qv.crypto.*
void register_url_utility(QVLRT_ENV env, lua_State* L);
void register_setup_object(QVLRT_ENV env, lua_State* L);    // 2
void register_relay_client(QVLRT_ENV env, lua_State* L);    // 3
void register_statistics(QVLRT_ENV env, lua_State* L);      // 4
void create_async_controller(QVLRT_ENV env, lua_State* L);  // 5
void register_xml_classes(QVLRT_ENV env, lua_State* L);     // 6
void register_async_xml(QVLRT_ENV env, lua_State* L);       // 7
void register_async_image(QVLRT_ENV env, lua_State* L);     // 8
void register_async_file(QVLRT_ENV env, lua_State* L);      // 9
void register_orn_constants(QVLRT_ENV env, lua_State* L);   // 10

}  // namespace setup_host
