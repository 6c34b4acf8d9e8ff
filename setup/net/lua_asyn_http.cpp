/*
 * Binds the native HTTP clients to script objects and routes client events to script handlers.
 * Each wrapper either owns a client (`asyn_http`, `asyn_http_file`) or is one
 * (`asyn_http_file_in_thread`). Each keeps a reference count that starts at 1 for the script
 * object and grows by 1 when a request is accepted. That way the native object outlives the
 * script's object until the request's final event. Final events give that reference up only after
 * the handler ran, and return `error::released_in_event` when that deleted the object. `close`
 * drops the reference without firing any event.
 */
#include "setup/net/lua_asyn_http.h"

#include <utility>

#include "common/net/net_errors.h"
#include "platform/text.h"
#include "setup/binding/push.h"
#include "setup/net/lua_http_tables.h"

namespace qv::win32::net {

namespace {
constexpr const char16_t* context_name = u"qv.win32.net";

// Compares by converting the UTF-8 name to UTF-16 and testing it against the literal, so only an
// exact, case-sensitive match finds a slot.
bool same_name(std::string_view utf8, const char16_t* name) { return platform::utf8_to_utf16(utf8) == name; }

// Runs a client's start call. When it throws (out of memory half-way) the client is closed
// before the exception goes on to the binding's barrier, so a refused request never leaves it
// half-started (marked busy, or holding the path of a download that never began).
template <typename Client, typename Start>
bool start_or_close(Client& client, Start start) {
  // `start()`'s result is returned unchanged; only an exception closes the client, and `throw;`
  // passes the same exception on.
  try {
    return start();
  } catch (...) {
    client.close();
    throw;
  }
}
}  // namespace

// ---- lua_asyn_http ----

lua_asyn_http::~lua_asyn_http() {
  // The client is closed before the handler slots are reset, so the slots are still in place while
  // the client shuts down.
  http_.close();
  send_piece_.reset();
  response_.reset();
  response_piece_.reset();
  error_.reset();
}

// Example: refs 2 (script object plus a request) gives 1 and false; refs 1 gives 0, deletes `this`
// and returns true, after which the caller must not touch the object.
bool lua_asyn_http::release() {
  if (--refs_ > 0) return false;
  delete this;
  return true;
}

int lua_asyn_http::request(std::uint32_t id, const http_request& request) {
  // A refused start returns 0 and takes no reference, so refs stays 1 for the script object alone.
  if (!start_or_close(http_, [&] { return http_.request(id, request); })) return 0;
  // The flag keeps at most one request reference, so refs never goes above 2 through this path.
  if (!request_ref_) {
    request_ref_ = true;
    add_ref();
  }
  return 1;
}

int lua_asyn_http::request(std::uint32_t id, const std::string& url, const http_header_list* headers) {
  const bool ok = start_or_close(
      http_, [&] { return headers ? http_.request(id, url, *headers) : http_.request(id, url); });
  if (!ok) return 0;
  if (!request_ref_) {
    request_ref_ = true;
    add_ref();
  }
  return 1;
}

void lua_asyn_http::close() {
  http_.close();
  // The request's reference goes with it, so a closed object is not kept alive for ever.
  if (request_ref_) {
    request_ref_ = false;
    --refs_;  // the script object still holds one, so this never reaches 0 here
  }
}

// Maps the four event names to their slots; any other name gives nullptr, which attach and detach
// report as false.
qv::binding::script_callback* lua_asyn_http::slot(std::string_view name) {
  if (same_name(name, u"on_asyn_http_request_send_piece")) return &send_piece_;
  if (same_name(name, u"on_asyn_http_response")) return &response_;
  if (same_name(name, u"on_asyn_http_response_piece")) return &response_piece_;
  if (same_name(name, u"on_asyn_http_error")) return &error_;
  return nullptr;
}

bool lua_asyn_http::attach_event(lua_State* L, int index, std::string_view name) {
  qv::binding::script_callback* s = slot(name);
  if (!s || s->bound()) return false;  // detach first
  return s->bind(L, index);
}

bool lua_asyn_http::detach_event(std::string_view name) {
  qv::binding::script_callback* s = slot(name);
  if (!s || !s->bound()) return false;
  s->reset();
  return true;
}

// Example: held with refs 2 drops to 1 and returns 0; held with refs 1 (script object already
// collected) deletes the object and returns `error::released_in_event`. Not held returns 0 and
// leaves refs alone.
std::uint32_t lua_asyn_http::finish_event(bool held) {
  if (!held) return 0;
  return release() ? error::released_in_event : 0;
}

std::uint32_t lua_asyn_http::on_response(std::uint32_t id, http_response* response) {
  // The ended request's reference is let go only after the handler ran, but it is no longer the
  // request's: a request the handler starts takes a reference of its own.
  const bool held = std::exchange(request_ref_, false);
  // The handler is asked for no results and its outcome is ignored; `finish_event` runs whether or
  // not the call succeeded.
  response_.call(
      context_name, 0,
      [&](lua_State* L) {
        // The id goes through int32 first, so ids above 2^31 reach the script as negatives:
        // 0xFFFFFFFF arrives as -1.
        lua_pushinteger(L, static_cast<lua_Integer>(static_cast<std::int32_t>(id)));
        push_response(L, *response);
        return 2;
      },
      [](lua_State*) {});
  return finish_event(held);
}

std::uint32_t lua_asyn_http::on_error(std::uint32_t id, std::uint32_t code) {
  const bool held = std::exchange(request_ref_, false);
  error_.call(
      context_name, 0,
      [&](lua_State* L) {
        lua_pushinteger(L, static_cast<lua_Integer>(static_cast<std::int32_t>(id)));
        // The code is pushed as a lua_Number, so the whole uint32 range arrives unchanged.
        lua_pushnumber(L, static_cast<lua_Number>(code));
        return 2;
      },
      [](lua_State*) {});
  return finish_event(held);
}

std::uint32_t lua_asyn_http::on_response_piece(std::uint32_t id, http_response* response, const char* data,
                                               std::size_t length, std::uint64_t offset, bool& keep) {
  if (!response_piece_.bound()) return 0;  // no handler: the piece is kept
  bool result = true;
  // One result is asked for and read with `lua_toboolean`, so a handler that returns nothing or
  // nil gives false and the piece is dropped.
  int rc = response_piece_.call(
      context_name, 1,
      [&](lua_State* L) {
        lua_pushinteger(L, static_cast<lua_Integer>(static_cast<std::int32_t>(id)));
        push_response(L, *response);
        qv::binding::push_bytes(L, std::string_view(data, length));
        // Offsets above 2^53 lose precision as a double.
        lua_pushnumber(L, static_cast<lua_Number>(offset));
        return 4;
      },
      [&](lua_State* L) { result = lua_toboolean(L, -1) != 0; });
  // A failed call keeps the piece.
  keep = rc == 0 ? result : true;
  return 0;
}

std::uint32_t lua_asyn_http::on_request_send_piece(std::uint32_t id, const http_request* request,
                                                   std::uint64_t sent, std::uint64_t total) {
  send_piece_.call(
      context_name, 0,
      [&](lua_State* L) {
        lua_pushinteger(L, static_cast<lua_Integer>(static_cast<std::int32_t>(id)));
        push_request(L, *request);
        lua_pushnumber(L, static_cast<lua_Number>(sent));
        lua_pushnumber(L, static_cast<lua_Number>(total));
        return 4;
      },
      [](lua_State*) {});
  return 0;
}

// ---- file events ----

qv::binding::script_callback* lua_file_events::slot(std::string_view name) {
  if (same_name(name, u"on_asyn_http_file_ready")) return &ready_;
  if (same_name(name, u"on_asyn_http_file_error")) return &error_;
  return nullptr;
}

bool lua_file_events::attach_event(lua_State* L, int index, std::string_view name) {
  qv::binding::script_callback* s = slot(name);
  if (!s) return false;
  // Unlike `lua_asyn_http`, a filled slot is no obstacle; this is why a second attach on a file
  // object succeeds.
  return s->bind(L, index);  // replaces an earlier handler
}

bool lua_file_events::detach_event(std::string_view name) {
  qv::binding::script_callback* s = slot(name);
  if (!s || !s->bound()) return false;
  s->reset();
  return true;
}

void lua_file_events::detach_all() {
  ready_.reset();
  error_.reset();
}

void lua_file_events::call_ready(std::uint32_t id, const std::string& url, const std::u16string& path,
                                 std::uint32_t code) {
  // The path is converted to UTF-8 once, before the call, so the script gets the same bytes it
  // passed to `request_file`.
  std::string utf8_path = platform::utf16_to_utf8(path);
  ready_.call(
      context_name, 0,
      [&](lua_State* L) {
        lua_pushinteger(L, static_cast<lua_Integer>(static_cast<std::int32_t>(id)));
        qv::binding::push_bytes(L, url);
        qv::binding::push_bytes(L, utf8_path);
        lua_pushnumber(L, static_cast<lua_Number>(code));
        return 4;
      },
      [](lua_State*) {});
}

void lua_file_events::call_error(std::uint32_t id, const std::string& url, std::uint32_t code) {
  error_.call(
      context_name, 0,
      [&](lua_State* L) {
        lua_pushinteger(L, static_cast<lua_Integer>(static_cast<std::int32_t>(id)));
        qv::binding::push_bytes(L, url);
        lua_pushnumber(L, static_cast<lua_Number>(code));
        return 3;
      },
      [](lua_State*) {});
}

// ---- lua_asyn_http_file ----

lua_asyn_http_file::~lua_asyn_http_file() {
  // The download is closed before the handlers are detached.
  file_.close();
  events_.detach_all();
}

bool lua_asyn_http_file::release() {
  if (--refs_ > 0) return false;
  delete this;
  return true;
}

bool lua_asyn_http_file::request_file(std::uint32_t id, const std::string& url,
                                      const http_header_list& headers, const std::u16string& path) {
  // Same pattern as `lua_asyn_http::request`: the reference is taken only after the client
  // accepted.
  if (!start_or_close(file_, [&] { return file_.request_file(id, url, headers, path); })) return false;
  if (!request_ref_) {
    request_ref_ = true;
    add_ref();
  }
  return true;
}

void lua_asyn_http_file::close() {
  file_.close();
  if (request_ref_) {
    request_ref_ = false;
    --refs_;
  }
}

std::uint32_t lua_asyn_http_file::on_file_ready(std::uint32_t id, const std::string& url,
                                                const std::u16string& path, std::uint32_t code) {
  // As for lua_asyn_http: a download the handler starts takes its own reference.
  const bool held = std::exchange(request_ref_, false);
  events_.call_ready(id, url, path, code);
  // `&&` runs `release()` only when the reference was held; when it was not, refs is untouched and
  // 0 is returned.
  return held && release() ? error::released_in_event : 0;
}

std::uint32_t lua_asyn_http_file::on_file_error(std::uint32_t id, const std::string& url,
                                                std::uint32_t code) {
  const bool held = std::exchange(request_ref_, false);
  events_.call_error(id, url, code);
  return held && release() ? error::released_in_event : 0;
}

// ---- lua_asyn_http_file_in_thread ----

lua_asyn_http_file_in_thread::~lua_asyn_http_file_in_thread() {
  // The base `close` is named explicitly, so the destructor does not run this class's `close` and
  // its refs adjustment.
  asyn_http_file_in_thread::close();
  events_.detach_all();
}

bool lua_asyn_http_file_in_thread::release() {
  if (--refs_ > 0) return false;
  delete this;
  return true;
}

bool lua_asyn_http_file_in_thread::request_file(std::uint32_t id, const std::string& url,
                                                const http_header_list& headers, const std::u16string& path) {
  // Calling through a base reference reaches the base's seven-argument `request_file`, which this
  // class's four-argument one hides.
  asyn_http_file_in_thread& download = *this;
  if (!start_or_close(download, [&] {
        // `this` is the context the static callbacks cast back; the reference taken below keeps it
        // valid until a final callback.
        return download.request_file(id, url, headers, path, &ready_callback, &error_callback, this);
      })) {
    return false;
  }
  if (!request_ref_) {
    request_ref_ = true;
    add_ref();
  }
  return true;
}

void lua_asyn_http_file_in_thread::close() {
  asyn_http_file_in_thread::close();
  if (request_ref_) {
    request_ref_ = false;
    --refs_;
  }
}

std::uint32_t lua_asyn_http_file_in_thread::ready_callback(std::uint32_t id, const std::string& url,
                                                           const std::u16string& path, std::uint32_t code,
                                                           void* context) {
  // `context` is the object passed as the last argument at the start, kept alive by its request
  // reference.
  auto* self = static_cast<lua_asyn_http_file_in_thread*>(context);
  const bool held = std::exchange(self->request_ref_, false);
  self->events_.call_ready(id, url, path, code);
  return held && self->release() ? error::released_in_event : 0;
}

std::uint32_t lua_asyn_http_file_in_thread::error_callback(std::uint32_t id, const std::string& url,
                                                           std::uint32_t code, void* context) {
  auto* self = static_cast<lua_asyn_http_file_in_thread*>(context);
  const bool held = std::exchange(self->request_ref_, false);
  self->events_.call_error(id, url, code);
  return held && self->release() ? error::released_in_event : 0;
}

}  // namespace qv::win32::net
