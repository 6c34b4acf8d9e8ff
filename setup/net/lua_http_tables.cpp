#include "setup/net/lua_http_tables.h"

#include <cstdint>
#include <string>

#include "common/net/protocol.h"
#include "setup/binding/args.h"
#include "setup/binding/push.h"

namespace qv::win32::net {

namespace kit = qv::binding;

namespace {

// The bytes of a string slot (only string slots are read: a number key turned into a string in
// place would upset a traversal).
std::string string_at(lua_State* L, int index) { return std::string(kit::text(L, index)); }

// A number value as a decimal integer: truncated toward zero, saturated at the 64-bit limits,
// NaN as 0 (the kit's conversion; a plain cast of such numbers is undefined).
std::string integer_text(lua_State* L, int index) {
  return std::to_string(kit::integer<std::int64_t>(L, index, 0));
}

bool request_line_from_table(lua_State* L, int index, http_request& out) {
  bool ok = true;
  lua_pushnil(L);
  while (lua_next(L, index) != 0) {
    // Only strings are read as keys and values: lua_tostring would turn a number key into a
    // string in place and upset the traversal.
    if (ok) {
      if (lua_type(L, -2) != LUA_TSTRING || lua_type(L, -1) != LUA_TSTRING) {
        ok = false;
      } else {
        std::string key = string_at(L, -2);
        if (key == protocol::method)
          out.method = string_at(L, -1);
        else if (key == protocol::request_uri)
          out.request_uri = string_at(L, -1);
        else if (key == protocol::http_version)
          out.version = string_at(L, -1);
        else
          ok = false;
      }
    }
    lua_pop(L, 1);
  }
  return ok;
}

}  // namespace

bool headers_from_table(lua_State* L, int index, http_header_list& out) {
  if (index < 0) index = lua_gettop(L) + index + 1;
  if (lua_type(L, index) != LUA_TTABLE) return false;
  bool ok = true;
  lua_pushnil(L);
  while (lua_next(L, index) != 0) {
    if (ok) {
      int vt = lua_type(L, -1);
      if (lua_type(L, -2) != LUA_TSTRING || (vt != LUA_TSTRING && vt != LUA_TNUMBER)) {
        ok = false;
      } else {
        out.set(string_at(L, -2), vt == LUA_TNUMBER ? integer_text(L, -1) : string_at(L, -1));
      }
    }
    lua_pop(L, 1);
  }
  return ok;
}

bool request_from_table(lua_State* L, int index, http_request& out) {
  if (index < 0) index = lua_gettop(L) + index + 1;
  if (lua_type(L, index) != LUA_TTABLE) return false;
  bool ok = true;
  lua_pushnil(L);
  while (lua_next(L, index) != 0) {
    if (ok) {
      if (lua_type(L, -2) != LUA_TSTRING) {
        ok = false;
      } else if (lua_type(L, -1) == LUA_TSTRING) {
        out.body = string_at(L, -1);  // all bytes, embedded zeros included
      } else if (lua_type(L, -1) == LUA_TTABLE) {
        std::string key = string_at(L, -2);
        int value = lua_gettop(L);
        if (key == protocol::request_line)
          ok = request_line_from_table(L, value, out);
        else if (key == protocol::headers)
          ok = headers_from_table(L, value, out.headers);
        else
          ok = false;
      }
    }
    lua_pop(L, 1);
  }
  return ok;
}

void push_headers(lua_State* L, const http_header_list& headers) {
  lua_createtable(L, 0, static_cast<int>(headers.size()));
  for (const auto& h : headers) {
    kit::push_bytes(L, h.first);
    kit::push_bytes(L, h.second);
    lua_settable(L, -3);
  }
}

void push_request(lua_State* L, const http_request& request) {
  lua_createtable(L, 0, 3);
  lua_createtable(L, 0, 3);
  kit::push_bytes(L, request.method);
  lua_setfield(L, -2, protocol::method);
  kit::push_bytes(L, request.request_uri);
  lua_setfield(L, -2, protocol::request_uri);
  kit::push_bytes(L, request.version);
  lua_setfield(L, -2, protocol::http_version);
  lua_setfield(L, -2, protocol::request_line);
  push_headers(L, request.headers);
  lua_setfield(L, -2, protocol::headers);
  kit::push_bytes(L, request.body);
  lua_setfield(L, -2, protocol::body);
}

void push_response(lua_State* L, const http_response& response) {
  lua_createtable(L, 0, 3);
  lua_createtable(L, 0, 3);
  kit::push_bytes(L, response.version);
  lua_setfield(L, -2, protocol::http_version);
  lua_pushinteger(L, static_cast<lua_Integer>(response.status_code));
  lua_setfield(L, -2, protocol::status_code);
  kit::push_bytes(L, response.reason_phrase);
  lua_setfield(L, -2, protocol::reason_phrase);
  lua_setfield(L, -2, protocol::status_line);
  push_headers(L, response.headers);
  lua_setfield(L, -2, protocol::headers);
  kit::push_bytes(L, response.body);
  lua_setfield(L, -2, protocol::body);
}

}  // namespace qv::win32::net
