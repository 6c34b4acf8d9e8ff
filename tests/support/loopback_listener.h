// A TCP listener on a chosen loopback address (any of 127.0.0.0/8, e.g. 127.0.0.2), for tests
// that must tell one loopback address from another: a server that listens only on 127.0.0.2 is
// not reached through 127.0.0.1. Connections come as blocking sync_stream objects, like
// sync_listener's (tests/support/socket_sync.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tests/support/socket_sync.h"

namespace qv_test {

class loopback_listener {
 public:
  // Listens on `address` (dotted, inside 127.0.0.0/8) and `port` (0 picks a free one) with a
  // queue of `backlog` connections not yet accepted. Not valid() when the address is not a
  // loopback one or cannot be bound. With backlog 0 the queue holds one connection; the
  // system drops later connection requests while it is full, so a connect waits (how a test
  // keeps a connect pending on loopback).
  explicit loopback_listener(std::string_view address = "127.0.0.1", std::uint16_t port = 0,
                             int backlog = 64);
  ~loopback_listener();
  loopback_listener(const loopback_listener&) = delete;
  loopback_listener& operator=(const loopback_listener&) = delete;

  bool valid() const { return fd_ >= 0; }
  const std::string& address() const { return address_; }
  std::uint16_t port() const { return port_; }
  // The next connection; an invalid stream when none came within timeout_ms or after close().
  platform::sync_stream accept(std::uint32_t timeout_ms);
  // Wakes a thread blocked in accept; later accepts give invalid streams.
  void close();

 private:
  int fd_ = -1;
  std::string address_;
  std::uint16_t port_ = 0;
};

}  // namespace qv_test
