#include "platform/thread.h"

#include <time.h>
#include <unistd.h>

namespace platform {
namespace {
std::atomic<std::uint32_t> g_next_thread_id{1};
thread_local std::uint32_t t_thread_id = 0;
}  // namespace

std::uint64_t tick_count64() {
  // The coarse clock is what GetTickCount offers too (a few ms of resolution) and costs no
  // hardware clock read, which matters on the message-posting path.
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

std::uint32_t tick_count() { return static_cast<std::uint32_t>(tick_count64()); }

void sleep_ms(std::uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::uint32_t current_thread_id() {
  if (t_thread_id == 0) t_thread_id = g_next_thread_id.fetch_add(1);
  return t_thread_id;
}

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

struct thread::state {
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  std::atomic<std::uint32_t> id{0};
};

thread::thread(std::function<void()> body) : impl_(std::make_shared<state>()) {
  auto st = impl_;
  thread_ = std::thread([st, body = std::move(body)] {
    st->id = current_thread_id();
    st->id.notify_all();
    body();
    std::lock_guard<std::mutex> lock(st->mutex);
    st->done = true;
    st->done_cv.notify_all();
  });
  impl_->id.wait(0);
}

thread::~thread() { join(); }

thread::thread(thread&& o) noexcept : impl_(std::move(o.impl_)), thread_(std::move(o.thread_)) {}

thread& thread::operator=(thread&& o) noexcept {
  if (this != &o) {
    join();
    impl_ = std::move(o.impl_);
    thread_ = std::move(o.thread_);
  }
  return *this;
}

bool thread::wait(std::uint32_t timeout_ms) const {
  if (!impl_) return true;
  std::unique_lock<std::mutex> lock(impl_->mutex);
  if (timeout_ms == infinite) {
    impl_->done_cv.wait(lock, [&] { return impl_->done; });
    return true;
  }
  return impl_->done_cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return impl_->done; });
}

void thread::join() {
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();  // a thread object destroyed by its own body
    } else {
      thread_.join();
    }
  }
}

void thread::detach() {
  if (thread_.joinable()) thread_.detach();
}

std::uint32_t thread::id() const { return impl_ ? impl_->id.load() : 0; }

}  // namespace platform
