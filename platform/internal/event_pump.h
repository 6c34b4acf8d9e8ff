// What the portable message queues (message_loop.cpp) need from the operating system, one per
// thread that has a queue: a wake-up any thread may signal, and waiting for it, for a timeout
// and for watched native handles together. linux/event_pump.cpp realises it with an eventfd and
// an epoll set; a Windows build would wait with MsgWaitForMultipleObjectsEx.
#pragma once

#include <cstdint>

#include "platform/message_loop.h"

namespace platform::detail {

class event_pump {
 public:
  event_pump();
  ~event_pump();
  event_pump(const event_pump&) = delete;
  event_pump& operator=(const event_pump&) = delete;

  // Any thread: makes the owner's current or next wait() return.
  void wake();

  struct ready_watch {
    io_watch_id id;
    std::uint32_t events;  // io_event bits
  };
  static constexpr int max_ready = 32;
  // Owner only. Sleeps until woken, until a watched handle is ready or for timeout_ms (-1: no
  // limit, 0: only looks). Fills `ready` with the watches that fired and returns how many; a
  // wake-up is consumed here and not reported.
  int wait(int timeout_ms, ready_watch (&ready)[max_ready]);

  // Owner only. False with the last error set when the handle cannot be watched.
  bool add(int native_handle, io_watch_id id, std::uint32_t events);
  bool modify(int native_handle, io_watch_id id, std::uint32_t events);
  void remove(int native_handle);

 private:
  int wake_fd_ = -1;
  int epoll_fd_ = -1;
};

}  // namespace platform::detail
