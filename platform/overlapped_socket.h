// Overlapped IPv4 TCP sockets that complete through an I/O completion port, as the relay
// client's TcpClient uses Winsock: WSASocketW(WSA_FLAG_OVERLAPPED), bind to any address and
// port 0, CreateIoCompletionPort on the socket, ConnectEx obtained through WSAIoctl, and
// overlapped WSASend / WSARecv.
//
// Usage, in the order the calls are made:
//   socket_handle s = overlapped_tcp_socket();                   // WSASocketW
//   bind(s, inaddr_any, 0);                                      // bind once
//   port.associate_socket(s, key);                               // CreateIoCompletionPort
//   connect_ex_function connect_ex = nullptr; std::uint32_t n = 0;
//   wsa_ioctl(s, sio_get_extension_function_pointer, &wsaid_connectex, sizeof(GUID),
//             &connect_ex, sizeof connect_ex, &n);              // WSAIoctl
//   connect_ex(s, address, port_number, nullptr, 0, nullptr, &record.ov);  // false, 997
//   ... a worker thread: port.wait(completion_port::infinite, packet) gives (key, &record.ov,
//       packet.error: 0 or the Winsock error, packet.bytes)
//   wsa_send(s, bufs, 1, nullptr, 0, &send_record.ov);           // socket_error, 997
//   wsa_recv(s, bufs, 1, nullptr, &flags, &recv_record.ov);      // socket_error, 997
//   close_socket(s);                                             // pending ones: 995 each
//
// Contract (what a Windows build gives and the tests hold every build to):
// - Every overlapped call that is accepted completes exactly once, by one packet on the port the
//   socket is associated with, carrying the key, the overlapped record and the result: error 0
//   and the byte count, or the Winsock error (10061 refused, 10054 reset, 995 closed under it).
//   The overlapped record's `internal` holds the error and `internal_high` the byte count once
//   the packet is queued. The record and the buffers must stay valid until the packet arrives.
// - An accepted call answers pending (false / socket_error with last error 997); this layer
//   never completes an operation inside the call, so callers wait for the packet in every case
//   (on Windows an immediate success also queues the packet: treat both alike).
// - A call that is refused (bad arguments, wrong socket state) queues nothing and sets the
//   last error: 10038 not a socket, 10022 invalid (unbound socket for ConnectEx, no port
//   associated, no overlapped record), 10056 already connected, 10037 a connect under way,
//   10057 send or receive before the connection is made.
// - WSASend completes when all bytes of its buffers are out (several sends are written in the
//   order they were issued). WSARecv completes with the bytes that one read gave (at least 1),
//   with 0 when the peer ended the stream in order, or with an error; receives are filled in
//   the order they were issued.
// - close_socket (socket.h) closes an overlapped socket too: each operation still pending then
//   completes with 995 (operation aborted), once, and nothing completes for it afterwards.
//   Those packets go to the port like any other; a port that is closed drops what it holds
//   (completion_port::close), so whoever closes the port after its sockets owns the records of
//   operations whose packets it did not take.
//
// Linux realisation: one process-wide readiness thread waits (epoll) on every overlapped socket
// with pending operations, performs the non-blocking connect check, send or receive when the
// socket is ready, and posts the packet to the associated port. A socket's operations and its
// close are serialised by the socket's own lock, so a close never races a half-done operation.
#pragma once

#include <cstdint>

#include "platform/com.h"
#include "platform/completion_port.h"
#include "platform/socket.h"

namespace platform {

inline constexpr std::uint32_t inaddr_any = 0;

// WSAIoctl's SIO_GET_EXTENSION_FUNCTION_POINTER and the GUID of ConnectEx (WSAID_CONNECTEX).
inline constexpr std::uint32_t sio_get_extension_function_pointer = 0xC8000006u;
inline constexpr GUID wsaid_connectex = {
    0x25a207b9, 0xddf3, 0x4660, {0x8e, 0xe9, 0x76, 0xe5, 0x8c, 0x74, 0x06, 0x3e}};

// WSABUF.
struct wsa_buf {
  std::uint32_t len = 0;
  char* buf = nullptr;
};

// LPFN_CONNECTEX, with the address given as in socket.h's connect: `address` in network order,
// `port` in host order. The optional send buffer is written once connected; the packet then
// carries the bytes sent. Returns false with 997 when accepted (see the contract above).
using connect_ex_function = bool (*)(socket_handle s, std::uint32_t address, std::uint16_t port,
                                     const void* send_buffer, std::uint32_t send_length,
                                     std::uint32_t* bytes_sent, overlapped* ov);

// WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED). The handle is
// in the same space as socket.h's; close it with close_socket. invalid_socket on failure.
socket_handle overlapped_tcp_socket();

// bind to `address` (network order; inaddr_any) and `port` (host order; 0 picks one). 0, or
// socket_error: 10022 when the socket is bound already, 10048 address in use, 10049 an address
// that is not local, 10038 not a socket.
int bind(socket_handle s, std::uint32_t address, std::uint16_t port);

// WSAIoctl without overlapped or completion routine. The one code served is
// SIO_GET_EXTENSION_FUNCTION_POINTER with WSAID_CONNECTEX as input (in_length = sizeof(GUID)):
// the ConnectEx entry point is written to `out` (out_length >= sizeof(connect_ex_function)) and
// its size to *bytes_returned; returns 0. Any other code or GUID, or buffers too small:
// socket_error with 10022. 10038 for a handle that is not an overlapped socket.
int wsa_ioctl(socket_handle s, std::uint32_t code, const void* in, std::uint32_t in_length, void* out,
              std::uint32_t out_length, std::uint32_t* bytes_returned);

// WSASend / WSARecv, overlapped (ov required). `bytes` may be null (the count comes with the
// packet); WSARecv's flags are taken as 0 and written back as 0. socket_error with 997 when
// accepted, see the contract.
int wsa_send(socket_handle s, const wsa_buf* buffers, std::uint32_t count, std::uint32_t* bytes,
             std::uint32_t flags, overlapped* ov);
int wsa_recv(socket_handle s, const wsa_buf* buffers, std::uint32_t count, std::uint32_t* bytes,
             std::uint32_t* flags, overlapped* ov);

// Operations of this socket still waiting for their packet (tests).
std::size_t overlapped_pending(socket_handle s);

}  // namespace platform
