/*
 * Wraps one IPv4 UDP socket descriptor and reports failures as Winsock-style codes through
 * set_last_error. fd_ is -1 while closed. open and the destructor both close any descriptor held,
 * so open can be called again to start over.
 */
#include "platform/datagram.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/error.h"

namespace platform {

datagram_socket::~datagram_socket() { close(); }

bool datagram_socket::open() {
  close();
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) {
    set_last_error(wsa_error_from_errno(errno));
    return false;
  }
  return true;
}

bool datagram_socket::send_to(std::uint32_t address, std::uint16_t port, const void* data,
                              std::size_t length) {
  if (fd_ < 0) {
    set_last_error(wsa_error::notsock);
    return false;
  }
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  // The address is stored unconverted, so callers pass it already in network byte order; only the
  // port is converted with htons.
  sa.sin_addr.s_addr = address;
  ssize_t n = ::sendto(fd_, data, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
  if (n < 0) {
    set_last_error(wsa_error_from_errno(errno));
    return false;
  }
  // A send that moved fewer bytes than length also yields false.
  return static_cast<std::size_t>(n) == length;
}

void datagram_socket::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace platform
