// libFuzzer target for the firmware's HII walks: any bytes as an exported package list. Every
// record a walk hands out lies inside what it walks, and every form set read has its class GUIDs
// inside its opcode; the walks stop, never run past their buffer.
#include <Library/HiiPackageWalk.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {
void Check(bool Holds) {
  if (!Holds) std::abort();
}

// The opcodes of one run: inside it, and every form set read whole.
template <typename Walker>
void WalkOpCodes(const uint8_t *Bytes, size_t Size, Walker OpCodes) {
  HiiWalk::Record Op;
  while (OpCodes.Next(Op)) {
    Check(Op.Length >= sizeof(EFI_IFR_OP_HEADER) && Op.Offset + Op.Length <= Size);
    HiiWalk::FormSetView FormSet;
    if (!HiiWalk::ReadFormSet(Bytes + Op.Offset, Op.Length, FormSet)) continue;
    Check(FormSet.Classes + FormSet.ClassCount * sizeof(EFI_GUID) <= Bytes + Op.Offset + Op.Length ||
          FormSet.ClassCount == 0);
    (void)FormSet.HasClass(&FormSet.Guid);
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  HiiWalk::PackageWalker Packages(Data, Size);
  HiiWalk::Record Package;
  while (Packages.Next(Package)) {
    Check(Package.Length >= sizeof(EFI_HII_PACKAGE_HEADER) && Package.Offset + Package.Length <= Size);
    if (Package.Type != EFI_HII_PACKAGE_FORMS) continue;
    WalkOpCodes(Data + Package.Offset, Package.Length, HiiWalk::OpCodeWalker(Data + Package.Offset, Package.Length));
  }
  // The same bytes as a run of opcodes without a header (the form sets HiiFormSetsOf collects).
  WalkOpCodes(Data, Size, HiiWalk::OpCodeRunWalker(Data, Size));
  return 0;
}
