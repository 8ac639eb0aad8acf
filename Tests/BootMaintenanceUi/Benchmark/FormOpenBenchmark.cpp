// The maintenance manager's form open on a machine with 100 boot options, 20 driver options and
// 4 COM ports (ISA serial ports with a UART node each): the set-up that builds the menus and the
// record from the variables and the serial handles, the first open of the main form (the main
// page built, the boot option menu read again, the whole record read by the browser), and the
// entry of the boot order page. Each case is timed per iteration over repetitions; the program
// prints min / median / max of each.
//
//   BootMaintenanceBenchmark [Google Benchmark options]
#include "BmmUiFixture.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

namespace {

using namespace BmmTest;

constexpr unsigned BootOptions = 100;
constexpr unsigned DriverOptions = 20;
constexpr unsigned ComPorts = 4;

// The platform of the measurements, outside gtest: the unit tests' fixture made by hand.
class BenchMachine : public BmmFixture {
 public:
  void TestBody() override {}
  BenchMachine() {
    std::vector<uint16_t> Order;
    for (uint16_t Number = 0; Number < BootOptions; Number++) {
      StoreBoot(Number, u"Boot option with a description of a usual length");
      Order.push_back(Number);
    }
    SetOrder(u"BootOrder", Order);
    Order.clear();
    for (uint16_t Number = 0; Number < DriverOptions; Number++) {
      StoreDriver(Number, u"Driver option");
      Order.push_back(Number);
    }
    SetOrder(u"DriverOrder", Order);
    for (uint32_t Uid = 0; Uid < ComPorts; Uid++) AddComPort(Uid);
  }
};

std::unique_ptr<BenchMachine> gMachine;

BenchMachine &Platform() {
  if (!gMachine) gMachine = std::make_unique<BenchMachine>();
  return *gMachine;
}

void BM_SetUp(benchmark::State &State) {
  BenchMachine &Made = Platform();
  for (auto _ : State) {
    EFI_STATUS Status = BmmSetUp(Made.Machine.CoreImageHandle(), &Made.Machine.SystemTable());
    State.PauseTiming();
    if (EFI_ERROR(Status) || ComPortMenu.MenuNumber != ComPorts || BootOptionMenu.MenuNumber != BootOptions) {
      State.SkipWithError("the set-up did not build the menus");
    }
    BmmTearDown();
    State.ResumeTiming();
  }
}

// The first open of the main form: the hidden trigger's form-open callback builds the main page
// and reads the boot options again, then the browser reads the whole record.
void BM_MainFormOpen(benchmark::State &State) {
  BenchMachine &Made = Platform();
  for (auto _ : State) {
    State.PauseTiming();
    BmmSetUp(Made.Machine.CoreImageHandle(), &Made.Machine.SystemTable());
    State.ResumeTiming();
    BmmFixture::Call(EFI_BROWSER_ACTION_FORM_OPEN, Bmm::QuestionMainFormOpen);
    EFI_STRING Progress = nullptr;
    EFI_STRING Results = nullptr;
    BmmExtractConfig(BmmFixture::Access(), nullptr, &Progress, &Results);
    State.PauseTiming();
    if (Results == nullptr) State.SkipWithError("no record");
    if (Results != nullptr) gBS->FreePool(Results);
    BmmTearDown();
    State.ResumeTiming();
  }
}

// Entering the boot order page: the page rebuilt with the 100 options.
void BM_BootOrderPage(benchmark::State &State) {
  BenchMachine &Made = Platform();
  BmmSetUp(Made.Machine.CoreImageHandle(), &Made.Machine.SystemTable());
  BmmFixture::Call(EFI_BROWSER_ACTION_FORM_OPEN, Bmm::QuestionMainFormOpen);
  for (auto _ : State) BmmFixture::Call(EFI_BROWSER_ACTION_CHANGING, Bmm::FormBootOrder);
  BmmTearDown();
}

double Min(const std::vector<double> &Values) { return *std::min_element(Values.begin(), Values.end()); }
double Max(const std::vector<double> &Values) { return *std::max_element(Values.begin(), Values.end()); }

BENCHMARK(BM_SetUp)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(9)
    ->ComputeStatistics("min", Min)
    ->ComputeStatistics("max", Max);
BENCHMARK(BM_MainFormOpen)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(9)
    ->ComputeStatistics("min", Min)
    ->ComputeStatistics("max", Max);
BENCHMARK(BM_BootOrderPage)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(9)
    ->ComputeStatistics("min", Min)
    ->ComputeStatistics("max", Max);

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  gMachine.reset();
  benchmark::Shutdown();
}
