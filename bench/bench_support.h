// Shared by the side-by-side benchmarks: repetitions in random order, and a reporter that
// keeps the median of each benchmark so that a program can print its ratios at the end.
#pragma once
#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace bench {

// Runs each benchmark `repetitions` times in random order (so that neither side always runs
// after the other: page cache and write-back state) and reports only the aggregates; flags
// given on the command line come later and win.
inline void InitializeInterleaved(int argc, char** argv, const char* repetitions) {
  static std::vector<char*> args;
  static std::string repetitionFlag;
  repetitionFlag = std::string("--benchmark_repetitions=") + repetitions;
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  static char aggregates[] = "--benchmark_report_aggregates_only=true";
  args.assign(argv, argv + argc);
  args.insert(args.begin() + 1, {interleave, repetitionFlag.data(), aggregates});
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
}

// After the usual table, hands the medians (real time, by benchmark name) to `finish`.
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  using Medians = std::map<std::string, double>;
  explicit MedianReporter(std::function<void(const Medians&)> finish)
      : m_finish(std::move(finish)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
        m_medians[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    m_finish(m_medians);
  }

  // a / b of two medians, or a negative value when either is missing.
  static double Ratio(const Medians& m, const std::string& a, const std::string& b) {
    auto x = m.find(a), y = m.find(b);
    if (x == m.end() || y == m.end() || y->second <= 0) return -1;
    return x->second / y->second;
  }

 private:
  std::function<void(const Medians&)> m_finish;
  Medians m_medians;
};

}  // namespace bench
