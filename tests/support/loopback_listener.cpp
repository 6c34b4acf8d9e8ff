#include "tests/support/loopback_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace qv_test {

loopback_listener::loopback_listener(std::string_view address, std::uint16_t port, int backlog)
    : address_(address) {
  in_addr a{};
  if (::inet_pton(AF_INET, address_.c_str(), &a) != 1 || (ntohl(a.s_addr) >> 24) != 127) return;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr = a;
  sa.sin_port = htons(port);
  socklen_t len = sizeof sa;
  // getsockname reads back the port the system picked when port is 0.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0 || ::listen(fd, backlog) != 0) {
    ::close(fd);
    return;
  }
  fd_ = fd;
  port_ = ntohs(sa.sin_port);
}

loopback_listener::~loopback_listener() {
  if (fd_ >= 0) ::close(fd_);
}

platform::sync_stream loopback_listener::accept(std::uint32_t timeout_ms) {
  if (fd_ < 0) return platform::sync_stream();
  pollfd p{fd_, POLLIN, 0};
  for (;;) {
    int rc = ::poll(&p, 1, static_cast<int>(timeout_ms));
    // An interrupted poll restarts with the full timeout.
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) return platform::sync_stream();
    break;
  }
  return platform::sync_stream(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC));
}

void loopback_listener::close() {
  // shutdown rather than close, so the descriptor stays valid for a thread still in poll.
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

}  // namespace qv_test
