// Runs the calling thread's message loop in tests: until a condition holds (with a generous guard
// so a broken test fails instead of hanging; not a timing assertion, only a backstop), for a
// while, or one round at a time for loops that test something else between rounds.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/message_loop.h"
#include "platform/thread.h"

namespace qv_test {

// Waits up to `wait_ms` for a message, then dispatches the waiting messages until `done` holds
// (never checked when empty). With `stop_at_quit`, a quit message ends the round and is dropped,
// as it would end a message loop.
inline void pump_once(std::uint32_t wait_ms, const std::function<bool()>& done = {},
                      bool stop_at_quit = false) {
  if (!platform::wait_for_message(wait_ms)) return;
  platform::message m;
  while (!(done && done()) && platform::peek_message(m, true)) {
    if (stop_at_quit && m.id == platform::wm::quit) return;
    platform::dispatch_message(m);
  }
}

// True when `done` held before the guard ran out.
inline bool pump_until(const std::function<bool()>& done, std::uint32_t guard_ms = 10000) {
  const std::uint64_t deadline = platform::tick_count64() + guard_ms;
  while (!done()) {
    if (platform::tick_count64() >= deadline) return false;
    pump_once(20, done);
  }
  return true;
}

// Runs the loop for about `ms` (to see that nothing more arrives).
inline void pump_for(std::uint32_t ms) {
  const std::uint64_t deadline = platform::tick_count64() + ms;
  while (platform::tick_count64() < deadline) pump_once(10);
}

}  // namespace qv_test
