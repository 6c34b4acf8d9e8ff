/*
 * Tests the thread wrapper and the primitives next to it: waits with a time-out, thread ids,
 * interlocked counters, the recursive critical section, the tick clock, suspended creation and
 * resume, priority requests and the affinity-based processor count. Bodies that must stay alive
 * spin on an atomic flag with sleep_ms until the test releases them.
 */
#include "platform/thread.h"

#include <gtest/gtest.h>
#include <sched.h>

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
  // The body still spins on release, so a 20 ms wait must time out.
  EXPECT_FALSE(t.wait(20));
  release = true;
  EXPECT_TRUE(t.wait(thread::infinite));
}

TEST(Threads, InterlockedCountersFromManyThreads) {
  std::atomic<std::int32_t> counter{0};
  {
    // Leaving this scope destroys the threads and each destructor joins, so all 40000 increments
    // are done before the count is read.
    std::vector<thread> ts;
    for (int i = 0; i < 4; ++i) {
      ts.emplace_back([&] {
        for (int k = 0; k < 10000; ++k) interlocked_increment(counter);
      });
    }
  }
  EXPECT_EQ(counter.load(), 40000);
  EXPECT_EQ(interlocked_exchange(counter, 5), 40000);
  // Arguments are (desired, expected): counter holds 5, so it becomes 9 and the previous value 5
  // comes back.
  EXPECT_EQ(interlocked_compare_exchange(counter, 9, 5), 5);
  EXPECT_EQ(counter.load(), 9);
  EXPECT_EQ(interlocked_decrement(counter), 8);
}

TEST(Threads, CriticalSectionTryEnterFromAnotherThread) {
  critical_section cs;
  cs.enter();
  EXPECT_TRUE(cs.try_enter());  // recursive for its owner
  cs.leave();
  // other_got starts true, so a false below can only come from try_enter failing in the other
  // thread while this thread still holds one level.
  bool other_got = true;
  thread([&] { other_got = cs.try_enter(); }).join();
  EXPECT_FALSE(other_got);
  // Drops the last of the two entries taken above; only then can another thread get the lock.
  cs.leave();
  thread([&] {
    other_got = cs.try_enter();
    if (other_got) cs.leave();
  }).join();
  EXPECT_TRUE(other_got);
}

TEST(Time, TickCountAdvances) {
  // tick_count64 does not wrap at 2^32 the way tick_count does, so the difference below stays a
  // plain subtraction.
  auto a = tick_count64();
  sleep_ms(40);
  EXPECT_GE(tick_count64() - a, 25u);  // the tick clock is coarse, like GetTickCount
}

TEST(Threads, CreatedSuspendedRunsOnlyAfterResume) {
  std::atomic<int> runs{0};
  thread t = thread::create_suspended([&] { ++runs; });
  EXPECT_NE(t.id(), 0u) << "a suspended thread has its id already";
  sleep_ms(30);
  EXPECT_EQ(runs.load(), 0);
  EXPECT_FALSE(t.wait(0));
  EXPECT_TRUE(t.resume());
  // The first resume used up the suspension, so a second has nothing to resume.
  EXPECT_FALSE(t.resume()) << "only once";
  EXPECT_TRUE(t.wait(thread::infinite));
  EXPECT_EQ(runs.load(), 1);
  EXPECT_FALSE(thread([] {}).resume()) << "a thread started running has nothing to resume";
}

TEST(Threads, ASuspendedThreadJoinedWithoutResumeNeverRunsItsBody) {
  std::atomic<int> runs{0};
  {
    // The thread is destroyed while still suspended; its body must never run.
    thread t = thread::create_suspended([&] { ++runs; });
  }
  EXPECT_EQ(runs.load(), 0);
}

TEST(Threads, AboveNormalPriorityIsABestEffortThatNeverFails) {
  std::atomic<bool> release{false};
  thread t = thread::create_suspended([&] {
    while (!release) sleep_ms(1);
  });
  EXPECT_EQ(t.priority(), thread_priority::normal);
  // Priority can be asked for before the body runs, and the call succeeds even where raising
  // priority is not permitted.
  EXPECT_TRUE(t.set_priority(thread_priority::above_normal));
  EXPECT_EQ(t.priority(), thread_priority::above_normal);
  t.resume();
  EXPECT_TRUE(t.set_priority(thread_priority::normal));
  EXPECT_EQ(t.priority(), thread_priority::normal);
  release = true;
  t.join();
  thread none;
  // A default-constructed thread has no state, the case where set_priority reports false.
  EXPECT_FALSE(none.set_priority(thread_priority::above_normal));
}

TEST(Threads, ProcessorCountFollowsTheAffinityMask) {
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  EXPECT_EQ(processor_count(), static_cast<std::uint32_t>(CPU_COUNT(&set)));
  // The mask is per thread on Linux and the count reads the calling thread's: narrow it to one
  // processor, then restore it.
  int first = -1;
  // Finds the lowest-numbered processor in the current mask.
  for (int i = 0; i < CPU_SETSIZE && first < 0; ++i) {
    if (CPU_ISSET(i, &set)) first = i;
  }
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  EXPECT_EQ(processor_count(), 1u);
  ASSERT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
}

}  // namespace
}  // namespace platform
