/*
 * Wraps blocking POSIX sockets bound to 127.0.0.1. bind_loopback creates and binds both stream and
 * datagram sockets, reading back the port the kernel chose when 0 was asked. Waits go through
 * wait_fd, which polls with a timeout before the accept or recv that follows. sync_stream owns one
 * descriptor and closes it on destruction; a move leaves the source at -1.
 */
#include "tests/support/socket_sync.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {
namespace {

// poll is retried after a signal, with the full timeout again. Any reported event counts,
// including hang-up or error, so the recv that follows sees end of stream or an error.
bool wait_fd(int fd, short events, std::uint32_t timeout_ms) {
  pollfd p{fd, events, 0};
  for (;;) {
    int rc = ::poll(&p, 1, static_cast<int>(timeout_ms));
    if (rc < 0 && errno == EINTR) continue;
    return rc > 0;
  }
}

int bind_loopback(int type, std::uint16_t port, std::uint16_t& bound) {
  // SOCK_CLOEXEC keeps the descriptor from passing into programs the process starts.
  int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(port);
  // getsockname reports the actual port, which differs from the request when port is 0.
  socklen_t len = sizeof sa;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    ::close(fd);
    return -1;
  }
  bound = ntohs(sa.sin_port);
  return fd;
}

}  // namespace

sync_stream::~sync_stream() { close(); }

// Self-assignment is skipped so the stream does not close the descriptor it is about to keep.
sync_stream& sync_stream::operator=(sync_stream&& o) noexcept {
  if (this != &o) {
    close();
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

bool sync_stream::send_all(std::string_view data) {
  while (!data.empty() && fd_ >= 0) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE, and short
    // writes loop on the rest. Empty data returns true, while a closed stream with data left
    // returns false.
    ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return data.empty();
}

// Only timed_out tells a time-out from end of stream, since both return empty.
std::string sync_stream::receive(std::size_t max, std::uint32_t timeout_ms, bool* timed_out) {
  if (timed_out) *timed_out = false;
  if (fd_ < 0) return {};
  if (!wait_fd(fd_, POLLIN, timeout_ms)) {
    if (timed_out) *timed_out = true;
    return {};
  }
  std::string buf(max, '\0');
  ssize_t n;
  do {
    n = ::recv(fd_, buf.data(), max, 0);
  } while (n < 0 && errno == EINTR);
  buf.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return buf;
}

std::string sync_stream::receive_until(std::string_view terminator, std::uint32_t timeout_ms) {
  std::string got;
  // Each byte waits up to timeout_ms on its own, so the whole read can take longer than
  // timeout_ms.
  while (got.find(terminator) == std::string::npos) {
    // One byte at a time: the bytes after the terminator belong to whoever reads next.
    std::string b = receive(1, timeout_ms);
    if (b.empty()) break;
    got += b;
  }
  return got;
}

std::string sync_stream::receive_exact(std::size_t n, std::uint32_t timeout_ms) {
  std::string got;
  while (got.size() < n) {
    std::string b = receive(n - got.size(), timeout_ms);
    if (b.empty()) break;
    got += b;
  }
  return got;
}

// Data from the peer also gives false, and the byte read is lost.
bool sync_stream::wait_closed(std::uint32_t timeout_ms) {
  bool timed_out = false;
  std::string b = receive(1, timeout_ms, &timed_out);
  return b.empty() && !timed_out;
}

void sync_stream::shutdown_send() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

void sync_stream::reset() {
  if (fd_ < 0) return;
  // Lingering with a zero timeout makes close send a reset and drop unsent data.
  linger l{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  close();
}

void sync_stream::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

sync_listener::sync_listener(std::uint16_t port) {
  fd_ = bind_loopback(SOCK_STREAM, port, port_);
  // The backlog allows 64 pending connections.
  if (fd_ >= 0 && ::listen(fd_, 64) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

sync_listener::~sync_listener() {
  if (fd_ >= 0) ::close(fd_);
}

sync_stream sync_listener::accept(std::uint32_t timeout_ms) {
  if (fd_ < 0 || !wait_fd(fd_, POLLIN, timeout_ms)) return sync_stream();
  // accept4 may fail and give -1, which makes an invalid stream.
  int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  return sync_stream(c);
}

void sync_listener::close() {
  // Shuts down rather than closes, so fd_ stays owned and is closed once, by the destructor.
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

sync_datagram_receiver::sync_datagram_receiver(std::uint16_t port) {
  fd_ = bind_loopback(SOCK_DGRAM, port, port_);
}

sync_datagram_receiver::~sync_datagram_receiver() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::string> sync_datagram_receiver::receive(std::uint32_t timeout_ms) {
  if (fd_ < 0 || !wait_fd(fd_, POLLIN, timeout_ms)) return std::nullopt;
  // 65536 bytes holds any UDP datagram.
  std::string buf(65536, '\0');
  ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
  if (n < 0) return std::nullopt;
  buf.resize(static_cast<std::size_t>(n));
  return buf;
}

// The probe socket is closed before returning, so another process may take the port before it is
// used.
std::uint16_t free_loopback_port() {
  std::uint16_t port = 0;
  int fd = bind_loopback(SOCK_STREAM, 0, port);
  if (fd >= 0) ::close(fd);
  return port;
}

}  // namespace platform
