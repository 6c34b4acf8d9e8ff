// A relay server for tests, on the scriptable HTTP test server (127.0.0.1 or a chosen loopback
// address): it decodes each POSTed relay
// message with the independent implementation of relay_wire.h, keeps what it read, and answers with the
// header and body the test set, in the way the test chose (framing, pieces, delays, damage). It counts
// connections.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/http_test_server.h"
#include "tests/support/relay_wire.h"

namespace qv_test {

class relay_server {
 public:
  enum class framing {
    length,       // Content-Length
    chunked,      // Transfer-Encoding: chunked, two chunks
    until_close,  // neither: the answer ends when the server closes
    one_byte,     // Content-Length, written one byte at a time
    late,         // Content-Length, after a pause of `delay_ms`
    never,        // no answer; the connection stays open until the client closes it
    cut_short,    // Content-Length announced, half the body sent, then closed
  };
  enum class damage {
    none,
    wrong_key_text,  // the outer message names another key text
    bad_padding,     // the outer payload deciphers to a last byte that is no pad length
    huge_inflate,    // a compressed body that inflates to 16 MiB + 1 bytes
    not_relay,       // a body that is no relay message at all
  };

  struct answer_plan {
    framing how = framing::length;
    damage harm = damage::none;
    int status = 200;
    bool long_header = false;  // a 24-byte header (first value 61) instead of 20 bytes
    bool compressed = false;   // the header's flag at offset 16, and the body deflated
    std::string body = "relay answer body";
    std::uint32_t delay_ms = 300;
  };

  // What the server read from one request.
  struct received {
    int connection = 0;
    std::string head;  // request line and headers as received
    std::string raw_body;
    std::optional<relay_wire::plain_message> message;  // nullopt when it did not decode
  };

  // Listens on 127.0.0.1 and a free port.
  relay_server();
  // Listens only on `address` (inside 127.0.0.0/8) and `port`; valid() false when that cannot
  // be bound.
  relay_server(std::string_view address, std::uint16_t port);
  bool valid() const { return server_->valid(); }
  ~relay_server();

  void set_plan(const answer_plan& plan);
  answer_plan plan() const;
  std::uint16_t port() const { return server_->port(); }
  int connections() const { return server_->connections(); }
  std::vector<received> requests() const;

  // The answer header as the server sends it for `plan` (20 or 24 bytes); the client's copy has
  // offset 8 rewritten to header length + body length - 12.
  static std::string answer_header(const answer_plan& plan);
  // The relay message the server sends for `plan`.
  static std::string answer_message(const answer_plan& plan);

 private:
  bool respond(const test_request& request, platform::sync_stream& stream);

  mutable std::mutex mutex_;
  answer_plan plan_;
  std::vector<received> received_;
  std::unique_ptr<http_test_server> server_;
};

}  // namespace qv_test
