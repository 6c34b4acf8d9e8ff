// The framework's thread pool: tasks queued from any thread run on worker threads that wait on
// a completion port; a monitor thread grows the pool while work waits or hangs and shrinks it
// back when idle.
//
// Packets on the work port (each a recycled Packet from the pool's free list):
//   kind 0  wake an idle worker: it runs the first queued task;
//   kind 1  an overlapped read or write has completed: run the task with the packet's id;
//   kind 2  the receiving worker ends.
//
// A worker that finishes a task takes the next queued one itself, and a kind-0 packet is
// posted only while some worker waits idle on the port without one already on its way: a busy
// pool then moves tasks without a wake-up (a sleeping thread's wake-up costs more than the
// task). New workers, and idle ones, look at the list before they wait.
//
// A task runs exactly once or is discarded exactly once. I/O tasks are entered with
// add_io_task in the state waiting_io, which kind 0 skips, and run when their kind-1 packet
// arrives (start_io); a start_io that fails discards the task.
//
// Stopping: Stop() is our addition to the pool's life (the pool used to run until the process
// ended, with its threads still executing the library while it was unloaded or the process
// exited). It refuses new work, takes every queued task off the list, ends the workers and the
// monitor and waits for them (a running task first finishes), then hands the taken tasks to
// their discard functions on the calling thread. Workers and the monitor each hold a reference
// on the pool, so an owner stops the pool before it releases its own reference.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <vector>

#include "platform/completion_port.h"
#include "platform/file_ops.h"
#include "platform/thread.h"
#include "setup/scriptlib/async/ref_base.h"

namespace Tovrin::ORN {

// run(argument, task id, success, bytes): success is true and bytes 0 for an ordinary task; for
// an I/O task the completion's result and byte count.
using TaskRunFunction = void (*)(void* argument, std::uint32_t id, bool success, std::uint32_t bytes);
// discard(argument, task id): the task will never run; the owner frees what it holds.
using TaskDiscardFunction = void (*)(void* argument, std::uint32_t id);

enum class TaskState : std::uint32_t {
  queued = 1,
  running = 2,
  waiting_io = 3,  // entered by add_io_task; kind 0 skips it
};

struct TaskRecord {
  TaskRunFunction run = nullptr;
  TaskDiscardFunction discard = nullptr;
  void* argument = nullptr;
  std::uint32_t id = 0;
  bool front = false;
  TaskState state = TaskState::queued;
  std::uint32_t start_tick = 0;  // when it started running
};

enum class IOKind { read, write };

class BaseThreadPool : public RefBaseT<MultiThreadModel> {
 public:
  static constexpr std::uint32_t kMonitorIntervalMs = 2000;
  // A task running longer than this counts as stuck: the monitor adds a thread for it.
  static constexpr std::uint32_t kStuckAgeMs = 5000;

  // Fails (false) when already running or stopped. min > 0 replaces the default minimum (the
  // number of processors); max > 0 becomes max(min, max) (default three times the processors).
  virtual bool start(std::uint32_t min_threads, std::uint32_t max_threads) = 0;
  // A new task, inserted at the front or the back. Returns its id, or 0 when it was not queued
  // (no run function, pool not running): the caller keeps its argument.
  virtual std::uint32_t add_task(TaskRunFunction run, TaskDiscardFunction discard, void* argument,
                                 bool front) = 0;
  // Clamps n to [min, max] and makes it the target; creates the missing workers or posts one
  // kind-2 packet per surplus worker (a worker taking one ends only while the pool is still
  // above its target).
  virtual void set_thread_count(std::uint32_t n) = 0;
  // An I/O task: entered without a kind-0 packet; start_io then runs it once.
  virtual std::uint32_t add_io_task(TaskRunFunction run, TaskDiscardFunction discard, void* argument) = 0;
  // Reads or writes `length` bytes at `offset` of `f` (opened overlapped, associated with no
  // other port) for the I/O task `task_id`; its run function gets the result through a kind-1
  // packet. False when the call fails: the task is then discarded.
  virtual bool start_io(IOKind kind, platform::file& f, void* buffer, std::uint32_t length,
                        std::uint64_t offset, std::uint32_t task_id) = 0;
  virtual void Stop() = 0;

 protected:
  BaseThreadPool() = default;
  ~BaseThreadPool() override = default;

  // Tasks in order, under tasks_lock_.
  platform::critical_section tasks_lock_;
  std::list<TaskRecord> tasks_;
  // Nodes of finished tasks kept for new ones (at most kSpareTasks), under tasks_lock_.
  static constexpr std::size_t kSpareTasks = 256;
  std::list<TaskRecord> spare_tasks_;
  std::uint32_t next_task_id_ = 1;  // under tasks_lock_; 0 is never handed out

  // The monitor.
  platform::completion_port monitor_port_;
  platform::thread monitor_thread_;
  std::uint32_t monitor_interval_ms_ = kMonitorIntervalMs;
  std::uint32_t stuck_age_ms_ = kStuckAgeMs;
};

class IOCPThreadPool final : public BaseThreadPool {
 public:
  // The overlapped record first, so the pointer a packet arrives with is the packet. 28 bytes in
  // the 32-bit build; the same members in the same order, wider here.
  struct Packet {
    platform::overlapped ov;
    std::uint32_t kind = 0;
    std::uint32_t task_id = 0;
  };
  static constexpr std::size_t kPacketsPerChunk = 32;

  // One reference, the caller's. The intervals are for tests; the defaults are the pool's.
  static IOCPThreadPool* Create(std::uint32_t monitor_interval_ms = kMonitorIntervalMs,
                                std::uint32_t stuck_age_ms = kStuckAgeMs);

  bool start(std::uint32_t min_threads, std::uint32_t max_threads) override;
  std::uint32_t add_task(TaskRunFunction run, TaskDiscardFunction discard, void* argument,
                         bool front) override;
  void set_thread_count(std::uint32_t n) override;
  std::uint32_t add_io_task(TaskRunFunction run, TaskDiscardFunction discard, void* argument) override;
  bool start_io(IOKind kind, platform::file& f, void* buffer, std::uint32_t length, std::uint64_t offset,
                std::uint32_t task_id) override;
  void Stop() override;
  // Associates a file opened overlapped with the work port, for start_io.
  bool associate(platform::file& f);

  bool running() const { return running_.load(); }
  std::uint32_t min_threads() const { return min_threads_; }
  std::uint32_t max_threads() const { return max_threads_; }
  std::uint32_t target_threads() const;
  // Workers in the thread table now.
  std::size_t thread_count();
  // Packet chunks allocated so far (each kPacketsPerChunk packets).
  std::size_t packet_chunks();
  // Tasks on the list now.
  std::size_t task_count();

 private:
  IOCPThreadPool(std::uint32_t monitor_interval_ms, std::uint32_t stuck_age_ms);
  ~IOCPThreadPool() override;

  // A worker's age and whether it is stuck are its task's (start_tick on the task list): the
  // table holds only the thread.
  struct WorkerEntry {
    platform::thread handle;
  };

  Packet* take_packet();
  void return_packet(Packet* p);
  bool post_packet(std::uint32_t kind, std::uint32_t task_id);
  void add_workers(std::uint32_t count);  // under threads_lock_
  void worker_loop(std::uint32_t key);
  // Under tasks_lock_: the first queued task marked running, or end().
  std::list<TaskRecord>::iterator claim_queued();
  void run_claimed(std::list<TaskRecord>::iterator it, TaskRecord& task, bool success, std::uint32_t bytes);
  void monitor_loop();
  void reap_finished();
  void leave_table(std::uint32_t key);
  bool take_exit(std::uint32_t key);
  // Enters a task; with `wake`, also says whether a kind-0 packet must wake an idle worker.
  std::uint32_t enter_task(TaskRunFunction run, TaskDiscardFunction discard, void* argument, bool front,
                           TaskState state, bool* wake);

  platform::completion_port work_port_;
  std::atomic<bool> running_{false};
  bool started_once_ = false;  // under threads_lock_
  std::uint32_t min_threads_ = 0;
  std::uint32_t max_threads_ = 0;
  std::atomic<std::uint32_t> target_threads_{0};
  // Under tasks_lock_: workers waiting on the work port, and kind-0 packets posted and not yet
  // taken. add_task posts a packet only while the second is below the first.
  std::uint32_t idle_workers_ = 0;
  std::uint32_t wake_packets_ = 0;

  // The thread table, under threads_lock_. Workers that ended wait in finished_threads_ until
  // someone joins them (their handles are joined, never left running library code).
  platform::critical_section threads_lock_;
  std::map<std::uint32_t, WorkerEntry> threads_;
  std::vector<platform::thread> finished_threads_;
  std::uint32_t next_worker_key_ = 1;
  std::uint32_t exits_pending_ = 0;  // kind-2 packets posted and not taken yet

  // Packet pool, under packets_lock_.
  platform::critical_section packets_lock_;
  std::vector<std::unique_ptr<Packet[]>> packet_chunks_;
  std::vector<Packet*> free_packets_;
};

}  // namespace Tovrin::ORN
