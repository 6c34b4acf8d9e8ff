// Runs the calling thread's message loop until a condition holds, with a generous guard so a
// broken test fails instead of hanging. Not a timing assertion: the guard is only a backstop.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/message_loop.h"
#include "platform/thread.h"

namespace qv_test {

inline bool pump_until(const std::function<bool()>& done, std::uint32_t guard_ms = 10000) {
  std::uint64_t deadline = platform::tick_count64() + guard_ms;
  platform::message m;
  while (!done()) {
    if (platform::tick_count64() >= deadline) return false;
    if (platform::wait_for_message(20)) {
      while (!done() && platform::peek_message(m, true)) platform::dispatch_message(m);
    }
  }
  return true;
}

// Runs the loop for about `ms` (to see that nothing more arrives).
inline void pump_for(std::uint32_t ms) {
  std::uint64_t deadline = platform::tick_count64() + ms;
  platform::message m;
  while (platform::tick_count64() < deadline) {
    if (platform::wait_for_message(10)) {
      while (platform::peek_message(m, true)) platform::dispatch_message(m);
    }
  }
}

}  // namespace qv_test
