#include "platform/thread.h"

#include <gtest/gtest.h>

#include <vector>

namespace platform {
namespace {

TEST(Threads, WaitWithTimeoutAndIds) {
  std::atomic<bool> release{false};
  thread t([&] {
    while (!release) sleep_ms(1);
  });
  EXPECT_NE(t.id(), 0u);
  EXPECT_NE(t.id(), current_thread_id());
  EXPECT_FALSE(t.wait(20));
  release = true;
  EXPECT_TRUE(t.wait(thread::infinite));
}

TEST(Threads, InterlockedCountersFromManyThreads) {
  std::atomic<std::int32_t> counter{0};
  {
    std::vector<thread> ts;
    for (int i = 0; i < 4; ++i) {
      ts.emplace_back([&] {
        for (int k = 0; k < 10000; ++k) interlocked_increment(counter);
      });
    }
  }
  EXPECT_EQ(counter.load(), 40000);
  EXPECT_EQ(interlocked_exchange(counter, 5), 40000);
  EXPECT_EQ(interlocked_compare_exchange(counter, 9, 5), 5);
  EXPECT_EQ(counter.load(), 9);
  EXPECT_EQ(interlocked_decrement(counter), 8);
}

TEST(Threads, CriticalSectionTryEnterFromAnotherThread) {
  critical_section cs;
  cs.enter();
  EXPECT_TRUE(cs.try_enter());  // recursive for its owner
  cs.leave();
  bool other_got = true;
  thread([&] { other_got = cs.try_enter(); }).join();
  EXPECT_FALSE(other_got);
  cs.leave();
  thread([&] {
    other_got = cs.try_enter();
    if (other_got) cs.leave();
  }).join();
  EXPECT_TRUE(other_got);
}

TEST(Time, TickCountAdvances) {
  auto a = tick_count64();
  sleep_ms(40);
  EXPECT_GE(tick_count64() - a, 25u);  // the tick clock is coarse, like GetTickCount
}

}  // namespace
}  // namespace platform
