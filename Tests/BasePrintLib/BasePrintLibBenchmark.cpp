// AsciiFormat against snprintf on the kinds of lines firmware prints: text with strings,
// decimals, hexadecimal and padded fields. Each pair formats the same line into the same
// 256-character buffer (the debug message size), so the ratio of their times is the measure.
#include <Library/PrintLib.h>
#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

constexpr UINTN BufferSize = 256;

// One line per kind: the engine's format and the C library's equivalent. The engine prints
// hexadecimal in upper case, so the C formats use %X.
struct Line {
  const char *Format;
  const char *CFormat;
};

constexpr Line mStrings = {"[Bds] Booting %a from %a\n", "[Bds] Booting %s from %s\n"};
constexpr Line mDecimals = {"Token %d: size %u, count %d of %u\n", "Token %d: size %u, count %d of %u\n"};
constexpr Line mHex = {"Image base 0x%lx size 0x%x entry 0x%lx\n", "Image base 0x%lX size 0x%X entry 0x%lX\n"};
constexpr Line mPadding = {"%-16a|%8d|%08x|%5a|\n", "%-16s|%8d|%08X|%5s|\n"};
constexpr Line mPlain = {"ASSERT_EFI_ERROR: a plain line of ordinary text without any conversion at all\n",
                         "ASSERT_EFI_ERROR: a plain line of ordinary text without any conversion at all\n"};

// The C library's formats pass through an opaque pointer: otherwise the compiler turns an
// snprintf of a constant format into a plain copy and the comparison measures nothing.
const char *volatile mOpaqueFormat;
const char *Opaque(const char *Format) {
  mOpaqueFormat = Format;
  return mOpaqueFormat;
}

const char *mName = "UEFI Misc Device";
const char *mDevice = "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)";

void AsciiFormatStrings(benchmark::State &State) {
  CHAR8 Buffer[BufferSize];
  for (auto _ : State) {
    benchmark::DoNotOptimize(AsciiFormat(Buffer, BufferSize, Opaque(mStrings.Format), mName, mDevice));
    benchmark::ClobberMemory();
  }
}
void SnprintfStrings(benchmark::State &State) {
  char Buffer[BufferSize];
  for (auto _ : State) {
    benchmark::DoNotOptimize(std::snprintf(Buffer, BufferSize, Opaque(mStrings.CFormat), mName, mDevice));
    benchmark::ClobberMemory();
  }
}

void AsciiFormatDecimals(benchmark::State &State) {
  CHAR8 Buffer[BufferSize];
  int Value = 123456;
  for (auto _ : State) {
    benchmark::DoNotOptimize(AsciiFormat(Buffer, BufferSize, Opaque(mDecimals.Format), Value, 4096U, -17, 4000000000U));
    benchmark::ClobberMemory();
  }
}
void SnprintfDecimals(benchmark::State &State) {
  char Buffer[BufferSize];
  int Value = 123456;
  for (auto _ : State) {
    benchmark::DoNotOptimize(
        std::snprintf(Buffer, BufferSize, Opaque(mDecimals.CFormat), Value, 4096U, -17, 4000000000U));
    benchmark::ClobberMemory();
  }
}

void AsciiFormatHex(benchmark::State &State) {
  CHAR8 Buffer[BufferSize];
  unsigned long Base = 0x7FF6A1230000ULL;
  for (auto _ : State) {
    benchmark::DoNotOptimize(AsciiFormat(Buffer, BufferSize, Opaque(mHex.Format), Base, 0x2C000U, Base + 0x1040));
    benchmark::ClobberMemory();
  }
}
void SnprintfHex(benchmark::State &State) {
  char Buffer[BufferSize];
  unsigned long Base = 0x7FF6A1230000ULL;
  for (auto _ : State) {
    benchmark::DoNotOptimize(std::snprintf(Buffer, BufferSize, Opaque(mHex.CFormat), Base, 0x2C000U, Base + 0x1040));
    benchmark::ClobberMemory();
  }
}

void AsciiFormatPadding(benchmark::State &State) {
  CHAR8 Buffer[BufferSize];
  for (auto _ : State) {
    benchmark::DoNotOptimize(AsciiFormat(Buffer, BufferSize, Opaque(mPadding.Format), "Boot0001", 42, 0xBEEFU, "ab"));
    benchmark::ClobberMemory();
  }
}
void SnprintfPadding(benchmark::State &State) {
  char Buffer[BufferSize];
  for (auto _ : State) {
    benchmark::DoNotOptimize(
        std::snprintf(Buffer, BufferSize, Opaque(mPadding.CFormat), "Boot0001", 42, 0xBEEFU, "ab"));
    benchmark::ClobberMemory();
  }
}

void AsciiFormatPlain(benchmark::State &State) {
  CHAR8 Buffer[BufferSize];
  for (auto _ : State) {
    benchmark::DoNotOptimize(AsciiFormat(Buffer, BufferSize, Opaque(mPlain.Format)));
    benchmark::ClobberMemory();
  }
}
void SnprintfPlain(benchmark::State &State) {
  char Buffer[BufferSize];
  for (auto _ : State) {
    // The plain-text case measures a format without conversions, which is what the
    // non-literal format is here on purpose.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
    benchmark::DoNotOptimize(std::snprintf(Buffer, BufferSize, Opaque(mPlain.CFormat)));
#pragma GCC diagnostic pop
    benchmark::ClobberMemory();
  }
}

}  // namespace

BENCHMARK(AsciiFormatStrings);
BENCHMARK(SnprintfStrings);
BENCHMARK(AsciiFormatDecimals);
BENCHMARK(SnprintfDecimals);
BENCHMARK(AsciiFormatHex);
BENCHMARK(SnprintfHex);
BENCHMARK(AsciiFormatPadding);
BENCHMARK(SnprintfPadding);
BENCHMARK(AsciiFormatPlain);
BENCHMARK(SnprintfPlain);

BENCHMARK_MAIN();
