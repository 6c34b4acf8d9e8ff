// Blocking loopback sockets for servers that tests and tools run on 127.0.0.1: a listener, a
// connected stream and a datagram receiver. Product code uses platform/socket.h instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class sync_stream {
 public:
  sync_stream() = default;
  explicit sync_stream(int native) : fd_(native) {}
  ~sync_stream();
  sync_stream(sync_stream&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  sync_stream& operator=(sync_stream&& o) noexcept;
  sync_stream(const sync_stream&) = delete;
  sync_stream& operator=(const sync_stream&) = delete;

  bool valid() const { return fd_ >= 0; }
  // Writes everything; false when the peer is gone.
  bool send_all(std::string_view data);
  // Up to `max` bytes; empty on end of stream, on error or when nothing came within timeout_ms.
  std::string receive(std::size_t max, std::uint32_t timeout_ms, bool* timed_out = nullptr);
  // Reads until `terminator` was seen (returned with it) or the stream ends / times out.
  std::string receive_until(std::string_view terminator, std::uint32_t timeout_ms);
  // Reads exactly n bytes (fewer on end of stream or time-out).
  std::string receive_exact(std::size_t n, std::uint32_t timeout_ms);
  // True when the peer closed (end of stream) within timeout_ms without sending more.
  bool wait_closed(std::uint32_t timeout_ms);
  void shutdown_send();
  // Closes with a reset instead of an orderly end.
  void reset();
  void close();

 private:
  int fd_ = -1;
};

class sync_listener {
 public:
  // Listens on 127.0.0.1:port (0 picks a free port).
  explicit sync_listener(std::uint16_t port = 0);
  ~sync_listener();
  sync_listener(const sync_listener&) = delete;
  sync_listener& operator=(const sync_listener&) = delete;

  bool valid() const { return fd_ >= 0; }
  std::uint16_t port() const { return port_; }
  // An invalid stream when no connection came within timeout_ms or the listener was closed.
  sync_stream accept(std::uint32_t timeout_ms);
  // Wakes a thread blocked in accept.
  void close();

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

class sync_datagram_receiver {
 public:
  explicit sync_datagram_receiver(std::uint16_t port = 0);  // 127.0.0.1
  ~sync_datagram_receiver();
  sync_datagram_receiver(const sync_datagram_receiver&) = delete;
  sync_datagram_receiver& operator=(const sync_datagram_receiver&) = delete;
  bool valid() const { return fd_ >= 0; }
  std::uint16_t port() const { return port_; }
  std::optional<std::string> receive(std::uint32_t timeout_ms);

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// A loopback port that was free a moment ago (for servers started as other programs).
std::uint16_t free_loopback_port();

}  // namespace platform
