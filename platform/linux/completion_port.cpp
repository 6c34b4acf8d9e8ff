// Completion ports on Linux: a packet queue under a mutex with a condition variable. Files
// complete their overlapped operations at the call (see file::read_at), so no kernel event
// source feeds the queue; sockets will post their completions through io_association too.
#include "platform/completion_port.h"

#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/error.h"
#include "platform/internal/file_ops_internal.h"

namespace platform {

namespace detail {
struct completion_port_state {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<completion_packet> packets;
  bool closed = false;

  bool push(const completion_packet& p) {
    {
      std::lock_guard<std::mutex> hold(mutex);
      if (closed) return false;
      packets.push_back(p);
    }
    ready.notify_one();
    return true;
  }
};
}  // namespace detail

namespace {
constexpr std::uint32_t abandoned_wait = 735;  // ERROR_ABANDONED_WAIT_0
}  // namespace

completion_port completion_port::create() {
  completion_port port;
  port.state_ = std::make_shared<detail::completion_port_state>();
  set_last_error(0);
  return port;
}

bool completion_port::associate(file& f, std::uintptr_t key) {
  if (!state_ || !f.valid()) {
    set_last_error(win_error::invalid_handle);
    return false;
  }
  if (f.extras_ && f.extras_->port.port) {
    set_last_error(win_error::invalid_parameter);
    return false;
  }
  if (!f.extras_) f.extras_ = std::make_shared<detail::file_extras>();
  f.extras_->port = link(key);
  set_last_error(0);
  return true;
}

bool completion_port::post(std::uint32_t bytes, std::uintptr_t key, overlapped* ov) {
  if (!state_ || !state_->push(completion_packet{bytes, key, ov, 0})) {
    set_last_error(win_error::invalid_handle);
    return false;
  }
  return true;
}

bool completion_port::wait(std::uint32_t timeout_ms, completion_packet& out) {
  out = completion_packet{};
  if (!state_) {
    set_last_error(win_error::invalid_handle);
    out.error = win_error::invalid_handle;
    return false;
  }
  // The state is kept alive by this call's own copy, so a close (and the owner dropping its
  // handle) while we wait is safe.
  const std::shared_ptr<detail::completion_port_state> st = state_;
  std::unique_lock<std::mutex> lock(st->mutex);
  auto has_news = [&] { return st->closed || !st->packets.empty(); };
  if (timeout_ms == infinite) {
    st->ready.wait(lock, has_news);
  } else if (!st->ready.wait_for(lock, std::chrono::milliseconds(timeout_ms), has_news)) {
    out.error = win_error::wait_timeout;
    set_last_error(out.error);
    return false;
  }
  if (st->closed) {
    out.error = abandoned_wait;
    set_last_error(out.error);
    return false;
  }
  out = st->packets.front();
  st->packets.pop_front();
  lock.unlock();
  set_last_error(out.error);
  return out.error == 0;
}

void completion_port::close() {
  if (!state_) return;
  {
    std::lock_guard<std::mutex> hold(state_->mutex);
    state_->closed = true;
    state_->packets.clear();
  }
  state_->ready.notify_all();
}

bool completion_port::closed() const {
  if (!state_) return true;
  std::lock_guard<std::mutex> hold(state_->mutex);
  return state_->closed;
}

std::size_t completion_port::queued() const {
  if (!state_) return 0;
  std::lock_guard<std::mutex> hold(state_->mutex);
  return state_->packets.size();
}

bool completion_port::io_association::complete(overlapped* ov, std::uint32_t error,
                                               std::uint32_t bytes) const {
  if (!port) return false;
  if (ov) {
    ov->internal = error;
    ov->internal_high = bytes;
  }
  return port->push(completion_packet{bytes, key, ov, error});
}

}  // namespace platform
