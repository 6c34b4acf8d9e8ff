/*
 * Carries one relay POST over the message-driven asyn_tcp_socket on the UI thread. Start opens a
 * resolver window and hands the host to the DNS worker. OnResolved creates and connects the
 * socket, Send writes post_head plus the body, and the socket's callbacks feed the answer to a
 * response parser. Fail and Finish share done_, so at most one of OnTransportError or
 * OnTransportAnswer goes out and later callbacks are ignored. resolving_, connected_ and sent_
 * keep the order Start, resolution, on_connected, Send.
 */
#include "setup/net/relay_socket_transport.h"

#include <cstdio>

#include "common/net/net_errors.h"
#include "platform/error.h"
#include "setup/net/relay_codec.h"

namespace qv::relay {

namespace net = qv::win32::net;

constexpr std::uint32_t kNotResolved = Tovrin::PathnetSetup::kDNSNotResolved;

// The first snprintf only measures. If the head is 80 characters, the string gets 81 so the second
// call can write its terminator, and pop_back leaves 80.
std::string post_head(std::string_view host_header, std::size_t body_length) {
  const std::string host(host_header);
  const int n = std::snprintf(nullptr, 0, kPostTemplate, host.c_str(), static_cast<int>(body_length));
  std::string head(static_cast<std::size_t>(n) + 1, '\0');
  std::snprintf(head.data(), head.size(), kPostTemplate, host.c_str(), static_cast<int>(body_length));
  head.pop_back();
  return head;
}

// Routes the socket's callbacks to the private on_ overrides below.
relay_socket_transport::relay_socket_transport(relay_transport_events& events) : events_(events) {
  socket_.set_event(this);
}

relay_socket_transport::~relay_socket_transport() {
  if (resolver_ != nullptr) resolver_->DestroyAndDelete();  // an answer still due finds nobody
  socket_.set_event(nullptr);
  socket_.destroy();
}

bool relay_socket_transport::Start(const std::string& host, std::uint16_t port,
                                   const std::string& host_header, std::uint32_t& refusal) {
  using namespace Tovrin::PathnetSetup;
  // Set up front so every early false carries the same refusal.
  refusal = platform::wsa_error::inval;
  // A non-null resolver means Start already ran; this transport serves one attempt.
  if (host.empty() || port == 0 || resolver_ != nullptr) return false;
  resolver_ =
      new Tovrin::ORN::SafeWindowWrapper<DNSWorkerMsgHandler>([this](DNSRequest& r) { OnResolved(r); });
  if (!resolver_->Create()) {
    delete resolver_;
    resolver_ = nullptr;
    return false;
  }
  auto request = std::make_unique<DNSRequest>();
  request->host = host;
  // The worker's answer comes back to this window, whose handler calls OnResolved.
  request->window = resolver_->GetHwnd();
  if (!DNSWorker::Resolve(std::move(request))) return false;
  host_header_ = host_header;
  port_ = port;
  // Gates OnResolved; Close clears it, so a late answer is ignored.
  resolving_ = true;
  return true;
}

void relay_socket_transport::OnResolved(const Tovrin::PathnetSetup::DNSRequest& request) {
  if (!resolving_ || done_) return;
  resolving_ = false;
  if (request.status != Tovrin::PathnetSetup::kDNSResolved) {
    Fail(kNotResolved);
    return;
  }
  if (!socket_.create(request.result, port_) || !socket_.connect()) Fail(platform::wsa_error::inval);
}

bool relay_socket_transport::Send(const std::string& body) {
  // One request per connection, and only after on_connected.
  if (!connected_ || sent_ || done_) return false;
  const std::string wire = post_head(host_header_, body.size()) + body;
  // A fresh parser and response for the request about to go out.
  parser_ = std::make_unique<net::response_parser>();
  response_ = {};
  sent_ = true;
  return socket_.send(wire.data(), wire.size());
}

void relay_socket_transport::Close() {
  done_ = true;
  resolving_ = false;
  socket_.close();
}

std::uint32_t relay_socket_transport::on_connected(std::uint32_t, std::uint16_t, std::uint32_t,
                                                   std::uint16_t) {
  if (done_) return 0;
  connected_ = true;
  events_.OnTransportConnected();
  return 0;
}

std::uint32_t relay_socket_transport::on_recv(const char* data, std::size_t length, std::size_t& consumed) {
  // Every byte counts as taken, even when it is ignored below.
  consumed = length;
  if (done_ || !parser_) return 0;
  std::uint32_t rc = parser_->feed(
      data, length, response_, [](const char*, std::size_t n, std::uint64_t offset, bool&) -> std::uint32_t {
        // With a bound of 1000, a 20-byte piece at offset 990 reaches 1010 and ends the answer as
        // bad framing.
        return offset + n > kMaxAnswerSize ? net::error::bad_framing : 0;
      });
  if (rc != 0) {
    Fail(rc);
    return 0;
  }
  if (parser_->complete()) {
    Finish();
  } else if (parser_->header_done()) {
    events_.OnTransportAnswerPiece();
  }
  return 0;
}

std::uint32_t relay_socket_transport::on_error(std::uint32_t code) {
  Fail(code);
  return 0;
}

std::uint32_t relay_socket_transport::on_closed() {
  if (done_) return 0;
  // Closed before Send: no answer was ever due.
  if (!parser_) {
    Fail(net::error::connection_closed);
    return 0;
  }
  // Gives the parser the end of stream; the answer counts only if it is then complete.
  const std::uint32_t rc = parser_->peer_closed();
  if (rc != 0 || !parser_->complete()) {
    Fail(rc != 0 ? rc : net::error::connection_closed);
    return 0;
  }
  Finish();
  return 0;
}

void relay_socket_transport::Fail(std::uint32_t code) {
  if (done_) return;
  done_ = true;
  // The socket closes before the event, so the client may call anything of the transport from
  // inside it.
  socket_.close();
  events_.OnTransportError(code);
}

void relay_socket_transport::Finish() {
  if (done_) return;
  done_ = true;
  socket_.close();
  events_.OnTransportAnswer(response_.status_code, std::move(response_.body));
}

}  // namespace qv::relay
