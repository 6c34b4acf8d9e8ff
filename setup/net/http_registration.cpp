#include "setup/net/http_registration.h"

#include "QVLuaRuntime.h"

#include <string>

#include "platform/text.h"
#include "setup/binding/args.h"
#include "setup/net/lua_asyn_http.h"
#include "setup/net/lua_http_tables.h"

// The bindings check every argument with the Lua API before any C++ object exists (a script
// error longjmps over C++ frames), then call into code that never throws.

namespace qv::win32::net {
namespace {

namespace kit = qv::binding;

std::string arg_string(lua_State* L, int index) { return std::string(kit::text(L, index)); }

// A request id: the script number as an integer taken modulo 2^32 (NaN and infinities get the
// kit's defined conversion instead of the runtime's undefined one).
std::uint32_t arg_id(lua_State* L, int index) {
  return static_cast<std::uint32_t>(kit::to_integer<std::int64_t>(lua_tonumber(L, index)));
}

// ---- qv.win32.net.asyn_http ----

lua_asyn_http* http_of(lua_State* L) {
  return static_cast<lua_asyn_http*>(QVLRT_ToQVObject(L, 1, asyn_http_class));
}

// 1 accepted, 0 refused, -1 table error.
int do_http_request(lua_State* L, lua_asyn_http* self, int form) noexcept {
  try {
    std::uint32_t id = arg_id(L, 2);
    if (form == 0) return self->request(id, arg_string(L, 3), nullptr);
    if (form == 1) {
      http_request request;
      if (!request_from_table(L, 3, request)) return -1;
      return self->request(id, request);
    }
    http_header_list headers;
    if (!headers_from_table(L, 4, headers)) return -1;
    return self->request(id, arg_string(L, 3), &headers);
  } catch (...) {
    return 0;
  }
}

int l_http_request(lua_State* L) {
  lua_asyn_http* self = http_of(L);
  if (!self) return 0;
  int form;
  if (lua_gettop(L) == 3) {
    luaL_checkinteger(L, 2);
    if (lua_type(L, 3) == LUA_TSTRING) {
      form = 0;
    } else if (lua_type(L, 3) == LUA_TTABLE) {
      form = 1;
    } else {
      lua_pushnil(L);
      return 1;
    }
  } else {
    luaL_checkinteger(L, 2);
    luaL_checkstring(L, 3);
    luaL_checktype(L, 4, LUA_TTABLE);
    form = 2;
  }
  int rc = do_http_request(L, self, form);
  if (rc < 0) {
    lua_pushnil(L);  // table error (20101003)
  } else {
    lua_pushboolean(L, rc);
  }
  return 1;
}

int l_http_set_recv_timeout(lua_State* L) {
  lua_asyn_http* self = http_of(L);
  if (!self) return 0;
  lua_Number ms = luaL_checknumber(L, 2);
  self->set_recv_timeout(static_cast<std::uint32_t>(static_cast<std::int64_t>(ms)));
  return 0;
}

int l_http_is_requesting(lua_State* L) {
  lua_asyn_http* self = http_of(L);
  if (!self) return 0;
  lua_pushboolean(L, self->is_requesting());
  return 1;
}

int l_http_close(lua_State* L) {
  lua_asyn_http* self = http_of(L);
  if (self) self->close();
  return 0;
}

int l_http_attach_event(lua_State* L) {
  lua_asyn_http* self = http_of(L);
  if (!self) return 0;
  luaL_checkstring(L, 2);
  luaL_checktype(L, 3, LUA_TFUNCTION);
  lua_settop(L, 3);
  bool ok = self->attach_event(L, arg_string(L, 2));
  if (!ok) lua_pop(L, 1);
  lua_pushboolean(L, ok);
  return 1;
}

int l_http_detach_event(lua_State* L) {
  lua_asyn_http* self = http_of(L);
  if (!self) return 0;
  luaL_checkstring(L, 2);
  lua_pushboolean(L, self->detach_event(arg_string(L, 2)));
  return 1;
}

int l_http_gc(lua_State* L) {
  lua_asyn_http* self = http_of(L);
  if (self) self->release();
  return 0;
}

const QVLRT_METHOD http_methods[] = {
    {"request", l_http_request, 0},           {"set_recv_timeout", l_http_set_recv_timeout, 0},
    {"is_requesting", l_http_is_requesting, 0}, {"close", l_http_close, 0},
    {"attach_event", l_http_attach_event, 0}, {"detach_event", l_http_detach_event, 0},
    {"__gc", l_http_gc, 0},                   {nullptr, nullptr, 0}};

// ---- the two file classes ----

template <typename T>
struct file_binding {
  static const char* class_name;
  static T* self(lua_State* L) { return static_cast<T*>(QVLRT_ToQVObject(L, 1, class_name)); }

  static int do_request(lua_State* L, T* object) noexcept {
    try {
      http_header_list headers;
      if (!headers_from_table(L, 4, headers)) return -1;
      return object->request_file(arg_id(L, 2), arg_string(L, 3), headers,
                                  platform::utf8_to_utf16(arg_string(L, 5)))
                 ? 1
                 : 0;
    } catch (...) {
      return 0;
    }
  }
  static int request_file(lua_State* L) {
    T* object = self(L);
    if (!object) return 0;
    luaL_checkinteger(L, 2);
    luaL_checkstring(L, 3);
    luaL_checktype(L, 4, LUA_TTABLE);
    luaL_checkstring(L, 5);
    int rc = do_request(L, object);
    if (rc < 0) {
      lua_pushnil(L);
    } else {
      lua_pushboolean(L, rc);
    }
    return 1;
  }
  static int is_requesting(lua_State* L) {
    T* object = self(L);
    if (!object) return 0;
    lua_pushboolean(L, object->is_requesting());
    return 1;
  }
  static int close(lua_State* L) {
    if (T* object = self(L)) object->close();
    return 0;
  }
  static int attach_event(lua_State* L) {
    T* object = self(L);
    if (!object) return 0;
    luaL_checkstring(L, 2);
    luaL_checktype(L, 3, LUA_TFUNCTION);
    lua_settop(L, 3);
    bool ok = object->events().attach_event(L, arg_string(L, 2));
    if (!ok) lua_pop(L, 1);
    lua_pushboolean(L, ok);
    return 1;
  }
  static int detach_event(lua_State* L) {
    T* object = self(L);
    if (!object) return 0;
    luaL_checkstring(L, 2);
    lua_pushboolean(L, object->events().detach_event(arg_string(L, 2)));
    return 1;
  }
  static int gc(lua_State* L) {
    if (T* object = self(L)) object->release();
    return 0;
  }
  static int get_response_header(lua_State* L) {
    T* object = self(L);
    if (!object) return 0;
    luaL_checkstring(L, 2);
    std::string value = object->get_response_header(arg_string(L, 2));
    lua_pushlstring(L, value.data(), value.size());
    return 1;
  }
  static int get_file_length(lua_State* L) {
    T* object = self(L);
    if (!object) return 0;
    lua_pushnumber(L, static_cast<lua_Number>(object->get_file_length()));
    return 1;
  }
  static int get_downloaded_length(lua_State* L) {
    T* object = self(L);
    if (!object) return 0;
    lua_pushnumber(L, static_cast<lua_Number>(object->get_downloaded_length()));
    return 1;
  }
  static const QVLRT_METHOD methods[];
};

template <typename T>
const QVLRT_METHOD file_binding<T>::methods[] = {
    {"request_file", file_binding<T>::request_file, 0},
    {"is_requesting", file_binding<T>::is_requesting, 0},
    {"close", file_binding<T>::close, 0},
    {"attach_event", file_binding<T>::attach_event, 0},
    {"detach_event", file_binding<T>::detach_event, 0},
    {"__gc", file_binding<T>::gc, 0},
    {"get_response_header", file_binding<T>::get_response_header, 0},
    {"get_file_length", file_binding<T>::get_file_length, 0},
    {"get_downloaded_length", file_binding<T>::get_downloaded_length, 0},
    {nullptr, nullptr, 0}};

template <>
const char* file_binding<lua_asyn_http_file>::class_name = asyn_http_file_class;
template <>
const char* file_binding<lua_asyn_http_file_in_thread>::class_name = asyn_http_file_in_thread_class;

// ---- factories ----

struct factory_tag {};
void* factory_getter(std::uintptr_t) {
  static factory_tag tag;  // the factories keep no state
  return &tag;
}

template <typename T>
int create_instance(lua_State* L) {
  T* object = nullptr;
  try {
    object = new T();
  } catch (...) {
    lua_pushnil(L);
    return 1;
  }
  if (QVLRT_PushQVObject(L, file_binding<T>::class_name, object) != 0) delete object;
  return 1;
}

int create_http_instance(lua_State* L) {
  lua_asyn_http* object = nullptr;
  try {
    object = new lua_asyn_http();
  } catch (...) {
    lua_pushnil(L);
    return 1;
  }
  if (QVLRT_PushQVObject(L, asyn_http_class, object) != 0) delete object;
  return 1;
}

const QVLRT_METHOD http_factory_methods[] = {{"create_instance", create_http_instance, 0}, {nullptr, nullptr, 0}};
const QVLRT_METHOD file_factory_methods[] = {{"create_instance", create_instance<lua_asyn_http_file>, 0},
                                             {nullptr, nullptr, 0}};
const QVLRT_METHOD thread_factory_methods[] = {
    {"create_instance", create_instance<lua_asyn_http_file_in_thread>, 0}, {nullptr, nullptr, 0}};

}  // namespace
}  // namespace qv::win32::net

void RegisterHttpClasses(void* env) {
  using namespace qv::win32::net;
  auto e = static_cast<QVLRT_ENV>(env);
  QVLRT_RegisterClass(e, asyn_http_class, http_methods, 0, 0);
  QVLRT_RegisterGlobalObj(e, QVLRT_GLOBAL_OBJ{factory_getter, 0, "qv.win32.net.asyn_http.factory",
                                              "qv.win32.net.asyn_http.factory.class", http_factory_methods, 0});
  QVLRT_RegisterClass(e, asyn_http_file_class, file_binding<lua_asyn_http_file>::methods, 0, 0);
  QVLRT_RegisterGlobalObj(e, QVLRT_GLOBAL_OBJ{factory_getter, 0, "qv.win32.net.asyn_http_file.factory",
                                              "qv.win32.net.asyn_http_file.factory.class", file_factory_methods, 0});
  QVLRT_RegisterClass(e, asyn_http_file_in_thread_class, file_binding<lua_asyn_http_file_in_thread>::methods, 0, 0);
  QVLRT_RegisterGlobalObj(e, QVLRT_GLOBAL_OBJ{factory_getter, 0, "qv.win32.net.asyn_http_file_in_thread.factory",
                                              "qv.win32.net.asyn_http_file_in_thread.factory.class",
                                              thread_factory_methods, 0});
}
