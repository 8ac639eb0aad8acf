// libFuzzer target for the key-script parser: any bytes either are refused with a message that
// names the source and a line of the input, or give steps that are well formed, checked again
// here independently of the parser.
#include "Console/KeyScript.h"

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

void Check(bool Condition) {
  if (!Condition) std::abort();
}

constexpr uint64_t OneDay = 86'400'000'000'000ULL;

bool CaptureNameIsSafe(const std::string &Name) {
  if (Name.empty() || Name.size() > 64 || Name.front() == '.') return false;
  for (char Character : Name) {
    if (!std::isalnum(static_cast<unsigned char>(Character)) && Character != '-' && Character != '_' &&
        Character != '.')
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  // A private copy of exactly Size bytes, so that a read past the input is caught.
  char *Bytes = static_cast<char *>(std::malloc(Size == 0 ? 1 : Size));
  if (Size != 0) std::memcpy(Bytes, Data, Size);
  const std::string_view Text(Bytes, Size);
  uint32_t Lines = 1;
  for (char Character : Text) Lines += Character == '\n';

  std::string Error;
  const auto Script = Emulator::ParseKeyScript(Text, "fuzz", Error);
  if (!Script) {
    // "fuzz:<line>: <problem>", the line one of the input's.
    Check(Error.rfind("fuzz:", 0) == 0);
    const size_t Colon = Error.find(':', 5);
    Check(Colon != std::string::npos && Colon > 5 && Colon + 2 < Error.size());
    uint64_t Line = 0;
    for (size_t Position = 5; Position < Colon; Position++) {
      Check(std::isdigit(static_cast<unsigned char>(Error[Position])) != 0);
      Line = Line * 10 + uint64_t(Error[Position] - '0');
    }
    Check(Line >= 1 && Line <= Lines);
  } else {
    Check(Script->Source == "fuzz");
    uint32_t Previous = 0;
    for (const Emulator::KeyStep &Step : Script->Steps) {
      // One step per line, in order.
      Check(Step.Line > Previous && Step.Line <= Lines);
      Previous = Step.Line;
      switch (Step.Kind) {
        case Emulator::KeyStepKind::Keys:
          Check(!Step.Keys.empty());
          for (const EFI_INPUT_KEY &Key : Step.Keys) Check(!Emulator::KeyName(Key).empty());
          break;
        case Emulator::KeyStepKind::Wait:
          Check(!Step.Text.empty());
          Check(Step.Timeout > 0 && Step.Timeout <= OneDay);
          break;
        case Emulator::KeyStepKind::Pause: Check(Step.Timeout <= OneDay); break;
        case Emulator::KeyStepKind::Capture:
          // The name becomes part of a file name: no separators, no leading dot.
          Check(CaptureNameIsSafe(Step.Name));
          break;
        case Emulator::KeyStepKind::End: break;
      }
    }
  }
  std::free(Bytes);
  return 0;
}
