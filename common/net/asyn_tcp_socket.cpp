/*
 * Drives one TCP connection through messages sent to a hidden per-socket window. create() makes
 * the window; send() or connect() opens a socket, registers it for all socket events on that
 * window, and either connects straight to a dotted address or starts an asynchronous name lookup.
 * Window messages reach safe_tcp_window::procedure, which forwards them to handle_message while
 * its socket pointer is set. Errors found inside a caller's own call are posted back as
 * wm_deferred_error, so the sink hears of them only from the message loop. Paths that call the
 * sink hold a weak_ptr to alive_ and stop once it expires.
 */
#include "common/net/asyn_tcp_socket.h"

#include <algorithm>

#include "platform/error.h"

namespace qv::win32::net {

namespace {
// Sends go out in pieces of at most this many bytes: a 20000-byte buffer the socket takes in full
// leaves as 8192, 8192 and 3616.
constexpr std::size_t send_slice = 8192;
constexpr std::size_t recv_slice = 40960;
// Marks that no timer is armed; it differs from inactivity_timer_id, which is 0.
constexpr std::uintptr_t no_timer = ~static_cast<std::uintptr_t>(0);
}  // namespace

// ---- safe_tcp_window ----

safe_tcp_window* safe_tcp_window::create(asyn_tcp_socket* socket) {
  auto* w = new safe_tcp_window(socket);
  try {
    platform::window_options options;
    options.class_name = u"asyn_tcp_socket";
    options.title = u"asyn_tcp_socket";
    // The procedure captures the window object rather than the socket, so messages arriving after
    // the socket is gone still reach a live object that checks socket_ first.
    w->handle_ = platform::create_window([w](platform::window_handle, std::uint32_t msg, platform::wparam wp,
                                             platform::lparam lp) { return w->procedure(msg, wp, lp); },
                                         options);
  } catch (...) {
    delete w;  // out of memory before the window existed: nothing else refers to it
    throw;
  }
  // Creation failed without throwing, so no message can refer to the object and it is deleted
  // here; the caller sees nullptr.
  if (!w->handle_) {
    delete w;
    return nullptr;
  }
  return w;
}

void safe_tcp_window::destroy_safely() {
  // Cleared first so every later message skips the socket, since procedure forwards only while
  // socket_ is set.
  socket_ = nullptr;
  if (!destroyed_) {
    delete_on_final_ = true;
    // The final message deletes the object when no handler of it is running any more, so
    // nothing here may touch `this` after the call.
    platform::destroy_window(handle_);
    return;
  }
  // Teardown is already under way: deletion waits while a handler is on the stack or until
  // ncdestroy has arrived, and procedure then performs it.
  if (depth_ > 0 || !final_seen_) {
    delete_on_final_ = true;
    return;
  }
  delete this;
}

platform::lresult safe_tcp_window::procedure(std::uint32_t msg, platform::wparam wp, platform::lparam lp) {
  // depth_ counts nested calls, so a handler that reenters or calls destroy_safely never has the
  // object freed under it; deletion happens only at the outermost return after the final message.
  ++depth_;
  platform::lresult result = 0;
  switch (msg) {
    case platform::wm::destroy:
      destroyed_ = true;
      break;
    case platform::wm::ncdestroy:
      destroyed_ = true;
      final_seen_ = true;
      break;
    case wm_queryendsession:
      result = socket_ ? 1 : 0;
      break;
    case wm_socket_event:
    case wm_lookup_done:
    case wm_deferred_error:
    case platform::wm::timer:
      if (socket_) result = socket_->handle_message(msg, wp, lp);
      break;
    default:
      break;
  }
  --depth_;
  if (depth_ == 0 && final_seen_ && delete_on_final_) delete this;
  return result;
}

// ---- asyn_tcp_socket ----

asyn_tcp_socket::asyn_tcp_socket(asyn_tcp_socket_event* sink) : sink_(sink) {}

asyn_tcp_socket::~asyn_tcp_socket() { destroy(); }

bool asyn_tcp_socket::create(std::string_view host, std::uint16_t port) {
  // A second create is refused while the window exists; an empty host or port 0 fails before
  // anything is made.
  if (window_ || host.empty() || port == 0) return false;
  window_ = safe_tcp_window::create(this);
  if (!window_) return false;
  host_.assign(host);
  port_ = port;
  return true;
}

bool asyn_tcp_socket::send(const char* data, std::size_t length) {
  // Only one buffer is in flight: a send while earlier bytes are still pending returns false
  // rather than appending.
  if (!window_ || !send_buffer_.empty() || !data || length == 0) return false;
  send_buffer_.assign(data, length);
  sent_ = 0;
  connect_or_send();
  return true;
}

bool asyn_tcp_socket::connect() {
  if (!window_ || state_ != idle) return false;
  connect_or_send();
  return true;
}

void asyn_tcp_socket::set_timeout(std::uint32_t milliseconds) {
  timeout_ = milliseconds;
  arm_timer();
}

void asyn_tcp_socket::arm_timer() {
  if (!window_) return;
  // Both 0 and no_timeout disable the timer, killing it if armed. Otherwise the single inactivity
  // id is set again, and read_once and connect completion call this after activity.
  if (timeout_ == 0 || timeout_ == no_timeout) {
    if (timer_id_ != no_timer) platform::kill_timer(window_->handle(), timer_id_);
    timer_id_ = no_timer;
    return;
  }
  platform::set_timer(window_->handle(), inactivity_timer_id, timeout_);
  timer_id_ = inactivity_timer_id;
}

void asyn_tcp_socket::close() {
  if (lookup_) {
    platform::cancel_async_request(lookup_);
    lookup_ = 0;
  }
  if (socket_ != platform::invalid_socket) {
    // The event mask is set to 0 before closing, so no further socket notifications are requested
    // for this handle.
    platform::async_select(socket_, window_ ? window_->handle() : 0, wm_socket_event, 0);
    platform::close_socket(socket_);
    socket_ = platform::invalid_socket;
  }
  if (timer_id_ != no_timer && window_) platform::kill_timer(window_->handle(), timer_id_);
  timer_id_ = no_timer;
  send_buffer_.clear();
  sent_ = 0;
  recv_buffer_.clear();
  // Back to idle, so a later send or connect opens a fresh socket with the stored host and port.
  state_ = idle;
}

void asyn_tcp_socket::destroy() {
  close();
  if (window_) {
    safe_tcp_window* w = window_;
    // Cleared before destroy_safely, which may delete the window at once, so the socket never
    // holds a dangling pointer.
    window_ = nullptr;
    w->destroy_safely();
  }
  host_.clear();
  address_ = platform::inaddr_none;
  port_ = 0;
}

void asyn_tcp_socket::raise_deferred(std::uint32_t code) {
  // state_ becomes failed at once, so socket events are ignored. handle_message reports the posted
  // code only while state_ is still failed, so a close in between drops it.
  state_ = failed;
  if (!window_ || !platform::post_message(window_->handle(), wm_deferred_error, code, 0)) {
    // Without a window nothing could report it later; the socket simply ends.
    close();
  }
}

void asyn_tcp_socket::fail(std::uint32_t code) {
  // close runs before on_error, so the sink sees an idle socket and may send, connect or destroy
  // from the callback.
  close();
  if (sink_) sink_->on_error(code);
}

void asyn_tcp_socket::connect_or_send() {
  // From idle a socket is opened; otherwise a connected socket writes the new buffer now, while in
  // resolving or connecting it waits in send_buffer_ for a later write event.
  if (state_ == idle) {
    socket_ = platform::tcp_socket();
    if (socket_ == platform::invalid_socket) {
      raise_deferred(platform::get_last_error());
      return;
    }
    if (!platform::async_select(socket_, window_->handle(), wm_socket_event, platform::fd::all)) {
      raise_deferred(platform::get_last_error());
      return;
    }
    std::uint32_t address = platform::inet_addr(host_);
    if (address != platform::inaddr_none) {
      connect_to(address);
      return;
    }
    lookup_ = platform::async_get_host_by_name(window_->handle(), wm_lookup_done, host_, lookup_buffer_,
                                               sizeof lookup_buffer_);
    if (!lookup_) {
      raise_deferred(platform::get_last_error());
      return;
    }
    state_ = resolving;
    return;
  }
  if (state_ == connected) write_pending(true);
}

void asyn_tcp_socket::connect_to(std::uint32_t address) {
  address_ = address;
  if (platform::connect(socket_, address, port_) == platform::socket_error) {
    std::uint32_t err = platform::get_last_error();
    // wouldblock means the connect is under way and fd::connect will finish it.
    if (err != platform::wsa_error::wouldblock) {
      raise_deferred(err);
      return;
    }
  }
  state_ = connecting;
}

void asyn_tcp_socket::write_pending(bool inside_call) {
  const std::size_t total = send_buffer_.size();
  // Loops until the socket would block. sent_ keeps the position, so the next fd::write resumes
  // there, and on_send_progress reports the partial count.
  while (sent_ < total) {
    std::size_t n = std::min(send_slice, total - sent_);
    int rc = platform::send(socket_, send_buffer_.data() + sent_, n);
    if (rc == platform::socket_error) {
      std::uint32_t err = platform::get_last_error();
      if (err == platform::wsa_error::wouldblock) {
        if (sink_) sink_->on_send_progress(sent_, total);
        return;
      }
      // Inside the caller's send() the failure is reported later, never from within the call.
      if (inside_call) {
        raise_deferred(err);
      } else {
        fail(err);
      }
      return;
    }
    sent_ += static_cast<std::size_t>(rc);
  }
  // The buffer is cleared before on_sent, so the sink may queue the next send from inside the
  // callback.
  send_buffer_.clear();
  sent_ = 0;
  if (sink_) sink_->on_sent(total);
}

bool asyn_tcp_socket::read_once() {
  char buffer[recv_slice];
  int n = platform::recv(socket_, buffer, sizeof buffer);
  if (n == platform::socket_error) {
    std::uint32_t err = platform::get_last_error();
    if (err == platform::wsa_error::wouldblock) return false;
    fail(err);
    return false;
  }
  // Taken before any callout, because the sink may destroy this object in on_closed or on_recv.
  std::weak_ptr<char> alive = alive_;
  if (n == 0) {
    close();
    if (sink_) sink_->on_closed();
    return false;
  }
  // Each successful read restarts the inactivity timer.
  arm_timer();
  std::size_t consumed = 0;
  std::uint32_t rc;
  if (recv_buffer_.empty()) {
    // Nothing left over: the sink reads the bytes where they are and only a rest is kept.
    rc = sink_ ? sink_->on_recv(buffer, static_cast<std::size_t>(n), consumed) : 0;
    if (alive.expired()) return false;
    if (rc == 0 && state_ == connected) {
      // consumed is clamped to n. With n=100 and consumed=60 the last 40 bytes are kept; a
      // following read of 50 is appended, giving the sink 90.
      consumed = std::min(consumed, static_cast<std::size_t>(n));
      recv_buffer_.assign(buffer + consumed, static_cast<std::size_t>(n) - consumed);
    }
  } else {
    recv_buffer_.append(buffer, static_cast<std::size_t>(n));
    rc = sink_ ? sink_->on_recv(recv_buffer_.data(), recv_buffer_.size(), consumed) : 0;
    if (alive.expired()) return false;
    if (rc == 0 && state_ == connected) recv_buffer_.erase(0, std::min(consumed, recv_buffer_.size()));
  }
  // True only when the sink accepted and the connection still stands, which lets the close loop
  // keep draining.
  return rc == 0 && state_ == connected;
}

void asyn_tcp_socket::on_socket_event(platform::wparam wp, platform::lparam lp) {
  if (wp != socket_ || socket_ == platform::invalid_socket) return;
  std::uint32_t event = platform::select_event(lp);
  std::uint32_t error = platform::select_error(lp);
  // Events in the wrong state are dropped, such as a read after close or a connect event after a
  // failure.
  bool wanted =
      (event == platform::fd::connect && state_ == connecting) ||
      ((event == platform::fd::read || event == platform::fd::write || event == platform::fd::close) &&
       state_ == connected);
  if (!wanted) return;
  if (error != 0) {
    fail(error);
    return;
  }
  std::weak_ptr<char> alive = alive_;
  switch (event) {
    case platform::fd::connect: {
      std::uint32_t local = 0, peer = 0;
      std::uint16_t local_port = 0, peer_port = 0;
      // If the endpoint addresses cannot be read, zeros are reported and the connect still
      // completes.
      if (!platform::get_sock_name(socket_, local, local_port)) local = 0, local_port = 0;
      if (!platform::get_peer_name(socket_, peer, peer_port)) peer = 0, peer_port = 0;
      state_ = connected;
      arm_timer();
      if (sink_) sink_->on_connected(local, local_port, peer, peer_port);
      break;
    }
    case platform::fd::write:
      if (!send_buffer_.empty()) write_pending(false);
      break;
    case platform::fd::read:
      read_once();
      break;
    case platform::fd::close:
      // On peer close, data is drained until recv would block, returns 0 or fails, or the sink
      // refuses it or destroys the socket.
      while (!alive.expired() && state_ == connected && read_once()) {
      }
      break;
  }
}

void asyn_tcp_socket::on_lookup_done(platform::wparam wp, platform::lparam lp) {
  // wp must match the pending request, so a reply to a cancelled lookup is ignored.
  if (state_ != resolving || wp != lookup_) return;
  lookup_ = 0;
  std::uint32_t error = platform::async_error(lp);
  if (error != 0) {
    fail(error);
    return;
  }
  std::uint32_t address = platform::inaddr_none;
  if (!platform::host_entry_address(lookup_buffer_, sizeof lookup_buffer_, 0, address)) {
    fail(platform::wsa_error::no_data);
    return;
  }
  connect_to(address);
}

platform::lresult asyn_tcp_socket::handle_message(std::uint32_t msg, platform::wparam wp,
                                                  platform::lparam lp) {
  switch (msg) {
    case wm_socket_event:
      on_socket_event(wp, lp);
      break;
    case wm_lookup_done:
      on_lookup_done(wp, lp);
      break;
    case wm_deferred_error:
      if (state_ == failed) fail(static_cast<std::uint32_t>(wp));
      break;
    case platform::wm::timer:
      // A timer message arriving after the timer was killed is ignored because timer_id_ is
      // no_timer; otherwise the silence ends the connection with operation_aborted.
      if (wp == inactivity_timer_id && timer_id_ != no_timer) fail(platform::win_error::operation_aborted);
      break;
  }
  return 0;
}

}  // namespace qv::win32::net
