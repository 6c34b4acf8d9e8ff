/*
 * Tests the IOCP-backed thread pool and the reference-counting base through gtest cases that watch
 * asynchronous effects from the test thread. Probe is the task argument: run_probe and
 * discard_probe record into it which callback fired, with which id, success flag and byte count.
 * Gate parks a worker until the test opens it and records how many workers waited at once.
 * eventually polls for states the workers reach on their own schedule. A pool must be started
 * before add_task hands out nonzero ids, and is stopped before its last reference is released, as
 * PoolHolder does at scope end.
 */
#include "setup/scriptlib/async/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/error.h"
#include "tests/support/test_prefix.h"

namespace Tovrin::ORN {
namespace {

// Polls until `done` or about 20 s: generous, since the machine may be busy.
bool eventually(const std::function<bool()>& done) {
  // 4000 rounds of 5 ms each; the check after the loop still counts a condition that became true
  // during the last sleep.
  for (int i = 0; i < 4000; ++i) {
    if (done()) return true;
    platform::sleep_ms(5);
  }
  return done();
}

// A task argument that records what happened to it.
struct Probe {
  // Fields are atomic because a worker writes them while the test thread reads them; body runs
  // before runs is incremented, so seeing runs == 1 means the body has finished.
  std::function<void()> body;
  std::atomic<int> runs{0};
  std::atomic<int> discards{0};
  std::atomic<bool> success{false};
  std::atomic<std::uint32_t> bytes{0};
  std::atomic<std::uint32_t> id{0};
};

// Matches the pool's run callback; id, success and bytes are stored before the count rises, so a
// test that waits on runs can then read them.
void run_probe(void* argument, std::uint32_t id, bool success, std::uint32_t bytes) {
  auto* p = static_cast<Probe*>(argument);
  p->id = id;
  p->success = success;
  p->bytes = bytes;
  if (p->body) p->body();
  ++p->runs;
}

// Discard callback: it only records the id and counts discards, leaving runs untouched, so a test
// can tell a dropped task from one that ran.
void discard_probe(void* argument, std::uint32_t id) {
  auto* p = static_cast<Probe*>(argument);
  p->id = id;
  ++p->discards;
}

// Owns a pool for a test: stopped and released at the end.
struct PoolHolder {
  // Defaults come from BaseThreadPool; the monitor test passes a shorter interval and stuck age so
  // growth and shrinking show up within the polling window.
  explicit PoolHolder(std::uint32_t interval = BaseThreadPool::kMonitorIntervalMs,
                      std::uint32_t stuck = BaseThreadPool::kStuckAgeMs)
      : pool(IOCPThreadPool::Create(interval, stuck)) {}
  // Stop comes before Release; the stop test shows Stop blocks until a running task returns.
  ~PoolHolder() {
    pool->Stop();
    pool->Release();
  }
  // Lets tests call pool members as if the holder were the pool pointer.
  IOCPThreadPool* operator->() const { return pool; }
  IOCPThreadPool* pool;
};

// A task that holds its worker until released.
struct Gate {
  std::atomic<bool> open{false};
  std::atomic<int> inside{0};
  std::atomic<int> most_inside{0};
  // Counts the worker in, raises most_inside to the new count if it is higher, then spins in 1 ms
  // sleeps until open is set.
  void pass() {
    const int now = ++inside;
    int seen = most_inside.load();
    // compare_exchange_weak reloads seen on failure, so the loop ends once our value is stored or
    // another thread has stored one at least as large.
    while (now > seen && !most_inside.compare_exchange_weak(seen, now)) {
    }
    while (!open) platform::sleep_ms(1);
    --inside;
  }
};

// A second start is rejected whatever its arguments, and the first start's pool keeps running.
TEST(ThreadPool, StartTwiceFails) {
  PoolHolder pool;
  EXPECT_TRUE(pool->start(1, 1));
  EXPECT_FALSE(pool->start(1, 1));
  EXPECT_FALSE(pool->start(0, 0));
  EXPECT_TRUE(pool->running());
}

TEST(ThreadPool, MinimumAndMaximumRules) {
  const std::uint32_t p = platform::processor_count();
  struct Row {
    std::uint32_t min, max, want_min, want_max;
    const char* why;
  };
  // With p = 4: {0,0} gives 4 and 12, {2,0} gives 2 and max(2, 12) = 12, {0,1} gives 4 and 4,
  // {5,3} gives 5 and 5.
  const Row rows[] = {
      {0, 0, p, 3 * p, "defaults: the processors and three times that"},
      {2, 0, 2, std::max(2u, 3 * p), "a positive minimum replaces the default"},
      {0, 1, p, p, "a maximum below the default minimum rises to it"},
      {1, 4, 1, 4, "both given"},
      {5, 3, 5, 5, "a maximum below the minimum becomes the minimum"},
  };
  for (const Row& r : rows) {
    PoolHolder pool;
    ASSERT_TRUE(pool->start(r.min, r.max)) << r.why;
    EXPECT_EQ(pool->min_threads(), r.want_min) << r.why;
    EXPECT_EQ(pool->max_threads(), r.want_max) << r.why;
    // Right after start, the target and the live thread count both equal the minimum.
    EXPECT_EQ(pool->target_threads(), r.want_min) << r.why;
    EXPECT_EQ(pool->thread_count(), r.want_min) << r.why;
  }
}

// Id 0 means rejected: before start, and for a null run function, which uses up no id since the
// next task still gets 1. A null discard function is accepted. A plain task runs with success true
// and 0 bytes.
TEST(ThreadPool, IdsCountFromOneAndNoRunFunctionQueuesNothing) {
  PoolHolder pool;
  Probe a, b;
  EXPECT_EQ(pool->add_task(run_probe, discard_probe, &a, false), 0u) << "not started";
  ASSERT_TRUE(pool->start(1, 1));
  EXPECT_EQ(pool->add_task(nullptr, discard_probe, &a, false), 0u);
  EXPECT_EQ(pool->add_task(run_probe, discard_probe, &a, false), 1u);
  EXPECT_EQ(pool->add_task(run_probe, nullptr, &b, true), 2u);
  ASSERT_TRUE(eventually([&] { return a.runs == 1 && b.runs == 1; }));
  EXPECT_EQ(a.id.load(), 1u);
  EXPECT_EQ(b.id.load(), 2u);
  EXPECT_TRUE(a.success.load());
  EXPECT_EQ(a.bytes.load(), 0u);
  EXPECT_EQ(a.discards.load(), 0);
}

TEST(ThreadPool, FrontInsertionRunsBeforeTasksQueuedEarlier) {
  PoolHolder pool;
  ASSERT_TRUE(pool->start(1, 1));
  Gate gate;
  Probe blocker;
  blocker.body = [&] { gate.pass(); };
  pool->add_task(run_probe, discard_probe, &blocker, false);
  // Waiting until the blocker is inside keeps the single worker busy, so the four later tasks
  // queue instead of running.
  ASSERT_TRUE(eventually([&] { return gate.inside == 1; }));
  std::mutex order_lock;
  std::string order;
  Probe probes[4];
  const char names[] = "abcd";
  // c and then d each go to the head, giving d, c, a, b once the gate opens.
  const bool front[] = {false, false, true, true};
  for (int i = 0; i < 4; ++i) {
    probes[i].body = [&, i] {
      std::lock_guard<std::mutex> hold(order_lock);
      order += names[i];
    };
    ASSERT_NE(pool->add_task(run_probe, discard_probe, &probes[i], front[i]), 0u);
  }
  gate.open = true;
  ASSERT_TRUE(eventually([&] {
    std::lock_guard<std::mutex> hold(order_lock);
    return order.size() == 4;
  }));
  EXPECT_EQ(order, "dcab");
}

// 10 is clamped to the maximum 4, and the threads exist at once. 0 is clamped to the minimum 2,
// but surplus threads leave later, hence the polling. Rising again to 3 is immediate.
TEST(ThreadPool, SetThreadCountClampsAndRetiresThreadsThroughExitPackets) {
  PoolHolder pool;
  ASSERT_TRUE(pool->start(2, 4));
  pool->set_thread_count(10);
  EXPECT_EQ(pool->target_threads(), 4u);
  EXPECT_EQ(pool->thread_count(), 4u);
  pool->set_thread_count(0);
  EXPECT_EQ(pool->target_threads(), 2u);
  EXPECT_TRUE(eventually([&] { return pool->thread_count() == 2; })) << pool->thread_count();
  pool->set_thread_count(3);
  EXPECT_EQ(pool->thread_count(), 3u);
  // The pool still works with what is left.
  Probe p;
  pool->add_task(run_probe, discard_probe, &p, false);
  EXPECT_TRUE(eventually([&] { return p.runs == 1; }));
}

// With a maximum of 3, three workers end up held at the gate and two tasks wait. The 200 ms pause
// gives the 20 ms monitor several rounds to overshoot if it would. When the work ends, the pool
// shrinks back to the minimum of 1.
TEST(ThreadPool, MonitorGrowsTowardsTheMaximumWhileWorkHangsAndShrinksWhenIdle) {
  // A fast monitor and a short stuck age keep the test short; the logic is the pool's.
  PoolHolder pool(20, 100);
  ASSERT_TRUE(pool->start(1, 3));
  Gate gate;
  Probe probes[5];
  for (Probe& p : probes) {
    p.body = [&] { gate.pass(); };
    ASSERT_NE(pool->add_task(run_probe, discard_probe, &p, false), 0u);
  }
  // One worker holds the first task; the monitor adds threads for the waiting and hung ones.
  EXPECT_TRUE(eventually([&] { return gate.inside == 3; })) << gate.inside;
  EXPECT_EQ(pool->thread_count(), 3u);
  platform::sleep_ms(200);
  EXPECT_LE(gate.most_inside.load(), 3) << "never beyond the maximum";
  gate.open = true;
  EXPECT_TRUE(eventually([&] {
    int done = 0;
    for (Probe& p : probes) done += p.runs;
    return done == 5;
  }));
  EXPECT_TRUE(eventually([&] { return pool->thread_count() == 1; })) << pool->thread_count();
  EXPECT_EQ(pool->target_threads(), 1u);
}

// A raw pool is used because the test checks Stop and the final Release itself.
TEST(ThreadPool, StoppedWithQueuedTasksDiscardsEachAndRunsNone) {
  IOCPThreadPool* pool = IOCPThreadPool::Create();
  ASSERT_TRUE(pool->start(1, 1));
  Gate gate;
  Probe blocker;
  blocker.body = [&] { gate.pass(); };
  pool->add_task(run_probe, discard_probe, &blocker, false);
  ASSERT_TRUE(eventually([&] { return gate.inside == 1; }));
  Probe queued[6];
  std::vector<std::uint32_t> ids;
  for (Probe& p : queued) ids.push_back(pool->add_task(run_probe, discard_probe, &p, false));
  // Stop waits for the running task; it takes the queued ones first.
  std::atomic<bool> stopped{false};
  // Stop runs on its own thread because it blocks while the blocker holds the only worker.
  platform::thread stopper([&] {
    pool->Stop();
    stopped = true;
  });
  // The count falls to 1, just the running blocker, once the six queued tasks have been taken.
  ASSERT_TRUE(eventually([&] { return pool->task_count() == 1; }));
  EXPECT_FALSE(stopped.load());
  EXPECT_EQ(pool->add_task(run_probe, discard_probe, &blocker, false), 0u) << "no work after the stop";
  gate.open = true;
  stopper.join();
  EXPECT_EQ(blocker.runs.load(), 1);
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(queued[i].runs.load(), 0) << i;
    EXPECT_EQ(queued[i].discards.load(), 1) << i;
    // Each discarded task reports the id that add_task returned for it.
    EXPECT_EQ(queued[i].id.load(), ids[i]) << i;
  }
  EXPECT_EQ(pool->thread_count(), 0u);
  EXPECT_FALSE(pool->running());
  EXPECT_FALSE(pool->start(1, 1)) << "a stopped pool stays stopped";
  // 0 from Release means no references remain.
  EXPECT_EQ(pool->Release(), 0);
}

// Stop on a pool that never started needs no work, and Release still returns 0.
TEST(ThreadPool, ANeverStartedPoolDiscardsNothingAndReleasesCleanly) {
  IOCPThreadPool* pool = IOCPThreadPool::Create();
  pool->Stop();
  EXPECT_EQ(pool->Release(), 0);
}

class PoolIO : public ::testing::Test {
 protected:
  // Each test starts with an empty drive_c/keep file written in its prefix.
  void SetUp() override { qv_test::write_file(prefix_.path("drive_c/keep"), ""); }
  std::u16string path() { return u"C:\\io.bin"; }
  qv_test::test_prefix prefix_;
};

TEST_F(PoolIO, ReadAndWriteCompleteThroughIOPacketsWithTheirByteCounts) {
  PoolHolder pool;
  ASSERT_TRUE(pool->start(2, 2));
  platform::file f = platform::file::open(
      path(), platform::file_access::read | platform::file_access::write, platform::file_share::none,
      static_cast<std::uint32_t>(platform::file_disposition::create_always), platform::file_flag::overlapped,
      false);
  ASSERT_TRUE(f.valid());
  // Associating the overlapped file lets its completions reach the pool's workers.
  ASSERT_TRUE(pool->associate(f));

  std::string data(100000, 'x');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
  Probe w;
  // add_io_task only reserves an id; the task runs when start_io with that id completes.
  const std::uint32_t wid = pool->add_io_task(run_probe, discard_probe, &w);
  ASSERT_NE(wid, 0u);
  // 20 ms gives a task that ran too early time to show it.
  platform::sleep_ms(20);
  EXPECT_EQ(w.runs.load(), 0) << "an I/O task does not run before its I/O";
  ASSERT_TRUE(
      pool->start_io(IOKind::write, f, data.data(), static_cast<std::uint32_t>(data.size()), 10, wid));
  ASSERT_TRUE(eventually([&] { return w.runs == 1; }));
  EXPECT_TRUE(w.success.load());
  EXPECT_EQ(w.bytes.load(), data.size());
  EXPECT_EQ(w.id.load(), wid);

  std::string back(200000, '\0');
  Probe r;
  const std::uint32_t rid = pool->add_io_task(run_probe, discard_probe, &r);
  // Read back from the same position 10 into a buffer twice as large: only the 100000 written
  // bytes arrive.
  ASSERT_TRUE(pool->start_io(IOKind::read, f, back.data(), static_cast<std::uint32_t>(back.size()), 10, rid));
  ASSERT_TRUE(eventually([&] { return r.runs == 1; }));
  EXPECT_TRUE(r.success.load());
  EXPECT_EQ(r.bytes.load(), data.size());
  EXPECT_EQ(back.substr(0, data.size()), data);
  platform::sleep_ms(20);
  EXPECT_EQ(w.runs.load() + r.runs.load(), 2) << "each task ran exactly once";

  // Reading at the end fails: start_io says so and the task is discarded, never run.
  Probe eof;
  const std::uint32_t eid = pool->add_io_task(run_probe, discard_probe, &eof);
  // Position 1 MiB is past the end, so start_io fails at once and discards the task before
  // returning, with nothing left queued.
  EXPECT_FALSE(pool->start_io(IOKind::read, f, back.data(), 16, 1u << 20, eid));
  EXPECT_EQ(platform::get_last_error(), platform::win_error::handle_eof);
  EXPECT_EQ(eof.discards.load(), 1);
  platform::sleep_ms(20);
  EXPECT_EQ(eof.runs.load(), 0);
  EXPECT_EQ(pool->task_count(), 0u);
}

// Each batch waits for task_count 0, so its packets are back before the next batch; 50 more
// batches of 20 must reuse the warm-up chunks.
TEST(ThreadPool, QueueingAfterWarmUpAllocatesNoFurtherPacketChunks) {
  PoolHolder pool;
  ASSERT_TRUE(pool->start(2, 2));
  constexpr int batch = 20;
  auto run_batch = [&] {
    Probe probes[batch];
    for (Probe& p : probes) ASSERT_NE(pool->add_task(run_probe, discard_probe, &p, false), 0u);
    ASSERT_TRUE(eventually([&] {
      int done = 0;
      for (Probe& p : probes) done += p.runs;
      return done == batch;
    }));
    ASSERT_TRUE(eventually([&] { return pool->task_count() == 0; }));
  };
  run_batch();
  const std::size_t warm = pool->packet_chunks();
  EXPECT_GE(warm, 1u);
  for (int i = 0; i < 50; ++i) run_batch();
  EXPECT_EQ(pool->packet_chunks(), warm) << "1000 tasks later";
}

// Workers go idle and are woken while several threads queue: a task queued as the last worker
// turns idle must still run. With the pool fixed at two threads the monitor cannot rescue a
// stranded task, so one shows as a missing run.
TEST(ThreadPool, TasksQueuedFromManyThreadsAgainstIdlingWorkersEachRunOnce) {
  // Even-numbered tasks go to the front and odd ones to the back, from four threads at once. Each
  // probe belongs to one task, so twice catches a task that ran more than once.
  PoolHolder pool;
  ASSERT_TRUE(pool->start(2, 2));
  constexpr int kPosters = 4, kPerPoster = 2000;
  std::vector<Probe> probes(kPosters * kPerPoster);
  std::vector<platform::thread> posters;
  for (int t = 0; t < kPosters; ++t) {
    posters.push_back(platform::thread::create_suspended([&, t] {
      for (int i = 0; i < kPerPoster; ++i) {
        Probe& p = probes[static_cast<std::size_t>(t * kPerPoster + i)];
        EXPECT_NE(pool->add_task(run_probe, discard_probe, &p, i % 2 == 0), 0u);
        if (i % 64 == 0) platform::sleep_ms(1);  // let the workers run dry now and then
      }
    }));
    posters.back().resume();
  }
  for (platform::thread& t : posters) t.join();
  EXPECT_TRUE(eventually([&] { return pool->task_count() == 0; }));
  int runs = 0, discards = 0, twice = 0;
  for (const Probe& p : probes) {
    runs += p.runs;
    discards += p.discards;
    twice += p.runs > 1;
  }
  EXPECT_EQ(runs, kPosters * kPerPoster);
  EXPECT_EQ(discards, 0);
  EXPECT_EQ(twice, 0);
}

// Multi is hammered from four threads with paired AddRef and Release and must end at its starting
// count of 1.
TEST(RefBase, CountsAndDeletesAtZeroInBothModels) {
  static std::atomic<int> deleted{0};
  struct Multi : RefBaseT<MultiThreadModel> {
    ~Multi() override { ++deleted; }
  };
  struct Single : RefBaseT<SingleThreadModel> {
    ~Single() override { ++deleted; }
  };
  // A new object starts with one reference, which the Release below drops to 0 and deletes.
  auto* m = new Multi;
  {
    std::vector<platform::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([m] {
        for (int i = 0; i < 1000; ++i) {
          m->AddRef();
          m->Release();
        }
      });
    }
  }
  EXPECT_EQ(m->RefCount(), 1);
  EXPECT_EQ(deleted.load(), 0);
  EXPECT_EQ(m->Release(), 0);
  EXPECT_EQ(deleted.load(), 1);
  auto* s = new Single;
  // AddRef returns the new count. Building a RefPtr from the raw pointer adds one reference (3);
  // the move keeps it at 3. Both pointers dropping it brings the count back to 2.
  EXPECT_EQ(s->AddRef(), 2);
  {
    RefPtr<Single> held(s);
    EXPECT_EQ(s->RefCount(), 3);
    RefPtr<Single> moved(std::move(held));
    EXPECT_EQ(s->RefCount(), 3);
  }
  EXPECT_EQ(s->Release(), 1);
  EXPECT_EQ(deleted.load(), 1);
  // Adopt takes over the existing reference without adding one, so the temporary's destruction
  // deletes the object.
  RefPtr<Single>::Adopt(s);  // the last reference, dropped at once
  EXPECT_EQ(deleted.load(), 2);
}

}  // namespace
}  // namespace Tovrin::ORN
