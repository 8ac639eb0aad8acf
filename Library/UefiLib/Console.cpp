// ConsoleFormatPrint: formatted text on the system table's console output.
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Protocol/SimpleTextOut.h>

namespace {
// 320 characters and the terminator.
constexpr UINTN ConsolePrintBufferSize = 642;
}  // namespace

// Returns the count that UnicodeFormatV reports, or 0 when the console or buffer is missing or
// OutputString fails, so 0 does not tell which of these happened.
UINTN EFIAPI ConsoleFormatPrint(CONST CHAR16 *Format, ...) {
  // clang-format off
  ASSERT(((UINTN) Format & 0x00000001) == 0);
  // clang-format on
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Console = gST->ConOut;
  ASSERT(Console != NULL);
  auto *Buffer = static_cast<CHAR16 *>(AllocatePool(ConsolePrintBufferSize));
  ASSERT(Buffer != NULL);
  // ASSERT may compile to nothing, so both pointers are tested again here.
  if (Buffer == nullptr || Console == nullptr) {
    if (Buffer != nullptr) FreePool(Buffer);
    return 0;
  }
  PoolPtr<CHAR16> Owner(Buffer);

  VA_LIST Marker;
  VA_START(Marker, Format);
  // The size is in bytes, the same 642 given to AllocatePool, not in CHAR16 units.
  UINTN Length = UnicodeFormatV(Buffer, ConsolePrintBufferSize, Format, Marker);
  VA_END(Marker);
  EFI_STATUS Status = Console->OutputString(Console, Buffer);
  return EFI_ERROR(Status) ? 0 : Length;
}
