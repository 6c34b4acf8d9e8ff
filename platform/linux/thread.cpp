#include "platform/thread.h"

#include <sched.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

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

std::uint32_t processor_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<std::uint32_t>(n);
  }
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<std::uint32_t>(online) : 1u;
}

struct thread::state {
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  bool suspended = false;  // guarded by mutex; the body waits on done_cv until it is cleared
  std::atomic<std::uint32_t> id{0};
  pid_t tid = 0;  // the kernel's id, for the scheduler; set before `id`
  std::atomic<int> priority{thread_priority::normal};
  int nice_raised = 0;     // guarded by mutex: whether set_priority lowered the nice value
  bool abandoned = false;  // guarded by mutex: joined while suspended, the body never runs
};

thread::thread(std::function<void()> body) : thread(std::move(body), false) {}

thread thread::create_suspended(std::function<void()> body) { return thread(std::move(body), true); }

thread::thread(std::function<void()> body, bool suspended) : impl_(std::make_shared<state>()) {
  auto st = impl_;
  st->suspended = suspended;
  thread_ = std::thread([st, body = std::move(body)] {
    st->tid = ::gettid();
    st->id = current_thread_id();
    st->id.notify_all();
    {
      std::unique_lock<std::mutex> lock(st->mutex);
      st->done_cv.wait(lock, [&] { return !st->suspended; });
    }
    if (!st->abandoned) body();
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
  if (impl_) {
    // A thread never resumed ends without running its body rather than keep join waiting.
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (impl_->suspended) {
      impl_->suspended = false;
      impl_->abandoned = true;
      impl_->done_cv.notify_all();
    }
  }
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

bool thread::resume() {
  if (!impl_) return false;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (!impl_->suspended) return false;
    impl_->suspended = false;
  }
  impl_->done_cv.notify_all();
  return true;
}

bool thread::set_priority(int level) {
  if (!impl_) return false;
  impl_->priority = level;
  // Nice values run the other way; one step per level is what an above-normal thread asks.
  // Lowering the value needs CAP_SYS_NICE (or RLIMIT_NICE): without it the thread keeps its
  // priority, which is all a best effort promises.
  std::lock_guard<std::mutex> lock(impl_->mutex);
  if (impl_->done) return true;  // its kernel id may name another thread by now
  errno = 0;
  const int now = ::getpriority(PRIO_PROCESS, static_cast<id_t>(impl_->tid));
  if (now == -1 && errno != 0) return true;
  if (level > 0 && impl_->nice_raised == 0) {
    if (::setpriority(PRIO_PROCESS, static_cast<id_t>(impl_->tid), now - 1) == 0) impl_->nice_raised = 1;
  } else if (level <= 0 && impl_->nice_raised != 0) {
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(impl_->tid), now + 1);
    impl_->nice_raised = 0;
  }
  return true;
}

int thread::priority() const { return impl_ ? impl_->priority.load() : thread_priority::normal; }

}  // namespace platform
