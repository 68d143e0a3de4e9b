// Console reporter of the benchmark programs that keeps each run's rate, so
// that a program can print the ratio of a run to its baseline of the same
// run at the end.
#ifndef TARNW_RUNTIME_BENCH_RATIOREPORTER_H
#define TARNW_RUNTIME_BENCH_RATIOREPORTER_H

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace tarnw_bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // counter: the rate counter the runs set ("bytes_per_second",
  // "items_per_second").
  explicit RatioReporter(const char *counter) : counter_(counter) {}

  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &r : runs) {
      auto it = r.counters.find(counter_);
      if (it != r.counters.end()) rate_[r.benchmark_name()] = it->second;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Prints "<label>  <rate of name / rate of baseline>" when both ran.
  void printRatio(const std::string &label, const char *name, const char *baseline) {
    double a = rate_[name], b = rate_[baseline];
    if (a > 0 && b > 0) printf("%-34s %.3f\n", label.c_str(), a / b);
  }

 private:
  std::string counter_;
  std::map<std::string, double> rate_;
};

}  // namespace tarnw_bench

#endif
