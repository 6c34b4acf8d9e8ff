// TcpClient: the relay client's mode 0 transport. One HTTP POST over an overlapped socket of its
// SocketDevice: the host is resolved by the DNS worker (hosts file first), the socket connects
// with ConnectEx, the POST template and the body go out with WSASend, and the answer comes in
// through WSARecv and the common response parser. Everything but the worker threads runs on the
// UI thread; results arrive through the device's receiver window (relay_io_device.h).
//
// Close ends the attempt: the socket closes (its pending commands come back and are dropped), a
// lookup under way is forgotten (its answer finds no receiver). Start may then run again.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/net/http_message.h"
#include "common/net/response_parser.h"
#include "setup/net/dns_worker.h"
#include "setup/net/relay_io_device.h"
#include "setup/net/relay_transport.h"

namespace Tovrin::PathnetSetup {

class TcpClient final : public SocketDevice, public qv::relay::relay_transport {
 public:
  explicit TcpClient(qv::relay::relay_transport_events& events);
  ~TcpClient() override;

  bool Start(const std::string& host, std::uint16_t port, const std::string& host_header,
             std::uint32_t& refusal) override;
  bool Send(const std::string& body) override;
  void SetTimeout(std::uint32_t milliseconds) override { timeout_ = milliseconds; }
  void Close() override;

 private:
  void OnIoDone(IoCommand& command) override;
  void OnResolved(const DNSRequest& request);
  void Fail(std::uint32_t code);
  void Finish();

  qv::relay::relay_transport_events& events_;
  // Fields the relay relies on.
  const char* post_template_ = qv::relay::kPostTemplate;
  std::string host_;
  std::uint32_t address_ = 0;  // resolved, network order
  std::uint16_t port_ = 0;
  std::unique_ptr<qv::win32::net::http_request> request_;
  std::unique_ptr<qv::win32::net::http_response> response_;
  std::unique_ptr<qv::win32::net::response_parser> parser_;
  // Ours.
  std::string host_header_;
  std::uint32_t timeout_ = 10000;  // kept; no own time-out before the client's ticks
  Tovrin::ORN::SafeWindowWrapper<DNSWorkerMsgHandler>* resolver_ = nullptr;
  std::uintptr_t lookup_ = 0;  // the cookie of the lookup that counts; 0 when none
  std::uintptr_t next_lookup_ = 1;
  bool connected_ = false;
  bool sent_ = false;
  bool done_ = true;  // no attempt under way
};

}  // namespace Tovrin::PathnetSetup
