// The front page: its package list and device path, the banner filled from SMBIOS and the
// configuration values, and its configuration-access interface (Continue, Reset, language).
#include "Foyer.h"
#include "FrontPageForms.h"
#include "String.h"

#include <Guid/GlobalVariable.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PcdLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/DevicePath.h>
#include <Protocol/Smbios.h>

#define PCD_TOKEN_TEST_KEY_USED 32

constinit EFI_GUID gFrontPageFormSetGuid = FrontPageForms::FormSetGuid;
constinit EFI_GUID gFrontPageDevicePathGuid = {
    0x8E6D99EE, 0x7531, 0x48F8, {0x87, 0x45, 0x7F, 0x61, 0x44, 0x46, 0x8F, 0xF2}};

constinit FrontPagePrivate gFrontPagePrivate = {
    FRONT_PAGE_CALLBACK_DATA_SIGNATURE,
    nullptr,
    nullptr,
    {FrontPageExtractConfig, FrontPageRouteConfig, FrontPageCallback},
};

namespace {

// The front page's two-node vendor device path.
struct HiiVendorDevicePath {
  VENDOR_DEVICE_PATH VendorDevicePath;
  EFI_DEVICE_PATH_PROTOCOL End;
};
static_assert(sizeof(HiiVendorDevicePath) == 24);

constinit HiiVendorDevicePath mFrontPageHiiVendorDevicePath = {
    {{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {static_cast<UINT8>(sizeof(VENDOR_DEVICE_PATH)), 0}},
     {0x8E6D99EE, 0x7531, 0x48F8, {0x87, 0x45, 0x7F, 0x61, 0x44, 0x46, 0x8F, 0xF2}}},
    {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {static_cast<UINT8>(END_DEVICE_PATH_LENGTH), 0}},
};

// Size of the speed and memory texts, in bytes.
constexpr UINTN SpeedTextSize = 32;
constexpr UINTN MemoryTextSize = 36;

FrontPagePrivate *PrivateFromConfigAccess(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This) {
  // The interface is a field of the private record; step back to the record's start.
  auto *Private = BASE_CR(This, FrontPagePrivate, ConfigAccess);
  ASSERT(Private->Signature == FRONT_PAGE_CALLBACK_DATA_SIGNATURE);
  return Private;
}

// Passes the pool string Text through the platform hook (which may replace it), writes the
// result as Id and frees it. Without a Text nothing is written.
VOID CustomizeAndWriteLine(EFI_HII_HANDLE HiiHandle, EFI_STRING Text, EFI_STRING_ID Id, UINTN LineNumber,
                           BOOLEAN LeftFlag) {
  if (Text == nullptr) {
    return;
  }
  CustomizeBannerLine(LineNumber, LeftFlag, &Text);
  HiiWriteString(HiiHandle, Id, Text);
  FreePool(Text);
}

// Reads a banner string, passes it through the platform hook and writes it back.
VOID CustomizeStoredLine(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID Id, UINTN LineNumber, BOOLEAN LeftFlag) {
  CustomizeAndWriteLine(HiiHandle, HiiReadString(HiiHandle, Id), Id, LineNumber, LeftFlag);
}

// The SMBIOS string with the index at byte IndexOffset of Record, customised and written as Id.
VOID WriteSmbiosLine(EFI_HII_HANDLE HiiHandle, CONST EFI_SMBIOS_TABLE_HEADER *Record, UINTN IndexOffset,
                     EFI_STRING_ID Id, UINTN LineNumber, BOOLEAN LeftFlag) {
  CONST UINT8 *Bytes = reinterpret_cast<CONST UINT8 *>(Record);
  // A formatted area too short for the field has no string for it.
  UINT8 Index = IndexOffset < Record->Length ? Bytes[IndexOffset] : 0;
  // The string set starts right after the formatted area.
  EFI_STRING Text = nullptr;
  GetSmbiosString(reinterpret_cast<CONST CHAR8 *>(Bytes + Record->Length), Index, &Text);
  CustomizeAndWriteLine(HiiHandle, Text, Id, LineNumber, LeftFlag);
}

// Customises Text and writes it as Id (Text is a stack buffer; the hook needs a pool copy).
VOID WriteTextLine(EFI_HII_HANDLE HiiHandle, CONST CHAR16 *Text, EFI_STRING_ID Id, UINTN LineNumber, BOOLEAN LeftFlag) {
  auto *Copy = static_cast<EFI_STRING>(AllocateCopyPool(StrSize(Text), Text));
  ASSERT(Copy != NULL);
  CustomizeAndWriteLine(HiiHandle, Copy, Id, LineNumber, LeftFlag);
}

}  // namespace

// ---- Registration ---------------------------------------------------------------------------

VOID RegisterFrontPage() {
  gFrontPagePrivate.DriverHandle = nullptr;
  EFI_STATUS Status = gBS->InstallMultipleProtocolInterfaces(
      &gFrontPagePrivate.DriverHandle, &gEfiDevicePathProtocolGuid, &mFrontPageHiiVendorDevicePath,
      &gEfiHiiConfigAccessProtocolGuid, &gFrontPagePrivate.ConfigAccess, nullptr);
  ASSERT_EFI_ERROR(Status);

  gFrontPagePrivate.HiiHandle =
      HiiRegisterPackages(&gFrontPageFormSetGuid, gFrontPagePrivate.DriverHandle, FrontPageForms::Forms.Data,
                          FoyerStrings::StringsEnglish.Data, FoyerStrings::StringsFrench.Data, nullptr);
  ASSERT(gFrontPagePrivate.HiiHandle != NULL);
  if (gFrontPagePrivate.HiiHandle == nullptr) {
    return;
  }
  UpdateFrontPageBanner(gFrontPagePrivate.HiiHandle);
  BuildFrontPageMenu(gFrontPagePrivate.HiiHandle);
}

VOID UnregisterFrontPage() {
  if (gFrontPagePrivate.DriverHandle != nullptr) {
    EFI_STATUS Status = gBS->UninstallMultipleProtocolInterfaces(
        gFrontPagePrivate.DriverHandle, &gEfiDevicePathProtocolGuid, &mFrontPageHiiVendorDevicePath,
        &gEfiHiiConfigAccessProtocolGuid, &gFrontPagePrivate.ConfigAccess, nullptr);
    ASSERT_EFI_ERROR(Status);
    gFrontPagePrivate.DriverHandle = nullptr;
  }
  if (gFrontPagePrivate.HiiHandle != nullptr) {
    HiiUnregisterPackages(gFrontPagePrivate.HiiHandle);
    gFrontPagePrivate.HiiHandle = nullptr;
  }
}

// ---- Banner ---------------------------------------------------------------------------------

VOID CustomizeBannerLine(UINTN LineNumber, BOOLEAN LeftFlag, EFI_STRING *BannerText) {
  if (LineNumber != 5 || !LeftFlag) {
    return;
  }
  if (GetPcdProtocol()->GetBool(PCD_TOKEN_TEST_KEY_USED)) {
    EFI_STRING Warning = HiiReadString(gFrontPagePrivate.HiiHandle, STR_TEST_KEY_USED);
    if (Warning != nullptr) {
      if (*BannerText != nullptr) FreePool(*BannerText);
      *BannerText = Warning;
    }
  }
}

EFI_STATUS GetSmbiosString(CONST CHAR8 *StringSet, UINT8 Index, EFI_STRING *String) {
  if (Index == 0) {
    *String = static_cast<EFI_STRING>(AllocateZeroPool(sizeof(CHAR16)));
    return EFI_SUCCESS;
  }
  // Walk the set string by string; it ends where a string is followed directly by a second NUL
  // (a set without strings is two NULs).
  CONST CHAR8 *Selected = nullptr;
  CONST CHAR8 *Walk = StringSet;
  if (!(Walk[0] == '\0' && Walk[1] == '\0')) {
    for (UINT8 Remaining = Index; Remaining > 0; Remaining--) {
      if (Remaining == 1) {
        Selected = Walk;
        break;
      }
      Walk += AsciiStrLen(Walk) + 1;
      if (*Walk == '\0') {
        break;  // the set ended before the index
      }
    }
  }
  if (Selected == nullptr || *Selected == '\0') {
    *String = HiiReadString(gStringPackHandle, STR_MISSING_STRING);
    return EFI_SUCCESS;
  }
  *String = AsciiToPoolString(Selected);
  return EFI_SUCCESS;
}

EFI_STRING AsciiToPoolString(CONST CHAR8 *Text) {
  UINTN Length = AsciiStrLen(Text);
  auto *Wide = static_cast<EFI_STRING>(AllocatePool((Length + 1) * sizeof(CHAR16)));
  ASSERT(Wide != NULL);
  if (Wide != nullptr) {
    for (UINTN Position = 0; Position <= Length; Position++) {
      Wide[Position] = static_cast<CHAR16>(static_cast<UINT8>(Text[Position]));
    }
  }
  return Wide;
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

  BOOLEAN FoundCpu = FALSE;
  UINT64 InstalledMemory = 0;  // MiB
  EFI_SMBIOS_HANDLE SmbiosHandle = SMBIOS_HANDLE_PI_RESERVED;
  EFI_SMBIOS_TABLE_HEADER *Record = nullptr;
  while (!EFI_ERROR(Smbios->GetNext(Smbios, &SmbiosHandle, nullptr, &Record, nullptr))) {
    // Fields past the record's formatted area are treated as absent.
    CONST UINT8 *Bytes = reinterpret_cast<CONST UINT8 *>(Record);
    const UINTN Length = Record->Length;
    switch (Record->Type) {
      case SMBIOS_TYPE_BIOS_INFORMATION:
        WriteSmbiosLine(HiiHandle, Record, 0x05, STR_FRONT_PAGE_BIOS_VERSION, 3, TRUE);
        break;
      case SMBIOS_TYPE_SYSTEM_INFORMATION:
        WriteSmbiosLine(HiiHandle, Record, 0x05, STR_FRONT_PAGE_COMPUTER_MODEL, 1, TRUE);
        break;
      case SMBIOS_TYPE_PROCESSOR_INFORMATION:
        // The first populated socket describes the processor.
        if (!FoundCpu && Length > 0x18 && (Bytes[0x18] & 0x40) != 0) {
          FoundCpu = TRUE;
          WriteSmbiosLine(HiiHandle, Record, 0x10, STR_FRONT_PAGE_CPU_MODEL, 2, TRUE);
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

EFI_STATUS EFIAPI FrontPageExtractConfig(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *, CONST EFI_STRING Request,
                                         EFI_STRING *Progress, EFI_STRING *Results) {
  if (Progress == nullptr || Results == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The front page has no variable store.
  *Progress = Request;
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI FrontPageRouteConfig(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *, CONST EFI_STRING Configuration,
                                       EFI_STRING *Progress) {
  if (Configuration == nullptr || Progress == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Progress = Configuration;
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI FrontPageCallback(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action,
                                    EFI_QUESTION_ID QuestionId, UINT8, EFI_IFR_TYPE_VALUE *Value,
                                    EFI_BROWSER_ACTION_REQUEST *ActionRequest) {
  if (This != nullptr) PrivateFromConfigAccess(This);
  if (QuestionId != FRONT_PAGE_KEY_CONTINUE && QuestionId != FRONT_PAGE_KEY_RESET &&
      QuestionId != FRONT_PAGE_KEY_LANGUAGE) {
    return EFI_UNSUPPORTED;
  }
  if (Action == EFI_BROWSER_ACTION_RETRIEVE) {
    if (QuestionId == FRONT_PAGE_KEY_LANGUAGE && Value != nullptr) {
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
    case FRONT_PAGE_KEY_CONTINUE: *ActionRequest = EFI_BROWSER_ACTION_REQUEST_EXIT; return EFI_SUCCESS;
    case FRONT_PAGE_KEY_RESET: gRT->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr); return EFI_UNSUPPORTED;
    default: break;
  }

  // The language choice: the code at the chosen position becomes PlatformLang.
  if (gLanguageString == nullptr) {
    return EFI_SUCCESS;
  }
  auto *Lang = static_cast<CHAR8 *>(AllocateZeroPool(AsciiStrSize(gLanguageString)));
  ASSERT(Lang != NULL);
  if (Lang == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  PoolPtr<CHAR8> LangOwner(Lang);
  UINT8 Index = 0;
  BOOLEAN Found = FALSE;
  CHAR8 *LangCode = gLanguageString;
  while (*LangCode != '\0') {
    NextLanguageCode(&LangCode, Lang);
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
                       AsciiStrSize(Lang), Lang);
  return EFI_ERROR(Status) ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}
