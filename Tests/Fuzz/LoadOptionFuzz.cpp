// libFuzzer target for the load-option variable validator: any bytes either are refused or
// give a layout that lies inside them and describes a well-formed option, checked again here
// independently of the validator. An accepted option is then built from its layout and compared
// with itself, and its description is tried as an option variable's name, which must be made
// again the same from its type and number.
#include "InternalBm.h"

#include <FakeBootServices.h>
#include <Library/DevicePathLib.h>
#include <Library/DevicePathReader.h>
#include <Library/MemoryAllocationLib.h>
#include <Protocol/DevicePathUtilities.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

uint16_t Read16(const uint8_t *Bytes) { return uint16_t(Bytes[0] | Bytes[1] << 8); }

void Check(bool Condition) {
  if (!Condition) std::abort();
}

// The two device-path utilities that building and comparing options use, over the walker.
UINTN EFIAPI PathSize(CONST EFI_DEVICE_PATH_PROTOCOL *Path) {
  return DevicePathView::FromPointer(Path, DevicePathEndLength::AtLeastHeader).Size();
}
EFI_DEVICE_PATH_PROTOCOL *EFIAPI DuplicatePath(CONST EFI_DEVICE_PATH_PROTOCOL *Path) {
  return static_cast<EFI_DEVICE_PATH_PROTOCOL *>(AllocateCopyPool(PathSize(Path), Path));
}
EFI_DEVICE_PATH_UTILITIES_PROTOCOL Utilities = {PathSize, DuplicatePath, nullptr, nullptr,
                                                nullptr,  nullptr,       nullptr, nullptr};
EFI_STATUS EFIAPI LocateUtilities(EFI_GUID *, VOID *, VOID **Interface) {
  *Interface = &Utilities;
  return EFI_SUCCESS;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  // A private copy, so that reads past Size are caught by the sanitizer.
  uint8_t *Bytes = static_cast<uint8_t *>(std::malloc(Size == 0 ? 1 : Size));
  if (Size != 0) std::memcpy(Bytes, Data, Size);

  BM_LOAD_OPTION_LAYOUT Layout;
  std::memset(&Layout, 0xA5, sizeof Layout);
  EFI_STATUS Status = BmParseLoadOptionBytes(Bytes, Size, &Layout);
  if (Status == EFI_SUCCESS) {
    // The parts tile the variable: header, description, file path list, optional data.
    Check(Layout.DescriptionSize >= 2 && Layout.DescriptionSize % 2 == 0);
    Check(Layout.FilePathOffset == 6 + Layout.DescriptionSize);
    Check(Layout.FilePathListLength == Read16(Bytes + 4) && Layout.FilePathListLength != 0);
    Check(Layout.OptionalDataOffset == Layout.FilePathOffset + Layout.FilePathListLength);
    Check(Layout.OptionalDataOffset + Layout.OptionalDataSize == Size);
    // The description ends at its first NUL character.
    for (size_t Offset = 6; Offset + 2 < Layout.FilePathOffset; Offset += 2) Check(Read16(Bytes + Offset) != 0);
    Check(Read16(Bytes + Layout.FilePathOffset - 2) == 0);
    // The path's nodes fit in the list and end with an end-of-entire-path node.
    Check(Layout.FilePathSize >= 4 && Layout.FilePathSize <= Layout.FilePathListLength);
    size_t Walked = 0;
    const uint8_t *Path = Bytes + Layout.FilePathOffset;
    while (Walked < Layout.FilePathSize) {
      size_t Length = Read16(Path + Walked + 2);
      Check(Length >= 4 && Walked + Length <= Layout.FilePathSize);
      const bool EntireEnd = Path[Walked] == 0x7F && Path[Walked + 1] == 0xFF;
      Walked += Length;
      Check(EntireEnd == (Walked == Layout.FilePathSize));
    }

    FakeBootServices Boot;
    Boot.Table().LocateProtocol = LocateUtilities;
    DevicePathLibBind();
    const auto *Description = reinterpret_cast<const CHAR16 *>(Bytes + 6);
    BM_LOAD_OPTION_TYPE Type = LoadOptionTypeBoot;
    UINT16 Number = 0;
    if (BmIsValidLoadOptionVariableName(Description, &Type, &Number)) {
      CHAR16 Name[32];
      BmBuildOptionName(Name, sizeof Name, Type, Number);
      Check(Layout.DescriptionSize <= sizeof Name && std::memcmp(Name, Description, Layout.DescriptionSize) == 0);
    }
    const UINT8 *OptionalData = Layout.OptionalDataSize != 0 ? Bytes + Layout.OptionalDataOffset : nullptr;
    const auto *FilePath = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Path);
    BM_LOAD_OPTION Option, Again;
    Check(BmInitializeLoadOption(&Option, Number, Type, Layout.Attributes, Description, FilePath, OptionalData,
                                 Layout.OptionalDataSize) == EFI_SUCCESS);
    Check(BmInitializeLoadOption(&Again, Number, Type, Layout.Attributes, Description, FilePath, OptionalData,
                                 Layout.OptionalDataSize) == EFI_SUCCESS);
    Check(BmIsSameLoadOption(&Option, &Again));
    BmFreeLoadOption(&Option);
    BmFreeLoadOption(&Again);
    Check(Boot.LivePoolCount() == 0);
  } else {
    Check(Status == EFI_INVALID_PARAMETER);
  }
  std::free(Bytes);
  return 0;
}
