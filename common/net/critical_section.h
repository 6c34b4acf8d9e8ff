// The library's lock: a recursive critical section with try-enter.
#pragma once

#include "platform/thread.h"

namespace qv::win32::multithread {

class critical_section {
 public:
  critical_section() = default;
  critical_section(const critical_section&) = delete;
  critical_section& operator=(const critical_section&) = delete;

  void enter() { cs_.enter(); }
  void leave() { cs_.leave(); }
  // Always available here (the function it stands for may be missing on old systems).
  bool try_enter() { return cs_.try_enter(); }
  void lock() { enter(); }
  void unlock() { leave(); }

 private:
  platform::critical_section cs_;
};

}  // namespace qv::win32::multithread
