// The configuration-value client: one LocateProtocol, then calls through the interface.
#include <Library/DebugLib.h>
#include <Library/PcdLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {
// Reads and writes 32-bit configuration values through a protocol that is located on first use and
// then kept in mPcd, so gBS must be bound before the first call.
constinit PCD_PROTOCOL *mPcd = nullptr;
}  // namespace

PCD_PROTOCOL *GetPcdProtocol() {
  if (mPcd == nullptr) {
    VOID *Interface = nullptr;
    EFI_STATUS Status = gBS->LocateProtocol(&gPcdProtocolGuid, nullptr, &Interface);
    ASSERT_EFI_ERROR(Status);
    mPcd = static_cast<PCD_PROTOCOL *>(Interface);
    ASSERT(mPcd != NULL);
  }
  return mPcd;
}

UINT32 PcdGet32(UINTN TokenNumber) { return GetPcdProtocol()->Get32(TokenNumber); }

EFI_STATUS PcdSet32S(UINTN TokenNumber, UINT32 Value) { return GetPcdProtocol()->Set32(TokenNumber, Value); }
