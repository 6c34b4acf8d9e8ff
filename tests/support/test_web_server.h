// An HTTP server on 127.0.0.1 for tests and benchmarks: nginx, run in the foreground with its own
// configuration in a temporary folder, serving a document folder on a free port. Stopped (and
// its folder removed) by the destructor. Product code never uses this.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

class test_web_server {
 public:
  // `extra_locations` is pasted into the server block (e.g. "location = /r { return 302 /a; }").
  explicit test_web_server(std::string document_root, std::string extra_locations = {});
  ~test_web_server();
  test_web_server(const test_web_server&) = delete;
  test_web_server& operator=(const test_web_server&) = delete;

  bool running() const { return pid_ > 0; }
  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>" + path
  std::string url(const std::string& path) const;
  // nginx's error log, for test failure messages.
  std::string error_log() const;

 private:
  std::string folder_;
  std::uint16_t port_ = 0;
  int pid_ = -1;
};

}  // namespace platform
