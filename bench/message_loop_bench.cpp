// Cross-thread post + dispatch throughput of the message loop, against the simplest queue that
// does the same job (a mutex + condition variable deque) measured in the same run. The ratio
// message_loop / baseline is printed after the table.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "bench/ratio_reporter.h"
#include "platform/message_loop.h"

namespace {

// Each timed iteration moves this many messages from the producer thread to the consumer.
constexpr int messages_per_iteration = 100000;
// A private message id placed just above the user range, so the handler ignores every other
// message.
constexpr std::uint32_t msg_item = platform::wm::user + 1;

void BM_MutexCondvarQueue(benchmark::State& state) {
  for (auto _ : state) {
    // The queue and producer thread are created inside the timed loop, matching the message-loop
    // side, which also starts and joins a producer every iteration.
    std::mutex m;
    std::condition_variable cv;
    std::deque<int> q;
    std::thread producer([&] {
      for (int i = 0; i < messages_per_iteration; ++i) {
        std::lock_guard<std::mutex> lock(m);
        q.push_back(i);
        cv.notify_one();
      }
    });
    long sum = 0;
    for (int got = 0; got < messages_per_iteration;) {
      std::unique_lock<std::mutex> lock(m);
      // Each wakeup drains the whole queue, so a burst of pushes costs one wait.
      cv.wait(lock, [&] { return !q.empty(); });
      while (!q.empty()) {
        sum += q.front();
        q.pop_front();
        ++got;
      }
    }
    producer.join();
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * messages_per_iteration);
}

void BM_MessageLoopPostDispatch(benchmark::State& state) {
  long sum = 0;
  int got = 0;
  platform::window_handle w =
      platform::create_window([&](platform::window_handle, std::uint32_t msg, platform::wparam wp,
                                  platform::lparam) -> platform::lresult {
        if (msg == msg_item) {
          sum += static_cast<long>(wp);
          // The 100000th message posts quit, which makes run_message_loop return to the timed
          // loop.
          if (++got == messages_per_iteration) platform::post_quit_message(0);
        }
        return 0;
      });
  for (auto _ : state) {
    // got must restart at zero for the quit condition to fire again. sum keeps accumulating across
    // iterations.
    got = 0;
    std::thread producer([w] {
      for (int i = 0; i < messages_per_iteration; ++i)
        platform::post_message(w, msg_item, static_cast<platform::wparam>(i), 0);
    });
    // Runs on the benchmark thread and dispatches to w's handler until the quit is posted.
    platform::run_message_loop();
    producer.join();
  }
  benchmark::DoNotOptimize(sum);
  platform::destroy_window(w);
  state.SetItemsProcessed(state.iterations() * messages_per_iteration);
}

}  // namespace

BENCHMARK(BM_MutexCondvarQueue)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MessageLoopPostDispatch)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  return qv_bench::run_with_ratios(
      argc, argv, {{"BM_MessageLoopPostDispatch/real_time", "BM_MutexCondvarQueue/real_time", 0.5}});
}
