#include "setup/net/relay_socket_transport.h"

#include <cstdio>

#include "common/net/net_errors.h"
#include "platform/error.h"
#include "setup/net/relay_codec.h"

namespace qv::relay {

namespace net = qv::win32::net;

// Resolution failures of the socket's lookup come as Winsock numbers; the relay reports them as
// the DNS status "not resolved".
constexpr std::uint32_t kNotResolved = 403;

std::string post_head(std::string_view host_header, std::size_t body_length) {
  const std::string host(host_header);
  const int n = std::snprintf(nullptr, 0, kPostTemplate, host.c_str(), static_cast<int>(body_length));
  std::string head(static_cast<std::size_t>(n) + 1, '\0');
  std::snprintf(head.data(), head.size(), kPostTemplate, host.c_str(), static_cast<int>(body_length));
  head.pop_back();
  return head;
}

relay_socket_transport::relay_socket_transport(relay_transport_events& events) : events_(events) {
  socket_.set_event(this);
}

relay_socket_transport::~relay_socket_transport() {
  socket_.set_event(nullptr);
  socket_.destroy();
}

bool relay_socket_transport::Start(const std::string& host, std::uint16_t port,
                                   const std::string& host_header, std::uint32_t& refusal) {
  if (host.empty() || port == 0 || !socket_.create(host, port) || !socket_.connect()) {
    refusal = platform::wsa_error::inval;
    return false;
  }
  host_header_ = host_header;
  return true;
}

bool relay_socket_transport::Send(const std::string& body) {
  if (!connected_ || sent_ || done_) return false;
  const std::string wire = post_head(host_header_, body.size()) + body;
  parser_ = std::make_unique<net::response_parser>();
  response_ = {};
  sent_ = true;
  return socket_.send(wire.data(), wire.size());
}

void relay_socket_transport::Close() {
  done_ = true;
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
  consumed = length;
  if (done_ || !parser_) return 0;
  std::uint32_t rc = parser_->feed(
      data, length, response_, [](const char*, std::size_t n, std::uint64_t offset, bool&) -> std::uint32_t {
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
  // A lookup that found nothing: the host did not resolve.
  const bool lookup =
      !connected_ && (code == platform::wsa_error::host_not_found || code == platform::wsa_error::no_data ||
                      code == platform::wsa_error::try_again);
  Fail(lookup ? kNotResolved : code);
  return 0;
}

std::uint32_t relay_socket_transport::on_closed() {
  if (done_) return 0;
  if (!parser_) {
    Fail(net::error::connection_closed);
    return 0;
  }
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
