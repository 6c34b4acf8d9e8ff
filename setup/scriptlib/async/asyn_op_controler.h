// AsynOPControler: the one operation controller of the process. Work posted to it runs on its
// thread pool; its result comes back to the UI thread (the thread that created the controller)
// through the receiver window, message 1025, where the operation's UI-side function runs.
//
// An operation is three functions over one argument:
//   worker(argument)            on a pool thread;
//   ui(argument, cancelled)     on the UI thread: with false after the worker ran, with true for
//                               an operation discarded before it ran (see Shutdown); it frees
//                               the argument;
//   drop(argument)              frees the argument without touching script state, on whatever
//                               thread finds the operation orphaned: a receiver that is gone, a
//                               discard off the UI thread or during unload and exit.
// Scripts are called, and their registry references released, only by ui on the UI thread.
//
// Life: created by the registration's row 5 (CreateInstance, on the UI thread) and kept in a
// process-wide pointer. Shutdown stops it in order (the pool first, then the receiver) and runs
// by itself when the library is unloaded or the process exits; after that GetInstance is null
// and nothing can be posted.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/message_loop.h"
#include "setup/scriptlib/async/ref_base.h"
#include "setup/scriptlib/async/safe_window.h"
#include "setup/scriptlib/async/thread_pool.h"

namespace Tovrin::ORN {

class AsynOPControler : public RefBaseT<MultiThreadModel> {
 public:
  using WorkerFunction = void (*)(void* argument);
  using UIFunction = void (*)(void* argument, bool cancelled);
  using DropFunction = void (*)(void* argument);

  // The receiver's only message: operations have finished. One is posted at a time; the
  // receiver completes, in order, every operation finished when it arrives.
  static constexpr std::uint32_t kCompleteMessage = platform::wm::user + 1;  // 1025

  // On the UI thread: the controller with a pool started with these counts (0: the pool's
  // defaults) and its receiver window. The one that exists already when there is one; null when
  // it cannot be made.
  static AsynOPControler* CreateInstance(std::uint32_t min_threads = 0, std::uint32_t max_threads = 0);
  // The process-wide controller (no reference is added), or null.
  static AsynOPControler* GetInstance();
  // Stops the controller: no new operations; the pool's queued operations are discarded and its
  // workers and monitor end (a running operation first finishes); the receiver is destroyed and
  // every operation waiting for it dropped. With notify_scripts, on the UI thread, discarded
  // operations get ui(argument, true); otherwise (unload, exit, another thread) they are dropped.
  static void Shutdown(bool notify_scripts = false);

  // Queues an operation at the front of the pool's list. Returns its id; 0 when it was not
  // queued, in which case the caller still owns the argument.
  std::uint32_t post(void* argument, WorkerFunction worker, UIFunction ui, DropFunction drop);

  IOCPThreadPool* pool() const { return pool_; }
  platform::window_handle receiver_window() const;
  std::uint32_t ui_thread() const { return ui_thread_; }

  // Operations in flight: queued or running in the pool, or waiting for the receiver (tests).
  std::size_t pending() const { return pending_.load(); }

  // The receiver window's handler.
  class AsynReceiver {
   public:
    explicit AsynReceiver(AsynOPControler* owner) : owner_(owner) {}
    platform::lresult WindowProc(platform::window_handle w, std::uint32_t msg, platform::wparam wp,
                                 platform::lparam lp);
    void OnWindowGone();

   private:
    AsynOPControler* owner_;
  };

  struct OperationRecord {
    RefPtr<AsynOPControler> controller;
    void* argument = nullptr;
    WorkerFunction worker = nullptr;
    UIFunction ui = nullptr;
    DropFunction drop = nullptr;
    OperationRecord* next_finished = nullptr;  // the finished list, under waiting_lock_
  };

 private:
  AsynOPControler() = default;
  ~AsynOPControler() override;

  static void RunTask(void* argument, std::uint32_t id, bool success, std::uint32_t bytes);
  static void DiscardTask(void* argument, std::uint32_t id);
  void HandBack(OperationRecord* record);  // worker thread, after the worker function
  void CompleteFinished();                 // UI thread, message 1025
  void Drop(OperationRecord* record);
  void DropWaiting();  // every record posted to the receiver and not handled

  IOCPThreadPool* pool_ = nullptr;
  SafeWindowWrapper<AsynReceiver>* receiver_ = nullptr;  // owner thread only
  std::uint32_t ui_thread_ = 0;
  std::atomic<std::size_t> pending_{0};
  std::atomic<bool> notify_scripts_{false};  // while Shutdown discards
  std::atomic<bool> orphaned_{false};        // shut down off the UI thread, window still there

  // Records handed back and not completed yet, oldest first, with at most one message 1025 for
  // all of them: a thread posting a message per record would make both sides pay a wake-up and
  // a queue entry each. A window that goes takes its posted message with it, so these are
  // dropped then instead of leaking.
  std::mutex waiting_lock_;
  OperationRecord* finished_head_ = nullptr;
  OperationRecord* finished_tail_ = nullptr;
  bool message_pending_ = false;            // a 1025 is on its way (or being handled) for the list
  std::atomic<bool> receiver_gone_{false};  // set under waiting_lock_
};

// Row 5 of the registration: creates the controller on the calling (UI) thread.
void CreateAsyncController();

}  // namespace Tovrin::ORN
