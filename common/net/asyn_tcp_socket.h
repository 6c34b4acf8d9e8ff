// One TCP connection to a host name or dotted address and a port, driven by window messages on
// the creating thread: asynchronous name lookup, connect, send, receive and an inactivity timer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/message_loop.h"
#include "platform/socket.h"

namespace qv::win32::net {

class asyn_tcp_socket;

// Messages of the socket's window.
inline constexpr std::uint32_t wm_socket_event = platform::wm::user + 1;    // 1025
inline constexpr std::uint32_t wm_lookup_done = platform::wm::user + 2;     // 1026
inline constexpr std::uint32_t wm_deferred_error = platform::wm::user + 3;  // 1027
inline constexpr std::uint32_t wm_queryendsession = 0x0011;                 // 17
inline constexpr std::uintptr_t inactivity_timer_id = 0;
inline constexpr std::uint32_t no_timeout = 0xFFFFFFFFu;

class asyn_tcp_socket_event {
 public:
  virtual ~asyn_tcp_socket_event() = default;
  virtual std::uint32_t on_connected(std::uint32_t /*local_address*/, std::uint16_t /*local_port*/,
                                     std::uint32_t /*peer_address*/, std::uint16_t /*peer_port*/) {
    return 0;
  }
  // The whole send buffer is out.
  virtual std::uint32_t on_sent(std::uint64_t /*total_bytes*/) { return 0; }
  // The socket would block before the buffer was out.
  virtual std::uint32_t on_send_progress(std::uint64_t /*bytes_sent*/, std::uint64_t /*total_bytes*/) {
    return 0;
  }
  // 0 accepts; `consumed` bytes are then dropped from the front of the receive buffer.
  virtual std::uint32_t on_recv(const char* /*data*/, std::size_t /*length*/, std::size_t& consumed) {
    consumed = 0;
    return 0;
  }
  virtual std::uint32_t on_error(std::uint32_t /*code*/) { return 0; }
  // The peer closed the connection.
  virtual std::uint32_t on_closed() { return 0; }
};

// The invisible window of one socket. It may outlive the socket: destroy_safely() deletes it at
// once, or at its final message when the window still exists or is busy handling a message.
class safe_tcp_window {
 public:
  static safe_tcp_window* create(asyn_tcp_socket* socket);
  void destroy_safely();
  platform::window_handle handle() const { return handle_; }

 private:
  explicit safe_tcp_window(asyn_tcp_socket* socket) : socket_(socket) {}
  ~safe_tcp_window() = default;
  platform::lresult procedure(std::uint32_t msg, platform::wparam wp, platform::lparam lp);

  asyn_tcp_socket* socket_;
  bool delete_on_final_ = false;
  bool destroyed_ = false;
  bool final_seen_ = false;
  int depth_ = 0;
  platform::window_handle handle_ = 0;
};

class asyn_tcp_socket {
 public:
  enum state_t : int { idle = 0, resolving = 1, connecting = 2, connected = 3, failed = 4 };

  explicit asyn_tcp_socket(asyn_tcp_socket_event* sink = nullptr);
  virtual ~asyn_tcp_socket();
  asyn_tcp_socket(const asyn_tcp_socket&) = delete;
  asyn_tcp_socket& operator=(const asyn_tcp_socket&) = delete;

  void set_event(asyn_tcp_socket_event* sink) { sink_ = sink; }
  // Creates the window and stores host and port; only once, with a host and a port.
  bool create(std::string_view host, std::uint16_t port);
  // Queues the bytes (the send buffer must be empty) and connects or writes.
  bool send(const char* data, std::size_t length);
  // Connects (or resolves, then connects) without data: on_connected follows, and a later send
  // writes at once. Only from idle, with a window. The relay client asks for its data only once
  // the connection stands.
  bool connect();
  // Milliseconds of silence before error 995; 0 or no_timeout switch the timer off.
  void set_timeout(std::uint32_t milliseconds);
  // Drops the connection; the window and host stay.
  void close();
  // close, then the window goes and host and port are cleared.
  void destroy();

  int state() const { return state_; }
  bool has_window() const { return window_ != nullptr; }
  const std::string& host() const { return host_; }
  std::uint16_t port() const { return port_; }
  platform::window_handle window_handle() const { return window_ ? window_->handle() : 0; }

 private:
  friend class safe_tcp_window;
  platform::lresult handle_message(std::uint32_t msg, platform::wparam wp, platform::lparam lp);
  void connect_or_send();
  void connect_to(std::uint32_t address);
  void raise_deferred(std::uint32_t code);
  void fail(std::uint32_t code);
  void write_pending(bool inside_call);
  // One recv; false when the socket is gone or no longer connected.
  bool read_once();
  void arm_timer();
  void on_socket_event(platform::wparam wp, platform::lparam lp);
  void on_lookup_done(platform::wparam wp, platform::lparam lp);

  int state_ = idle;
  asyn_tcp_socket_event* sink_;
  safe_tcp_window* window_ = nullptr;
  platform::socket_handle socket_ = platform::invalid_socket;
  std::string send_buffer_;
  std::size_t sent_ = 0;
  std::string recv_buffer_;
  std::string host_;
  std::uint16_t port_ = 0;
  std::uint32_t address_ = platform::inaddr_none;
  char lookup_buffer_[1024];
  platform::lookup_handle lookup_ = 0;
  std::uint32_t timeout_ = no_timeout;
  std::uintptr_t timer_id_ = ~static_cast<std::uintptr_t>(0);
  // Expires when the object is destroyed, so code that called out can tell it is gone.
  std::shared_ptr<char> alive_ = std::make_shared<char>();
};

}  // namespace qv::win32::net
