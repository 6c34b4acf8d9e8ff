/*
 * Checks that critical_section is recursive for the thread that owns it and exclusive between
 * threads, and that it works with std::lock_guard through lock and unlock.
 */
#include "common/net/critical_section.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace qv::win32::multithread {
namespace {

TEST(CriticalSection, RecursiveOnItsThreadExclusiveAcrossThreads) {
  critical_section cs;
  cs.enter();
  EXPECT_TRUE(cs.try_enter());  // the owner may enter again
  bool other = true;
  std::thread([&] { other = cs.try_enter(); }).join();
  EXPECT_FALSE(other);
  // Two leaves balance the enter and the try_enter, after which another thread may take the lock.
  cs.leave();
  cs.leave();
  std::thread([&] {
    other = cs.try_enter();
    if (other) cs.leave();
  }).join();
  EXPECT_TRUE(other);

  // Two threads each add 10000 under the lock; any lost update would leave counter below 20000.
  int counter = 0;
  std::thread a([&] {
    for (int i = 0; i < 10000; ++i) {
      std::lock_guard<critical_section> g(cs);
      ++counter;
    }
  });
  for (int i = 0; i < 10000; ++i) {
    std::lock_guard<critical_section> g(cs);
    ++counter;
  }
  a.join();
  EXPECT_EQ(counter, 20000);
}

}  // namespace
}  // namespace qv::win32::multithread
