// The operation controller's hand-off: a task posted from the UI thread runs on the pool, comes
// back with message 1025 and its UI-side function runs on the posting thread's loop. Measured
// one task at a time (round trip) and in batches of 1000, against the simplest pool that does
// the same job: std::thread workers taking tasks from a condition-variable queue and returning
// results through a second condition-variable queue that the posting thread reads. The ratios
// controller / reference are printed after the table.
//
// Then the file operations of Tovrin.ORN.Asyn.File on a 256 MiB file, each from the script call
// to its callback through the installer library's registration and the real runtime, against
// what a program without the framework would do in the same run: `cp` for AsynCopyFile, a read
// loop into one freshly allocated buffer for AsynReadFileToBuffer and AsynReadBinaryDataFromFile,
// a write loop to a temporary file and a rename for AsynWriteFileFromBuffer. The files live in a
// fresh prefix under the temporary folder (TMPDIR picks another file system).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "QVLuaRuntime.h"
#include "QVUE.h"
#include "bench/ratio_reporter.h"
#include "platform/file_ops.h"
#include "platform/message_loop.h"
#include "platform/prefix.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "setup/host/registration.h"
#include "setup/scriptlib/async/asyn_op_controler.h"
#include "tests/support/script_runtime.h"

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

// ---- The file operations

constexpr std::size_t kFileBytes = 256u << 20;
constexpr std::size_t kBlock = 1u << 20;

// The callbacks' count, bumped by the script function `bench_done`.
int g_callbacks = 0;
int bench_done(lua_State*) {
  ++g_callbacks;
  return 0;
}

struct FileBench {
  std::string folder;
  std::string source;  // kFileBytes of a pattern
  qv_test::script_runtime rt;
  bool ready = false;

  FileBench() {
    folder = platform::make_fresh_prefix("async_tasks_bench");
    source = folder + "/source.bin";
    {
      std::vector<char> block(kBlock);
      for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 131) >> 7);
      platform::file f =
          platform::file::open(w(source), platform::file_access::write, platform::file_share::none,
                               platform::file_disposition::create_always);
      if (!f.valid()) return;
      for (std::size_t done = 0; done < kFileBytes; done += kBlock) {
        if (f.write(block.data(), block.size()) != static_cast<std::int64_t>(block.size())) return;
      }
    }
    QVUE_InitLoader(0);
    QVLRT_ENV env = QVLRT_GetEnv(0);
    setup_host::register_script_classes(env, rt.L);
    QVLRT_ReleaseEnv(env);
    lua_register(rt.L, "bench_done", bench_done);
    ready = rt.run(
                "F = GetObject('Tovrin.ORN.Asyn.File')\n"
                "folder = '" +
                folder +
                "'\n"
                "source = folder .. '/source.bin'\n") &&
            rt.eval("F ~= nil") == "true";
    if (!ready) std::fprintf(stderr, "no Tovrin.ORN.Asyn.File: %s\n", rt.error.c_str());
  }
  ~FileBench() {
    rt.run("F = nil buffer = nil");
    rt.collect();
    platform::remove_tree(folder);
  }
  static std::u16string w(const std::string& s) { return platform::utf8_to_utf16(s); }

  // Runs `call` (script statements that queue one operation whose callback calls bench_done and
  // leaves `ok` true on success) and pumps the loop until its callback came.
  bool run_one(const std::string& call) {
    const int target = g_callbacks + 1;
    if (!rt.run(call)) return false;
    platform::message m;
    while (g_callbacks < target && platform::get_message(m)) platform::dispatch_message(m);
    return g_callbacks == target && rt.eval("ok") == "true";
  }
};

FileBench* GetFileBench(benchmark::State& state) {
  static FileBench bench;
  if (!bench.ready) state.SkipWithError("no file or no script class");
  return bench.ready ? &bench : nullptr;
}

void finish(benchmark::State& state) {
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kFileBytes));
}

void BM_AsynCopyFile(benchmark::State& state) {
  FileBench* b = GetFileBench(state);
  if (!b) return;
  for (auto _ : state) {
    if (!b->run_one("ok = false; F:AsynCopyFile(source, folder .. '/copy.bin', false, "
                    "function(kind, success) ok = success; bench_done() end)")) {
      state.SkipWithError("the copy failed");
    }
  }
  finish(state);
}

void BM_CpCommand(benchmark::State& state) {
  FileBench* b = GetFileBench(state);
  if (!b) return;
  const std::string command = "cp '" + b->source + "' '" + b->folder + "/cp.bin'";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("cp failed");
  }
  finish(state);
}

void BM_AsynReadFileToBuffer(benchmark::State& state) {
  FileBench* b = GetFileBench(state);
  if (!b) return;
  for (auto _ : state) {
    if (!b->run_one("ok = false; F:AsynReadFileToBuffer(source, "
                    "function(buffer, success) ok = success and buffer ~= nil; bench_done() end)")) {
      state.SkipWithError("the read failed");
    }
    // The buffer goes with the next collection, outside the measurement.
    state.PauseTiming();
    b->rt.collect();
    state.ResumeTiming();
  }
  finish(state);
}

void BM_AsynReadBinaryDataFromFile(benchmark::State& state) {
  FileBench* b = GetFileBench(state);
  if (!b) return;
  for (auto _ : state) {
    if (!b->run_one("ok = false; F:AsynReadBinaryDataFromFile(source, "
                    "function(success, data) ok = success and #data == " +
                    std::to_string(kFileBytes) + "; bench_done() end)")) {
      state.SkipWithError("the read failed");
    }
    state.PauseTiming();
    b->rt.collect();
    state.ResumeTiming();
  }
  finish(state);
}

// The whole file into one new buffer, as the operations give it.
void BM_ReadLoop(benchmark::State& state) {
  FileBench* b = GetFileBench(state);
  if (!b) return;
  const std::u16string source = FileBench::w(b->source);
  for (auto _ : state) {
    std::unique_ptr<char[]> data(new char[kFileBytes]);
    platform::file f = platform::file::open(source, platform::file_access::read, platform::file_share::read,
                                            platform::file_disposition::open_existing);
    std::size_t done = 0;
    for (;;) {
      const std::int64_t n = f.read(data.get() + done, std::min(kBlock, kFileBytes - done));
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    if (done != kFileBytes) state.SkipWithError("short read");
    benchmark::DoNotOptimize(data.get());
  }
  finish(state);
}

void BM_AsynWriteFileFromBuffer(benchmark::State& state) {
  FileBench* b = GetFileBench(state);
  if (!b) return;
  if (!b->run_one("ok = false; F:AsynReadFileToBuffer(source, "
                  "function(got, success) buffer = got; ok = success; bench_done() end)")) {
    state.SkipWithError("no buffer to write");
    return;
  }
  for (auto _ : state) {
    if (!b->run_one("ok = false; F:AsynWriteFileFromBuffer(folder .. '/written.bin', buffer, "
                    "function(success) ok = success; bench_done() end)")) {
      state.SkipWithError("the write failed");
    }
  }
  b->rt.run("buffer = nil");
  b->rt.collect();
  finish(state);
}

void BM_WriteLoopAndRename(benchmark::State& state) {
  FileBench* b = GetFileBench(state);
  if (!b) return;
  std::vector<char> data(kFileBytes, 'x');
  const std::u16string temp = FileBench::w(b->folder + "/plain.tmp");
  const std::u16string target = FileBench::w(b->folder + "/plain.bin");
  for (auto _ : state) {
    bool ok = false;
    {
      platform::file f = platform::file::open(temp, platform::file_access::write, platform::file_share::none,
                                              platform::file_disposition::create_always);
      std::size_t done = 0;
      while (f.valid() && done < kFileBytes) {
        const std::int64_t n = f.write(data.data() + done, std::min(kBlock, kFileBytes - done));
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      ok = done == kFileBytes;
    }
    if (!ok || !platform::move_file(temp, target, platform::move_flags::replace_existing)) {
      state.SkipWithError("the write failed");
    }
  }
  finish(state);
}

}  // namespace

BENCHMARK(BM_ReferenceRoundTrip)->UseRealTime();
BENCHMARK(BM_ControllerRoundTrip)->UseRealTime();
BENCHMARK(BM_ReferenceBatch1000)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ControllerBatch1000)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CpCommand)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AsynCopyFile)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadLoop)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AsynReadFileToBuffer)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AsynReadBinaryDataFromFile)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteLoopAndRename)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AsynWriteFileFromBuffer)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  const int rc = qv_bench::run_with_ratios(
      argc, argv,
      {{"BM_ControllerRoundTrip/real_time", "BM_ReferenceRoundTrip/real_time", 0.5},
       {"BM_ControllerBatch1000/real_time", "BM_ReferenceBatch1000/real_time", 0.5},
       {"BM_AsynCopyFile/real_time", "BM_CpCommand/real_time", 0.8},
       {"BM_AsynReadFileToBuffer/real_time", "BM_ReadLoop/real_time", 0.8},
       {"BM_AsynReadBinaryDataFromFile/real_time", "BM_ReadLoop/real_time", 0.5},
       {"BM_AsynWriteFileFromBuffer/real_time", "BM_WriteLoopAndRename/real_time", 0.8}});
  AsynOPControler::Shutdown(false);
  return rc;
}
