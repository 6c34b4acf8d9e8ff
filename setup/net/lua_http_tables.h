// The script tables of the HTTP classes: headers, requests and responses, to and from the
// native records. Conversions to native never raise a script error: a table of the wrong shape
// gives false (error 20101003 for the caller).
#pragma once

#include "QVLuaRuntime.h"
#include "common/net/http_header_list.h"
#include "common/net/http_message.h"

namespace qv::win32::net {

// The table at `index`: string keys, string or number values, set with the set-header rule.
bool headers_from_table(lua_State* L, int index, http_header_list& out);
// "Request-Line" {Method, Request-URI, HTTP-Version}, "Headers", and a string value as body.
bool request_from_table(lua_State* L, int index, http_request& out);

void push_headers(lua_State* L, const http_header_list& headers);
void push_request(lua_State* L, const http_request& request);
void push_response(lua_State* L, const http_response& response);

}  // namespace qv::win32::net
