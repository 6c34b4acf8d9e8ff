#include "setup/scriptlib/async/thread_pool.h"

#include <algorithm>
#include <mutex>
#include <new>

#include "platform/error.h"

namespace Tovrin::ORN {

namespace {
constexpr std::uint32_t kRunTask = 0;
constexpr std::uint32_t kIOCompleted = 1;
constexpr std::uint32_t kWorkerExit = 2;

static_assert(offsetof(IOCPThreadPool::Packet, ov) == 0, "a packet is found from its overlapped record");
}  // namespace

IOCPThreadPool* IOCPThreadPool::Create(std::uint32_t monitor_interval_ms, std::uint32_t stuck_age_ms) {
  return new (std::nothrow) IOCPThreadPool(monitor_interval_ms, stuck_age_ms);
}

IOCPThreadPool::IOCPThreadPool(std::uint32_t monitor_interval_ms, std::uint32_t stuck_age_ms) {
  monitor_interval_ms_ = monitor_interval_ms;
  stuck_age_ms_ = stuck_age_ms;
}

IOCPThreadPool::~IOCPThreadPool() {
  // Reached only once every worker and the monitor let go, i.e. after Stop or without start.
  std::list<TaskRecord> left;
  {
    std::lock_guard<platform::critical_section> hold(tasks_lock_);
    left.swap(tasks_);
  }
  for (const TaskRecord& t : left) {
    if (t.discard) t.discard(t.argument, t.id);
  }
  work_port_.close();
  monitor_port_.close();
  // Handles of workers that ended; joining one that is this thread only lets it go.
  finished_threads_.clear();
  monitor_thread_.join();
}

// --- packets ---------------------------------------------------------------------------------
IOCPThreadPool::Packet* IOCPThreadPool::take_packet() {
  std::lock_guard<platform::critical_section> hold(packets_lock_);
  if (free_packets_.empty()) {
    std::unique_ptr<Packet[]> chunk(new (std::nothrow) Packet[kPacketsPerChunk]);
    if (!chunk) return nullptr;
    try {
      free_packets_.reserve(packet_chunks_.size() * kPacketsPerChunk + kPacketsPerChunk);
      packet_chunks_.reserve(packet_chunks_.size() + 1);
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
    for (std::size_t i = 0; i < kPacketsPerChunk; ++i) free_packets_.push_back(&chunk[i]);
    packet_chunks_.push_back(std::move(chunk));
  }
  Packet* p = free_packets_.back();
  free_packets_.pop_back();
  *p = Packet{};
  return p;
}

// The free list never outgrows the capacity reserved for every packet of every chunk.
void IOCPThreadPool::return_packet(Packet* p) {
  std::lock_guard<platform::critical_section> hold(packets_lock_);
  free_packets_.push_back(p);
}

bool IOCPThreadPool::post_packet(std::uint32_t kind, std::uint32_t task_id) {
  Packet* p = take_packet();
  if (!p) return false;
  p->kind = kind;
  p->task_id = task_id;
  if (!work_port_.post(0, 0, &p->ov)) {
    return_packet(p);
    return false;
  }
  return true;
}

std::size_t IOCPThreadPool::packet_chunks() {
  std::lock_guard<platform::critical_section> hold(packets_lock_);
  return packet_chunks_.size();
}

// --- start, threads --------------------------------------------------------------------------
bool IOCPThreadPool::start(std::uint32_t min_threads, std::uint32_t max_threads) {
  std::lock_guard<platform::critical_section> hold(threads_lock_);
  if (started_once_) return false;
  const std::uint32_t processors = platform::processor_count();
  std::uint32_t lo = processors, hi = 3 * processors;
  if (min_threads > 0) lo = min_threads;
  if (max_threads > 0) hi = std::max(lo, max_threads);
  hi = std::max(lo, hi);
  platform::completion_port work = platform::completion_port::create();
  platform::completion_port monitor = platform::completion_port::create();
  if (!work.valid() || !monitor.valid()) return false;
  started_once_ = true;
  min_threads_ = lo;
  max_threads_ = hi;
  work_port_ = work;
  monitor_port_ = monitor;
  running_ = true;
  add_workers(lo);
  target_threads_ = lo;
  AddRef();  // the monitor's
  monitor_thread_ = platform::thread::create_suspended([this] { monitor_loop(); });
  monitor_thread_.set_priority(platform::thread_priority::above_normal);
  monitor_thread_.resume();
  return true;
}

void IOCPThreadPool::add_workers(std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t key = next_worker_key_++;
    AddRef();  // the worker's, given back when it ends
    WorkerEntry& entry = threads_[key];
    // Entered in the table before it runs, so it always finds itself there.
    entry.handle = platform::thread::create_suspended([this, key] { worker_loop(key); });
    entry.handle.resume();
  }
}

void IOCPThreadPool::set_thread_count(std::uint32_t n) {
  std::lock_guard<platform::critical_section> hold(threads_lock_);
  if (!running_) return;
  reap_finished();
  n = std::clamp(n, min_threads_, max_threads_);
  target_threads_ = n;
  // Missing and surplus threads are counted against the workers there are, not against the
  // previous target: an exit packet still queued behind work (all workers busy) must not let
  // the pool grow past its maximum when the target rises again before it is taken.
  const auto live = static_cast<std::uint32_t>(threads_.size());
  if (live < n) {
    add_workers(n - live);
  } else if (live > n + exits_pending_) {
    const std::uint32_t surplus = live - n - exits_pending_;
    for (std::uint32_t i = 0; i < surplus; ++i) {
      if (post_packet(kWorkerExit, 0)) ++exits_pending_;
    }
  }
}

// Under threads_lock_: takes the worker out of the table, its handle kept for a join.
void IOCPThreadPool::leave_table(std::uint32_t key) {
  auto entry = threads_.find(key);
  if (entry == threads_.end()) return;
  // The library must not be left while this thread still runs: its handle waits for a join.
  if (entry->second.handle.started()) finished_threads_.push_back(std::move(entry->second.handle));
  threads_.erase(entry);
}

bool IOCPThreadPool::take_exit(std::uint32_t key) {
  std::lock_guard<platform::critical_section> hold(threads_lock_);
  if (exits_pending_ > 0) --exits_pending_;
  // The target may have risen since the packet was posted: then this thread is still needed.
  if (threads_.size() <= target_threads_) return false;
  leave_table(key);
  return true;
}

std::uint32_t IOCPThreadPool::target_threads() const { return target_threads_; }

std::size_t IOCPThreadPool::thread_count() {
  std::lock_guard<platform::critical_section> hold(threads_lock_);
  return threads_.size();
}

std::size_t IOCPThreadPool::task_count() {
  std::lock_guard<platform::critical_section> hold(tasks_lock_);
  return tasks_.size();
}

// Under threads_lock_: joins workers that ended (their bodies have returned or are returning).
void IOCPThreadPool::reap_finished() {
  for (platform::thread& t : finished_threads_) t.join();
  finished_threads_.clear();
}

// --- tasks -----------------------------------------------------------------------------------
std::uint32_t IOCPThreadPool::enter_task(TaskRunFunction run, TaskDiscardFunction discard, void* argument,
                                         bool front, TaskState state, bool* wake) {
  if (!run || !running_) return 0;
  std::uint32_t id = 0;
  {
    // Workers hold the list for a few instructions at a time; a poster that found it taken
    // tries again briefly before it sleeps on it.
    bool held = false;
    for (int i = 0; i < 64 && !(held = tasks_lock_.try_enter()); ++i) platform::spin_lock::cpu_relax();
    if (!held) tasks_lock_.enter();
    std::lock_guard<platform::critical_section> hold(tasks_lock_, std::adopt_lock);
    if (!running_) return 0;
    id = next_task_id_++;
    if (next_task_id_ == 0) next_task_id_ = 1;
    TaskRecord t;
    t.run = run;
    t.discard = discard;
    t.argument = argument;
    t.id = id;
    t.front = front;
    t.state = state;
    // A node of a finished task is reused: no allocation per task once the pool is warm.
    if (spare_tasks_.empty()) {
      try {
        spare_tasks_.emplace_back();
      } catch (const std::bad_alloc&) {
        return 0;
      }
    }
    spare_tasks_.front() = t;
    tasks_.splice(front ? tasks_.begin() : tasks_.end(), spare_tasks_, spare_tasks_.begin());
    if (wake) {
      *wake = wake_packets_ < idle_workers_;
      if (*wake) ++wake_packets_;
    }
  }
  return id;
}

std::uint32_t IOCPThreadPool::add_task(TaskRunFunction run, TaskDiscardFunction discard, void* argument,
                                       bool front) {
  bool wake = false;
  const std::uint32_t id = enter_task(run, discard, argument, front, TaskState::queued, &wake);
  if (id == 0) return 0;
  // Without an idle worker, a busy one takes the task when it finishes its own.
  if (!wake || post_packet(kRunTask, 0)) return id;
  // No packet (the pool stopped meanwhile, or no memory): take the task back unless a worker
  // has started it already.
  std::lock_guard<platform::critical_section> hold(tasks_lock_);
  if (wake_packets_ > 0) --wake_packets_;
  auto it = std::find_if(tasks_.begin(), tasks_.end(), [id](const TaskRecord& t) { return t.id == id; });
  if (it == tasks_.end() || it->state != TaskState::queued) return id;
  tasks_.erase(it);
  return 0;
}

std::uint32_t IOCPThreadPool::add_io_task(TaskRunFunction run, TaskDiscardFunction discard, void* argument) {
  return enter_task(run, discard, argument, false, TaskState::waiting_io, nullptr);
}

bool IOCPThreadPool::associate(platform::file& f) { return work_port_.associate(f, 0); }

bool IOCPThreadPool::start_io(IOKind kind, platform::file& f, void* buffer, std::uint32_t length,
                              std::uint64_t offset, std::uint32_t task_id) {
  auto discard_task = [&] {
    TaskRecord taken;
    {
      std::lock_guard<platform::critical_section> hold(tasks_lock_);
      auto it = std::find_if(tasks_.begin(), tasks_.end(), [task_id](const TaskRecord& t) {
        return t.id == task_id && t.state == TaskState::waiting_io;
      });
      if (it == tasks_.end()) return;
      taken = *it;
      tasks_.erase(it);
    }
    if (taken.discard) taken.discard(taken.argument, taken.id);
  };
  Packet* p = running_ ? take_packet() : nullptr;
  if (!p) {
    discard_task();
    return false;
  }
  p->kind = kIOCompleted;
  p->task_id = task_id;
  p->ov.offset = offset;
  std::uint32_t bytes = 0;
  const bool now = kind == IOKind::read ? f.read_at(buffer, length, p->ov, &bytes)
                                        : f.write_at(buffer, length, p->ov, &bytes);
  if (now) {
    // Completed at once: the port queues nothing for it, so the packet goes there from here.
    if (work_port_.post(bytes, 0, &p->ov)) return true;
  } else if (platform::get_last_error() == platform::win_error::io_pending) {
    return true;  // the packet arrives when the transfer ends
  }
  const std::uint32_t error = platform::get_last_error();
  return_packet(p);
  discard_task();
  platform::set_last_error(error);
  return false;
}

// --- the worker ------------------------------------------------------------------------------
std::list<TaskRecord>::iterator IOCPThreadPool::claim_queued() {
  auto it = std::find_if(tasks_.begin(), tasks_.end(),
                         [](const TaskRecord& t) { return t.state == TaskState::queued; });
  if (it != tasks_.end()) {
    it->state = TaskState::running;
    it->start_tick = platform::tick_count();
  }
  return it;
}

// Runs the claimed task `it`, then, under one lock, takes it off the list and claims the next
// queued one into `it` and `task`, and so on while there is one: a busy worker never goes back
// to the port for queued work.
void IOCPThreadPool::run_claimed(std::list<TaskRecord>::iterator it, TaskRecord& task, bool success,
                                 std::uint32_t bytes) {
  for (;;) {
    task.run(task.argument, task.id, success, bytes);
    std::lock_guard<platform::critical_section> hold(tasks_lock_);
    // A running task stays on the list; nothing else takes it off.
    if (spare_tasks_.size() < kSpareTasks) {
      spare_tasks_.splice(spare_tasks_.begin(), tasks_, it);
    } else {
      tasks_.erase(it);
    }
    it = running_ ? claim_queued() : tasks_.end();
    if (it == tasks_.end()) return;
    task = *it;
    success = true;
    bytes = 0;
  }
}

void IOCPThreadPool::worker_loop(std::uint32_t key) {
  for (;;) {
    std::list<TaskRecord>::iterator it;
    TaskRecord task;
    bool claimed = false;
    {
      // Queued work first; only a worker that found none counts as idle while it waits.
      std::lock_guard<platform::critical_section> hold(tasks_lock_);
      it = running_ ? claim_queued() : tasks_.end();
      claimed = it != tasks_.end();
      if (claimed) {
        task = *it;
      } else {
        ++idle_workers_;
      }
    }
    if (claimed) {
      run_claimed(it, task, true, 0);
      continue;
    }

    platform::completion_packet cp;
    const bool ok = work_port_.wait(platform::completion_port::infinite, cp);
    Packet* packet = reinterpret_cast<Packet*>(cp.ov);
    const std::uint32_t kind = packet ? packet->kind : kRunTask;
    const std::uint32_t id = packet ? packet->task_id : 0;
    if (packet) return_packet(packet);
    {
      std::lock_guard<platform::critical_section> hold(tasks_lock_);
      --idle_workers_;
      if (packet && kind == kRunTask && wake_packets_ > 0) --wake_packets_;
      if (packet && kind == kIOCompleted && running_) {
        it = std::find_if(tasks_.begin(), tasks_.end(), [id](const TaskRecord& t) {
          return t.id == id && t.state == TaskState::waiting_io;
        });
        claimed = it != tasks_.end();  // not when discarded meanwhile
        if (claimed) {
          it->state = TaskState::running;
          it->start_tick = platform::tick_count();
          task = *it;
        }
      }
    }
    if (claimed) {
      // A running task is left to its worker even by Stop.
      run_claimed(it, task, ok, cp.bytes);
      continue;
    }
    if ((!ok && packet == nullptr) || !running_) break;
    if (kind == kWorkerExit) {
      if (take_exit(key)) {
        Release();
        return;
      }
      continue;
    }
    // kind 0: the loop's first step takes the task.
  }
  {
    std::lock_guard<platform::critical_section> hold(threads_lock_);
    leave_table(key);
  }
  Release();
}

// --- the monitor -----------------------------------------------------------------------------
void IOCPThreadPool::monitor_loop() {
  for (;;) {
    platform::completion_packet cp;
    const bool ok = monitor_port_.wait(monitor_interval_ms_, cp);
    if (ok) {
      const auto* packet = reinterpret_cast<const Packet*>(cp.ov);
      if (packet == nullptr || packet->kind == kRunTask) break;
      continue;  // kind 1 means nothing here
    }
    if (cp.ov != nullptr) continue;
    if (cp.error != platform::win_error::wait_timeout) break;
    std::lock_guard<platform::critical_section> hold(tasks_lock_);
    std::uint32_t running = 0, stuck = 0, queued = 0;
    const std::uint32_t now = platform::tick_count();
    for (const TaskRecord& t : tasks_) {
      if (t.state == TaskState::running) {
        ++running;
        if (now - t.start_tick >= stuck_age_ms_) ++stuck;
      } else if (t.state == TaskState::queued) {
        ++queued;
      }
    }
    set_thread_count(tasks_.empty() ? 0 : stuck + queued);
  }
  Release();
}

// --- stop ------------------------------------------------------------------------------------
void IOCPThreadPool::Stop() {
  std::list<TaskRecord> taken;
  {
    // The monitor's order: tasks, then threads.
    std::lock_guard<platform::critical_section> hold_tasks(tasks_lock_);
    std::lock_guard<platform::critical_section> hold_threads(threads_lock_);
    if (!running_) return;
    running_ = false;  // under both locks: no task enters and no worker starts after this
    for (auto it = tasks_.begin(); it != tasks_.end();) {
      if (it->state != TaskState::running) {
        auto next = std::next(it);
        taken.splice(taken.end(), tasks_, it);
        it = next;
      } else {
        ++it;
      }
    }
  }
  // Waking every waiter: idle workers end at once, busy ones after their task.
  work_port_.close();
  monitor_port_.close();
  std::vector<platform::thread> handles;
  {
    std::lock_guard<platform::critical_section> hold(threads_lock_);
    for (auto& [key, entry] : threads_) {
      if (entry.handle.started()) handles.push_back(std::move(entry.handle));
    }
    for (platform::thread& t : finished_threads_) handles.push_back(std::move(t));
    finished_threads_.clear();
  }
  for (platform::thread& t : handles) t.join();  // a worker stopping its own pool is let go
  handles.clear();
  monitor_thread_.join();
  for (const TaskRecord& t : taken) {
    if (t.discard) t.discard(t.argument, t.id);
  }
}

}  // namespace Tovrin::ORN
