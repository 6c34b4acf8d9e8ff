/*
 * Emulates Winsock-style non-blocking TCP sockets and asynchronous host lookups on Linux. A locked
 * table maps each socket handle to a shared entry holding the fd, its connect phase and a
 * window-message registration. async_select sets the registration, update_watch keeps an I/O watch
 * in step with it, and on_ready turns readiness into posted messages whose lparam packs event and
 * error. recv clears the pending read so the next data is reported again. Host lookups run on
 * detached threads that write a count and addresses into the caller's buffer and post a message,
 * unless cancel_async_request got there first.
 */
#include "platform/socket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/internal/socket_handles.h"
#include "platform/thread.h"

namespace platform {
namespace {

enum class phase { fresh, connecting, connected };

// Entries are held by shared_ptr, so a method that looked one up keeps it alive even while
// close_socket removes it from the table.
struct socket_entry {
  int fd = -1;
  phase state = phase::fresh;
  // Notification registration (owner thread only).
  window_handle window = 0;
  std::uint32_t msg = 0;
  std::uint32_t events = 0;
  io_watch_id watch = 0;
  std::uint32_t watched = 0;  // io_event mask currently watched
  bool read_pending = false;  // fd::read posted, waiting for recv
  bool write_wanted = false;  // a send would block: fd::write when writable again
  bool close_posted = false;  // fd::close comes once
};

struct socket_table {
  std::mutex mutex;
  std::unordered_map<socket_handle, std::shared_ptr<socket_entry>> sockets;
};

socket_table& table() {
  static socket_table* t = new socket_table;  // never destroyed: resolver threads may outlive statics
  return *t;
}

std::shared_ptr<socket_entry> find(socket_handle s) {
  std::lock_guard<std::mutex> lock(table().mutex);
  auto it = table().sockets.find(s);
  return it == table().sockets.end() ? nullptr : it->second;
}

std::uint32_t wsa_fail(int err) {
  std::uint32_t code = wsa_error_from_errno(err);
  set_last_error(code);
  return code;
}

lparam select_reply(std::uint32_t event, std::uint32_t error) {
  // The low 16 bits carry the event and the high 16 bits the error, so event 0x20 with error
  // 0x274D packs to 0x274D0020; larger values are cut to 16 bits.
  return static_cast<lparam>((event & 0xFFFFu) | ((error & 0xFFFFu) << 16));
}

void post_event(socket_handle s, socket_entry& e, std::uint32_t event, std::uint32_t error) {
  if (e.window) post_message(e.window, e.msg, s, select_reply(event, error));
}

void on_ready(socket_handle s, std::uint32_t got);

// Watches exactly what the registration and the socket's phase need now. Nothing is watched
// while a read notification waits for its recv, so a closed peer cannot spin the loop.
void update_watch(socket_handle s, socket_entry& e) {
  std::uint32_t want = 0;
  if (e.window && e.events) {
    // While connecting, only writability matters, because a finished non-blocking connect makes
    // the fd writable. A fresh socket watches nothing.
    if (e.state == phase::connecting) {
      want = io_event::write;
    } else if (e.state == phase::connected) {
      // The read watch serves fd::close too, since a peer's shutdown shows up as readable or as
      // hangup.
      if (!e.read_pending && !e.close_posted && (e.events & (fd::read | fd::close))) want |= io_event::read;
      if (e.write_wanted && (e.events & fd::write) && !e.close_posted) want |= io_event::write;
    }
  }
  if (want == e.watched) return;
  if (want == 0) {
    unwatch_io(e.watch);
    e.watch = 0;
  } else if (e.watch) {
    modify_io_watch(e.watch, want);
  } else {
    e.watch = watch_io(e.fd, want, [s](std::uint32_t got) { on_ready(s, got); });
    // If watch_io fails, watched stays 0, so the next update_watch call tries again.
    if (!e.watch) want = 0;
  }
  e.watched = want;
}

int socket_error_of(int fd) {
  int err = 0;
  socklen_t len = sizeof err;
  // SO_ERROR holds the outcome of the non-blocking connect. If getsockopt itself fails, its errno
  // is returned instead.
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
  return err;
}

void on_ready(socket_handle s, std::uint32_t got) {
  // The entry is looked up by handle rather than captured, so a callback that runs after
  // close_socket finds nothing and returns.
  auto e = find(s);
  if (!e) return;
  if (e->state == phase::connecting) {
    int err = socket_error_of(e->fd);
    // A wakeup before the connect has finished keeps the write watch and waits for the next one.
    if (err == EINPROGRESS) return;
    // A failed connect returns the socket to fresh, so connect may be called on it again, and
    // update_watch then drops the watch.
    e->state = err ? phase::fresh : phase::connected;
    if (e->events & fd::connect) post_event(s, *e, fd::connect, err ? wsa_error_from_errno(err) : 0);
    // On success, fd::connect is followed at once by fd::write, since a newly connected socket can
    // send.
    if (!err && (e->events & fd::write)) post_event(s, *e, fd::write, 0);
    update_watch(s, *e);
    return;
  }
  if (e->state != phase::connected) {
    update_watch(s, *e);
    return;
  }
  if ((got & (io_event::read | io_event::hangup)) && !e->read_pending && !e->close_posted) {
    // A plain readable event with fd::read registered is posted directly. The peek is needed only
    // for hangups and for registrations that asked for fd::close without fd::read.
    if ((got & io_event::hangup) || !(e->events & fd::read)) {
      // Tell data that is still to be read from the end of the stream.
      char probe;
      ssize_t n = ::recv(e->fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
      if (n > 0 && (e->events & fd::read)) {
        e->read_pending = true;
        post_event(s, *e, fd::read, 0);
      } else if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
        // close_posted stops further read, write and close notifications for this registration
        // until async_select resets it.
        e->close_posted = true;
        if (e->events & fd::close) post_event(s, *e, fd::close, n == 0 ? 0 : wsa_error_from_errno(errno));
      }
    } else {
      e->read_pending = true;
      post_event(s, *e, fd::read, 0);
    }
  }
  if ((got & io_event::write) && e->write_wanted) {
    // write_wanted is one-shot and is set again only when a send would block, so each fd::write
    // answers one blocked send.
    e->write_wanted = false;
    post_event(s, *e, fd::write, 0);
  }
  update_watch(s, *e);
}

bool fill_sockaddr(sockaddr_in& sa, std::uint32_t address, std::uint16_t port) {
  // address is taken as already in network byte order, while port is converted from host order.
  std::memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = address;
  sa.sin_port = htons(port);
  return true;
}

// ---- host lookups ----

struct lookup_state {
  // The resolver holds this lock while it writes the buffer and posts, and cancel_async_request
  // holds it while setting cancelled. buffer belongs to the caller and must stay valid until the
  // reply arrives or a cancel succeeds.
  std::mutex mutex;
  bool cancelled = false;
  window_handle window;
  std::uint32_t msg;
  char* buffer;
  std::size_t buffer_length;
};

struct lookup_table {
  std::mutex mutex;
  std::unordered_map<lookup_handle, std::shared_ptr<lookup_state>> pending;
  // Starts at 1 so that 0 stays free as the failure return of async_get_host_by_name.
  lookup_handle next = 1;
};

lookup_table& lookups() {
  static lookup_table* t = new lookup_table;
  return *t;
}

std::uint32_t wsa_error_from_lookup(int eai, int err) {
  // getaddrinfo codes become Winsock lookup errors. EAI_SYSTEM defers to the errno saved right
  // after the call, and any code not listed counts as no_recovery.
  switch (eai) {
    case 0:
      return 0;
    case EAI_NONAME:
      return wsa_error::host_not_found;
#ifdef EAI_NODATA
    case EAI_NODATA:
      return wsa_error::no_data;
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
      return wsa_error::no_data;
#endif
    case EAI_AGAIN:
      return wsa_error::try_again;
    case EAI_FAIL:
      return wsa_error::no_recovery;
    case EAI_MEMORY:
      return wsa_error::nobufs;
    case EAI_SYSTEM:
      return wsa_error_from_errno(err);
    default:
      return wsa_error::no_recovery;
  }
}

// The IPv4 addresses of `name` in the resolver's order, without repeats; 0 or the Winsock error.
std::uint32_t resolve_ipv4(const std::string& name, std::vector<std::uint32_t>& addresses) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &res);
  // errno is saved at once: only EAI_SYSTEM gives it meaning, and later calls may change it.
  int err = errno;
  if (rc == 0) {
    for (addrinfo* p = res; p; p = p->ai_next) {
      if (p->ai_family != AF_INET) continue;
      std::uint32_t a = reinterpret_cast<const sockaddr_in*>(p->ai_addr)->sin_addr.s_addr;
      bool seen = false;
      // A linear scan drops repeats, keeping each address's first occurrence and so the resolver's
      // order.
      for (auto x : addresses) seen = seen || x == a;
      if (!seen) addresses.push_back(a);
    }
    ::freeaddrinfo(res);
  }
  std::uint32_t error = wsa_error_from_lookup(rc, err);
  // A successful lookup with no IPv4 address is reported as no_data, so a result of 0 always comes
  // with a non-empty list.
  if (!error && addresses.empty()) error = wsa_error::no_data;
  return error;
}

struct host_lookup_seam {
  std::mutex mutex;
  host_lookup_function lookup;
};

host_lookup_seam& seam() {
  static host_lookup_seam* s = new host_lookup_seam;  // worker threads may outlive statics
  return *s;
}

void resolve(lookup_handle handle, std::string name, std::shared_ptr<lookup_state> st) {
  std::vector<std::uint32_t> addresses;
  std::uint32_t error = resolve_ipv4(name, addresses);
  // The reply buffer holds a 4-byte count in host byte order, then 4 bytes per address in network
  // order. Three addresses need 4 + 12 = 16 bytes.
  std::size_t needed = 4 + 4 * addresses.size();
  // The buffer is written and the message posted under the lookup's lock, and the lookup leaves
  // the pending table only after that: a cancel that no longer finds it knows the write is over.
  std::lock_guard<std::mutex> lock(st->mutex);
  // If a cancel took the lock first, nothing is written and nothing is posted; the cancel has
  // already erased the pending entry.
  if (st->cancelled) return;
  if (!error) {
    if (needed > st->buffer_length) {
      // needed still goes into the reply, so a caller whose buffer was too small learns how large
      // it must be.
      error = wsa_error::nobufs;
    } else {
      std::uint32_t count = static_cast<std::uint32_t>(addresses.size());
      std::memcpy(st->buffer, &count, 4);
      std::memcpy(st->buffer + 4, addresses.data(), 4 * addresses.size());
    }
  }
  // The lparam packs the buffer size in the low 16 bits and the error in the high 16 bits, the
  // same layout as select_reply. A failed lookup reports a size of 4.
  post_message(st->window, st->msg, handle,
               static_cast<lparam>((needed & 0xFFFFu) | ((error & 0xFFFFu) << 16)));
  // The table lock is taken while the lookup's lock is still held. cancel_async_request releases
  // the table lock before taking the lookup's, so the two cannot deadlock.
  std::lock_guard<std::mutex> tl(lookups().mutex);
  lookups().pending.erase(handle);
}

}  // namespace

std::uint16_t host_to_net16(std::uint16_t v) { return htons(v); }
std::uint16_t net_to_host16(std::uint16_t v) { return ntohs(v); }
std::uint32_t host_to_net32(std::uint32_t v) { return htonl(v); }
std::uint32_t net_to_host32(std::uint32_t v) { return ntohl(v); }

std::uint32_t inet_addr(std::string_view dotted) {
  // inet_addr accepts the classic forms ("127.1", hex and octal parts); inet_aton does too.
  std::string s(dotted);
  in_addr a{};
  // An empty string is rejected before inet_aton is called. On success the address comes back in
  // network byte order.
  if (s.empty() || ::inet_aton(s.c_str(), &a) == 0) return inaddr_none;
  return a.s_addr;
}

std::string inet_ntoa(std::uint32_t address) {
  char buf[INET_ADDRSTRLEN] = {};
  in_addr a{};
  a.s_addr = address;
  ::inet_ntop(AF_INET, &a, buf, sizeof buf);
  return buf;
}

socket_handle tcp_socket() {
  // The fd is non-blocking from the start. TCP_NODELAY is set without checking the result, so when
  // it succeeds small writes go out at once.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    wsa_fail(errno);
    return invalid_socket;
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  auto e = std::make_shared<socket_entry>();
  e->fd = fd;
  socket_handle h = detail::next_socket_handle();
  std::lock_guard<std::mutex> lock(table().mutex);
  table().sockets[h] = std::move(e);
  return h;
}

bool close_socket(socket_handle s) {
  std::shared_ptr<socket_entry> e;
  {
    std::lock_guard<std::mutex> lock(table().mutex);
    auto it = table().sockets.find(s);
    if (it == table().sockets.end()) {
      // A handle missing from this table may belong to the overlapped socket code, which gets the
      // chance to close it before notsock is reported.
      if (detail::close_overlapped_socket(s)) return true;
      set_last_error(wsa_error::notsock);
      return false;
    }
    e = std::move(it->second);
    table().sockets.erase(it);
  }
  // The watch is removed before the fd is closed, so it never refers to a number the kernel may
  // hand out again.
  if (e->watch) unwatch_io(e->watch);
  ::close(e->fd);
  return true;
}

bool async_select(socket_handle s, window_handle window, std::uint32_t msg, std::uint32_t events) {
  auto e = find(s);
  if (!e) {
    set_last_error(wsa_error::notsock);
    return false;
  }
  // Only the thread that owns the window may register it, because the registration fields are
  // owner-thread state. Passing events 0 unregisters from any thread.
  if (events != 0 && window_thread_id(window) != current_thread_id()) {
    set_last_error(wsa_error::inval);
    return false;
  }
  e->window = events ? window : 0;
  e->msg = msg;
  e->events = events;
  // Both flags are reset so a new registration starts with fresh notifications, even after an
  // earlier read or close was posted.
  e->read_pending = false;
  e->close_posted = false;
  // Like Winsock, a connected socket reports fd::write at once when it can send.
  e->write_wanted = events != 0 && e->state == phase::connected;
  update_watch(s, *e);
  return true;
}

int connect(socket_handle s, std::uint32_t address, std::uint16_t port) {
  auto e = find(s);
  if (!e) {
    set_last_error(wsa_error::notsock);
    return socket_error;
  }
  // A connecting socket gives already and a connected one gives isconn. A socket whose connect
  // failed is fresh again and may retry.
  if (e->state != phase::fresh) {
    set_last_error(e->state == phase::connected ? wsa_error::isconn : wsa_error::already);
    return socket_error;
  }
  sockaddr_in sa;
  fill_sockaddr(sa, address, port);
  int rc = ::connect(e->fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
  if (rc != 0 && errno != EINPROGRESS) {
    wsa_fail(errno);
    return socket_error;
  }
  // Even an immediate success is reported through fd::connect, as Winsock does.
  e->state = phase::connecting;
  update_watch(s, *e);
  // Immediate success and EINPROGRESS both end here: the call always reports wouldblock, and the
  // outcome arrives as fd::connect.
  set_last_error(wsa_error::wouldblock);
  return socket_error;
}

int send(socket_handle s, const void* data, std::size_t length) {
  auto e = find(s);
  if (!e) {
    set_last_error(wsa_error::notsock);
    return socket_error;
  }
  // MSG_NOSIGNAL turns a send to a closed peer into an EPIPE error instead of a SIGPIPE that would
  // end the process.
  ssize_t n = ::send(e->fd, data, length, MSG_DONTWAIT | MSG_NOSIGNAL);
  if (n < 0) {
    int err = errno;
    if (err == EAGAIN || err == EWOULDBLOCK) {
      // Only a blocked send arms the write watch, which on_ready turns into a single fd::write.
      e->write_wanted = true;
      update_watch(s, *e);
    }
    wsa_fail(err);
    return socket_error;
  }
  return static_cast<int>(n);
}

int recv(socket_handle s, void* buffer, std::size_t length) {
  auto e = find(s);
  if (!e) {
    set_last_error(wsa_error::notsock);
    return socket_error;
  }
  ssize_t n = ::recv(e->fd, buffer, length, MSG_DONTWAIT);
  int err = errno;
  // Any recv, even a failed one, consumes the pending fd::read and re-arms the read watch, so data
  // still queued produces another notification. errno was saved first because update_watch makes
  // further calls.
  if (e->read_pending) {
    e->read_pending = false;
    update_watch(s, *e);
  }
  if (n < 0) {
    wsa_fail(err);
    return socket_error;
  }
  return static_cast<int>(n);
}

namespace {
bool name_of(socket_handle s, bool peer, std::uint32_t& address, std::uint16_t& port) {
  auto e = find(s);
  if (!e) {
    bool found = false;
    // Overlapped sockets live in another table, and found tells whether that table knew the
    // handle.
    bool ok = detail::overlapped_socket_name(s, peer, address, port, found);
    if (found) return ok;
    set_last_error(wsa_error::notsock);
    return false;
  }
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  int rc = peer ? ::getpeername(e->fd, reinterpret_cast<sockaddr*>(&sa), &len)
                : ::getsockname(e->fd, reinterpret_cast<sockaddr*>(&sa), &len);
  if (rc != 0) {
    wsa_fail(errno);
    return false;
  }
  // The address stays in network order, while the port is returned in host order.
  address = sa.sin_addr.s_addr;
  port = ntohs(sa.sin_port);
  return true;
}
}  // namespace

bool get_sock_name(socket_handle s, std::uint32_t& address, std::uint16_t& port) {
  return name_of(s, false, address, port);
}
bool get_peer_name(socket_handle s, std::uint32_t& address, std::uint16_t& port) {
  return name_of(s, true, address, port);
}

lookup_handle async_get_host_by_name(window_handle window, std::uint32_t msg, std::string_view name,
                                     char* buffer, std::size_t buffer_length) {
  // The buffer must remain valid until the reply message arrives or a cancel succeeds, because the
  // resolver thread writes into it.
  if (name.empty() || !buffer || !is_window(window)) {
    set_last_error(wsa_error::inval);
    return 0;
  }
  auto st = std::make_shared<lookup_state>();
  st->window = window;
  st->msg = msg;
  st->buffer = buffer;
  st->buffer_length = buffer_length;
  lookup_handle h;
  {
    std::lock_guard<std::mutex> lock(lookups().mutex);
    h = lookups().next++;
    // The lookup is in the pending table before its thread starts, so a cancel made after the
    // handle is returned finds it unless the reply is already done.
    lookups().pending[h] = st;
  }
  try {
    std::thread(resolve, h, std::string(name), st).detach();
  } catch (...) {
    std::lock_guard<std::mutex> lock(lookups().mutex);
    lookups().pending.erase(h);
    set_last_error(wsa_error::nobufs);
    return 0;
  }
  return h;
}

bool cancel_async_request(lookup_handle handle) {
  std::shared_ptr<lookup_state> st;
  {
    std::lock_guard<std::mutex> lock(lookups().mutex);
    auto it = lookups().pending.find(handle);
    if (it != lookups().pending.end()) {
      st = std::move(it->second);
      lookups().pending.erase(it);
    }
  }
  // A handle that is unknown, already answered or already cancelled gives inval.
  if (!st) {
    set_last_error(wsa_error::inval);
    return false;
  }
  // Waits for a resolver that is writing the buffer right now; after this, nothing more comes.
  std::lock_guard<std::mutex> lock(st->mutex);
  st->cancelled = true;
  return true;
}

bool host_entry_address(const char* buffer, std::size_t buffer_length, std::size_t index,
                        std::uint32_t& address) {
  if (!buffer || buffer_length < 4) return false;
  std::uint32_t count;
  std::memcpy(&count, buffer, 4);
  // index is checked against both the stored count and the buffer length; index 2 needs 4 + 12 =
  // 16 bytes.
  if (index >= count || 4 + 4 * (index + 1) > buffer_length) return false;
  std::memcpy(&address, buffer + 4 + 4 * index, 4);
  return true;
}

bool get_host_by_name(std::string_view name, std::uint32_t& address) {
  host_lookup_function replaced;
  {
    std::lock_guard<std::mutex> lock(seam().mutex);
    // The replacement is copied under the lock and called outside it, so it may call
    // set_host_lookup itself without deadlocking. It also bypasses the validation below.
    replaced = seam().lookup;
  }
  if (replaced) return replaced(name, address);
  // An embedded NUL would silently cut the name short when it is passed as a C string, so such
  // names are rejected.
  if (name.empty() || name.find('\0') != std::string_view::npos) {
    set_last_error(wsa_error::inval);
    return false;
  }
  std::vector<std::uint32_t> addresses;
  std::uint32_t error = resolve_ipv4(std::string(name), addresses);
  if (error) {
    set_last_error(error);
    return false;
  }
  // resolve_ipv4 returns 0 only with a non-empty list, so the first, resolver-preferred address is
  // taken.
  address = addresses.front();
  set_last_error(0);
  return true;
}

host_lookup_function set_host_lookup(host_lookup_function lookup) {
  std::lock_guard<std::mutex> lock(seam().mutex);
  return std::exchange(seam().lookup, std::move(lookup));
}

bool send_datagram(std::uint32_t address, std::uint16_t port, const void* data, std::size_t length) {
  // Each call opens and closes its own UDP socket.
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    wsa_fail(errno);
    return false;
  }
  sockaddr_in sa;
  fill_sockaddr(sa, address, port);
  ssize_t n = ::sendto(fd, data, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
  int err = errno;
  ::close(fd);
  // A datagram sent only in part is reported as EMSGSIZE.
  if (n < 0 || static_cast<std::size_t>(n) != length) {
    wsa_fail(n < 0 ? err : EMSGSIZE);
    return false;
  }
  return true;
}

}  // namespace platform
