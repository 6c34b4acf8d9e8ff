// Sockets as the product's Winsock code uses them: non-blocking IPv4 TCP sockets whose
// readiness is reported as window messages (WSAAsyncSelect), host lookups answered by a message
// (WSAAsyncGetHostByName), and a UDP datagram send.
//
// Socket handles are ids from a table, never descriptors, so a handle is never reused and a
// notification that arrives after its socket was closed names nothing. Calls that fail return
// `socket_error` (or false / invalid_socket) and set the thread's last error to a Winsock number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/message_loop.h"

namespace platform {

using socket_handle = std::uintptr_t;
inline constexpr socket_handle invalid_socket = ~static_cast<socket_handle>(0);
inline constexpr int socket_error = -1;
inline constexpr std::uint32_t inaddr_none = 0xFFFFFFFFu;

// Notification bits of async_select; the message's lp carries (bit | error << 16).
namespace fd {
inline constexpr std::uint32_t read = 1;
inline constexpr std::uint32_t write = 2;
inline constexpr std::uint32_t oob = 4;
inline constexpr std::uint32_t accept = 8;
inline constexpr std::uint32_t connect = 16;
inline constexpr std::uint32_t close = 32;
inline constexpr std::uint32_t all = 63;
}  // namespace fd

// WSAGETSELECTEVENT / WSAGETSELECTERROR / WSAGETASYNCERROR / WSAGETASYNCBUFLEN.
inline std::uint32_t select_event(lparam lp) { return static_cast<std::uint32_t>(lp) & 0xFFFFu; }
inline std::uint32_t select_error(lparam lp) { return (static_cast<std::uint32_t>(lp) >> 16) & 0xFFFFu; }
inline std::uint32_t async_error(lparam lp) { return (static_cast<std::uint32_t>(lp) >> 16) & 0xFFFFu; }
inline std::uint32_t async_buffer_length(lparam lp) { return static_cast<std::uint32_t>(lp) & 0xFFFFu; }

std::uint16_t host_to_net16(std::uint16_t v);
std::uint16_t net_to_host16(std::uint16_t v);
std::uint32_t host_to_net32(std::uint32_t v);
std::uint32_t net_to_host32(std::uint32_t v);

// inet_addr: a dotted IPv4 address in network order, or inaddr_none. The classic forms count
// ("127.1", hexadecimal and octal parts, one 32-bit number); as in BSD and Winsock a blank ends
// the address and what follows is not looked at. "255.255.255.255" gives inaddr_none too.
std::uint32_t inet_addr(std::string_view dotted);
// inet_ntoa of an address in network order.
std::string inet_ntoa(std::uint32_t address);

// A non-blocking TCP socket (AF_INET, SOCK_STREAM).
socket_handle tcp_socket();
// closesocket, for the sockets of this header and for overlapped ones (overlapped_socket.h).
bool close_socket(socket_handle s);

// WSAAsyncSelect: `msg` is posted to `window` (a window of the calling thread) with wp = the
// socket and lp = (event | error << 16) whenever one of `events` happens. fd::read is re-enabled
// by recv, fd::write by a send that would block, fd::connect and fd::close come once.
// events = 0 stops the notifications.
bool async_select(socket_handle s, window_handle window, std::uint32_t msg, std::uint32_t events);

// Non-blocking connect to an address and port (network order). An attempt under way gives
// socket_error with last error 10035; the result then comes as fd::connect.
int connect(socket_handle s, std::uint32_t address, std::uint16_t port);
// Bytes sent, or socket_error (10035 when it would block).
int send(socket_handle s, const void* data, std::size_t length);
// Bytes received (0: the peer closed), or socket_error (10035 when nothing is there).
int recv(socket_handle s, void* buffer, std::size_t length);
// Local and peer address (network order) and port (host order).
bool get_sock_name(socket_handle s, std::uint32_t& address, std::uint16_t& port);
bool get_peer_name(socket_handle s, std::uint32_t& address, std::uint16_t& port);

// WSAAsyncGetHostByName: looks `name` up on a resolver thread. When done, the result is written
// into `buffer` (see host_entry_address) and `msg` is posted to `window` with wp = the returned
// handle and lp = (needed buffer length | error << 16); error 0 means success. 0 on failure.
using lookup_handle = std::uintptr_t;
lookup_handle async_get_host_by_name(window_handle window, std::uint32_t msg, std::string_view name,
                                     char* buffer, std::size_t buffer_length);
// WSACancelAsyncRequest: afterwards neither the buffer is written nor the message posted.
bool cancel_async_request(lookup_handle handle);
// The `index`th IPv4 address (network order) of a lookup result in `buffer`.
bool host_entry_address(const char* buffer, std::size_t buffer_length, std::size_t index,
                        std::uint32_t& address);

// gethostbyname for a worker thread: blocks until the resolver answers and gives the first IPv4
// address of `name` (network order). A dotted address is taken as it stands. False with the
// Winsock error set (11001 host not found, 11004 no address, 11002 try again, 10022 empty
// name). Safe to call from several threads at once (no shared result record, unlike the
// original). Goes through the lookup seam below.
bool get_host_by_name(std::string_view name, std::uint32_t& address);

// The seam behind get_host_by_name, so that tests never wait on the machine's resolver. The
// function answers like get_host_by_name (and sets the last error when it fails). Installing
// an empty function brings back the system's resolver. Returns the one installed before. Any
// thread; a lookup already under way finishes with the function it started with.
using host_lookup_function = std::function<bool(std::string_view name, std::uint32_t& address)>;
host_lookup_function set_host_lookup(host_lookup_function lookup);

// One UDP datagram to address:port (network order / host order), from an ephemeral port.
bool send_datagram(std::uint32_t address, std::uint16_t port, const void* data, std::size_t length);

}  // namespace platform
