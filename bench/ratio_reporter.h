// Runs the registered benchmarks and prints, after the usual table, the ratio of our
// implementation's throughput to a reference measured in the same run:
//
//   int main(int argc, char** argv) {
//     return qv_bench::run_with_ratios(argc, argv, {{"BM_Ours", "BM_Reference", 0.5}});
//   }
//
// A ratio is ours / reference by items (or bytes) per second; the target is printed beside it.
// With --benchmark_repetitions the medians are compared; adding
// --benchmark_enable_random_interleaving spreads a noisy spell of the machine over both sides.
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
    for (const auto& run : runs) {
      double rate = 0;
      auto it = run.counters.find("bytes_per_second");
      if (it == run.counters.end()) it = run.counters.find("items_per_second");
      if (it != run.counters.end()) rate = it->second.value;
      if (rate > 0) rates[run.benchmark_name()] = rate;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> rates;
};

inline int run_with_ratios(int argc, char** argv, const std::vector<ratio_pair>& pairs) {
  benchmark::Initialize(&argc, argv);
  rate_collector reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n%-48s %-40s %8s %8s\n", "ours", "reference", "ratio", "target");
  auto rate_of = [&](const std::string& name) {
    auto median = reporter.rates.find(name + "_median");
    return median != reporter.rates.end() ? median : reporter.rates.find(name);
  };
  for (const auto& p : pairs) {
    auto a = rate_of(p.ours), b = rate_of(p.reference);
    if (a == reporter.rates.end() || b == reporter.rates.end()) {
      std::printf("%-48s %-40s %8s %8.2f\n", p.ours.c_str(), p.reference.c_str(), "n/a", p.target);
      continue;
    }
    std::printf("%-48s %-40s %8.2f %8.2f\n", p.ours.c_str(), p.reference.c_str(), a->second / b->second, p.target);
  }
  benchmark::Shutdown();
  return 0;
}

}  // namespace qv_bench
