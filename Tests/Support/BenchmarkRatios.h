// Google Benchmark runs of cases beside their reference, measured in the same run: the cases
// and the reference are repeated and interleaved, every repetition's time per iteration is kept,
// and PrintRatios prints each case's time over the reference's in the same repetition
// (min / median / max over the repetitions).
//
//   int main(int argc, char **argv) {
//     BenchmarkRatios::Arguments Args(argc, argv, 9);   // 9 repetitions unless asked otherwise
//     benchmark::Initialize(&Args.Count, Args.Values.data());
//     BenchmarkRatios::Reporter Reporter("Memcpy", true);
//     benchmark::RunSpecifiedBenchmarks(&Reporter);
//     Reporter.PrintRatios("Splice / memcpy of the same list");
//   }
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace BenchmarkRatios {

// The command line with the flags for repeated, interleaved runs added where it has none.
struct Arguments {
  Arguments(int argc, char **argv, int Repetitions) : Values(argv, argv + argc) {
    Flags = {"--benchmark_repetitions=" + std::to_string(Repetitions), "--benchmark_enable_random_interleaving=true"};
    for (std::string &Flag : Flags) {
      std::string Name = Flag.substr(0, Flag.find('='));
      bool Given = std::any_of(Values.begin() + 1, Values.end(),
                               [&](const char *Each) { return std::strncmp(Each, Name.c_str(), Name.size()) == 0; });
      if (!Given) Values.insert(Values.begin() + 1, Flag.data());
    }
    Count = int(Values.size());
  }
  Arguments(const Arguments &) = delete;  // Values points into Flags
  Arguments &operator=(const Arguments &) = delete;
  std::vector<std::string> Flags;
  std::vector<char *> Values;
  int Count;
};

class Reporter : public benchmark::ConsoleReporter {
 public:
  // Reference is the function name of the reference benchmark. With SameArguments a case is
  // compared with the reference run of the same arguments (the same list size, say); without,
  // with the reference's only run.
  Reporter(std::string Reference, bool SameArguments)
      : mReference(std::move(Reference)), mSameArguments(SameArguments) {}

  void ReportRuns(const std::vector<Run> &Runs) override {
    ConsoleReporter::ReportRuns(Runs);
    for (const Run &Each : Runs) {
      if (Each.run_type != Run::RT_Iteration || Each.iterations == 0 || Each.error_occurred) continue;
      mTimes[{Each.run_name.function_name, Each.run_name.args}].push_back(Each.GetAdjustedRealTime());
    }
  }

  void PrintRatios(const char *Title) const {
    std::printf("\n%s (min / median / max over the repetitions):\n", Title);
    for (const auto &[Case, Times] : mTimes) {
      if (Case.first == mReference) continue;
      auto Reference = mTimes.find({mReference, mSameArguments ? Case.second : std::string()});
      if (Reference == mTimes.end()) continue;
      PrintLine(Case.second.empty() ? Case.first : Case.first + "/" + Case.second, Times, Reference->second);
    }
  }

  // The ratios of chosen pairs (case, its own reference: a fresh store's run over a warm one's,
  // say), each repetition's case over the same repetition's reference.
  void PrintRatios(const char *Title, const std::vector<std::pair<std::string, std::string>> &Pairs) const {
    std::printf("\n%s (min / median / max over the repetitions):\n", Title);
    for (const auto &[Case, Reference] : Pairs) {
      auto Times = mTimes.find({Case, std::string()});
      auto ReferenceTimes = mTimes.find({Reference, std::string()});
      if (Times != mTimes.end() && ReferenceTimes != mTimes.end())
        PrintLine(Case, Times->second, ReferenceTimes->second);
    }
  }

 private:
  static void PrintLine(const std::string &Name, const std::vector<double> &Times,
                        const std::vector<double> &Reference) {
    std::vector<double> Ratios;
    for (size_t Index = 0; Index < Times.size() && Index < Reference.size(); Index++) {
      Ratios.push_back(Times[Index] / Reference[Index]);
    }
    if (Ratios.empty()) return;
    std::sort(Ratios.begin(), Ratios.end());
    std::printf("  %-40s %7.2f / %7.2f / %7.2f\n", Name.c_str(), Ratios.front(), Ratios[Ratios.size() / 2],
                Ratios.back());
  }

  std::string mReference;
  bool mSameArguments;
  std::map<std::pair<std::string, std::string>, std::vector<double>> mTimes;  // by function and arguments
};

}  // namespace BenchmarkRatios
