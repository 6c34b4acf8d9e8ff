/*
 * Wraps the HTTP test server so every request goes to respond(), which records the request with
 * its decoded relay message and answers from a snapshot of the current plan. set_plan() may be
 * called at any time, but respond() copies the plan once under the mutex, so one answer never
 * mixes two plans. The answer bytes come from answer_message(), which builds a relay message with
 * relay_wire unless the plan asks for damage. The framing switch then decides how those bytes
 * reach the client.
 */
#include "tests/support/relay_server.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace qv_test {
namespace {

// The r value of every answer; the outer message stores it and uses r % 24 to pick the key
// permutation.
constexpr std::uint32_t kAnswerR = 0x01234567u * 13u;

}  // namespace

relay_server::relay_server() {
  server_ =
      std::make_unique<http_test_server>([this](const test_request& request, platform::sync_stream& stream) {
        return respond(request, stream);
      });
}

relay_server::relay_server(std::string_view address, std::uint16_t port) {
  server_ = std::make_unique<http_test_server>(
      [this](const test_request& request, platform::sync_stream& stream) { return respond(request, stream); },
      address, port);
}

// Reset in the body, before any other member is destroyed, since respond() reads plan_ and appends
// to received_ under mutex_.
relay_server::~relay_server() { server_.reset(); }

void relay_server::set_plan(const answer_plan& plan) {
  std::lock_guard<std::mutex> lock(mutex_);
  plan_ = plan;
}

relay_server::answer_plan relay_server::plan() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return plan_;
}

std::vector<relay_server::received> relay_server::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

// Filling with 0xA0 + i gives each position a distinct value, so a misplaced byte shows: offset 0
// holds 0xA0 and offset 19 holds 0xB3. A long header then gets 61 as its first LE32, the value
// decode_message reads to take 24 header bytes. Offsets 16 and 17 are overwritten with the
// compression flag.
std::string relay_server::answer_header(const answer_plan& plan) {
  std::string h(plan.long_header ? 24 : 20, '\0');
  for (std::size_t i = 0; i < h.size(); ++i) h[i] = static_cast<char>(0xA0 + i);
  if (plan.long_header) relay_wire::set_le32(h, 0, 61);
  // huge_inflate forces the flag so that encode_inner deflates the 16 MiB + 1 body into a small
  // message.
  relay_wire::set_le16(h, 16, plan.compressed || plan.harm == damage::huge_inflate ? 1 : 0);
  return h;
}

std::string relay_server::answer_message(const answer_plan& plan) {
  if (plan.harm == damage::not_relay) return "this is no relay message";
  const std::string header = answer_header(plan);
  const std::string body =
      plan.harm == damage::huge_inflate ? std::string(16u * 1024 * 1024 + 1, 'z') : plan.body;
  const std::string inner = relay_wire::encode_inner(header, body);
  switch (plan.harm) {
    // The outer message names the other key text and is enciphered under it, so decoding it with
    // kKeyText fails.
    case damage::wrong_key_text:
      return relay_wire::encode_outer(kAnswerR, "someOtherKeyText", inner);
    case damage::bad_padding:
      return relay_wire::encode_outer_bad_padding(kAnswerR, relay_wire::kKeyText, inner);
    default:
      return relay_wire::encode_outer(kAnswerR, relay_wire::kKeyText, inner);
  }
}

bool relay_server::respond(const test_request& request, platform::sync_stream& stream) {
  answer_plan p;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    p = plan_;
    received r;
    r.connection = request.connection;
    r.head = request.head;
    r.raw_body = request.body;
    // This is nullopt when the client sent something that does not decode under kKeyText; the
    // request is still recorded.
    r.message = relay_wire::decode_message(request.body, relay_wire::kKeyText);
    received_.push_back(std::move(r));
  }
  if (p.how == framing::never) {
    // Silent until the client gives up (or the test ends).
    while (!server_->stopping() && !stream.wait_closed(50)) {
    }
    return false;
  }
  const std::string body = answer_message(p);
  const std::string status = "HTTP/1.1 " + std::to_string(p.status) + " X\r\nConnection: Close\r\n";
  switch (p.how) {
    case framing::length:
      stream.send_all(status + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
      break;
    case framing::late:
      std::this_thread::sleep_for(std::chrono::milliseconds(p.delay_ms));
      stream.send_all(status + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
      break;
    // Sends two chunks with sizes in hex: a 9-byte body gives chunks of 4 and 5 bytes, then the
    // terminating zero chunk. When half is 0 (a body under 2 bytes), the first chunk is skipped,
    // since an empty chunk would end the body early.
    case framing::chunked: {
      const std::size_t half = body.size() / 2;
      auto chunk = [](const std::string& part) {
        char size[32];
        std::snprintf(size, sizeof size, "%zx", part.size());
        return std::string(size) + "\r\n" + part + "\r\n";
      };
      std::string wire = status + "Transfer-Encoding: chunked\r\n\r\n";
      if (half > 0) wire += chunk(body.substr(0, half));
      wire += chunk(body.substr(half)) + "0\r\n\r\n";
      stream.send_all(wire);
      break;
    }
    case framing::until_close:
      stream.send_all(status + "\r\n" + body);
      break;
    case framing::one_byte: {
      const std::string wire = status + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
      for (char c : wire) {
        // Stops once the peer is gone; the 200 µs pause spreads the bytes out over time.
        if (!stream.send_all(std::string_view(&c, 1))) break;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      break;
    }
    case framing::cut_short:
      // Content-Length announces the full body, but only half of it follows before the send side
      // shuts.
      stream.send_all(status + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                      body.substr(0, body.size() / 2));
      break;
    case framing::never:
      break;
  }
  // Shutting only the send side ends an until_close body while the socket stays open for the
  // client to finish reading.
  stream.shutdown_send();
  // Let the client read everything before the socket goes.
  stream.wait_closed(2000);
  return false;
}

}  // namespace qv_test
