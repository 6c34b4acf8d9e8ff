// A scriptable HTTP server on 127.0.0.1 (or another loopback address) for tests: each request goes to a
// responder that writes whatever bytes the test wants (well-formed or not) and says whether the connection
// stays open. It counts connections and keeps every request it saw.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/loopback_listener.h"
#include "tests/support/socket_sync.h"

namespace qv_test {

struct test_request {
  std::string method;
  std::string uri;
  std::string version;
  std::string head;  // request line and headers as received, with the blank line
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  int connection = 0;  // 1 for the first connection
  // First header of that name, compared without case; "" when absent.
  std::string header(const std::string& name) const;
};

class http_test_server {
 public:
  // Writes the answer to `request` on `stream`; true keeps the connection for another request.
  using responder = std::function<bool(const test_request& request, platform::sync_stream& stream)>;

  // port 0 picks a free port; a given port that is taken falls back to a free one.
  explicit http_test_server(responder respond, std::uint16_t port = 0);
  // Listens only on `address` (inside 127.0.0.0/8) and `port` (0: a free one), with no fall-back:
  // valid() is false when that cannot be bound.
  http_test_server(responder respond, std::string_view address, std::uint16_t port);
  ~http_test_server();
  http_test_server(const http_test_server&) = delete;
  http_test_server& operator=(const http_test_server&) = delete;

  bool valid() const { return listener_ ? listener_->valid() : chosen_->valid(); }
  std::uint16_t port() const { return listener_ ? listener_->port() : chosen_->port(); }
  std::string url(const std::string& path) const;
  int connections() const { return connections_.load(); }
  std::vector<test_request> requests() const;
  // True once the server is being shut down (long-running responders stop then).
  bool stopping() const { return stop_.load(); }

  // Common answers.
  static std::string response(int status, const std::string& reason, const std::string& headers,
                              const std::string& body, bool with_length = true);

 private:
  void serve();
  void serve_connection(platform::sync_stream stream, int index);

  responder respond_;
  // One of the two: 127.0.0.1, or the chosen address.
  std::unique_ptr<platform::sync_listener> listener_;
  std::unique_ptr<loopback_listener> chosen_;
  std::string address_ = "127.0.0.1";
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::vector<test_request> requests_;
  std::thread thread_;
};

}  // namespace qv_test
