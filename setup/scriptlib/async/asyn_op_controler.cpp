#include "setup/scriptlib/async/asyn_op_controler.h"

#include <cstdlib>
#include <new>
#include <vector>

namespace Tovrin::ORN {

namespace {

std::atomic<AsynOPControler*> g_controller{nullptr};
std::mutex g_instance_lock;  // creation and shutdown
bool g_exit_hook_installed = false;

// Registered after the platform's own state exists (the receiver window was just made), so it
// runs before that state is torn down: at exit, and at the unload of the library holding it.
void shutdown_at_exit() { AsynOPControler::Shutdown(false); }

}  // namespace

AsynOPControler* AsynOPControler::CreateInstance(std::uint32_t min_threads, std::uint32_t max_threads) {
  std::lock_guard<std::mutex> hold(g_instance_lock);
  if (AsynOPControler* existing = g_controller.load()) return existing;
  auto* c = new (std::nothrow) AsynOPControler();
  if (!c) return nullptr;
  c->ui_thread_ = platform::current_thread_id();
  c->pool_ = IOCPThreadPool::Create();
  if (!c->pool_ || !c->pool_->start(min_threads, max_threads)) {
    c->Release();
    return nullptr;
  }
  c->receiver_ = new (std::nothrow) SafeWindowWrapper<AsynReceiver>(c);
  if (!c->receiver_ || !c->receiver_->Create({u"Tovrin::ORN::AsynOPControler::AsynReceiver", u""})) {
    c->Release();
    return nullptr;
  }
  g_controller = c;
  if (!g_exit_hook_installed) {
    g_exit_hook_installed = std::atexit(shutdown_at_exit) == 0;
  }
  return c;
}

AsynOPControler* AsynOPControler::GetInstance() { return g_controller.load(); }

void AsynOPControler::Shutdown(bool notify_scripts) {
  std::lock_guard<std::mutex> hold(g_instance_lock);
  AsynOPControler* c = g_controller.exchange(nullptr);
  if (!c) return;
  const bool on_ui_thread = c->ui_thread_ == platform::current_thread_id();
  c->notify_scripts_ = notify_scripts && on_ui_thread;
  // The pool first: once it has stopped no worker hands anything back any more.
  c->pool_->Stop();
  c->notify_scripts_ = false;
  if (c->receiver_ && c->receiver_->DestroyAndDelete()) {
    c->receiver_ = nullptr;
  } else if (c->receiver_) {
    // Off the UI thread the window cannot be destroyed, and its procedure still uses the
    // receiver and this controller: both stay until the window goes on its own thread, which
    // then releases them (OnWindowGone). What was posted to it is dropped here, ignored there.
    c->orphaned_ = true;
    c->DropWaiting();
    return;
  }
  c->DropWaiting();
  c->Release();
}

AsynOPControler::~AsynOPControler() {
  if (pool_) {
    pool_->Stop();
    pool_->Release();
  }
  if (receiver_) receiver_->DestroyAndDelete();
}

platform::window_handle AsynOPControler::receiver_window() const {
  return receiver_ ? receiver_->GetHwnd() : 0;
}

std::uint32_t AsynOPControler::post(void* argument, WorkerFunction worker, UIFunction ui, DropFunction drop) {
  if (!worker || !ui || !drop) return 0;
  auto* record =
      new (std::nothrow) OperationRecord{RefPtr<AsynOPControler>(this), argument, worker, ui, drop};
  if (!record) return 0;
  ++pending_;
  const std::uint32_t id = pool_->add_task(RunTask, DiscardTask, record, true);
  if (id == 0) {
    --pending_;
    delete record;
  }
  return id;
}

void AsynOPControler::RunTask(void* argument, std::uint32_t, bool, std::uint32_t) {
  auto* record = static_cast<OperationRecord*>(argument);
  record->worker(record->argument);
  record->controller->HandBack(record);
}

void AsynOPControler::DiscardTask(void* argument, std::uint32_t) {
  auto* record = static_cast<OperationRecord*>(argument);
  AsynOPControler* c = record->controller.get();
  // A cancelled call reaches the script only where scripts may run: on the UI thread, while
  // its receiver exists, and when the stop is not the library's unload or the process's exit.
  if (c->notify_scripts_ && c->ui_thread_ == platform::current_thread_id() && c->receiver_ &&
      c->receiver_->IsWindow()) {
    record->ui(record->argument, true);
    --c->pending_;
    delete record;
    return;
  }
  c->Drop(record);
}

void AsynOPControler::HandBack(OperationRecord* record) {
  {
    std::lock_guard<std::mutex> hold(waiting_lock_);
    if (!receiver_gone_ && receiver_) {
      // A message already on its way completes this record too (it takes every record on the
      // list when it is handled, and the list is taken under this lock).
      bool queued = message_pending_;
      if (!queued) {
        queued = receiver_->PostMessage(kCompleteMessage, 0, 0);
        message_pending_ = queued;
      }
      if (queued) {
        record->next_finished = nullptr;
        if (finished_tail_) {
          finished_tail_->next_finished = record;
        } else {
          finished_head_ = record;
        }
        finished_tail_ = record;
        return;
      }
    }
  }
  Drop(record);  // no receiver: the operation vanishes without a call
}

void AsynOPControler::CompleteFinished() {
  RefPtr<AsynOPControler> keep(this);  // a UI function may shut the controller down
  OperationRecord* batch = nullptr;
  {
    // Records handed back from now on bring a message of their own: this one completes only
    // those there now, so a steady flow of finishing operations cannot hold the loop here.
    std::lock_guard<std::mutex> hold(waiting_lock_);
    message_pending_ = false;
    batch = finished_head_;
    finished_head_ = finished_tail_ = nullptr;
  }
  while (batch) {
    OperationRecord* record = batch;
    batch = record->next_finished;
    // A UI function that shut the controller down: the rest vanish without a call, as the
    // records still on the list do (DropWaiting).
    if (receiver_gone_.load()) {
      Drop(record);
      continue;
    }
    record->ui(record->argument, false);
    --pending_;
    delete record;
  }
}

void AsynOPControler::Drop(OperationRecord* record) {
  if (record->drop) record->drop(record->argument);
  --pending_;
  delete record;  // may release the last reference on the controller
}

void AsynOPControler::DropWaiting() {
  OperationRecord* orphans = nullptr;
  {
    std::lock_guard<std::mutex> hold(waiting_lock_);
    receiver_gone_ = true;
    orphans = finished_head_;
    finished_head_ = finished_tail_ = nullptr;
  }
  // A record's reference is never the last one here: the process-wide reference goes only
  // after this has run (Shutdown), and a controller being destroyed has no records left.
  while (orphans) {
    OperationRecord* next = orphans->next_finished;
    Drop(orphans);
    orphans = next;
  }
}

platform::lresult AsynOPControler::AsynReceiver::WindowProc(platform::window_handle, std::uint32_t msg,
                                                            platform::wparam, platform::lparam) {
  if (msg == kCompleteMessage) owner_->CompleteFinished();
  return 0;
}

void AsynOPControler::AsynReceiver::OnWindowGone() {
  AsynOPControler* c = owner_;
  c->DropWaiting();
  if (c->orphaned_.exchange(false)) {
    // Shut down from another thread earlier: the last of the controller goes with its window.
    c->receiver_->DestroyAndDelete();  // deleted once this handler has returned
    c->receiver_ = nullptr;
    c->Release();
  }
}

void CreateAsyncController() { AsynOPControler::CreateInstance(); }

}  // namespace Tovrin::ORN
