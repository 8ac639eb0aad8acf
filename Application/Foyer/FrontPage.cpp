// The front page: its package list and device path, the banner filled from SMBIOS and the
// configuration values, and its configuration-access interface (Continue, Reset, language).
#include "Foyer.h"
#include "FrontPageForms.h"
#include "String.h"

#include <Guid/GlobalVariable.h>
#include <Guid/SmBios.h>
#include <IndustryStandard/SmBios.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PcdLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/DevicePath.h>
#include <Protocol/Smbios.h>

constinit EFI_GUID gFrontPageFormSetGuid = FrontPageForms::FormSetGuid;

namespace {

constexpr UINTN PcdTestKeyUsed = 32;

constexpr auto mFrontPagePackages = HiiPackage::Packages<FrontPageForms::Forms, FoyerStrings::Strings>();

constexpr MenuModuleDescriptor mFrontPage = {
    .Signature = FrontPageSignature,
    .FormSetGuid = FrontPageForms::FormSetGuid,
    .DevicePathGuid = {0x8E6D99EE, 0x7531, 0x48F8, {0x87, 0x45, 0x7F, 0x61, 0x44, 0x46, 0x8F, 0xF2}},
    .Packages = mFrontPagePackages.List,
    .ConfigAccess = {.ExtractConfig = MenuStorelessExtractConfig,
                     .RouteConfig = MenuStorelessRouteConfig,
                     .Callback = FrontPageCallback},
};

// Size of the speed and memory texts, in bytes.
constexpr UINTN SpeedTextSize = 32;
constexpr UINTN MemoryTextSize = 36;

// Passes the pool string Text through the platform hook (which may replace it), writes the
// result as Id and frees it. Without a Text nothing is written.
VOID CustomizeAndWriteLine(EFI_HII_HANDLE HiiHandle, EFI_STRING Text, EFI_STRING_ID Id, UINTN LineNumber,
                           BOOLEAN LeftFlag) {
  if (Text == nullptr) {
    return;
  }
  CustomizeBannerLine(LineNumber, LeftFlag, &Text);
  PoolPtr<CHAR16> Line(Text);
  HiiWriteString(HiiHandle, Id, Line.Get());
}

// Reads a banner string, passes it through the platform hook and writes it back.
VOID CustomizeStoredLine(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID Id, UINTN LineNumber, BOOLEAN LeftFlag) {
  CustomizeAndWriteLine(HiiHandle, HiiReadString(HiiHandle, Id), Id, LineNumber, LeftFlag);
}

// The published SMBIOS structure table (from the 3.0 entry point, else the 2.x one); empty when
// there is none.
struct StructureTable {
  UINTN Start;
  UINTN End;
};

StructureTable PublishedStructureTable() {
  VOID *EntryPoint = nullptr;
  if (!EFI_ERROR(EfiGetSystemConfigurationTable(&gEfiSmbios3TableGuid, &EntryPoint)) && EntryPoint != nullptr) {
    auto *Entry = static_cast<CONST SMBIOS_TABLE_3_0_ENTRY_POINT *>(EntryPoint);
    const UINT64 Start = ReadUnaligned64(&Entry->TableAddress);
    const UINT32 Size = ReadUnaligned32(&Entry->TableMaximumSize);
    if (Start + Size >= Start) return {static_cast<UINTN>(Start), static_cast<UINTN>(Start + Size)};
  }
  if (!EFI_ERROR(EfiGetSystemConfigurationTable(&gEfiSmbiosTableGuid, &EntryPoint)) && EntryPoint != nullptr) {
    auto *Entry = static_cast<CONST SMBIOS_TABLE_ENTRY_POINT *>(EntryPoint);
    const UINTN Start = ReadUnaligned32(&Entry->TableAddress);
    return {Start, Start + ReadUnaligned16(&Entry->TableLength)};
  }
  return {0, 0};
}

// The largest structure table a 2.x entry point can describe; a structure the published table
// does not hold is read no further than this from its start.
constexpr UINTN MaxStructureTableLength = 0xFFFF;

// The bytes from Record that may be read: up to the end of the published structure table when
// the record lies inside it, otherwise as far as one structure table could reach.
UINTN ReadableBytes(const StructureTable &Table, CONST EFI_SMBIOS_TABLE_HEADER *Record) {
  const UINTN At = reinterpret_cast<UINTN>(Record);
  if (At >= Table.Start && At < Table.End) return Table.End - At;
  return MaxStructureTableLength;
}

// The SMBIOS string with the index at byte IndexOffset of Record (Readable bytes, its formatted
// area among them), customised and written as Id.
VOID WriteSmbiosLine(EFI_HII_HANDLE HiiHandle, CONST EFI_SMBIOS_TABLE_HEADER *Record, UINTN Readable, UINTN IndexOffset,
                     EFI_STRING_ID Id, UINTN LineNumber, BOOLEAN LeftFlag) {
  CONST UINT8 *Bytes = reinterpret_cast<CONST UINT8 *>(Record);
  // A formatted area too short for the field has no string for it.
  UINT8 Index = IndexOffset < Record->Length ? Bytes[IndexOffset] : 0;
  // The string set starts right after the formatted area.
  EFI_STRING Text = nullptr;
  GetSmbiosString(reinterpret_cast<CONST CHAR8 *>(Bytes + Record->Length), Readable - Record->Length, Index, &Text);
  CustomizeAndWriteLine(HiiHandle, Text, Id, LineNumber, LeftFlag);
}

// Customises Text and writes it as Id (Text is a stack buffer; the hook needs a pool copy).
VOID WriteTextLine(EFI_HII_HANDLE HiiHandle, CONST CHAR16 *Text, EFI_STRING_ID Id, UINTN LineNumber, BOOLEAN LeftFlag) {
  PoolPtr<CHAR16> Copy = PoolPtr<CHAR16>::Copy(StrSize(Text), Text);
  ASSERT(Copy.Get() != NULL);
  CustomizeAndWriteLine(HiiHandle, Copy.Release(), Id, LineNumber, LeftFlag);
}

}  // namespace

constinit FrontPagePrivate gFrontPagePrivate = {MenuModuleRecord(mFrontPage)};

// ---- Registration ---------------------------------------------------------------------------

VOID RegisterFrontPage() {
  EFI_STATUS Status = MenuModuleInstall(gFrontPagePrivate);
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) return;
  UpdateFrontPageBanner(gFrontPagePrivate.HiiHandle);
  BuildFrontPageMenu(gFrontPagePrivate.HiiHandle);
}

VOID UnregisterFrontPage() { MenuModuleUninstall(gFrontPagePrivate); }

// ---- Banner ---------------------------------------------------------------------------------

VOID CustomizeBannerLine(UINTN LineNumber, BOOLEAN LeftFlag, EFI_STRING *BannerText) {
  if (LineNumber != 5 || !LeftFlag) {
    return;
  }
  if (GetPcdProtocol()->GetBool(PcdTestKeyUsed)) {
    PoolPtr<CHAR16> Warning(HiiReadString(gFrontPagePrivate.HiiHandle, STR_TEST_KEY_USED));
    if (Warning) {
      // The caller's pool string is replaced: it is freed here and the warning handed over.
      PoolPtr<CHAR16> Replaced(*BannerText);
      *BannerText = Warning.Release();
    }
  }
}

EFI_STATUS GetSmbiosString(CONST CHAR8 *StringSet, UINTN SetSize, UINT8 Index, EFI_STRING *String) {
  if (Index == 0) {
    *String = PoolPtr<CHAR16>::AllocateZero(1).Release();
    return EFI_SUCCESS;
  }
  // Walk the set string by string; it ends where a string is followed directly by a second NUL
  // (a set without strings is two NULs). A string whose NUL lies beyond SetSize ends the walk
  // without a result.
  CONST CHAR8 *Selected = nullptr;
  UINTN Position = 0;
  const BOOLEAN Empty = SetSize >= 2 && StringSet[0] == '\0' && StringSet[1] == '\0';
  for (UINT8 Remaining = Index; !Empty && Position < SetSize; Remaining--) {
    const UINTN Length = AsciiStrnLenS(StringSet + Position, SetSize - Position);
    if (Length == SetSize - Position) break;  // no terminator within the table
    if (Remaining == 1) {
      Selected = StringSet + Position;
      break;
    }
    Position += Length + 1;
    if (Position >= SetSize || StringSet[Position] == '\0') break;  // the set ended before the index
  }
  if (Selected == nullptr || *Selected == '\0') {
    *String = HiiReadString(gStringPackHandle, MenuMissingStringId);
    return EFI_SUCCESS;
  }
  *String = AsciiToPoolString(Selected);
  return EFI_SUCCESS;
}

EFI_STRING AsciiToPoolString(CONST CHAR8 *Text) {
  UINTN Length = AsciiStrLen(Text);
  PoolPtr<CHAR16> Wide = PoolPtr<CHAR16>::Allocate(Length + 1);
  ASSERT(Wide.Get() != NULL);
  if (Wide) {
    for (UINTN Position = 0; Position <= Length; Position++) {
      Wide[Position] = static_cast<CHAR16>(static_cast<UINT8>(Text[Position]));
    }
  }
  return Wide.Release();
}

VOID ConvertProcessorSpeedToText(UINT16 SpeedMhz, CHAR16 *Buffer, UINTN BufferSize) {
  UnicodeFormat(Buffer, BufferSize, u"%d.%02d GHz", SpeedMhz / 1000, (SpeedMhz % 1000) / 10);
}

VOID UpdateFrontPageBanner(EFI_HII_HANDLE HiiHandle) {
  // Lines 4 and 5 are only customised.
  CustomizeStoredLine(HiiHandle, STR_CUSTOMIZE_BANNER_LINE4_LEFT, 4, TRUE);
  CustomizeStoredLine(HiiHandle, STR_CUSTOMIZE_BANNER_LINE4_RIGHT, 4, FALSE);
  CustomizeStoredLine(HiiHandle, STR_CUSTOMIZE_BANNER_LINE5_LEFT, 5, TRUE);
  CustomizeStoredLine(HiiHandle, STR_CUSTOMIZE_BANNER_LINE5_RIGHT, 5, FALSE);

  EFI_SMBIOS_PROTOCOL *Smbios = nullptr;
  if (EFI_ERROR(gBS->LocateProtocol(&gEfiSmbiosProtocolGuid, nullptr, reinterpret_cast<VOID **>(&Smbios))) ||
      Smbios == nullptr) {
    CustomizeStoredLine(HiiHandle, STR_FRONT_PAGE_COMPUTER_MODEL, 1, TRUE);
    CustomizeStoredLine(HiiHandle, STR_FRONT_PAGE_CPU_MODEL, 2, TRUE);
    CustomizeStoredLine(HiiHandle, STR_FRONT_PAGE_CPU_SPEED, 2, FALSE);
    CustomizeStoredLine(HiiHandle, STR_FRONT_PAGE_BIOS_VERSION, 3, TRUE);
    CustomizeStoredLine(HiiHandle, STR_FRONT_PAGE_MEMORY_SIZE, 3, FALSE);
    return;
  }

  const StructureTable Table = PublishedStructureTable();
  BOOLEAN FoundCpu = FALSE;
  UINT64 InstalledMemory = 0;  // MiB
  EFI_SMBIOS_HANDLE SmbiosHandle = SMBIOS_HANDLE_PI_RESERVED;
  EFI_SMBIOS_TABLE_HEADER *Record = nullptr;
  while (!EFI_ERROR(Smbios->GetNext(Smbios, &SmbiosHandle, nullptr, &Record, nullptr))) {
    // Fields past the record's formatted area are treated as absent; a record whose formatted
    // area runs past the end of the table is skipped.
    CONST UINT8 *Bytes = reinterpret_cast<CONST UINT8 *>(Record);
    const UINTN Length = Record->Length;
    const UINTN Readable = ReadableBytes(Table, Record);
    if (Length < sizeof(EFI_SMBIOS_TABLE_HEADER) || Length > Readable) continue;
    switch (Record->Type) {
      case SMBIOS_TYPE_BIOS_INFORMATION:
        WriteSmbiosLine(HiiHandle, Record, Readable, 0x05, STR_FRONT_PAGE_BIOS_VERSION, 3, TRUE);
        break;
      case SMBIOS_TYPE_SYSTEM_INFORMATION:
        WriteSmbiosLine(HiiHandle, Record, Readable, 0x05, STR_FRONT_PAGE_COMPUTER_MODEL, 1, TRUE);
        break;
      case SMBIOS_TYPE_PROCESSOR_INFORMATION:
        // The first populated socket describes the processor.
        if (!FoundCpu && Length > 0x18 && (Bytes[0x18] & 0x40) != 0) {
          FoundCpu = TRUE;
          WriteSmbiosLine(HiiHandle, Record, Readable, 0x10, STR_FRONT_PAGE_CPU_MODEL, 2, TRUE);
          CHAR16 Speed[SpeedTextSize / sizeof(CHAR16)];
          ConvertProcessorSpeedToText(ReadUnaligned16(Bytes + 0x16), Speed, sizeof(Speed));
          WriteTextLine(HiiHandle, Speed, STR_FRONT_PAGE_CPU_SPEED, 2, FALSE);
        }
        break;
      case SMBIOS_TYPE_MEMORY_ARRAY_MAPPED_ADDRESS: {
        if (Length < 0x0C) break;
        const UINT32 Start = ReadUnaligned32(Bytes + 0x04);
        if (Start != 0xFFFFFFFF) {
          // Addresses in KiB.
          const UINT32 End = ReadUnaligned32(Bytes + 0x08);
          if (End >= Start) InstalledMemory += (static_cast<UINT64>(End) + 1 - Start) >> 10;
        } else if (Length >= 0x1F) {
          // Extended addresses in bytes.
          const UINT64 ExtendedStart = ReadUnaligned64(Bytes + 0x0F);
          const UINT64 ExtendedEnd = ReadUnaligned64(Bytes + 0x17);
          if (ExtendedEnd >= ExtendedStart) InstalledMemory += (ExtendedEnd - ExtendedStart + 1) >> 20;
        }
        break;
      }
      default: break;
    }
  }

  CHAR16 Memory[MemoryTextSize / sizeof(CHAR16)];
  // The total is shown truncated to 32 bits.
  UnicodeFormat(Memory, sizeof(Memory), u"%Lu MB RAM", static_cast<UINT64>(static_cast<UINT32>(InstalledMemory)));
  WriteTextLine(HiiHandle, Memory, STR_FRONT_PAGE_MEMORY_SIZE, 3, FALSE);
}

// ---- Configuration access -------------------------------------------------------------------

EFI_STATUS EFIAPI FrontPageCallback(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action,
                                    EFI_QUESTION_ID QuestionId, UINT8, EFI_IFR_TYPE_VALUE *Value,
                                    EFI_BROWSER_ACTION_REQUEST *ActionRequest) {
  if (MenuPrivateFromThis<FrontPagePrivate>(This, FrontPageSignature) == nullptr) return EFI_INVALID_PARAMETER;
  if (QuestionId != FrontPageKeyContinue && QuestionId != FrontPageKeyReset && QuestionId != FrontPageKeyLanguage) {
    return EFI_UNSUPPORTED;
  }
  if (Action == EFI_BROWSER_ACTION_RETRIEVE) {
    if (QuestionId == FrontPageKeyLanguage && Value != nullptr) {
      Value->u8 = gCurrentLanguageIndex;
      return EFI_SUCCESS;
    }
    return EFI_UNSUPPORTED;
  }
  if (Action != EFI_BROWSER_ACTION_CHANGED) {
    return EFI_UNSUPPORTED;
  }
  if (Value == nullptr || ActionRequest == nullptr) {
    return EFI_INVALID_PARAMETER;
  }

  switch (QuestionId) {
    case FrontPageKeyContinue: *ActionRequest = EFI_BROWSER_ACTION_REQUEST_EXIT; return EFI_SUCCESS;
    case FrontPageKeyReset: gRT->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr); return EFI_UNSUPPORTED;
    default: break;
  }

  // The language choice: the code at the chosen position becomes PlatformLang.
  if (gLanguageString == nullptr) {
    return EFI_SUCCESS;
  }
  PoolPtr<CHAR8> Lang = PoolPtr<CHAR8>::AllocateZero(AsciiStrSize(gLanguageString));
  ASSERT(Lang.Get() != NULL);
  if (!Lang) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINT8 Index = 0;
  BOOLEAN Found = FALSE;
  CHAR8 *LangCode = gLanguageString;
  while (*LangCode != '\0') {
    NextLanguageCode(&LangCode, Lang.Get());
    if (Index == Value->u8) {
      gCurrentLanguageIndex = Index;
      Found = TRUE;
      break;
    }
    Index++;
  }
  if (!Found) {
    ASSERT(FALSE);
    return EFI_SUCCESS;
  }
  EFI_STATUS Status =
      gRT->SetVariable(const_cast<CHAR16 *>(u"PlatformLang"), &gEfiGlobalVariableGuid,
                       EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                       AsciiStrSize(Lang.Get()), Lang.Get());
  return EFI_ERROR(Status) ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}
