// The working record as configuration text for the form browser: the ExtractConfig service of
// the "BmmData" store over BmmFakeNvData.
#include "BootMaintenanceManager.h"

#include <Library/BaseLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>

namespace {

// "&OFFSET=0&WIDTH=" and sixteen hexadecimal digits of the record's size.
constexpr CHAR16 WholeRecordFormat[] = u"%s&OFFSET=0&WIDTH=%016LX";
constexpr UINTN WholeRecordTailLength = sizeof(u"&OFFSET=0&WIDTH=") / sizeof(CHAR16) - 1 + 16;

}  // namespace

EFI_STATUS BmmExtractRecord(CONST BmmCallbackInfo *CallbackData, CONST EFI_STRING Request, EFI_STRING *Progress,
                            EFI_STRING *Results) {
  if (Progress == nullptr || Results == nullptr) return EFI_INVALID_PARAMETER;
  *Progress = Request;
  if (Request != nullptr) {
    if (EFI_STATUS Match = HiiMatchConfigHeader(Request); EFI_ERROR(Match)) return Match;
  }

  // Without a request, or with one that names no slice, the answer is the whole record.
  BOOLEAN NamesSlices = Request != nullptr && UnicodeFind(Request, u"OFFSET") != nullptr;
  PoolPtr<CHAR16> WholeRequest;
  if (!NamesSlices) {
    PoolPtr<CHAR16> Header(HiiBuildConfigHeader(&BmmFormSetGuid, BmmVarStoreName, CallbackData->DriverHandle));
    if (!Header) return EFI_OUT_OF_RESOURCES;
    UINTN Length = StrLen(Header.Get()) + WholeRecordTailLength + 1;
    WholeRequest = PoolPtr<CHAR16>::Allocate(Length);
    if (!WholeRequest) return EFI_OUT_OF_RESOURCES;
    UnicodeFormat(WholeRequest.Get(), Length * sizeof(CHAR16), WholeRecordFormat, Header.Get(),
                  static_cast<UINT64>(sizeof(BmmFakeNvData)));
  }

  EFI_STRING RoutingProgress = nullptr;
  EFI_STATUS Status = gHiiConfigRouting->BlockToConfig(gHiiConfigRouting, NamesSlices ? Request : WholeRequest.Get(),
                                                       reinterpret_cast<CONST UINT8 *>(&CallbackData->BmmFakeNvData),
                                                       sizeof(BmmFakeNvData), Results, &RoutingProgress);
  // Progress points into the caller's request: at the routing's stop for a request of slices,
  // at its end for a request that was answered whole, nowhere without a request.
  if (Request == nullptr) {
    *Progress = nullptr;
  } else if (!NamesSlices) {
    *Progress = Request + StrLen(Request);
  } else {
    *Progress = RoutingProgress;
  }
  return Status;
}
