// The operation controller's hand-off: a task posted from the UI thread runs on the pool, comes
// back with message 1025 and its UI-side function runs on the posting thread's loop. Measured
// one task at a time (round trip) and in batches of 1000, against the simplest pool that does
// the same job: std::thread workers taking tasks from a condition-variable queue and returning
// results through a second condition-variable queue that the posting thread reads. The ratios
// controller / reference are printed after the table.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/ratio_reporter.h"
#include "platform/message_loop.h"
#include "platform/thread.h"
#include "setup/scriptlib/async/asyn_op_controler.h"

namespace {

using Tovrin::ORN::AsynOPControler;

constexpr int kBatch = 1000;

// What one task carries: a little work on the worker, a count on the UI thread.
struct Tally {
  long worker_sum = 0;
  int done = 0;
};

void worker_side(void* argument) { ++static_cast<Tally*>(argument)->worker_sum; }
void ui_side(void* argument, bool) { ++static_cast<Tally*>(argument)->done; }
void drop_side(void*) {}

// Pumps the calling thread's loop until `done` tasks have come back.
void pump_until_done(const Tally& tally, int done) {
  platform::message m;
  while (tally.done < done && platform::get_message(m)) platform::dispatch_message(m);
}

void run_controller(benchmark::State& state, int per_round) {
  AsynOPControler* c = AsynOPControler::CreateInstance();
  if (c == nullptr) {
    state.SkipWithError("no controller");
    return;
  }
  Tally tally;
  for (auto _ : state) {
    const int target = tally.done + per_round;
    for (int i = 0; i < per_round; ++i) {
      if (c->post(&tally, worker_side, ui_side, drop_side) == 0) state.SkipWithError("not queued");
    }
    pump_until_done(tally, target);
  }
  benchmark::DoNotOptimize(tally.worker_sum);
  state.SetItemsProcessed(state.iterations() * per_round);
}

// The reference: a fixed set of workers, a task queue and a result queue, both guarded by a
// mutex and a condition variable.
class ReferencePool {
 public:
  explicit ReferencePool(unsigned threads) {
    for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
  }
  ~ReferencePool() {
    {
      std::lock_guard<std::mutex> hold(tasks_lock_);
      stop_ = true;
    }
    tasks_cv_.notify_all();
    for (auto& t : workers_) t.join();
  }
  void post(Tally* t) {
    {
      std::lock_guard<std::mutex> hold(tasks_lock_);
      tasks_.push_back(t);
    }
    tasks_cv_.notify_one();
  }
  // The posting thread: waits for results and runs their UI-side part.
  void drain_until(Tally& tally, int done) {
    std::unique_lock<std::mutex> hold(results_lock_);
    while (tally.done < done) {
      results_cv_.wait(hold, [&] { return !results_.empty(); });
      while (!results_.empty()) {
        ui_side(results_.front(), false);
        results_.pop_front();
      }
    }
  }

 private:
  void work() {
    for (;;) {
      Tally* t = nullptr;
      {
        std::unique_lock<std::mutex> hold(tasks_lock_);
        tasks_cv_.wait(hold, [&] { return stop_ || !tasks_.empty(); });
        if (tasks_.empty()) return;
        t = tasks_.front();
        tasks_.pop_front();
      }
      worker_side(t);
      {
        std::lock_guard<std::mutex> hold(results_lock_);
        results_.push_back(t);
      }
      results_cv_.notify_one();
    }
  }

  std::mutex tasks_lock_;
  std::condition_variable tasks_cv_;
  std::deque<Tally*> tasks_;
  bool stop_ = false;
  std::mutex results_lock_;
  std::condition_variable results_cv_;
  std::deque<Tally*> results_;
  std::vector<std::thread> workers_;
};

void run_reference(benchmark::State& state, int per_round) {
  // As many workers as the controller's pool starts with.
  ReferencePool pool(platform::processor_count());
  Tally tally;
  for (auto _ : state) {
    const int target = tally.done + per_round;
    for (int i = 0; i < per_round; ++i) pool.post(&tally);
    pool.drain_until(tally, target);
  }
  benchmark::DoNotOptimize(tally.worker_sum);
  state.SetItemsProcessed(state.iterations() * per_round);
}

void BM_ControllerRoundTrip(benchmark::State& state) { run_controller(state, 1); }
void BM_ReferenceRoundTrip(benchmark::State& state) { run_reference(state, 1); }
void BM_ControllerBatch1000(benchmark::State& state) { run_controller(state, kBatch); }
void BM_ReferenceBatch1000(benchmark::State& state) { run_reference(state, kBatch); }

}  // namespace

BENCHMARK(BM_ReferenceRoundTrip)->UseRealTime();
BENCHMARK(BM_ControllerRoundTrip)->UseRealTime();
BENCHMARK(BM_ReferenceBatch1000)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ControllerBatch1000)->UseRealTime()->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  const int rc = qv_bench::run_with_ratios(
      argc, argv,
      {{"BM_ControllerRoundTrip/real_time", "BM_ReferenceRoundTrip/real_time", 0.5},
       {"BM_ControllerBatch1000/real_time", "BM_ReferenceBatch1000/real_time", 0.5}});
  AsynOPControler::Shutdown(false);
  return rc;
}
