// What socket.cpp and overlapped_socket.cpp share: one handle space, so close_socket and the
// name queries of socket.h serve both kinds of socket. Only platform code includes this.
#pragma once

#include <cstdint>

#include "platform/socket.h"

namespace platform::detail {

// A new socket handle, never given out before.
socket_handle next_socket_handle();

// close_socket for an overlapped socket: completes its pending operations with 995 and closes
// it. False when `s` is not an overlapped socket.
bool close_overlapped_socket(socket_handle s);

// getsockname / getpeername of an overlapped socket: `found` false when `s` is not one;
// otherwise the call's result (last error set on failure).
bool overlapped_socket_name(socket_handle s, bool peer, std::uint32_t& address, std::uint16_t& port,
                            bool& found);

}  // namespace platform::detail
