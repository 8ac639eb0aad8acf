// libFuzzer target for the string blocks of an HII string package: any bytes as one string
// package. A package that decodes encodes to one that decodes to the same strings.
#include "Hii/HiiPackageReader.h"

#include <cstdlib>
#include <cstring>

using namespace Emulator::Hii;

namespace {

void Check(bool Condition) {
  if (!Condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  auto *Bytes = static_cast<uint8_t *>(std::malloc(Size == 0 ? 1 : Size));
  if (Size != 0) std::memcpy(Bytes, Data, Size);
  StringPackage Package;
  if (DecodeStringPackage(std::span<const uint8_t>(Bytes, Size), Package) == StringPackageError::None) {
    StringPackage Again;
    Check(DecodeStringPackage(EncodeStringPackage(Package), Again) == StringPackageError::None);
    Check(Again.Language == Package.Language && Again.Strings.size() == Package.Strings.size());
    for (size_t Index = 0; Index < Again.Strings.size(); ++Index) {
      Check(Again.Strings[Index].Present == Package.Strings[Index].Present);
      Check(Again.Strings[Index].Text == Package.Strings[Index].Text);
    }
  }
  std::free(Bytes);
  return 0;
}
