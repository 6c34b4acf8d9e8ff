// The relay client's mode 1 transport: the message-driven asyn_tcp_socket of the common library
// on the UI thread, with the same POST framing and response parser as the overlapped TcpClient
// of mode 0, so both modes carry the same protocol. A retry destroys it and makes a new one.
//
// Names are resolved by the DNS worker (hosts file first; a dotted address as it is); an
// unresolvable name is reported as 403. The socket then connects to the address found.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/net/asyn_tcp_socket.h"
#include "common/net/http_message.h"
#include "common/net/response_parser.h"
#include "setup/net/dns_worker.h"
#include "setup/net/relay_transport.h"
#include "setup/scriptlib/async/safe_window.h"

namespace qv::relay {

class relay_socket_transport final : public relay_transport, private qv::win32::net::asyn_tcp_socket_event {
 public:
  explicit relay_socket_transport(relay_transport_events& events);
  ~relay_socket_transport() override;

  bool Start(const std::string& host, std::uint16_t port, const std::string& host_header,
             std::uint32_t& refusal) override;
  bool Send(const std::string& body) override;
  void SetTimeout(std::uint32_t milliseconds) override { timeout_ = milliseconds; }
  void Close() override;

 private:
  std::uint32_t on_connected(std::uint32_t, std::uint16_t, std::uint32_t, std::uint16_t) override;
  std::uint32_t on_recv(const char* data, std::size_t length, std::size_t& consumed) override;
  std::uint32_t on_error(std::uint32_t code) override;
  std::uint32_t on_closed() override;
  void OnResolved(const Tovrin::PathnetSetup::DNSRequest& request);
  // Reports once and stops; afterwards events are dropped.
  void Fail(std::uint32_t code);
  void Finish();

  relay_transport_events& events_;
  qv::win32::net::asyn_tcp_socket socket_;
  std::string host_header_;
  std::uint16_t port_ = 0;
  Tovrin::ORN::SafeWindowWrapper<Tovrin::PathnetSetup::DNSWorkerMsgHandler>* resolver_ = nullptr;
  bool resolving_ = false;
  std::uint32_t timeout_ = 10000;  // kept; the socket gets no inactivity timer (see relay_transport.h)
  bool connected_ = false;
  bool sent_ = false;
  bool done_ = false;  // answer or failure reported
  qv::win32::net::http_response response_;
  std::unique_ptr<qv::win32::net::response_parser> parser_;
};

}  // namespace qv::relay
