/*
 * Exercises the per-thread message loop. Windows created on the test thread get posted messages
 * through their procedure when run_message_loop dispatches them, and post_quit_message ends the
 * loop with the code run_message_loop returns. The tests cover per-sender order, posts from many
 * threads, messages dropped for destroyed windows, and a procedure that destroys its own window.
 * They also cover window and thread timers, thread messages, cross-thread send, non-blocking peek
 * and readiness callbacks for file descriptors. Most tests queue or post the quit so that the loop
 * is sure to return.
 */
#include "platform/message_loop.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/thread.h"

namespace platform {
namespace {

// Test message ids just above wm::user. msg_value carries data in wparam/lparam, and msg_done asks
// the procedure that gets it to end the loop.
constexpr std::uint32_t msg_value = wm::user + 1;
constexpr std::uint32_t msg_done = wm::user + 2;

// Every test leaves no window behind: the loop is reused by the next test on this thread.
TEST(MessageLoop, FifoPerSenderAndQuitCode) {
  // Filled only by the procedure, which runs on this thread inside run_message_loop, so it needs
  // no lock.
  std::vector<wparam> seen;
  window_handle w = create_window([&](window_handle, std::uint32_t m, wparam wp, lparam) -> lresult {
    if (m == msg_value) seen.push_back(wp);
    // The quit is posted while the last queued message is being handled, so the loop returns only
    // after all 100 values were dispatched.
    if (m == msg_done) post_quit_message(42);
    return 0;
  });
  // All 100 posts are queued before the loop runs. ASSERT stops at the first refused post, so the
  // order check never runs on a short list.
  for (wparam i = 0; i < 100; ++i) ASSERT_TRUE(post_message(w, msg_value, i, 0));
  post_message(w, msg_done, 0, 0);
  // 42 is the code given to post_quit_message when msg_done is handled.
  EXPECT_EQ(run_message_loop(), 42);
  ASSERT_EQ(seen.size(), 100u);
  for (wparam i = 0; i < 100; ++i) EXPECT_EQ(seen[i], i);
  destroy_window(w);
}

// Four threads post 10000 messages each while the loop runs. The procedure checks that each
// sender's lparam sequence goes 0, 1, 2, … with no gap or repeat, and it quits only at message
// 40000. A lost post would leave the loop running.
TEST(MessageLoop, ManyThreadsEveryPostDeliveredExactlyOnce) {
  constexpr int threads = 4, per_thread = 10000;
  // last[sender][0] is the last sequence number seen from that sender. It starts at -1, so the
  // first expected value is 0.
  std::vector<std::vector<int>> last(threads, std::vector<int>(1, -1));
  std::vector<int> counts(threads, 0);
  // ordered, counts and total are touched only by the procedure on the loop thread, so plain types
  // suffice.
  bool ordered = true;
  int total = 0;
  window_handle w = create_window([&](window_handle, std::uint32_t m, wparam wp, lparam lp) -> lresult {
    if (m != msg_value) return 0;
    int sender = static_cast<int>(wp), seq = static_cast<int>(lp);
    if (seq != last[sender][0] + 1) ordered = false;
    last[sender][0] = seq;
    ++counts[sender];
    if (++total == threads * per_thread) post_quit_message(0);
    return 0;
  });
  std::vector<std::thread> senders;
  for (int t = 0; t < threads; ++t) {
    // wparam carries the sender index t and lparam its own sequence i. The handle is captured by
    // value.
    senders.emplace_back([w, t] {
      for (int i = 0; i < per_thread; ++i) post_message(w, msg_value, static_cast<wparam>(t), i);
    });
  }
  EXPECT_EQ(run_message_loop(), 0);
  // Joined after the loop returns; every post was delivered by then, since total reached 40000.
  for (auto& s : senders) s.join();
  EXPECT_TRUE(ordered);
  for (int c : counts) EXPECT_EQ(c, per_thread);
  destroy_window(w);
}

TEST(MessageLoop, PostsToADestroyedWindowAreDropped) {
  struct object {
    int hits = 0;
  };
  // Owned outside the procedure and freed right after the window is destroyed. If the message
  // queued at 74 were still dispatched, the procedure would write into freed memory.
  auto* obj = new object;
  window_handle w = create_window([obj](window_handle, std::uint32_t m, wparam, lparam) -> lresult {
    if (m == msg_value) ++obj->hits;
    return 0;
  });
  ASSERT_TRUE(post_message(w, msg_value, 0, 0));  // queued before destruction
  EXPECT_TRUE(destroy_window(w));
  delete obj;                                      // the handler's object is gone
  EXPECT_FALSE(post_message(w, msg_value, 0, 0));  // refused
  EXPECT_FALSE(is_window(w));
  EXPECT_FALSE(destroy_window(w));
  // The quit is queued behind the message posted before destruction, so the loop reaches that
  // message first and must drop it.
  post_quit_message(3);
  EXPECT_EQ(run_message_loop(), 3);  // the queued message never reached obj
}

// The object owns itself. destroy_window called from its msg_value handler brings wm::destroy and
// then wm::ncdestroy, the last message it gets, and it deletes itself there.
TEST(MessageLoop, WindowDeletesItselfAtItsFinalMessage) {
  struct self_owned {
    window_handle handle = 0;
    std::vector<std::uint32_t>* log;
    lresult on(window_handle, std::uint32_t m, wparam, lparam) {
      log->push_back(m);
      if (m == msg_value) destroy_window(handle);
      // After delete this only the return runs; no member is read again.
      if (m == wm::ncdestroy) delete this;
      return 0;
    }
  };
  std::vector<std::uint32_t> log;
  auto* obj = new self_owned;
  obj->log = &log;
  // create_window already delivers wm::create, which the procedure logs through obj->log, so log
  // must be set first. handle is still 0 during that call.
  obj->handle = create_window(
      [obj](window_handle h, std::uint32_t m, wparam wp, lparam lp) { return obj->on(h, m, wp, lp); });
  post_message(obj->handle, msg_value, 0, 0);
  post_quit_message(0);
  run_message_loop();
  EXPECT_EQ(log, (std::vector<std::uint32_t>{wm::create, msg_value, wm::destroy, wm::ncdestroy}));
}

// The procedure keeps running after destroying its own window: what it captured must still be
// alive then (ASan catches it otherwise), and the window's queued messages are dropped while the
// next window's are delivered.
TEST(MessageLoop, ProcedureOutlivesItsOwnDestructionWithinTheCall) {
  std::vector<std::string> log;
  std::string name(64, 'a');  // long enough to live on the heap inside the capture
  window_handle a = 0;
  // a is captured by reference because its value is known only after create_window returns, before
  // any message is dispatched.
  a = create_window([&log, &a, name](window_handle, std::uint32_t m, wparam wp, lparam) -> lresult {
    if (m != msg_value) return 0;
    if (wp == 1) destroy_window(a);
    log.push_back(name.substr(0, 1) + std::to_string(wp));  // after its own destruction
    return 0;
  });
  window_handle b = create_window([&log](window_handle, std::uint32_t m, wparam wp, lparam) -> lresult {
    if (m == msg_value) log.push_back("b" + std::to_string(wp));
    if (m == msg_done) post_quit_message(0);
    return 0;
  });
  post_message(a, msg_value, 0, 0);
  post_message(a, msg_value, 1, 0);
  post_message(a, msg_value, 2, 0);  // queued before the destruction: dropped
  post_message(b, msg_value, 3, 0);
  post_message(b, msg_done, 0, 0);
  EXPECT_EQ(run_message_loop(), 0);
  // wp 2 was queued to a before a was destroyed and is dropped. b's messages, queued after it,
  // still arrive.
  EXPECT_EQ(log, (std::vector<std::string>{"a0", "a1", "b3"}));
  destroy_window(b);
}

// A poster remembers the window it posted to last; that must not outlive the window or its thread.
TEST(MessageLoop, PosterNoticesDestroyedWindowsAndEndedThreads) {
  int hits = 0;
  window_handle w = create_window([&](window_handle, std::uint32_t m, wparam, lparam) -> lresult {
    if (m == msg_value) ++hits;
    return 0;
  });
  std::atomic<int> step{0};
  // after_destroy starts true, so the check fails unless that post really returned false.
  bool first = false, after_destroy = true, to_other = false;
  window_handle other = 0;
  // step orders the threads: the poster posts once, then waits until w is destroyed and other
  // exists before posting to both.
  std::thread poster([&] {
    first = post_message(w, msg_value, 0, 0);
    step = 1;
    while (step != 2) std::this_thread::yield();
    after_destroy = post_message(w, msg_value, 0, 0);
    to_other = post_message(other, msg_value, 0, 0);
  });
  while (step != 1) std::this_thread::yield();
  destroy_window(w);
  // Created after w's destruction on this thread, so the poster's second post goes to a window it
  // never posted to before.
  other = create_window([&](window_handle, std::uint32_t m, wparam, lparam) -> lresult {
    if (m == msg_value) ++hits;
    return 0;
  });
  step = 2;
  poster.join();
  EXPECT_TRUE(first);
  EXPECT_FALSE(after_destroy);
  EXPECT_TRUE(to_other);
  // The loop runs only after the poster ended. The message posted to w while it lived was dropped
  // with w, leaving only the one posted to other.
  post_quit_message(0);
  run_message_loop();
  EXPECT_EQ(hits, 1);  // only the post to the live window
  destroy_window(other);

  // A window whose thread has ended takes no more posts, even from a thread that posted to it.
  std::atomic<window_handle> orphan{0};
  std::atomic<bool> may_end{false};
  // owner creates a window and ends without destroying it. A post succeeds while owner runs and
  // must fail once it has been joined.
  std::thread owner([&] {
    orphan = create_window([](window_handle, std::uint32_t, wparam, lparam) -> lresult { return 0; });
    while (!may_end) std::this_thread::yield();
  });
  while (orphan == 0) std::this_thread::yield();
  EXPECT_TRUE(post_message(orphan, msg_value, 0, 0));
  may_end = true;
  owner.join();
  EXPECT_FALSE(post_message(orphan, msg_value, 0, 0));
}

// Timer 1 ticks every 1 ms and kills itself at its third tick, so a tick after the kill would
// raise fired_a above 3. Timer 2 starts at 20 ms and is re-armed to 5 ms on its first tick. The
// loop quits at its fourth tick.
TEST(Timers, RepeatStopWhenKilledAndReArmReplaces) {
  int fired_a = 0, fired_b = 0;
  window_handle w = 0;
  w = create_window([&](window_handle h, std::uint32_t m, wparam wp, lparam) -> lresult {
    if (m != wm::timer) return 0;
    if (wp == 1 && ++fired_a == 3) kill_timer(h, 1);
    if (wp == 2) {
      ++fired_b;
      if (fired_b == 1) set_timer(h, 2, 5);  // same id again: replaces, does not add
      if (fired_b == 4) {
        kill_timer(h, 2);
        post_quit_message(0);
      }
    }
    return 0;
  });
  // For a window timer, set_timer returns the id it was given.
  ASSERT_EQ(set_timer(w, 1, 1), 1u);
  ASSERT_EQ(set_timer(w, 2, 20), 2u);
  run_message_loop();
  EXPECT_EQ(fired_a, 3);  // killed after its third tick
  EXPECT_EQ(fired_b, 4);
  destroy_window(w);
}

// Both thread timers have interval 0, so their deadlines are equal. Each kills itself on its first
// tick, and b also quits, so {1, 2} shows they fired in the order they were started.
TEST(Timers, EqualDeadlinesFireInStartOrderAndThreadTimersNeedNoWindow) {
  std::vector<int> order;
  std::uintptr_t a = 0, b = 0;
  // a is captured by reference: its value is assigned after set_thread_timer returns, and the
  // callback only runs later inside the loop.
  a = set_thread_timer(0, [&](std::uintptr_t) {
    order.push_back(1);
    kill_thread_timer(a);
  });
  b = set_thread_timer(0, [&](std::uintptr_t) {
    order.push_back(2);
    kill_thread_timer(b);
    post_quit_message(0);
  });
  run_message_loop();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

// Timer 7 would fire after 1 ms, but the window is destroyed at once. The 30 ms thread timer keeps
// the loop running long enough that a surviving timer would have ticked.
TEST(Timers, DestroyedWindowLosesItsTimers) {
  int fired = 0;
  window_handle w = create_window([&](window_handle, std::uint32_t m, wparam, lparam) -> lresult {
    if (m == wm::timer) ++fired;
    return 0;
  });
  set_timer(w, 7, 1);
  destroy_window(w);
  // The callback gets its own id, so it needs no capture to kill itself.
  std::uintptr_t t = set_thread_timer(30, [](std::uintptr_t id) {
    kill_thread_timer(id);
    post_quit_message(0);
  });
  (void)t;
  run_message_loop();
  EXPECT_EQ(fired, 0);
}

// window_timers gives a window's armed timers as (id, interval in ms) in the order they were set.
// Re-arming keeps the position and changes the interval, and a kill removes the entry. Timers of
// other windows and thread timers do not appear.
TEST(Timers, ArmedTimersOfAWindowAreListedWithTheirIntervals) {
  window_handle w = create_window([](window_handle, std::uint32_t, wparam, lparam) -> lresult { return 0; });
  window_handle other =
      create_window([](window_handle, std::uint32_t, wparam, lparam) -> lresult { return 0; });
  using armed = std::vector<std::pair<std::uintptr_t, std::uint32_t>>;
  EXPECT_EQ(window_timers(w), armed{});
  set_timer(w, 3126, 300000);
  set_timer(w, 3125, 900000);
  set_timer(other, 1, 10);
  std::uintptr_t thread_timer = set_thread_timer(50, [](std::uintptr_t) {});
  EXPECT_EQ(window_timers(w), (armed{{3126, 300000}, {3125, 900000}}));
  set_timer(w, 3126, 1000);  // re-armed in place
  EXPECT_EQ(window_timers(w), (armed{{3126, 1000}, {3125, 900000}}));
  kill_timer(w, 3126);
  EXPECT_EQ(window_timers(w), (armed{{3125, 900000}}));
  EXPECT_EQ(window_timers(0), armed{}) << "thread timers belong to no window";
  // Another thread sees nothing of this thread's windows.
  armed seen{{0, 0}};
  std::thread([&] { seen = window_timers(w); }).join();
  EXPECT_EQ(seen, armed{});
  kill_thread_timer(thread_timer);
  destroy_window(other);
  destroy_window(w);
  // After destruction the stale handle lists nothing.
  EXPECT_EQ(window_timers(w), armed{});
}

// Another thread's send_message blocks until this thread's loop runs w's procedure, which answers
// 21 * 2 = 42. Its thread messages 1 and 2 then go to the handler, which quits on 2.
TEST(MessageLoop, ThreadMessagesAndCrossThreadSend) {
  std::uint32_t me = current_thread_id();
  std::vector<wparam> thread_msgs;
  set_thread_message_handler([&](const message& m) {
    thread_msgs.push_back(m.wp);
    if (m.wp == 2) post_quit_message(0);
  });
  window_handle w = create_window([](window_handle, std::uint32_t m, wparam wp, lparam) -> lresult {
    return m == msg_value ? static_cast<lresult>(wp * 2) : 0;
  });
  lresult answer = 0;
  std::thread other([&] {
    // Served by the loop at 280 on the window's own thread; this thread waits here until then.
    answer = send_message(w, msg_value, 21, 0);
    post_thread_message(me, msg_value, 1, 0);
    post_thread_message(me, msg_value, 2, 0);
  });
  run_message_loop();
  other.join();
  EXPECT_EQ(answer, 42);
  EXPECT_EQ(thread_msgs, (std::vector<wparam>{1, 2}));
  EXPECT_FALSE(post_thread_message(0xFFFFFFF0u, msg_value, 0, 0));
  // The handler captures locals by reference, so it is cleared before they go out of scope.
  set_thread_message_handler(nullptr);
  destroy_window(w);
}

// A thread that ends with a send still queued answers it with 0; the sender must not hang.
TEST(MessageLoop, SendToAThreadThatEndsUnansweredReturnsZero) {
  // The owner never runs a loop, so the procedure answering 5 is never called for this send; the
  // ending thread answers it with 0.
  std::atomic<window_handle> w{0};
  std::atomic<bool> sent{false};
  std::thread owner([&] {
    w = create_window([](window_handle, std::uint32_t, wparam, lparam) -> lresult { return 5; });
    while (!sent) std::this_thread::yield();
    // Give the sender time to queue its message, then end without running the loop.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  });
  while (w == 0) std::this_thread::yield();
  // Releases the owner into its 50 ms sleep, during which the send below gets queued.
  sent = true;
  EXPECT_EQ(send_message(w, msg_value, 0, 0), 0);
  owner.join();
  EXPECT_EQ(send_message(w, msg_value, 0, 0), 0);  // and once it is gone, at once
}

// With an empty queue, peek returns false at once and a 10 ms wait times out. With the second
// argument false the message stays queued; with true it is taken, and the next peek finds nothing.
TEST(MessageLoop, PeekDoesNotBlockAndWaitTimesOut) {
  message m;
  EXPECT_FALSE(peek_message(m, true));
  EXPECT_FALSE(wait_for_message(10));
  post_thread_message(current_thread_id(), msg_value, 5, 0);
  EXPECT_TRUE(peek_message(m, false));
  EXPECT_TRUE(peek_message(m, true));
  EXPECT_EQ(m.wp, 5u);
  EXPECT_FALSE(peek_message(m, true));
}

// The read end of a pipe is watched while another thread writes to the write end. The callback
// must run on the loop thread and appends what each read gives, since "ping" may come in pieces.
// It unwatches itself and quits once all four bytes are in.
TEST(IoWatch, ReadinessRunsTheCallbackOnTheLoopThread) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::uint32_t loop_thread = current_thread_id(), seen_thread = 0;
  std::string got;
  io_watch_id id = 0;
  // id is captured by reference so the callback can unwatch itself; it is assigned before the loop
  // runs.
  id = watch_io(fds[0], io_event::read, [&](std::uint32_t ev) {
    seen_thread = current_thread_id();
    if (ev & io_event::read) {
      char buf[16];
      auto n = ::read(fds[0], buf, sizeof buf);
      if (n > 0) got.append(buf, static_cast<std::size_t>(n));
    }
    if (got == "ping") {
      unwatch_io(id);
      post_quit_message(0);
    }
  });
  // 0 means the watch was not set up.
  ASSERT_NE(id, 0u);
  std::thread writer([&] { ASSERT_EQ(::write(fds[1], "ping", 4), 4); });
  run_message_loop();
  writer.join();
  EXPECT_EQ(got, "ping");
  EXPECT_EQ(seen_thread, loop_thread);
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace platform
