// One HTTP/1.1 request at a time over an asyn_tcp_socket: writes the request, parses the response
// (length, chunks or up to the close), follows redirects and keeps the connection when both
// sides ask for it. Single-threaded: every call and event happens on the creating thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/net/asyn_tcp_socket.h"
#include "common/net/http_header_list.h"
#include "common/net/http_message.h"
#include "common/net/response_parser.h"

namespace qv::win32::net {

class asyn_http_event {
 public:
  virtual ~asyn_http_event() = default;
  // The final response; it is deleted when this returns.
  virtual std::uint32_t on_response(std::uint32_t /*id*/, http_response* /*response*/) { return 0; }
  virtual std::uint32_t on_error(std::uint32_t /*id*/, std::uint32_t /*code*/) { return 0; }
  // A piece of body as it arrives; `keep` (preset true) appends it to the response body too.
  virtual std::uint32_t on_response_piece(std::uint32_t /*id*/, http_response* /*response*/,
                                          const char* /*data*/, std::size_t /*length*/,
                                          std::uint64_t /*offset*/, bool& /*keep*/) {
    return 0;
  }
  virtual std::uint32_t on_request_send_piece(std::uint32_t /*id*/, const http_request* /*request*/,
                                              std::uint64_t /*bytes_sent*/, std::uint64_t /*total_bytes*/) {
    return 0;
  }
};

inline constexpr int max_redirects = 5;

class asyn_http : public asyn_tcp_socket_event {
 public:
  explicit asyn_http(asyn_http_event* sink = nullptr);
  ~asyn_http() override;
  asyn_http(const asyn_http&) = delete;
  asyn_http& operator=(const asyn_http&) = delete;

  void set_event(asyn_http_event* sink) { sink_ = sink; }
  // Sends `request` to the host of its "Host" header; false while requesting or without one.
  bool request(std::uint32_t id, const http_request& request);
  // GET for the URL; false when it does not parse.
  bool request(std::uint32_t id, std::string_view url);
  // GET for the URL with `extra_headers` after "Host".
  bool request(std::uint32_t id, std::string_view url, const http_header_list& extra_headers);
  // Silence allowed while a response is awaited (no_timeout: none).
  void set_recv_timeout(std::uint32_t milliseconds);
  bool is_requesting() const { return requesting_; }
  // Cancels the request without an event and drops the connection.
  void close();

  // How many connections were opened (tests and diagnostics).
  std::uint32_t connections_opened() const { return connections_opened_; }

 protected:
  std::uint32_t on_connected(std::uint32_t local_address, std::uint16_t local_port,
                             std::uint32_t peer_address, std::uint16_t peer_port) override;
  std::uint32_t on_sent(std::uint64_t total_bytes) override;
  std::uint32_t on_send_progress(std::uint64_t bytes_sent, std::uint64_t total_bytes) override;
  std::uint32_t on_recv(const char* data, std::size_t length, std::size_t& consumed) override;
  std::uint32_t on_error(std::uint32_t code) override;
  std::uint32_t on_closed() override;

 private:
  void reset_request_state();
  std::uint32_t fail(std::uint32_t code);
  std::uint32_t try_finish();
  std::uint32_t redirect();
  // After an event call: true (20100019) when the handler closed or released the client. Static,
  // so that asking never touches an object that may be gone.
  static bool stopped(const std::weak_ptr<char>& alive, const asyn_http* self, std::uint64_t generation);

  asyn_http_event* sink_;
  asyn_tcp_socket socket_;
  std::uint32_t recv_timeout_ = no_timeout;
  std::uint32_t id_ = 0;
  bool requesting_ = false;
  bool request_sent_ = false;
  bool response_complete_ = false;
  std::string host_;
  std::uint16_t port_ = 80;
  int redirect_count_ = 0;
  http_request request_;
  std::unique_ptr<http_response> response_;
  std::unique_ptr<response_parser> parser_;
  std::uint64_t generation_ = 0;  // changes whenever the request state is reset
  std::uint32_t connections_opened_ = 0;
  std::shared_ptr<char> alive_ = std::make_shared<char>();
};

}  // namespace qv::win32::net
