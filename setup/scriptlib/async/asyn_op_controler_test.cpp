/*
 * Tests of the process-wide operation controller and of the window wrapper its receiver is built
 * on. Each operation's argument is an Op: the worker, ui and drop functions count their calls and
 * note thread ids, and the test then pumps this thread's message loop until pending() reaches zero
 * or the instance is gone. A gate lets a test hold the single pool thread of a controller made
 * with counts 1 and 1, so later posts stay queued; ordering and the three kinds of shutdown are
 * observed that way. The last two tests drive SafeWindowWrapper alone, with a handler that
 * destroys its own window.
 */
#include "setup/scriptlib/async/asyn_op_controler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/message_loop.h"
#include "tests/support/pump.h"

namespace Tovrin::ORN {
namespace {

// What happened to one operation, and on which threads.
struct Op {
  // Null means the worker never waits; otherwise it polls every millisecond until another thread
  // sets the flag.
  std::atomic<bool>* gate = nullptr;  // the worker waits while it is false
  std::uint32_t work_ms = 0;          // then works this long
  std::atomic<int> worker_runs{0};
  std::atomic<std::uint32_t> worker_thread{0};
  std::atomic<int> ui_calls{0};
  std::atomic<int> cancelled_calls{0};
  std::atomic<std::uint32_t> ui_thread{0};
  std::atomic<int> drops{0};
  // Plain string without a lock, since op_ui, the only writer, runs on the UI thread.
  std::string* order = nullptr;  // UI thread only
  char name = '?';
};

void op_worker(void* a) {
  auto* op = static_cast<Op*>(a);
  // Stored before the gate wait, so a test spinning on worker_thread != 0 knows the single worker
  // now holds this operation.
  op->worker_thread = platform::current_thread_id();
  while (op->gate && !op->gate->load()) platform::sleep_ms(1);
  if (op->work_ms) platform::sleep_ms(op->work_ms);
  ++op->worker_runs;
}
void op_ui(void* a, bool cancelled) {
  auto* op = static_cast<Op*>(a);
  op->ui_thread = platform::current_thread_id();
  // Both branches are lvalues, so the conditional picks which counter the increment bumps.
  ++(cancelled ? op->cancelled_calls : op->ui_calls);
  if (op->order) *op->order += op->name;
}
// Only counts: each Op belongs to the test, so dropping frees nothing.
void op_drop(void* a) { ++static_cast<Op*>(a)->drops; }

// Each test makes its own controller and shuts it down.
class Controller : public ::testing::Test {
 protected:
  // Stops whatever controller the test left running, so the next test starts with GetInstance
  // null, as the first test checks.
  void TearDown() override { AsynOPControler::Shutdown(false); }
};

TEST_F(Controller, OneProcessWideInstanceMadeOnTheUIThread) {
  EXPECT_EQ(AsynOPControler::GetInstance(), nullptr);
  AsynOPControler* c = AsynOPControler::CreateInstance();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(AsynOPControler::GetInstance(), c);
  // A second call returns the existing controller instead of making another.
  EXPECT_EQ(AsynOPControler::CreateInstance(), c) << "one per process";
  EXPECT_EQ(c->ui_thread(), platform::current_thread_id());
  EXPECT_NE(c->receiver_window(), 0u);
  EXPECT_EQ(platform::window_thread_id(c->receiver_window()), platform::current_thread_id());
  EXPECT_TRUE(c->pool()->running());
  // Counts of 0 mean the pool's defaults: with 4 processors, 4 threads minimum and 12 maximum.
  EXPECT_EQ(c->pool()->min_threads(), platform::processor_count()) << "the pool's default counts";
  EXPECT_EQ(c->pool()->max_threads(), 3 * platform::processor_count());
  const platform::window_handle receiver = c->receiver_window();
  AsynOPControler::Shutdown();
  EXPECT_EQ(AsynOPControler::GetInstance(), nullptr);
  // Shutdown on the UI thread destroys the receiver window too.
  EXPECT_FALSE(platform::is_window(receiver));
}

TEST_F(Controller, WorkRunsOnAPoolThreadAndTheResultOnTheUIThread) {
  AsynOPControler* c = AsynOPControler::CreateInstance();
  ASSERT_NE(c, nullptr);
  constexpr int n = 100;
  std::vector<Op> ops(n);
  for (Op& op : ops) ASSERT_NE(c->post(&op, op_worker, op_ui, op_drop), 0u);
  // Message 1025 is only handled while this thread pumps, so pending() can reach zero only inside
  // this loop.
  ASSERT_TRUE(qv_test::pump_until([&] { return c->pending() == 0; }));
  // Pumps on, so a second ui call for any operation would show up in the checks below.
  qv_test::pump_for(50);  // nothing more arrives
  for (Op& op : ops) {
    EXPECT_EQ(op.worker_runs.load(), 1);
    EXPECT_NE(op.worker_thread.load(), platform::current_thread_id());
    EXPECT_EQ(op.ui_calls.load(), 1);
    EXPECT_EQ(op.cancelled_calls.load(), 0);
    EXPECT_EQ(op.drops.load(), 0);
    EXPECT_EQ(op.ui_thread.load(), platform::current_thread_id());
  }
}

TEST_F(Controller, PostInsertsAtTheFrontSoLaterOperationsRunFirst) {
  // One pool thread, so the operations run strictly one after another.
  AsynOPControler* c = AsynOPControler::CreateInstance(1, 1);
  ASSERT_NE(c, nullptr);
  std::atomic<bool> gate{false};
  std::string order;
  Op blocker;
  blocker.gate = &gate;
  blocker.order = &order;
  blocker.name = '0';
  c->post(&blocker, op_worker, op_ui, op_drop);
  while (blocker.worker_thread == 0) platform::sleep_ms(1);  // the one worker holds it
  std::vector<Op> ops(3);
  for (int i = 0; i < 3; ++i) {
    ops[i].order = &order;
    ops[i].name = static_cast<char>('a' + i);
    // Each post goes to the front of the list, which then reads c, b, a.
    c->post(&ops[i], op_worker, op_ui, op_drop);
  }
  gate = true;
  ASSERT_TRUE(qv_test::pump_until([&] { return c->pending() == 0; }));
  // The blocker was already running, then the queue runs from its front; with one worker, results
  // reach the UI in that order.
  EXPECT_EQ(order, "0cba");
}

TEST_F(Controller, AnOperationWithoutItsFunctionsOrAfterShutdownIsNotQueued) {
  Op op;
  EXPECT_EQ(AsynOPControler::GetInstance(), nullptr);
  AsynOPControler* c = AsynOPControler::CreateInstance();
  ASSERT_NE(c, nullptr);
  // A missing worker function is refused with id 0, and the caller still owns the argument.
  EXPECT_EQ(c->post(&op, nullptr, op_ui, op_drop), 0u) << "an operation needs its three functions";
  AsynOPControler::Shutdown();
  EXPECT_EQ(AsynOPControler::GetInstance(), nullptr);
  qv_test::pump_for(30);
  // None of the op's three functions ran, not even drop.
  EXPECT_EQ(op.ui_calls + op.drops + op.worker_runs, 0);
}

TEST_F(Controller, ADestroyedReceiverMakesCompletedOperationsVanishWithoutACall) {
  AsynOPControler* c = AsynOPControler::CreateInstance();
  ASSERT_NE(c, nullptr);
  std::atomic<bool> gate{false};
  constexpr int n = 100;
  std::vector<Op> ops(n);
  for (int i = 0; i < n; ++i) {
    // Even operations wait on the gate and finish after the window is destroyed; odd ones finish
    // first and wait for a receiver that is never pumped.
    if (i % 2 == 0) ops[i].gate = &gate;  // half finish before the window goes, half after
    ASSERT_NE(c->post(&ops[i], op_worker, op_ui, op_drop), 0u);
  }
  // No pumping here, so the 1025 for the first results stays in the queue unhandled.
  platform::sleep_ms(50);  // some results wait in the queue, unhandled
  // The window takes its posted 1025 with it; the records waiting for it must be dropped instead.
  ASSERT_TRUE(platform::destroy_window(c->receiver_window()));
  gate = true;
  const auto settled = [&] { return c->pending() == 0; };
  ASSERT_TRUE(qv_test::pump_until(settled));
  qv_test::pump_for(50);
  for (Op& op : ops) {
    EXPECT_EQ(op.ui_calls.load(), 0) << "no call after the receiver went";
    EXPECT_EQ(op.drops.load(), 1) << "freed once";
    EXPECT_EQ(op.worker_runs.load(), 1);
  }
}

// Results that finished while the UI thread was busy arrive together; a UI function among them
// that shuts the controller down leaves the others dropped, never called.
void op_ui_then_shutdown(void* a, bool cancelled) {
  // This operation counts its ui call before it shuts the controller down.
  op_ui(a, cancelled);
  // Runs inside the receiver's handling of 1025, while the other finished records of the same
  // batch still wait.
  AsynOPControler::Shutdown(false);
}

TEST_F(Controller, AShutdownFromAUIFunctionDropsTheResultsStillWaiting) {
  AsynOPControler* c = AsynOPControler::CreateInstance();
  ASSERT_NE(c, nullptr);
  constexpr int n = 50;
  std::vector<Op> ops(n);
  for (Op& op : ops) ASSERT_NE(c->post(&op, op_worker, op_ui_then_shutdown, op_drop), 0u);
  // Every worker part is done before the loop runs at all.
  for (int guard = 0; guard < 20000; ++guard) {
    int ran = 0;
    for (Op& op : ops) ran += op.worker_runs.load();
    if (ran == n) break;
    // About 20 s at most before the test moves on.
    platform::sleep_ms(1);
  }
  // Pumps until the first ui function has shut the controller down.
  ASSERT_TRUE(qv_test::pump_until([] { return AsynOPControler::GetInstance() == nullptr; }));
  qv_test::pump_for(50);
  int called = 0, dropped = 0;
  for (Op& op : ops) {
    EXPECT_EQ(op.worker_runs.load(), 1);
    // Either called or dropped, never both and never twice.
    EXPECT_EQ(op.ui_calls.load() + op.drops.load(), 1) << "each result ends once";
    called += op.ui_calls.load();
    dropped += op.drops.load();
  }
  EXPECT_EQ(called, 1) << "nothing is called after the shutdown";
  // The other 49 waiting records were dropped by the shutdown.
  EXPECT_EQ(dropped, n - 1);
}

TEST_F(Controller, ShutdownOnTheUIThreadCancelsQueuedOperationsThroughTheUIFunction) {
  AsynOPControler* c = AsynOPControler::CreateInstance(1, 1);
  ASSERT_NE(c, nullptr);
  std::atomic<bool> gate{false};
  Op blocker;
  blocker.gate = &gate;
  c->post(&blocker, op_worker, op_ui, op_drop);
  while (blocker.worker_thread == 0) platform::sleep_ms(1);
  std::vector<Op> queued(5);
  for (Op& op : queued) c->post(&op, op_worker, op_ui, op_drop);
  // Opens the gate 50 ms later, while Shutdown on this thread waits for the running blocker to
  // finish.
  platform::thread opener([&] {
    platform::sleep_ms(50);
    gate = true;
  });
  // With notify_scripts on the UI thread, each queued operation gets ui(argument, true) here.
  AsynOPControler::Shutdown(true);
  opener.join();
  for (Op& op : queued) {
    EXPECT_EQ(op.worker_runs.load(), 0);
    EXPECT_EQ(op.cancelled_calls.load(), 1);
    EXPECT_EQ(op.ui_thread.load(), platform::current_thread_id());
    EXPECT_EQ(op.drops.load(), 0);
  }
  // The running one finished; its result found no receiver any more.
  EXPECT_EQ(blocker.worker_runs.load(), 1);
  // Accepts either end for the blocker; only a single one of them is required.
  EXPECT_EQ(blocker.ui_calls.load() + blocker.drops.load(), 1);
  EXPECT_EQ(blocker.cancelled_calls.load(), 0);
}

TEST_F(Controller, UnloadAndExitShutdownsDropEverythingWithoutACall) {
  AsynOPControler* c = AsynOPControler::CreateInstance(1, 1);
  ASSERT_NE(c, nullptr);
  std::atomic<bool> gate{false};
  Op blocker;
  blocker.gate = &gate;
  c->post(&blocker, op_worker, op_ui, op_drop);
  while (blocker.worker_thread == 0) platform::sleep_ms(1);
  std::vector<Op> queued(5);
  for (Op& op : queued) c->post(&op, op_worker, op_ui, op_drop);
  platform::thread opener([&] {
    platform::sleep_ms(50);
    gate = true;
  });
  // Same path as unload and exit: every discarded operation is dropped, none called.
  AsynOPControler::Shutdown(false);
  opener.join();
  qv_test::pump_for(30);
  for (Op& op : queued) {
    EXPECT_EQ(op.worker_runs.load() + op.ui_calls.load() + op.cancelled_calls.load(), 0);
    EXPECT_EQ(op.drops.load(), 1);
  }
  EXPECT_EQ(blocker.ui_calls.load(), 0);
  // The pool stops before the receiver goes, so the blocker's finished result is dropped with the
  // receiver.
  EXPECT_EQ(blocker.drops.load(), 1);
}

TEST_F(Controller, ShutdownFromAnotherThreadNeverCallsTheUIFunction) {
  AsynOPControler* c = AsynOPControler::CreateInstance(1, 1);
  ASSERT_NE(c, nullptr);
  std::atomic<bool> gate{false};
  Op blocker;
  blocker.gate = &gate;
  c->post(&blocker, op_worker, op_ui, op_drop);
  while (blocker.worker_thread == 0) platform::sleep_ms(1);
  Op queued;
  c->post(&queued, op_worker, op_ui, op_drop);
  const platform::window_handle receiver = c->receiver_window();
  // Off the UI thread the notify flag cannot call scripts; discarded operations are dropped
  // instead.
  platform::thread other([] { AsynOPControler::Shutdown(true); });
  // Gives the other thread time to enter Shutdown while the blocker still runs.
  platform::sleep_ms(50);
  gate = true;
  other.join();
  EXPECT_EQ(queued.cancelled_calls.load(), 0) << "cancelled calls happen on the UI thread only";
  EXPECT_EQ(queued.drops.load(), 1);
  EXPECT_EQ(blocker.drops.load(), 1);
  // The receiver could not be destroyed from there; it stays inert until its thread ends it,
  // which lets the rest of the controller go.
  EXPECT_TRUE(platform::is_window(receiver));
  // Pumping the still-existing window delivers no ui call for the blocker.
  qv_test::pump_for(30);
  EXPECT_EQ(blocker.ui_calls.load(), 0);
  // Its owner thread can still destroy the inert window.
  EXPECT_TRUE(platform::destroy_window(receiver));
}

// Exits with operations queued and running: the pool stops before the process's state goes.
TEST(ControllerExit, AProcessExitingWithOperationsInFlightEndsWithItsOwnCode) {
  // The threadsafe style re-runs the test binary in the child, so the controller starts fresh
  // there.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // Made before the controller, so it outlives the stop that runs at exit.
        static std::vector<Op> ops(200);
        AsynOPControler* c = AsynOPControler::CreateInstance(2, 2);
        for (Op& op : ops) {
          // 200 operations of 5 ms on 2 threads is about 500 ms of work, so after 20 ms most are
          // still queued at exit.
          op.work_ms = 5;
          c->post(&op, op_worker, op_ui, op_drop);
        }
        platform::sleep_ms(20);
        std::exit(7);
      },
      ::testing::ExitedWithCode(7), "");
}

// The handler's counters are static because the object is deleted along with its window.
struct Closer {
  platform::lresult WindowProc(platform::window_handle, std::uint32_t msg, platform::wparam,
                               platform::lparam) {
    if (msg == platform::wm::user + 7) {
      ++handled;
      // Destroys the window and deletes the wrapper while this very message is being handled.
      if (self) self->DestroyAndDelete();  // from inside its own handling
      ++after;                             // the object is still there until this returns
    }
    return 0;
  }
  // Called once when the window is destroyed.
  void OnWindowGone() { ++gone_calls; }
  SafeWindowWrapper<Closer>* self = nullptr;
  static inline int handled = 0, after = 0, gone_calls = 0;
};

TEST(SafeWindow, DestroyAndDeleteFromInsideItsOwnHandlingIsSafe) {
  auto* w = new SafeWindowWrapper<Closer>();
  w->self = w;
  ASSERT_TRUE(w->Create({u"SafeWindowTest", u""}));
  const platform::window_handle h = w->GetHwnd();
  ASSERT_TRUE(w->PostMessage(platform::wm::user + 7, 0, 0));
  ASSERT_TRUE(qv_test::pump_until([] { return Closer::handled == 1; }));
  EXPECT_EQ(Closer::after, 1);
  // Destruction told the handler once that its window went.
  EXPECT_EQ(Closer::gone_calls, 1);
  EXPECT_FALSE(platform::is_window(h));
  // A post to the destroyed handle fails.
  EXPECT_FALSE(platform::post_message(h, platform::wm::user + 7, 0, 0));
}

TEST(SafeWindow, OffTheOwnerThreadNothingIsDestroyedAndPostsWork) {
  auto* w = new SafeWindowWrapper<Closer>();
  ASSERT_TRUE(w->Create({u"SafeWindowTest", u""}));
  bool refused = false;
  bool posted = false;
  platform::thread([&] {
    // Off the owner thread destruction is refused and the window stays.
    refused = !w->DestroyAndDelete();
    // Posting, unlike destroying, works from any thread.
    posted = w->PostMessage(platform::wm::user + 1, 0, 0);
  }).join();
  EXPECT_TRUE(refused);
  EXPECT_TRUE(posted);
  // The user + 1 message is handled and ignored: Closer reacts to user + 7 only.
  qv_test::pump_for(20);
  // Back on the owner thread the same call succeeds and deletes w.
  EXPECT_TRUE(w->DestroyAndDelete());
}

}  // namespace
}  // namespace Tovrin::ORN
