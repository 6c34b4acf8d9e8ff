// Runs the registered benchmarks and prints, after the usual table, the ratio of our
// implementation's throughput to a reference measured in the same run:
//
//   int main(int argc, char** argv) {
//     return qv_bench::run_with_ratios(argc, argv, {{"BM_Ours", "BM_Reference", 0.5}});
//   }
//
// A ratio is ours / reference by items (or bytes) per second; the target is printed beside it.
// With --benchmark_repetitions (and --benchmark_enable_random_interleaving) each side counts
// with the median of its repetitions, which a noisy neighbour on a shared machine moves least.
// Only the aggregates are printed then.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace qv_bench {

struct ratio_pair {
  std::string ours;
  std::string reference;
  double target;
};

class rate_collector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    std::vector<Run> shown;
    for (const auto& run : runs) {
      if (run.run_type == Run::RT_Aggregate || run.repetitions <= 1) shown.push_back(run);
      // A single run counts as it is; of repetitions, the median.
      bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
      bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (!single && !median) continue;
      auto it = run.counters.find("bytes_per_second");
      if (it == run.counters.end()) it = run.counters.find("items_per_second");
      if (it != run.counters.end() && it->second.value > 0) rates[run.run_name.str()] = it->second.value;
    }
    if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
  }
  std::map<std::string, double> rates;
};

inline int run_with_ratios(int argc, char** argv, const std::vector<ratio_pair>& pairs) {
  benchmark::Initialize(&argc, argv);
  rate_collector reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n%-48s %-40s %8s %8s\n", "ours", "reference", "ratio", "target");
  for (const auto& p : pairs) {
    auto a = reporter.rates.find(p.ours), b = reporter.rates.find(p.reference);
    if (a == reporter.rates.end() || b == reporter.rates.end()) {
      std::printf("%-48s %-40s %8s %8.2f\n", p.ours.c_str(), p.reference.c_str(), "n/a", p.target);
      continue;
    }
    std::printf("%-48s %-40s %8.2f %8.2f\n", p.ours.c_str(), p.reference.c_str(), a->second / b->second,
                p.target);
  }
  benchmark::Shutdown();
  return 0;
}

}  // namespace qv_bench
