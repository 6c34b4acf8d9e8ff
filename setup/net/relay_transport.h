// What the relay client asks of a transport (mode 0: the overlapped TcpClient; mode 1: the
// message-driven socket), and the framing both use: one HTTP POST built from a fixed template,
// the answer parsed by the common response parser.
//
// A transport runs on the UI thread and reports through relay_transport_events, in this order for
// one attempt: OnTransportConnected, then (after Send) any number of OnTransportAnswerPiece while
// the answer is incomplete, then OnTransportAnswer; or OnTransportError at any point, after which
// it reports nothing more. The client may call anything of the transport from inside an event,
// but it never deletes the transport there (it retires it and deletes it later).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qv::relay {

// The request head, byte for byte; the host and the body length are filled in.
inline constexpr char kPostTemplate[] =
    "POST / HTTP/1.1\r\nConnection: Close\r\nHost: %s\r\nAccept: *.*\r\nContent-Length: %d\r\n\r\n";
std::string post_head(std::string_view host_header, std::size_t body_length);

class relay_transport_events {
 public:
  virtual ~relay_transport_events() = default;
  virtual void OnTransportConnected() = 0;
  // Part of the answer arrived; the rest is still due.
  virtual void OnTransportAnswerPiece() = 0;
  // The whole answer: its status and its body.
  virtual void OnTransportAnswer(std::uint32_t status, std::string body) = 0;
  // A Winsock error number, 403 (the host did not resolve), 26000001 (closed before the answer
  // was complete) or 25000021 (bad framing, or an answer beyond the relay's bound).
  virtual void OnTransportError(std::uint32_t code) = 0;
};

class relay_transport {
 public:
  virtual ~relay_transport() = default;
  // Starts connecting to host:port; `host_header` goes into the "Host" line. false with `refusal`
  // set when it cannot even start (nothing is reported then).
  virtual bool Start(const std::string& host, std::uint16_t port, const std::string& host_header,
                     std::uint32_t& refusal) = 0;
  // Sends head and body once connected; false when there is no connection to send on.
  virtual bool Send(const std::string& body) = 0;
  // The client's time-out (milliseconds). Transports do not report a time-out of their own
  // before the client's ticks would: the time-outs scripts see come from the ticks.
  virtual void SetTimeout(std::uint32_t milliseconds) = 0;
  // Drops the connection; nothing is reported afterwards.
  virtual void Close() = 0;
};

}  // namespace qv::relay
