// Overlapped sockets on Linux: non-blocking sockets whose pending operations a process-wide
// readiness thread performs when epoll reports the socket ready, posting each result to the
// associated completion port. A socket is armed (EPOLLONESHOT) only for what its pending
// operations need, so a socket without pending operations never wakes the thread, even after
// its peer went away.
#include "platform/overlapped_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/error.h"
#include "platform/internal/socket_handles.h"

namespace platform {
namespace {

// fresh means no connect has been made or the last one failed; connecting means a ConnectEx is
// waiting; sends and receives are accepted only when connected.
enum class link_state { fresh, connecting, connected };

// One queued overlapped operation. Only the send path advances index and offset, so a partly
// written send resumes where it stopped.
struct pending_op {
  overlapped* ov = nullptr;
  std::vector<wsa_buf> buffers;  // the caller's descriptors; the bytes stay the caller's
  std::size_t index = 0;         // send: the buffer being written
  std::uint32_t offset = 0;      // send: bytes of it written
  std::uint32_t done = 0;        // bytes transferred so far
};

// Shared by caller threads and the readiness thread. It is held by shared_ptr, so a socket that
// close removes from the table stays alive while serve still uses it.
struct osocket {
  explicit osocket(int native) : fd(native) {}
  std::mutex mutex;  // everything below; held while an operation is performed
  int fd;
  bool bound = false;
  bool closed = false;
  bool registered = false;  // known to the epoll set
  link_state state = link_state::fresh;
  // Set by associate_socket. While it is empty, complete drops results.
  std::optional<completion_port::io_association> port;
  std::optional<pending_op> connect_op;  // a ConnectEx waiting for the connection
  std::deque<pending_op> sends;
  std::deque<pending_op> receives;
};

// Maps the handles given to callers onto their sockets. epoll_fd stays -1 when epoll or the thread
// could not be created, and overlapped_tcp_socket then refuses with nobufs.
struct reactor {
  std::mutex mutex;  // the table
  std::unordered_map<socket_handle, std::shared_ptr<osocket>> sockets;
  int epoll_fd = -1;
};

void serve(socket_handle h, std::uint32_t events);

// Created with its thread on first use and never destroyed: the thread waits for ever and the
// process ends it.
reactor* the_reactor() {
  // The static initializer runs once, even under concurrent first calls. Each event carries the
  // socket handle in data.u64, not the descriptor, so an event for a handle closed meanwhile finds
  // nothing. The thread returns only when epoll_wait fails with something other than EINTR.
  static reactor* r = [] {
    auto* made = new reactor;
    made->epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
    if (made->epoll_fd < 0) return made;
    try {
      std::thread([fd = made->epoll_fd] {
        epoll_event ready[64];
        for (;;) {
          int n = ::epoll_wait(fd, ready, 64, -1);
          if (n < 0) {
            if (errno == EINTR) continue;
            return;
          }
          for (int i = 0; i < n; ++i) serve(static_cast<socket_handle>(ready[i].data.u64), ready[i].events);
        }
      }).detach();
    } catch (...) {
      ::close(made->epoll_fd);
      made->epoll_fd = -1;
    }
    return made;
  }();
  return r;
}

// The table lock is held only for the lookup; the returned shared_ptr keeps the socket alive after
// it is released.
std::shared_ptr<osocket> find(socket_handle s) {
  reactor* r = the_reactor();
  std::lock_guard<std::mutex> lock(r->mutex);
  auto it = r->sockets.find(s);
  return it == r->sockets.end() ? nullptr : it->second;
}

// Sets the last error and returns result, so each failure path is one statement. The pending paths
// use it with io_pending too.
template <class R>
R refuse(std::uint32_t code, R result) {
  set_last_error(code);
  return result;
}

// A send that finds the peer gone: Winsock says reset (10054), where Linux says EPIPE.
std::uint32_t transfer_error(int err) {
  return err == EPIPE ? wsa_error::connreset : wsa_error_from_errno(err);
}

void complete(osocket& s, overlapped* ov, std::uint32_t error, std::uint32_t bytes) {
  if (s.port) s.port->complete(ov, error, bytes);
}

// Arms the socket for what its pending operations wait on. Socket lock held.
void arm(socket_handle h, osocket& s) {
  // Only connecting sockets, and connected ones with queued work, ask for events.
  std::uint32_t want = 0;
  if (s.state == link_state::connecting) want |= EPOLLOUT;
  if (s.state == link_state::connected) {
    if (!s.receives.empty()) want |= EPOLLIN | EPOLLRDHUP;
    if (!s.sends.empty()) want |= EPOLLOUT;
  }
  if (want == 0) return;  // one-shot: stays disarmed
  epoll_event ev{};
  // EPOLLONESHOT disarms the socket after one report, so serve must arm it again. The first
  // successful call adds the descriptor and later ones modify it.
  ev.events = want | EPOLLONESHOT;
  ev.data.u64 = h;
  const int epoll_fd = the_reactor()->epoll_fd;
  // A failed epoll_ctl leaves registered as it was, so the next arm tries the same operation
  // again.
  if (::epoll_ctl(epoll_fd, s.registered ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, s.fd, &ev) == 0)
    s.registered = true;
}

void finish_connect(osocket& s, int err) {
  // The op is moved out and the slot reset before any completion is posted, so the socket can try
  // to connect again.
  pending_op op = std::move(*s.connect_op);
  s.connect_op.reset();
  if (err != 0) {
    s.state = link_state::fresh;  // Linux lets the socket try again
    complete(s, op.ov, wsa_error_from_errno(err), 0);
    return;
  }
  s.state = link_state::connected;
  if (!op.buffers.empty() && op.buffers[0].len > 0) {
    // With ConnectEx data of 100 bytes, the op goes to the front of sends and do_sends writes it.
    // Its single completion reports the bytes sent.
    s.sends.push_front(std::move(op));  // ConnectEx's own data, completed as the connect
  } else {
    complete(s, op.ov, 0, 0);
  }
}

// Serves receives in order until the socket would block. Each recvmsg completes one operation with
// whatever it read, which can be fewer bytes than the buffers hold.
void do_receives(osocket& s, std::uint32_t events) {
  while (!s.receives.empty()) {
    pending_op& op = s.receives.front();
    std::vector<iovec> iov;
    for (const wsa_buf& b : op.buffers)
      if (b.len > 0) iov.push_back(iovec{b.buf, b.len});
    if (iov.empty()) {
      // A zero-byte receive only waits for readiness.
      if (!(events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR))) return;
      overlapped* ov = op.ov;
      s.receives.pop_front();
      complete(s, ov, 0, 0);
      continue;
    }
    msghdr msg{};
    msg.msg_iov = iov.data();
    msg.msg_iovlen = iov.size();
    ssize_t n = ::recvmsg(s.fd, &msg, MSG_DONTWAIT);
    // An interrupted call retries the same operation.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    overlapped* ov = op.ov;
    s.receives.pop_front();
    if (n < 0) {
      complete(s, ov, transfer_error(errno), 0);
    } else {
      complete(s, ov, 0, static_cast<std::uint32_t>(n));  // 0: the peer ended the stream
    }
  }
}

// Writes the front send until all its buffers are out, completes it with op.done, then moves to
// the next. It stops when the socket would block and leaves index and offset for the next wake-up.
void do_sends(osocket& s) {
  while (!s.sends.empty()) {
    pending_op& op = s.sends.front();
    std::vector<iovec> iov;
    for (std::size_t i = op.index; i < op.buffers.size(); ++i) {
      const wsa_buf& b = op.buffers[i];
      const std::uint32_t skip = i == op.index ? op.offset : 0;
      if (b.len > skip) iov.push_back(iovec{b.buf + skip, b.len - skip});
    }
    // Also reached at once by an op whose buffers are all empty, which completes with 0 bytes.
    if (iov.empty()) {
      overlapped* ov = op.ov;
      const std::uint32_t done = op.done;
      s.sends.pop_front();
      complete(s, ov, 0, done);
      continue;
    }
    msghdr msg{};
    msg.msg_iov = iov.data();
    msg.msg_iovlen = iov.size();
    // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of a signal.
    ssize_t n = ::sendmsg(s.fd, &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n < 0) {
      overlapped* ov = op.ov;
      s.sends.pop_front();
      complete(s, ov, transfer_error(errno), 0);
      continue;
    }
    // Advance over what went out; the loop completes the op once nothing is left.
    std::size_t left = static_cast<std::size_t>(n);
    op.done += static_cast<std::uint32_t>(n);
    // With buffers of 10 and 20 bytes at offset 0 and n = 15, the first buffer is used up (left
    // 5), leaving index 1 and offset 5. The next pass sends the last 15 bytes of the second
    // buffer.
    while (left > 0 && op.index < op.buffers.size()) {
      const std::uint32_t room = op.buffers[op.index].len - op.offset;
      if (left >= room) {
        left -= room;
        ++op.index;
        op.offset = 0;
      } else {
        op.offset += static_cast<std::uint32_t>(left);
        left = 0;
      }
    }
  }
}

void serve(socket_handle h, std::uint32_t events) {
  std::shared_ptr<osocket> s = find(h);
  if (!s) return;
  std::lock_guard<std::mutex> lock(s->mutex);
  // A socket closed while its event was in flight has already had its operations aborted.
  if (s->closed) return;
  if (s->state == link_state::connecting && s->connect_op) {
    int err = 0;
    socklen_t len = sizeof err;
    // SO_ERROR holds the connect outcome; if getsockopt itself fails, its errno stands in.
    if (::getsockopt(s->fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    if (err == 0) {
      sockaddr_in peer{};
      socklen_t plen = sizeof peer;
      // SO_ERROR of 0 while getpeername fails with ENOTCONN means the connect has not finished.
      if (::getpeername(s->fd, reinterpret_cast<sockaddr*>(&peer), &plen) != 0 && errno == ENOTCONN) {
        // Not settled yet (a wake-up without news): wait on.
        arm(h, *s);
        return;
      }
    }
    // EINPROGRESS keeps waiting. Any other value, including 0, settles the connect.
    if (err != EINPROGRESS) finish_connect(*s, err);
  }
  // A connect just settled as connected lets ConnectEx's queued data go out in this same call.
  if (s->state == link_state::connected) {
    do_receives(*s, events);
    do_sends(*s);
  }
  arm(h, *s);
}

// Summing in 64 bits keeps many large lengths from wrapping: two buffers of 0x40000000 total
// 0x80000000 and set too_long.
std::uint32_t total_length(const wsa_buf* buffers, std::uint32_t count, bool& too_long) {
  std::uint64_t total = 0;
  for (std::uint32_t i = 0; i < count; ++i) total += buffers[i].len;
  too_long = total > 0x7FFFFFFFu;
  return static_cast<std::uint32_t>(total);
}

// Handed out by wsa_ioctl as the ConnectEx entry. It needs a socket that is bound and associated
// with a port, and its outcome always arrives as a completion packet.
bool connect_ex(socket_handle h, std::uint32_t address, std::uint16_t port_number, const void* send_buffer,
                std::uint32_t send_length, std::uint32_t* bytes_sent, overlapped* ov) {
  if (bytes_sent) *bytes_sent = 0;
  std::shared_ptr<osocket> s = find(h);
  if (!s) return refuse(wsa_error::notsock, false);
  if (!ov || (send_length > 0 && !send_buffer) || send_length > 0x7FFFFFFFu)
    return refuse(wsa_error::inval, false);
  std::lock_guard<std::mutex> lock(s->mutex);
  if (s->closed) return refuse(wsa_error::notsock, false);
  if (!s->bound || !s->port) return refuse(wsa_error::inval, false);
  if (s->state == link_state::connecting) return refuse(wsa_error::already, false);
  if (s->state == link_state::connected) return refuse(wsa_error::isconn, false);

  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = address;
  sa.sin_port = htons(port_number);
  int rc;
  // A non-blocking connect normally ends with EINPROGRESS; EINTR retries it.
  do {
    rc = ::connect(s->fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
  } while (rc != 0 && errno == EINTR);
  const int err = rc == 0 ? 0 : errno;

  pending_op op;
  op.ov = ov;
  if (send_length > 0)
    op.buffers.push_back(wsa_buf{send_length, static_cast<char*>(const_cast<void*>(send_buffer))});
  // Marked in progress before any completion can be posted for it.
  ov->internal = wsa_error::inprogress;
  ov->internal_high = 0;
  switch (err) {
    case EINPROGRESS:
      s->state = link_state::connecting;
      s->connect_op = std::move(op);
      break;
    case 0:
    case ECONNREFUSED:
    case ENETUNREACH:
    case EHOSTUNREACH:
    case ETIMEDOUT:
    case ECONNRESET:
      // Settled at once; the outcome still comes as the packet, like every other.
      s->state = link_state::connecting;
      s->connect_op = std::move(op);
      finish_connect(*s, err);
      break;
    default:
      // Other errors fail the call directly, with no packet, and the socket stays fresh.
      return refuse(wsa_error_from_errno(err), false);
  }
  arm(h, *s);
  // Even a connect settled at once reports io_pending, because finish_connect has already posted
  // its packet or queued its data.
  return refuse(win_error::io_pending, false);
}

// Shared by wsa_send and wsa_recv. It validates the request, appends the op so each direction
// completes in call order, arms the socket and reports io_pending; nothing is transferred on the
// calling thread.
int queue_transfer(socket_handle h, const wsa_buf* buffers, std::uint32_t count, std::uint32_t* bytes,
                   overlapped* ov, bool is_send) {
  if (bytes) *bytes = 0;
  std::shared_ptr<osocket> s = find(h);
  if (!s) return refuse(wsa_error::notsock, socket_error);
  bool too_long = false;
  if (!ov || !buffers || count == 0) return refuse(wsa_error::inval, socket_error);
  total_length(buffers, count, too_long);
  if (too_long) return refuse(wsa_error::inval, socket_error);
  std::lock_guard<std::mutex> lock(s->mutex);
  if (s->closed) return refuse(wsa_error::notsock, socket_error);
  if (!s->port) return refuse(wsa_error::inval, socket_error);
  if (s->state != link_state::connected) return refuse(wsa_error::notconn, socket_error);
  pending_op op;
  op.ov = ov;
  // The descriptors are copied but the bytes they point to are not, so the buffers must outlive
  // the operation.
  op.buffers.assign(buffers, buffers + count);
  ov->internal = wsa_error::inprogress;
  ov->internal_high = 0;
  (is_send ? s->sends : s->receives).push_back(std::move(op));
  arm(h, *s);
  return refuse(win_error::io_pending, socket_error);
}

}  // namespace

namespace detail {

// Handles start at 0x100 and increase. fetch_add keeps them unique across threads.
socket_handle next_socket_handle() {
  static std::atomic<socket_handle> next{0x100};
  return next.fetch_add(1);
}

// Removes the handle from the table first, so find no longer returns it. Then, under the socket
// lock, it closes the descriptor and aborts every pending op; the closed flag stops a serve that
// already holds the pointer.
bool close_overlapped_socket(socket_handle h) {
  std::shared_ptr<osocket> s;
  {
    reactor* r = the_reactor();
    std::lock_guard<std::mutex> lock(r->mutex);
    auto it = r->sockets.find(h);
    if (it == r->sockets.end()) return false;
    s = std::move(it->second);
    r->sockets.erase(it);
  }
  std::lock_guard<std::mutex> lock(s->mutex);
  s->closed = true;
  // Removed from the epoll set before close, while the descriptor number is still valid.
  if (s->registered) ::epoll_ctl(the_reactor()->epoll_fd, EPOLL_CTL_DEL, s->fd, nullptr);
  ::close(s->fd);
  s->fd = -1;
  // Every operation still pending ends now, once, as aborted.
  if (s->connect_op) complete(*s, s->connect_op->ov, win_error::operation_aborted, 0);
  s->connect_op.reset();
  for (const pending_op& op : s->sends) complete(*s, op.ov, win_error::operation_aborted, 0);
  for (const pending_op& op : s->receives) complete(*s, op.ov, win_error::operation_aborted, 0);
  s->sends.clear();
  s->receives.clear();
  set_last_error(0);
  return true;
}

bool overlapped_socket_name(socket_handle h, bool peer, std::uint32_t& address, std::uint16_t& port,
                            bool& found) {
  std::shared_ptr<osocket> s = find(h);
  found = s != nullptr;
  if (!s) return false;
  std::lock_guard<std::mutex> lock(s->mutex);
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  int rc = peer ? ::getpeername(s->fd, reinterpret_cast<sockaddr*>(&sa), &len)
                : ::getsockname(s->fd, reinterpret_cast<sockaddr*>(&sa), &len);
  if (rc != 0) return refuse(wsa_error_from_errno(errno), false);
  address = sa.sin_addr.s_addr;
  port = ntohs(sa.sin_port);
  return true;
}

}  // namespace detail

// The new socket is put in the table but is added to epoll only when arm first needs it.
socket_handle overlapped_tcp_socket() {
  reactor* r = the_reactor();
  if (r->epoll_fd < 0) return refuse(wsa_error::nobufs, invalid_socket);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) return refuse(wsa_error_from_errno(errno), invalid_socket);
  const socket_handle h = detail::next_socket_handle();
  std::lock_guard<std::mutex> lock(r->mutex);
  r->sockets[h] = std::make_shared<osocket>(fd);
  set_last_error(0);
  return h;
}

// A second bind is refused with inval. connect_ex requires a bound socket.
int bind(socket_handle h, std::uint32_t address, std::uint16_t port) {
  std::shared_ptr<osocket> s = find(h);
  if (!s) return refuse(wsa_error::notsock, socket_error);
  std::lock_guard<std::mutex> lock(s->mutex);
  if (s->closed) return refuse(wsa_error::notsock, socket_error);
  if (s->bound) return refuse(wsa_error::inval, socket_error);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = address;
  sa.sin_port = htons(port);
  if (::bind(s->fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0)
    return refuse(wsa_error_from_errno(errno), socket_error);
  s->bound = true;
  set_last_error(0);
  return 0;
}

// Only a request for the ConnectEx pointer is served. Any other code, a short buffer or another
// GUID fails with inval.
int wsa_ioctl(socket_handle h, std::uint32_t code, const void* in, std::uint32_t in_length, void* out,
              std::uint32_t out_length, std::uint32_t* bytes_returned) {
  if (bytes_returned) *bytes_returned = 0;
  if (!find(h)) return refuse(wsa_error::notsock, socket_error);
  if (code != sio_get_extension_function_pointer || !in || in_length < sizeof(GUID) || !out ||
      out_length < sizeof(connect_ex_function))
    return refuse(wsa_error::inval, socket_error);
  GUID asked;
  std::memcpy(&asked, in, sizeof asked);
  if (!(asked == wsaid_connectex)) return refuse(wsa_error::inval, socket_error);
  const connect_ex_function entry = &connect_ex;
  std::memcpy(out, &entry, sizeof entry);
  if (bytes_returned) *bytes_returned = sizeof entry;
  set_last_error(0);
  return 0;
}

int wsa_send(socket_handle s, const wsa_buf* buffers, std::uint32_t count, std::uint32_t* bytes,
             std::uint32_t /*flags*/, overlapped* ov) {
  return queue_transfer(s, buffers, count, bytes, ov, true);
}

int wsa_recv(socket_handle s, const wsa_buf* buffers, std::uint32_t count, std::uint32_t* bytes,
             std::uint32_t* flags, overlapped* ov) {
  // flags is zeroed before the receive is queued.
  if (flags) *flags = 0;
  return queue_transfer(s, buffers, count, bytes, ov, false);
}

std::size_t overlapped_pending(socket_handle h) {
  std::shared_ptr<osocket> s = find(h);
  if (!s) return 0;
  std::lock_guard<std::mutex> lock(s->mutex);
  // A waiting connect counts as one.
  return (s->connect_op ? 1 : 0) + s->sends.size() + s->receives.size();
}

bool completion_port::associate_socket(std::uintptr_t handle, std::uintptr_t key) {
  if (!state_) return refuse(win_error::invalid_handle, false);
  std::shared_ptr<osocket> s = find(handle);
  if (!s) return refuse(wsa_error::notsock, false);
  std::lock_guard<std::mutex> lock(s->mutex);
  if (s->closed) return refuse(wsa_error::notsock, false);
  // A socket links to only one port; a second association fails with invalid_parameter.
  if (s->port) return refuse(win_error::invalid_parameter, false);
  s->port = link(key);
  set_last_error(0);
  return true;
}

}  // namespace platform
