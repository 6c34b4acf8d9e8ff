// The script HTTP classes on the binding kit: qv.win32.net.asyn_http, .asyn_http_file and
// .asyn_http_file_in_thread, each with its factory. Their native objects are reference counted:
// a script object holds one reference and __gc gives it back, so an object whose request is
// under way lives on until the request's final event.
//
// Every method looks up its self first: called on anything but its object, a method with a
// result gives nil and one without (set_recv_timeout, close) gives nothing. Then it checks its
// arguments; an argument of the wrong type raises Lua's "bad argument" error from the binding's
// own frame, before any C++ object exists. The body runs behind the kit's barrier: a C++
// exception (out of memory) gives the method's failure result (false for a request or an
// attach, "" for a header, 0 for a length) with nothing started.
#include "setup/net/http_registration.h"

#include <cstdint>
#include <string>

#include "platform/text.h"
#include "setup/binding/args.h"
#include "setup/binding/script_class.h"
#include "setup/net/lua_asyn_http.h"
#include "setup/net/lua_http_tables.h"

namespace qv::win32::net {
namespace {

namespace kit = qv::binding;

// A request id: a script number as a 32-bit integer, modulo 2^32 (through the kit's defined
// conversion, so NaN and infinities are no undefined cast). Raises for anything but a number.
std::uint32_t check_id(lua_State* L, int index) {
  return static_cast<std::uint32_t>(kit::check_integer<std::int64_t>(L, index));
}

// A request answer: true accepted, false refused, nil for a table of the wrong shape (20101003).
enum class accepted { yes, no, table_error };

int push_accepted(lua_State* L, accepted a) {
  if (a == accepted::table_error) return kit::push_value(L, kit::nil);
  return kit::push_value(L, a == accepted::yes);
}

// ---- qv.win32.net.asyn_http ----

struct http_names {
  static constexpr const char* class_name = asyn_http_class;
  static constexpr kit::global_row factory = {"qv.win32.net.asyn_http.factory",
                                              "qv.win32.net.asyn_http.factory.class"};
  static void release(lua_asyn_http* http) { http->release(); }
};
using http_class = kit::script_class<lua_asyn_http, http_names>;

// request(id, url) | request(id, request table) | request(id, url, headers table): exactly three
// arguments (the object included) choose the first two forms by the third's type (anything else
// gives nil); any other count is the third form.
int request(lua_State* L) {
  if (http_class::self(L) == nullptr) return kit::push_value(L, kit::nil);
  enum class form { url, table, url_and_headers } f;
  const std::uint32_t id = check_id(L, 2);
  if (lua_gettop(L) == 3) {
    if (lua_type(L, 3) == LUA_TSTRING)
      f = form::url;
    else if (lua_type(L, 3) == LUA_TTABLE)
      f = form::table;
    else
      return kit::push_value(L, kit::nil);
  } else {
    kit::check_text(L, 3);
    kit::check_type(L, 4, LUA_TTABLE);
    f = form::url_and_headers;
  }
  return http_class::method(L, false, [&](lua_asyn_http& http) {
    accepted a = accepted::no;
    if (f == form::table) {
      http_request message;
      if (!request_from_table(L, 3, message)) return push_accepted(L, accepted::table_error);
      a = http.request(id, message) ? accepted::yes : accepted::no;
    } else if (f == form::url) {
      a = http.request(id, std::string(kit::text(L, 3)), nullptr) ? accepted::yes : accepted::no;
    } else {
      http_header_list headers;
      if (!headers_from_table(L, 4, headers)) return push_accepted(L, accepted::table_error);
      a = http.request(id, std::string(kit::text(L, 3)), &headers) ? accepted::yes : accepted::no;
    }
    return push_accepted(L, a);
  });
}

int set_recv_timeout(lua_State* L) {
  if (http_class::self(L) == nullptr) return 0;
  const std::int64_t ms = kit::check_integer<std::int64_t>(L, 2);
  return http_class::method_or(L, kit::nothing, kit::nothing, [&](lua_asyn_http& http) {
    http.set_recv_timeout(static_cast<std::uint32_t>(ms));
    return 0;
  });
}

int is_requesting(lua_State* L) {
  return http_class::method(L, false,
                            [&](lua_asyn_http& http) { return kit::push_value(L, http.is_requesting()); });
}

int close(lua_State* L) {
  return http_class::method_or(L, kit::nothing, kit::nothing, [](lua_asyn_http& http) {
    http.close();
    return 0;
  });
}

// attach_event(name, function) / detach_event(name), for any class whose native object `of`
// gives the event slots.
template <typename Class, typename Events>
int attach_event(lua_State* L, Events events) {
  if (Class::self(L) == nullptr) return kit::push_value(L, kit::nil);
  const std::string_view name = kit::check_text(L, 2);
  kit::check_type(L, 3, LUA_TFUNCTION);
  return Class::method(
      L, false, [&](auto& object) { return kit::push_value(L, events(object).attach_event(L, 3, name)); });
}

template <typename Class, typename Events>
int detach_event(lua_State* L, Events events) {
  if (Class::self(L) == nullptr) return kit::push_value(L, kit::nil);
  const std::string_view name = kit::check_text(L, 2);
  return Class::method(L, false,
                       [&](auto& object) { return kit::push_value(L, events(object).detach_event(name)); });
}

lua_asyn_http& own_events(lua_asyn_http& http) { return http; }
int http_attach_event(lua_State* L) { return attach_event<http_class>(L, own_events); }
int http_detach_event(lua_State* L) { return detach_event<http_class>(L, own_events); }

constexpr QVLRT_METHOD kHttpMethods[] = {{"request", request, 0},
                                         {"set_recv_timeout", set_recv_timeout, 0},
                                         {"is_requesting", is_requesting, 0},
                                         {"close", close, 0},
                                         {"attach_event", http_attach_event, 0},
                                         {"detach_event", http_detach_event, 0},
                                         {"__gc", http_class::gc, 0},
                                         {nullptr, nullptr, 0}};
static_assert(kit::has_method(kHttpMethods, "__gc"));

// ---- the two file classes ----

struct file_names {
  static constexpr const char* class_name = asyn_http_file_class;
  static constexpr kit::global_row factory = {"qv.win32.net.asyn_http_file.factory",
                                              "qv.win32.net.asyn_http_file.factory.class"};
  static void release(lua_asyn_http_file* file) { file->release(); }
};

struct file_in_thread_names {
  static constexpr const char* class_name = asyn_http_file_in_thread_class;
  static constexpr kit::global_row factory = {"qv.win32.net.asyn_http_file_in_thread.factory",
                                              "qv.win32.net.asyn_http_file_in_thread.factory.class"};
  static void release(lua_asyn_http_file_in_thread* file) { file->release(); }
};

// The methods both file classes share, in their table order.
template <typename T, typename Names>
struct file_binding {
  using cls = kit::script_class<T, Names>;

  // request_file(id, url, headers table, path)
  static int request_file(lua_State* L) {
    if (cls::self(L) == nullptr) return kit::push_value(L, kit::nil);
    const std::uint32_t id = check_id(L, 2);
    const std::string_view url = kit::check_text(L, 3);
    kit::check_type(L, 4, LUA_TTABLE);
    const std::string_view path = kit::check_text(L, 5);
    return cls::method(L, false, [&](T& file) {
      http_header_list headers;
      if (!headers_from_table(L, 4, headers)) return push_accepted(L, accepted::table_error);
      const bool ok = file.request_file(id, std::string(url), headers, platform::utf8_to_utf16(path));
      return push_accepted(L, ok ? accepted::yes : accepted::no);
    });
  }
  static int is_requesting(lua_State* L) {
    return cls::method(L, false, [&](T& file) { return kit::push_value(L, file.is_requesting()); });
  }
  static int close(lua_State* L) {
    return cls::method_or(L, kit::nothing, kit::nothing, [](T& file) {
      file.close();
      return 0;
    });
  }
  static int attach_event(lua_State* L) {
    return net::attach_event<cls>(L, [](T& file) -> lua_file_events& { return file.events(); });
  }
  static int detach_event(lua_State* L) {
    return net::detach_event<cls>(L, [](T& file) -> lua_file_events& { return file.events(); });
  }
  static int get_response_header(lua_State* L) {
    if (cls::self(L) == nullptr) return kit::push_value(L, kit::nil);
    const std::string_view name = kit::check_text(L, 2);
    return cls::method(L, "", [&](T& file) {
      return kit::push_value(L, std::string_view(file.get_response_header(std::string(name))));
    });
  }
  static int get_file_length(lua_State* L) {
    return cls::method(L, lua_Number(0), [&](T& file) {
      return kit::push_value(L, static_cast<lua_Number>(file.get_file_length()));
    });
  }
  static int get_downloaded_length(lua_State* L) {
    return cls::method(L, lua_Number(0), [&](T& file) {
      return kit::push_value(L, static_cast<lua_Number>(file.get_downloaded_length()));
    });
  }

  static constexpr QVLRT_METHOD methods[] = {{"request_file", request_file, 0},
                                             {"is_requesting", is_requesting, 0},
                                             {"close", close, 0},
                                             {"attach_event", attach_event, 0},
                                             {"detach_event", detach_event, 0},
                                             {"__gc", cls::gc, 0},
                                             {"get_response_header", get_response_header, 0},
                                             {"get_file_length", get_file_length, 0},
                                             {"get_downloaded_length", get_downloaded_length, 0},
                                             {nullptr, nullptr, 0}};
  static_assert(kit::has_method(methods, "__gc"));

  static void register_in(QVLRT_ENV env) { cls::register_in(env, methods); }
};

using file_class = file_binding<lua_asyn_http_file, file_names>;
using file_in_thread_class = file_binding<lua_asyn_http_file_in_thread, file_in_thread_names>;

}  // namespace
}  // namespace qv::win32::net

void RegisterHttpClasses(QVLRT_ENV env) {
  using namespace qv::win32::net;
  http_class::register_in(env, kHttpMethods);
  file_class::register_in(env);
  file_in_thread_class::register_in(env);
}
