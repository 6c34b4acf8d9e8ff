// Native objects behind the script HTTP classes. Each is reference counted: 1 for the script
// object, 1 more while a request is under way; the last release deletes it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "QVLuaRuntime.h"
#include "common/net/asyn_http.h"
#include "common/net/asyn_http_file.h"
#include "common/net/asyn_http_file_in_thread.h"
#include "setup/binding/callback.h"

namespace qv::win32::net {

inline constexpr const char* asyn_http_class = "qv.win32.net.asyn_http";
inline constexpr const char* asyn_http_file_class = "qv.win32.net.asyn_http_file";
inline constexpr const char* asyn_http_file_in_thread_class = "qv.win32.net.asyn_http_file_in_thread";

class lua_asyn_http : public asyn_http_event {
 public:
  lua_asyn_http() : http_(this) {}
  ~lua_asyn_http() override;

  void add_ref() { ++refs_; }
  // True when this release deleted the object.
  bool release();

  // 1 accepted, 0 refused, -1 table error.
  int request(std::uint32_t id, const http_request& request);
  int request(std::uint32_t id, const std::string& url, const http_header_list* headers);
  void set_recv_timeout(std::uint32_t ms) { http_.set_recv_timeout(ms); }
  bool is_requesting() const { return http_.is_requesting(); }
  void close();
  // The function at `index` of L's stack handles the event `name`; false for an unknown name or
  // a filled slot (detach first).
  bool attach_event(lua_State* L, int index, std::string_view name);
  bool detach_event(std::string_view name);

  std::uint32_t on_response(std::uint32_t id, http_response* response) override;
  std::uint32_t on_error(std::uint32_t id, std::uint32_t code) override;
  std::uint32_t on_response_piece(std::uint32_t id, http_response* response, const char* data,
                                  std::size_t length, std::uint64_t offset, bool& keep) override;
  std::uint32_t on_request_send_piece(std::uint32_t id, const http_request* request, std::uint64_t sent,
                                      std::uint64_t total) override;

 private:
  qv::binding::script_callback* slot(std::string_view name);
  // Lets go of the ended request's reference (`held`) after its final event ran.
  std::uint32_t finish_event(bool held);

  asyn_http http_;
  qv::binding::script_callback send_piece_, response_, response_piece_, error_;
  int refs_ = 1;
  bool request_ref_ = false;  // the reference taken by the request under way
};

// The event slots and reference count shared by both file classes.
class lua_file_events {
 public:
  // The function at `index` of L's stack handles the event `name`, replacing an earlier handler;
  // false for an unknown name.
  bool attach_event(lua_State* L, int index, std::string_view name);
  bool detach_event(std::string_view name);
  void call_ready(std::uint32_t id, const std::string& url, const std::u16string& path, std::uint32_t code);
  void call_error(std::uint32_t id, const std::string& url, std::uint32_t code);
  void detach_all();

 private:
  qv::binding::script_callback* slot(std::string_view name);
  qv::binding::script_callback ready_, error_;
};

class lua_asyn_http_file : public asyn_http_file_event {
 public:
  lua_asyn_http_file() : file_(this) {}
  ~lua_asyn_http_file() override;
  void add_ref() { ++refs_; }
  bool release();

  bool request_file(std::uint32_t id, const std::string& url, const http_header_list& headers,
                    const std::u16string& path);
  bool is_requesting() const { return file_.is_requesting(); }
  void close();
  std::string get_response_header(const std::string& name) const { return file_.get_response_header(name); }
  std::uint64_t get_file_length() const { return file_.get_file_length(); }
  std::uint64_t get_downloaded_length() const { return file_.get_downloaded_length(); }
  lua_file_events& events() { return events_; }

  std::uint32_t on_file_ready(std::uint32_t id, const std::string& url, const std::u16string& path,
                              std::uint32_t code) override;
  std::uint32_t on_file_error(std::uint32_t id, const std::string& url, std::uint32_t code) override;

 private:
  asyn_http_file file_;
  lua_file_events events_;
  int refs_ = 1;
  bool request_ref_ = false;
};

class lua_asyn_http_file_in_thread : public asyn_http_file_in_thread {
 public:
  ~lua_asyn_http_file_in_thread() override;
  void add_ref() { ++refs_; }
  bool release();

  bool request_file(std::uint32_t id, const std::string& url, const http_header_list& headers,
                    const std::u16string& path);
  void close();
  lua_file_events& events() { return events_; }

 private:
  static std::uint32_t ready_callback(std::uint32_t id, const std::string& url, const std::u16string& path,
                                      std::uint32_t code, void* context);
  static std::uint32_t error_callback(std::uint32_t id, const std::string& url, std::uint32_t code,
                                      void* context);

  lua_file_events events_;
  int refs_ = 1;
  bool request_ref_ = false;
};

}  // namespace qv::win32::net
