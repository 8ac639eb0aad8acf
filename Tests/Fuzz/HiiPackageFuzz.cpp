// libFuzzer target for the HII package reader: any bytes as a package list. A list that is
// accepted must survive an export: every string package encodes and decodes back to the same
// strings, and every forms package still walks as whole opcodes.
#include "Hii/HiiPackageReader.h"

#include <cstdlib>

using namespace Emulator::Hii;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  EFI_GUID Guid;
  std::vector<Package> Packages;
  if (!ParsePackageList(std::span<const uint8_t>(Data, Size), Guid, Packages)) return 0;
  for (const Package &Item : Packages) {
    if (Item.Type == EFI_HII_PACKAGE_STRINGS) {
      std::vector<uint8_t> Encoded = EncodeStringPackage(Item.Strings);
      StringPackage Again;
      if (DecodeStringPackage(Encoded, Again) != StringPackageError::None) std::abort();
      if (Again.Strings.size() != Item.Strings.Strings.size() || Again.Language != Item.Strings.Language) std::abort();
      for (size_t Index = 0; Index < Again.Strings.size(); ++Index) {
        if (Again.Strings[Index].Present != Item.Strings.Strings[Index].Present ||
            Again.Strings[Index].Text != Item.Strings.Strings[Index].Text) {
          std::abort();
        }
      }
    } else if (Item.Type == EFI_HII_PACKAGE_FORMS) {
      if (!CheckOpcodes(std::span<const uint8_t>(Item.Bytes).subspan(4))) std::abort();
      (void)DeclaredStores(Item.Bytes);
    }
  }
  return 0;
}
