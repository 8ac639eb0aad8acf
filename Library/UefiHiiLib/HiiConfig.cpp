// Configuration strings: the header that names a buffer variable store, header matching, and
// moving a whole store between a menu and the form browser's uncommitted state.
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include "HiiLibInternal.h"

namespace {
// The maintenance manager's buffer store, the one store whose headers the library recognises.
constinit EFI_GUID mBmmVarStoreGuid = {0x642237C7, 0x35D4, 0x472D, {0x83, 0x65, 0x12, 0xE0, 0xCC, 0xF2, 0x7A, 0x22}};
constexpr CHAR16 mBmmVarStoreName[] = u"BmmData";

// Stands in for the real header when talking to the browser (which is addressed by GUID and
// name) and to configuration routing (which only needs well-formed text).
constexpr CHAR16 mTemplateHeader[] = u"GUID=00000000000000000000000000000000&NAME=0000&PATH=00";
constexpr UINTN mTemplateLength = sizeof(mTemplateHeader) / sizeof(CHAR16) - 1;

// The browser, located on first use.
EFI_FORM_BROWSER2_PROTOCOL *mFormBrowser = nullptr;

// Appends each of Count bytes (or CHAR16s, Width 4) as zero-filled upper-case hex.
CHAR16 *AppendHex(CHAR16 *Write, CHAR16 *End, CONST VOID *Data, UINTN Count, UINTN Width) {
  for (UINTN Index = 0; Index < Count; Index++) {
    UINT64 Value = Width == 4 ? static_cast<CONST CHAR16 *>(Data)[Index] : static_cast<CONST UINT8 *>(Data)[Index];
    UINTN BytesLeft = static_cast<UINTN>(End - Write) * sizeof(CHAR16);
    Write += UnicodeFormat(Write, BytesLeft, Width == 4 ? u"%04X" : u"%02X", Value);
  }
  return Write;
}

CHAR16 *AppendText(CHAR16 *Write, CHAR16 *End, CONST CHAR16 *Text) {
  while (*Text != u'\0' && Write + 1 < End) *Write++ = *Text++;
  *Write = u'\0';
  return Write;
}
}  // namespace

VOID HiiForgetFormBrowser() { mFormBrowser = nullptr; }

EFI_STRING HiiBuildConfigHeader(CONST EFI_GUID *Guid, CONST CHAR16 *Name, EFI_HANDLE DriverHandle) {
  ASSERT((Guid != NULL));
  ASSERT((Name != NULL));
  CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath = nullptr;
  UINTN DevicePathSize = 0;
  if (DriverHandle != nullptr) {
    DevicePath = DevicePathFromHandle(DriverHandle);
    if (DevicePath == nullptr) return nullptr;
    DevicePathSize = GetDevicePathSize(DevicePath);
  }

  // "GUID=" 32 digits "&NAME=" 4 per character "&PATH=" 2 per byte, terminator, and room.
  UINTN NameLength = StrLen(Name);
  UINTN Capacity = 50 + 4 * NameLength + 2 * DevicePathSize;
  PoolPtr<CHAR16> Header = PoolPtr<CHAR16>::AllocateZero(Capacity);
  if (!Header) return nullptr;
  CHAR16 *End = Header.Get() + Capacity;
  CHAR16 *Write = AppendText(Header.Get(), End, u"GUID=");
  Write = AppendHex(Write, End, Guid, sizeof(EFI_GUID), 2);
  Write = AppendText(Write, End, u"&NAME=");
  Write = AppendHex(Write, End, Name, NameLength, 4);
  Write = AppendText(Write, End, u"&PATH=");
  AppendHex(Write, End, DevicePath, DevicePathSize, 2);

  // Values in lower case: an '=' starts a value, an '&' ends it; the names stay upper case.
  BOOLEAN InValue = FALSE;
  for (CHAR16 *Character = Header.Get(); *Character != u'\0'; Character++) {
    if (*Character == u'=') {
      InValue = TRUE;
    } else if (*Character == u'&') {
      InValue = FALSE;
    } else if (InValue && *Character >= u'A' && *Character <= u'F') {
      *Character = static_cast<CHAR16>(*Character - u'A' + u'a');
    }
  }
  return Header.Release();
}

BOOLEAN HiiCompareSection(CONST CHAR16 *First, CONST CHAR16 *Second, CONST CHAR16 *StartMarker,
                          CONST CHAR16 *StopMarker) {
  ASSERT((First != NULL));
  ASSERT((Second != NULL));
  CONST CHAR16 *FirstStart = UnicodeFind(First, StartMarker);
  CONST CHAR16 *SecondStart = UnicodeFind(Second, StartMarker);
  if (FirstStart == nullptr || SecondStart == nullptr) return FALSE;
  CONST CHAR16 *FirstStop = UnicodeFind(FirstStart, StopMarker);
  CONST CHAR16 *SecondStop = UnicodeFind(SecondStart, StopMarker);
  if (FirstStop == nullptr || SecondStop == nullptr) return FALSE;
  UINTN Length = static_cast<UINTN>(FirstStop - FirstStart);
  if (Length != static_cast<UINTN>(SecondStop - SecondStart)) return FALSE;
  return Length < 1 || UnicodeCompareN(FirstStart, SecondStart, Length) == 0;
}

EFI_STATUS HiiMatchConfigHeader(CONST CHAR16 *ConfigHeader) {
  ASSERT((ConfigHeader != NULL));
  PoolPtr<CHAR16> Own(HiiBuildConfigHeader(&mBmmVarStoreGuid, mBmmVarStoreName, nullptr));
  if (!Own) return EFI_OUT_OF_RESOURCES;
  return HiiCompareSection(ConfigHeader, Own.Get(), u"GUID=", u"&NAME=") &&
                 HiiCompareSection(ConfigHeader, Own.Get(), u"&NAME=", u"&PATH=")
             ? EFI_SUCCESS
             : EFI_NOT_FOUND;
}

BOOLEAN HiiConfigHeaderMatches(CONST CHAR16 *ConfigHeader) { return HiiMatchConfigHeader(ConfigHeader) == EFI_SUCCESS; }

EFI_STRING HiiBrowserExchange(CONST EFI_GUID *Guid, CONST CHAR16 *Name, CONST CHAR16 *SetText) {
  if (mFormBrowser == nullptr) {
    VOID *Interface = nullptr;
    if (EFI_ERROR(gBS->LocateProtocol(&gEfiFormBrowser2ProtocolGuid, nullptr, &Interface)) || Interface == nullptr) {
      return nullptr;
    }
    mFormBrowser = static_cast<EFI_FORM_BROWSER2_PROTOCOL *>(Interface);
  }

  UINTN Size = 0;
  if (SetText != nullptr) {
    // The browser takes the text as a non-const EFI_STRING but only reads it when setting.
    auto Text = const_cast<EFI_STRING>(SetText);
    EFI_STATUS Status = mFormBrowser->BrowserCallback(mFormBrowser, &Size, Text, FALSE, Guid, Name);
    return EFI_ERROR(Status) ? nullptr : Text;
  }

  CHAR16 Probe = 0;
  EFI_STATUS Status = mFormBrowser->BrowserCallback(mFormBrowser, &Size, &Probe, TRUE, Guid, Name);
  if (Status == EFI_SUCCESS) {
    // Nothing uncommitted: an empty text.
    return static_cast<EFI_STRING>(AllocateZeroPool(sizeof(CHAR16)));
  }
  if (Status != EFI_BUFFER_TOO_SMALL) return nullptr;
  // One character more than reported, zero-filled, so the text is always terminated.
  PoolPtr<CHAR16> Text = PoolPtr<CHAR16>::AllocateZero(Size / sizeof(CHAR16) + 1);
  if (!Text) return nullptr;
  Status = mFormBrowser->BrowserCallback(mFormBrowser, &Size, Text.Get(), TRUE, Guid, Name);
  if (EFI_ERROR(Status)) return nullptr;
  return Text.Release();
}

VOID HiiGetBrowserValues(CONST EFI_GUID *Guid, CONST CHAR16 *Name, UINTN BufferSize, UINT8 *Buffer) {
  PoolPtr<CHAR16> Text(HiiBrowserExchange(Guid, Name, nullptr));
  if (!Text) return;

  // "<template>&<browser text>", so routing sees a well-formed configuration response.
  UINTN Capacity = mTemplateLength + StrLen(Text.Get()) + 2;
  PoolPtr<CHAR16> Response = PoolPtr<CHAR16>::AllocateZero(Capacity);
  if (!Response) return;
  UnicodeFormat(Response.Get(), Capacity * sizeof(CHAR16), u"%s&%s", mTemplateHeader, Text.Get());
  Text.Reset();

  EFI_STRING Progress = nullptr;
  UINTN Size = BufferSize;
  // A routing failure leaves the buffer to the caller as routing left it; there is no result.
  gHiiConfigRouting->ConfigToBlock(gHiiConfigRouting, Response.Get(), Buffer, &Size, &Progress);
}

VOID HiiSetBrowserValues(CONST EFI_GUID *Guid, CONST CHAR16 *Name, UINTN BufferSize, CONST UINT8 *Buffer) {
  ASSERT((Buffer != NULL));
  // One block from offset 0 over the whole buffer.
  UINTN Capacity = mTemplateLength + 33;
  PoolPtr<CHAR16> Request = PoolPtr<CHAR16>::AllocateZero(Capacity);
  if (!Request) return;
  UnicodeFormat(Request.Get(), Capacity * sizeof(CHAR16), u"%s&OFFSET=0&WIDTH=%016LX", mTemplateHeader,
                static_cast<UINT64>(BufferSize));

  PoolPtr<CHAR16> Result;
  EFI_STRING Progress = nullptr;
  EFI_STATUS Status = gHiiConfigRouting->BlockToConfig(gHiiConfigRouting, Request.Get(), Buffer, BufferSize,
                                                       Result.OutPointer(), &Progress);
  if (EFI_ERROR(Status) || !Result) return;

  // The browser gets only the OFFSET, WIDTH and VALUE pairs, after the template header and the
  // '&' that routing echoes before them. A result that does not begin so is not skipped into
  // (it may be shorter than the header): nothing is sent.
  CONST CHAR16 *Pairs = Result.Get();
  if (StrnLenS(Pairs, mTemplateLength + 1) <= mTemplateLength ||
      UnicodeCompareN(Pairs, mTemplateHeader, mTemplateLength) != 0 || Pairs[mTemplateLength] != u'&') {
    return;
  }
  HiiBrowserExchange(Guid, Name, Pairs + mTemplateLength + 1);
}
