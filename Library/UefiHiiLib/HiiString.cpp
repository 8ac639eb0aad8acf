// Strings of a package list: read in the best language, written in every language.
#include <Guid/GlobalVariable.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/UefiLib.h>

#include "HiiLibInternal.h"

namespace {
// Configuration languages ("x-UEFI...") hold no user-visible text and are never written.
constexpr CHAR8 ConfigurationLanguagePrefix[] = "x-UEFI";
constexpr UINTN ConfigurationLanguagePrefixLength = sizeof(ConfigurationLanguagePrefix) - 1;

// PlatformLang as a NUL-terminated pool string (the variable's bytes need not carry a
// terminator), or null when it is absent or memory runs out.
CHAR8 *ReadPlatformLanguage() {
  VOID *Value = nullptr;
  UINTN Size = 0;
  if (EFI_ERROR(GetEfiGlobalVariable2(EFI_PLATFORM_LANG_VARIABLE_NAME, &Value, &Size)) || Value == nullptr)
    return nullptr;
  PoolPtr<VOID> Owned(Value);
  PoolPtr<CHAR8> Language = PoolPtr<CHAR8>::AllocateZero(Size + 1);
  if (!Language) return nullptr;
  CopyMem(Language.Get(), Value, Size);
  return Language.Release();
}
}  // namespace

EFI_STRING HiiReadString(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID StringId) {
  ASSERT((HiiHandle != NULL));
  ASSERT((StringId != 0));

  PoolPtr<CHAR8> Supported(HiiSupportedLanguages(HiiHandle));
  if (!Supported) return nullptr;
  PoolPtr<CHAR8> PlatformLanguage(ReadPlatformLanguage());
  // Candidates in priority order: an empty preferred language, PlatformLang, then the list
  // itself, whose first entry always matches.
  PoolPtr<CHAR8> Best(GetBestLanguage(Supported.Get(), FALSE, "", PlatformLanguage ? PlatformLanguage.Get() : "",
                                      Supported.Get(), nullptr));
  if (!Best) return nullptr;

  CHAR16 Probe = 0;
  UINTN Size = 0;
  EFI_STATUS Status = gHiiString->GetString(gHiiString, Best.Get(), HiiHandle, StringId, &Probe, &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) return nullptr;
  // One character more than reported, zero-filled, so the text is always terminated.
  UINTN Characters = Size / sizeof(CHAR16) + 1;
  PoolPtr<CHAR16> String = PoolPtr<CHAR16>::AllocateZero(Characters);
  if (!String) return nullptr;
  Status = gHiiString->GetString(gHiiString, Best.Get(), HiiHandle, StringId, String.Get(), &Size, nullptr);
  if (EFI_ERROR(Status)) return nullptr;
  return String.Release();
}

EFI_STRING_ID HiiWriteString(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID StringId, CONST CHAR16 *String) {
  ASSERT((HiiHandle != NULL));
  ASSERT((String != NULL));

  PoolPtr<CHAR8> Languages(HiiSupportedLanguages(HiiHandle));
  if (!Languages) return 0;

  // The string protocol takes the text as a non-const EFI_STRING but only reads it.
  auto Text = const_cast<EFI_STRING>(String);
  EFI_STATUS Status = EFI_INVALID_PARAMETER;  // stays so when no language is written
  CHAR8 *Code = Languages.Get();
  while (*Code != '\0') {
    // Cut the list in place at the next ';' so Code is one NUL-terminated language code.
    CHAR8 *Next = Code;
    while (*Next != '\0' && *Next != ';') Next++;
    BOOLEAN More = *Next == ';';
    *Next = '\0';

    if (AsciiCompareN(Code, ConfigurationLanguagePrefix, ConfigurationLanguagePrefixLength) != 0) {
      if (StringId == 0) {
        // The first language gets a new id; the same id is then set in every later language.
        Status = gHiiString->NewString(gHiiString, HiiHandle, &StringId, Code, nullptr, Text, nullptr);
      } else {
        Status = gHiiString->SetString(gHiiString, HiiHandle, StringId, Code, Text, nullptr);
      }
      if (EFI_ERROR(Status)) break;
    }
    if (!More) break;
    Code = Next + 1;
  }
  return EFI_ERROR(Status) ? 0 : StringId;
}
