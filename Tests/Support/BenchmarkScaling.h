// Google Benchmark runs of one case at growing sizes (the benchmark's argument), repeated:
// the reporter keeps every repetition's time per iteration, by case and size, and
// PrintExponents prints the exponent k of time ~ N^k between each pair of neighbouring sizes,
// repetition by repetition (min / median / max over the repetitions).
//
//   int main(int argc, char **argv) { return BenchmarkScaling::Main(argc, argv, 5); }   // 5 repetitions
#pragma once

#include <BenchmarkRatios.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace BenchmarkScaling {

class Reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &Runs) override {
    ConsoleReporter::ReportRuns(Runs);
    for (const Run &Each : Runs) {
      if (Each.run_type != Run::RT_Iteration || Each.iterations == 0 || Each.error_occurred) continue;
      const std::string &Size = Each.run_name.args;
      if (Size.empty()) continue;  // a case without a size
      mTimes[Each.run_name.function_name][std::stod(Size)].push_back(Each.GetAdjustedRealTime());
    }
  }

  void PrintExponents() const {
    std::printf("\nFitted exponent k of time ~ N^k (min / median / max over the repetitions):\n");
    for (const auto &[Case, BySize] : mTimes) {
      std::printf("  %s\n", Case.c_str());
      for (auto Large = std::next(BySize.begin()); Large != BySize.end(); ++Large) {
        auto Small = std::prev(Large);
        std::vector<double> Exponents;
        for (size_t Index = 0; Index < Small->second.size() && Index < Large->second.size(); Index++) {
          Exponents.push_back(std::log(Large->second[Index] / Small->second[Index]) /
                              std::log(Large->first / Small->first));
        }
        if (Exponents.empty()) continue;
        std::sort(Exponents.begin(), Exponents.end());
        std::printf("    %6g -> %-6g %5.2f / %5.2f / %5.2f\n", Small->first, Large->first, Exponents.front(),
                    Exponents[Exponents.size() / 2], Exponents.back());
      }
    }
  }

 private:
  std::map<std::string, std::map<double, std::vector<double>>> mTimes;  // by case, then size
};

// Runs the benchmarks of the command line, Repetitions times interleaved unless it asks
// otherwise, and prints the exponents after them.
inline int Main(int argc, char **argv, int Repetitions) {
  BenchmarkRatios::Arguments Args(argc, argv, Repetitions);
  benchmark::Initialize(&Args.Count, Args.Values.data());
  if (benchmark::ReportUnrecognizedArguments(Args.Count, Args.Values.data())) return 1;
  Reporter Scaling;
  benchmark::RunSpecifiedBenchmarks(&Scaling);
  Scaling.PrintExponents();
  benchmark::Shutdown();
  return 0;
}

}  // namespace BenchmarkScaling
