// HiiUpdateFormBetweenLabels end to end on the emulator's HII database, beside its reference:
// a memcpy of the same package list, measured in the same run. Lists of 4 KiB, 64 KiB and
// 1 MiB: a forms package (one form set, one form of texts and references with the two labels
// in its middle and a twentieth of the opcodes between them) and an English string package.
// Every splice puts as many bytes between the labels as it takes away, so the list keeps its
// size from one iteration to the next.
//
// The cases run interleaved, repeated; the program prints, per size, the ratio of the splice to
// the memcpy (min/median/max over the repetitions).
//
//   UefiHiiLibSpliceBenchmark [Google Benchmark options]
#include <BenchmarkRatios.h>
#include <HostCpuFixture.h>
#include <Library/HiiLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Hii/HiiService.h"
#include "Runtime/RuntimeServices.h"

namespace {

constexpr EFI_GUID ListGuid = {0x5D3A1C20, 0x4B11, 0x4F0E, {0x9A, 0x51, 0x0C, 0x77, 0x21, 0x3E, 0x60, 0x01}};
constexpr EFI_GUID FormSetGuid = {0x5D3A1C20, 0x4B11, 0x4F0E, {0x9A, 0x51, 0x0C, 0x77, 0x21, 0x3E, 0x60, 0x02}};
constexpr EFI_FORM_ID FormId = 1;
constexpr UINT16 StartLabel = 0x1000;
constexpr UINT16 EndLabel = 0xFFFF;

void Put16(std::vector<uint8_t> &Out, uint16_t Value) { Out.insert(Out.end(), {uint8_t(Value), uint8_t(Value >> 8)}); }
void Put32(std::vector<uint8_t> &Out, uint32_t Value) {
  for (int Shift = 0; Shift < 32; Shift += 8) Out.push_back(uint8_t(Value >> Shift));
}
void PutHeader(std::vector<uint8_t> &Out, size_t At, uint8_t Type) {
  uint32_t Header = uint32_t(Out.size() - At) | uint32_t(Type) << 24;
  std::memcpy(Out.data() + At, &Header, 4);
}
void Append(std::vector<uint8_t> &Out, const OpCodesPtr &Handle) {
  Out.insert(Out.end(), Handle.Get()->Buffer, Handle.Get()->Buffer + Handle.Get()->Position);
}

// Menu entries, alternately a text and a reference: Count of them.
void EmitEntries(OpCodeHandle *Handle, size_t Count) {
  for (size_t Index = 0; Index < Count; Index++) {
    EFI_STRING_ID Prompt = EFI_STRING_ID(1 + Index % 20);
    if (Index % 2 == 0) {
      HiiEmitText(Handle, Prompt, 0, 0);
    } else {
      HiiEmitGoto(Handle, 2, Prompt, 0, 0, EFI_QUESTION_ID(0x100 + Index % 0x100));
    }
  }
}

// The list, and the start handle of a splice that keeps its size.
struct SpliceCase {
  std::vector<uint8_t> List;
  OpCodesPtr Start = OpCodesPtr::Create();
  OpCodesPtr End = OpCodesPtr::Create();
};

SpliceCase MakeCase(size_t TargetSize) {
  constexpr size_t EntrySize = (8 + 15) / 2;
  // Strings: twenty prompts, about 600 bytes encoded.
  std::vector<uint8_t> Strings(4, 0);
  Put32(Strings, 0);  // HdrSize and StringInfoOffset, filled in below
  Put32(Strings, 0);
  Strings.resize(Strings.size() + 32 + 2, 0);  // language window, language name 0
  for (char Character : std::string("en-US")) Strings.push_back(uint8_t(Character));
  Strings.push_back(0);
  uint32_t HeaderSize = uint32_t(Strings.size());
  std::memcpy(Strings.data() + 4, &HeaderSize, 4);
  std::memcpy(Strings.data() + 8, &HeaderSize, 4);
  for (int Id = 1; Id <= 20; Id++) {
    Strings.push_back(EFI_HII_SIBT_STRING_UCS2);
    for (char Character : "Menu entry number " + std::to_string(Id)) Put16(Strings, uint16_t(Character));
    Put16(Strings, 0);
  }
  Strings.push_back(EFI_HII_SIBT_END);
  PutHeader(Strings, 0, EFI_HII_PACKAGE_STRINGS);

  size_t Fixed = sizeof(EFI_HII_PACKAGE_LIST_HEADER) + 4 + 24 + 6 + 2 * 21 + 2 * 2 + Strings.size() + 4;
  size_t Entries = TargetSize > Fixed ? (TargetSize - Fixed) / EntrySize : 1;
  size_t Between = std::max<size_t>(Entries / 20, 1);
  size_t Before = (Entries - Between) / 2;
  size_t After = Entries - Between - Before;

  OpCodesPtr Body = OpCodesPtr::Create();
  // Form set: GUID, title, help, flags 0 (no class GUIDs); it and the form open scopes.
  UINT8 FormSet[24] = {};
  std::memcpy(FormSet + 2, &FormSetGuid, sizeof(EFI_GUID));
  FormSet[18] = 1;
  HiiEmitOpCode(Body.Get(), FormSet, EFI_IFR_FORM_SET_OP, 24, 0, 1);
  UINT8 Form[6] = {0, 0, uint8_t(FormId), uint8_t(FormId >> 8), 1, 0};
  HiiEmitOpCode(Body.Get(), Form, EFI_IFR_FORM_OP, 6, 0, 1);
  EmitEntries(Body.Get(), Before);
  HiiEmitLabel(Body.Get(), StartLabel);
  EmitEntries(Body.Get(), Between);
  HiiEmitLabel(Body.Get(), EndLabel);
  EmitEntries(Body.Get(), After);
  HiiEmitEnd(Body.Get());
  HiiEmitEnd(Body.Get());

  SpliceCase Case;
  Case.List.resize(sizeof(EFI_HII_PACKAGE_LIST_HEADER));
  std::memcpy(Case.List.data(), &ListGuid, sizeof(EFI_GUID));
  size_t Forms = Case.List.size();
  Case.List.resize(Forms + 4);
  Append(Case.List, Body);
  PutHeader(Case.List, Forms, EFI_HII_PACKAGE_FORMS);
  Case.List.insert(Case.List.end(), Strings.begin(), Strings.end());
  Put32(Case.List, uint32_t(4) | uint32_t(EFI_HII_PACKAGE_END) << 24);
  uint32_t Length = uint32_t(Case.List.size());
  std::memcpy(Case.List.data() + OFFSET_OF(EFI_HII_PACKAGE_LIST_HEADER, PackageLength), &Length, 4);

  HiiEmitLabel(Case.Start.Get(), StartLabel);
  EmitEntries(Case.Start.Get(), Between);
  HiiEmitLabel(Case.End.Get(), EndLabel);
  return Case;
}

// A platform with the emulator's HII database and the list registered.
struct Machine {
  HostCpuFixture Cpu{false};
  Emulator::Platform Platform;
  Emulator::PlatformScope Scope{Platform};
  EFI_HII_HANDLE Handle = nullptr;

  Machine() {
    Emulator::RuntimeServices::Install(Platform, Emulator::VariableStore::InMemory({}, {}));
    Emulator::Hii::Install(Platform);
    gST = &Platform.SystemTable();
    gBS = &Platform.BootServices();
    gRT = &Platform.RuntimeServices();
    HiiLibInitialize();
  }
  ~Machine() {
    gST = nullptr;
    gBS = nullptr;
    gRT = nullptr;
  }
};

void Splice(benchmark::State &State) {
  Machine Board;
  SpliceCase Case = MakeCase(size_t(State.range(0)));
  auto *List = reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(Case.List.data());
  if (gHiiDatabase->NewPackageList(gHiiDatabase, List, nullptr, &Board.Handle) != EFI_SUCCESS) {
    State.SkipWithError("the list is refused");
    return;
  }
  for (auto _ : State) {
    if (HiiUpdateFormBetweenLabels(Board.Handle, &FormSetGuid, FormId, Case.Start.Get(), Case.End.Get()) !=
        EFI_SUCCESS) {
      State.SkipWithError("the splice failed");
      return;
    }
  }
  State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(Case.List.size()));
  State.counters["list"] = double(Case.List.size());
}

void Memcpy(benchmark::State &State) {
  Machine Board;  // the opcode handles that build the list come from its pool
  SpliceCase Case = MakeCase(size_t(State.range(0)));
  std::vector<uint8_t> Copy(Case.List.size());
  for (auto _ : State) {
    std::memcpy(Copy.data(), Case.List.data(), Case.List.size());
    benchmark::DoNotOptimize(Copy.data());
    benchmark::ClobberMemory();
  }
  State.SetBytesProcessed(int64_t(State.iterations()) * int64_t(Case.List.size()));
  State.counters["list"] = double(Case.List.size());
}

// A twentieth of a second per repetition keeps nine repetitions of every case short.
void Sizes(benchmark::internal::Benchmark *Case) { Case->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20)->MinTime(0.05); }
BENCHMARK(Splice)->Apply(Sizes);
BENCHMARK(Memcpy)->Apply(Sizes);

}  // namespace

int main(int argc, char **argv) {
  BenchmarkRatios::Arguments Args(argc, argv, 9);
  benchmark::Initialize(&Args.Count, Args.Values.data());
  if (benchmark::ReportUnrecognizedArguments(Args.Count, Args.Values.data())) return 1;
  BenchmarkRatios::Reporter Reporter("Memcpy", true);
  benchmark::RunSpecifiedBenchmarks(&Reporter);
  Reporter.PrintRatios("Splice / memcpy of the same list");
  benchmark::Shutdown();
  return 0;
}
