// Threads, locks, interlocked counters and time, as the product's Windows code uses them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace platform {

// A recursive lock with try-enter (CRITICAL_SECTION).
class critical_section {
 public:
  void enter() { mutex_.lock(); }
  bool try_enter() { return mutex_.try_lock(); }
  void leave() { mutex_.unlock(); }
  // BasicLockable, so std::lock_guard works.
  void lock() { enter(); }
  void unlock() { leave(); }

 private:
  std::recursive_mutex mutex_;
};

// A lock for critical sections of a few instructions that several threads enter at a high rate
// (a message queue). It never sleeps in the kernel: a waiter spins briefly, then yields.
class spin_lock {
 public:
  void lock() noexcept {
    while (locked_.exchange(true, std::memory_order_acquire)) {
      for (int spins = 0; locked_.load(std::memory_order_relaxed); ++spins) {
        if (spins < 128) {
          cpu_relax();
        } else {
          std::this_thread::yield();  // the holder may have lost its processor
        }
      }
    }
  }
  bool try_lock() noexcept {
    return !locked_.load(std::memory_order_relaxed) && !locked_.exchange(true, std::memory_order_acquire);
  }
  void unlock() noexcept { locked_.store(false, std::memory_order_release); }

  // Tells the processor this is a wait loop (cheaper for the sibling hardware thread).
  static void cpu_relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
  }

 private:
  std::atomic<bool> locked_{false};
};

// Interlocked operations; each returns the resulting value like InterlockedIncrement.
inline std::int32_t interlocked_increment(std::atomic<std::int32_t>& v) { return v.fetch_add(1) + 1; }
inline std::int32_t interlocked_decrement(std::atomic<std::int32_t>& v) { return v.fetch_sub(1) - 1; }
// Returns the previous value.
inline std::int32_t interlocked_exchange(std::atomic<std::int32_t>& v, std::int32_t n) {
  return v.exchange(n);
}
inline std::int32_t interlocked_compare_exchange(std::atomic<std::int32_t>& v, std::int32_t desired,
                                                 std::int32_t expected) {
  v.compare_exchange_strong(expected, desired);
  return expected;
}

// Milliseconds since an arbitrary start, wrapping at 2^32 like GetTickCount.
std::uint32_t tick_count();
std::uint64_t tick_count64();
void sleep_ms(std::uint32_t ms);

// A small id for the calling thread, unique in the process (never 0).
std::uint32_t current_thread_id();
std::uint32_t current_process_id();

// The processors this process may run on (its affinity mask), at least 1: what
// GetProcessAffinityMask's mask counts, and GetSystemInfo's count when no mask restricts it.
std::uint32_t processor_count();

// SetThreadPriority's levels that the product uses.
namespace thread_priority {
inline constexpr int normal = 0;
inline constexpr int above_normal = 1;
}  // namespace thread_priority

// A started thread that can be waited on with a time-out, like a thread handle.
class thread {
 public:
  thread() = default;
  explicit thread(std::function<void()> body);
  // CREATE_SUSPENDED: the thread exists (id() is known) but its body waits for resume().
  static thread create_suspended(std::function<void()> body);
  // ResumeThread: lets a suspended body run; false when there is nothing to resume.
  bool resume();
  // SetThreadPriority, as a best effort: above normal asks the scheduler for a better nice
  // value, which takes the right to raise priority; without it the thread stays at normal
  // priority and the call still succeeds (false only for a thread that is not there).
  // priority() answers the level last asked for, like GetThreadPriority.
  bool set_priority(int level);
  int priority() const;
  ~thread();  // joins
  thread(const thread&) = delete;
  thread& operator=(const thread&) = delete;
  thread(thread&&) noexcept;
  thread& operator=(thread&&) noexcept;

  bool started() const { return impl_ != nullptr; }
  // True once the body returned. timeout_ms = infinite waits for ever.
  bool wait(std::uint32_t timeout_ms) const;
  void join();
  // Lets the thread run on its own: nothing waits for it any more (join does nothing).
  void detach();
  std::uint32_t id() const;

  static constexpr std::uint32_t infinite = 0xFFFFFFFFu;

 private:
  thread(std::function<void()> body, bool suspended);

  struct state;
  std::shared_ptr<state> impl_;
  std::thread thread_;
};

}  // namespace platform
