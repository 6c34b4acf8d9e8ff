/*
 * Runs a background thread that accepts connections one at a time, splits each byte stream into
 * HTTP requests (head up to the blank line, then a body of Content-Length bytes), records every
 * request under the mutex and passes it to the responder. Exactly one of listener_ and chosen_ is
 * set, and valid(), port(), serve and the destructor use whichever is present. The destructor sets
 * stop_ and then closes the listener before joining, so the thread's 50 ms accept and receive
 * slices notice the stop and return.
 */
#include "tests/support/http_test_server.h"

#include <cstdlib>

#include "platform/text.h"

namespace qv_test {

std::string test_request::header(const std::string& name) const {
  for (const auto& h : headers) {
    if (platform::ascii_iequals(h.first, name)) return h.second;
  }
  return {};
}

http_test_server::http_test_server(responder respond, std::uint16_t port) : respond_(std::move(respond)) {
  listener_ = std::make_unique<platform::sync_listener>(port);
  // Falls back to a free port only when a specific port was asked for; if port 0 itself fails,
  // valid() stays false.
  if (!listener_->valid() && port != 0) listener_ = std::make_unique<platform::sync_listener>(0);
  // The thread starts last so that serve always sees the listener already set.
  thread_ = std::thread([this] { serve(); });
}

http_test_server::http_test_server(responder respond, std::string_view address, std::uint16_t port)
    : respond_(std::move(respond)), address_(address) {
  chosen_ = std::make_unique<loopback_listener>(address, port);
  thread_ = std::thread([this] { serve(); });
}

http_test_server::~http_test_server() {
  // Set before closing, so that serve sees the stop as soon as its accept returns.
  stop_ = true;
  if (listener_) {
    listener_->close();
  } else {
    chosen_->close();
  }
  thread_.join();
}

std::string http_test_server::url(const std::string& path) const {
  return "http://" + address_ + ":" + std::to_string(port()) + path;
}

std::vector<test_request> http_test_server::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::string http_test_server::response(int status, const std::string& reason, const std::string& headers,
                                       const std::string& body, bool with_length) {
  // Each entry in headers must already end in CRLF. For example, response(200, "OK", "", "hi")
  // gives "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi".
  std::string r = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n" + headers;
  if (with_length) r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return r + "\r\n" + body;
}

void http_test_server::serve() {
  while (!stop_) {
    platform::sync_stream s = listener_ ? listener_->accept(50) : chosen_->accept(50);
    if (!s.valid()) continue;
    // The counter is increased before serving, so the first connection gets index 1.
    int index = ++connections_;
    // One connection at a time: the client under test opens them one after another.
    serve_connection(std::move(s), index);
  }
}

void http_test_server::serve_connection(platform::sync_stream stream, int index) {
  std::string pending;
  for (;;) {
    // The head, a slice at a time, checking for the end of the test in between.
    std::size_t end;
    // pending may already hold part or all of the next request, left over from an earlier read.
    while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
      if (stop_) return;
      bool timed_out = false;
      std::string got = stream.receive(65536, 50, &timed_out);
      if (got.empty() && !timed_out) return;  // the client closed
      pending += got;
    }
    test_request r;
    r.connection = index;
    r.head = pending.substr(0, end + 4);
    pending.erase(0, end + 4);
    std::size_t line_end = r.head.find("\r\n");
    std::string line = r.head.substr(0, line_end);
    std::size_t a = line.find(' '), b = line.rfind(' ');
    // At least two separate spaces are needed; otherwise method, uri and version stay empty.
    if (a != std::string::npos && b != a) {
      r.method = line.substr(0, a);
      r.uri = line.substr(a + 1, b - a - 1);
      r.version = line.substr(b + 1);
    }
    std::size_t pos = line_end + 2;
    // end points at the blank line, so this stops after the last header. With no colon, a line is
    // skipped.
    while (pos < end) {
      std::size_t e = r.head.find("\r\n", pos);
      std::string h = r.head.substr(pos, e - pos);
      std::size_t colon = h.find(':');
      if (colon != std::string::npos) {
        std::size_t v = colon + 1;
        while (v < h.size() && h[v] == ' ') ++v;
        r.headers.emplace_back(h.substr(0, colon), h.substr(v));
      }
      pos = e + 2;
    }
    // A missing header yields "" and strtoull gives 0, so the body is empty.
    std::size_t length =
        static_cast<std::size_t>(std::strtoull(r.header("Content-Length").c_str(), nullptr, 10));
    while (pending.size() < length) {
      if (stop_) return;
      bool timed_out = false;
      std::string got = stream.receive(65536, 50, &timed_out);
      // If the client closes early, the request is still recorded with a short body.
      if (got.empty() && !timed_out) break;
      pending += got;
    }
    r.body = pending.substr(0, std::min(length, pending.size()));
    pending.erase(0, r.body.size());
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(r);
    }
    // Returning drops the stream, which closes this connection.
    if (!respond_(r, stream)) return;
  }
}

}  // namespace qv_test
