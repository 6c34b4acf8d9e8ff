/*
 * Runs one relay POST per attempt over the SocketDevice's overlapped socket. Start resolves the
 * host through the DNS worker. OnResolved opens the socket and issues ConnectEx. Send issues the
 * POST and a receive together, and OnIoDone drives each completed command through the response
 * parser on the UI thread. done_ marks that no attempt is under way; Fail and Finish set it and
 * close the socket, so an attempt reports at most once. Start may run again afterwards, and lookup
 * cookies tell the current lookup from older ones.
 */
#include "setup/net/relay_tcp_client.h"

#include "common/net/net_errors.h"
#include "platform/error.h"
#include "platform/socket.h"
#include "setup/net/relay_codec.h"

namespace Tovrin::PathnetSetup {

namespace net = qv::win32::net;

TcpClient::TcpClient(qv::relay::relay_transport_events& events) : events_(events) {}

TcpClient::~TcpClient() {
  // Set first, so nothing is reported while the object is torn down.
  done_ = true;
  if (resolver_ != nullptr) resolver_->DestroyAndDelete();
  CloseSocket();
}

bool TcpClient::Start(const std::string& host, std::uint16_t port, const std::string& host_header,
                      std::uint32_t& refusal) {
  // A false done_ means an attempt is under way, so a second Start is refused.
  if (host.empty() || port == 0 || !done_) {
    refusal = platform::wsa_error::inval;
    return false;
  }
  // The resolver window is made once and reused by later attempts.
  if (resolver_ == nullptr) {
    resolver_ =
        new Tovrin::ORN::SafeWindowWrapper<DNSWorkerMsgHandler>([this](DNSRequest& r) { OnResolved(r); });
    if (!resolver_->Create()) {
      delete resolver_;
      resolver_ = nullptr;
      refusal = platform::wsa_error::inval;
      return false;
    }
  }
  host_ = host;
  port_ = port;
  host_header_ = host_header;
  connected_ = sent_ = false;
  done_ = false;
  auto request = std::make_unique<DNSRequest>();
  request->host = host;
  request->window = resolver_->GetHwnd();
  // The first Start takes cookie 1 and leaves next_lookup_ at 2. After Close, a second Start takes
  // 2, so a late answer carrying 1 is dropped in OnResolved.
  request->cookie = lookup_ = next_lookup_++;
  if (!DNSWorker::Resolve(std::move(request))) {
    // A refused lookup leaves the client idle again, with no lookup counting.
    done_ = true;
    lookup_ = 0;
    refusal = platform::wsa_error::inval;
    return false;
  }
  return true;
}

void TcpClient::OnResolved(const DNSRequest& request) {
  if (done_ || request.cookie != lookup_) return;  // an answer for an attempt that ended
  lookup_ = 0;
  if (request.status != kDNSResolved) {
    Fail(kDNSNotResolved);
    return;
  }
  // Converts the resolved text to the network-order address that IssueConnect takes.
  address_ = platform::inet_addr(request.result);
  std::uint32_t error = 0;
  // error holds the code of whichever call refused.
  if (!OpenSocket(error) || !IssueConnect(address_, port_, error)) Fail(error);
}

bool TcpClient::Send(const std::string& body) {
  if (!connected_ || sent_ || done_) return false;
  // The wire bytes come from post_head; these objects only mirror them.
  request_ = std::make_unique<net::http_request>();
  request_->method = "POST";
  request_->request_uri = "/";
  request_->version = "HTTP/1.1";
  request_->headers.set("Connection", "Close");
  request_->headers.set("Host", host_header_);
  request_->headers.set("Accept", "*.*");
  response_ = std::make_unique<net::http_response>();
  parser_ = std::make_unique<net::response_parser>();
  sent_ = true;
  std::uint32_t error = 0;
  // One receive waits from now on, so the answer is read while the request is still going out.
  if (!IssueSend(qv::relay::post_head(host_header_, body.size()) + body, error) || !IssueRecv(error)) {
    Fail(error);
    return true;  // reported through the failure
  }
  return true;
}

void TcpClient::Close() {
  done_ = true;
  lookup_ = 0;
  CloseSocket();
}

void TcpClient::OnIoDone(IoCommand& command) {
  // Completions of the current generation that arrive after Close, Fail or Finish are dropped
  // here.
  if (done_) return;
  if (command.error != 0) {
    Fail(command.error);
    return;
  }
  switch (command.kind) {
    case IoCommand::Kind::connect:
      connected_ = true;
      events_.OnTransportConnected();
      return;
    case IoCommand::Kind::send:
      // Nothing to do: the receive issued in Send carries the attempt on.
      return;
    case IoCommand::Kind::recv: {
      // A receive completing with zero bytes means the peer closed its side.
      if (command.bytes == 0) {
        const std::uint32_t rc = parser_->peer_closed();
        if (rc != 0 || !parser_->complete()) {
          Fail(rc != 0 ? rc : net::error::connection_closed);
          return;
        }
        Finish();
        return;
      }
      const std::uint32_t rc =
          parser_->feed(command.buffer.data(), command.bytes, *response_,
                        [](const char*, std::size_t n, std::uint64_t offset, bool&) -> std::uint32_t {
                          return offset + n > qv::relay::kMaxAnswerSize ? net::error::bad_framing : 0;
                        });
      if (rc != 0) {
        Fail(rc);
        return;
      }
      if (parser_->complete()) {
        Finish();
        return;
      }
      if (parser_->header_done()) events_.OnTransportAnswerPiece();
      // The piece event may have closed the attempt, so no new receive is issued then.
      if (done_) return;
      std::uint32_t error = 0;
      // Keeps exactly one receive pending until the answer is complete.
      if (!IssueRecv(error)) Fail(error);
      return;
    }
  }
}

void TcpClient::Fail(std::uint32_t code) {
  if (done_) return;
  done_ = true;
  CloseSocket();
  events_.OnTransportError(code);
}

void TcpClient::Finish() {
  if (done_) return;
  done_ = true;
  CloseSocket();
  // The body is moved out; the response is not read again after done_.
  events_.OnTransportAnswer(response_->status_code, std::move(response_->body));
}

}  // namespace Tovrin::PathnetSetup
