// The front page menu: the language choice, one link per form set of the front-page class,
// Continue and Reset, built at run time between the labels of the front page form.
#include "Foyer.h"
#include "String.h"

#include <Guid/FrontPageClass.h>
#include <Guid/GlobalVariable.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Protocol/HiiString.h>

constinit CHAR8 *gLanguageString = nullptr;
constinit EFI_STRING_ID *gLanguageToken = nullptr;
constinit UINT8 gCurrentLanguageIndex = 0;
constinit FormSetEntry *gHiiDriverList = nullptr;
constinit UINTN gHiiDriverListCapacity = 0;

namespace {

constexpr CHAR8 DefaultLanguages[] = "en;fr;en-US;fr-FR";

// Byte offsets in a form-set opcode: the GUID, title and help ids, the flags whose low two bits
// count the class GUIDs that follow the fixed part.
constexpr UINTN FormSetGuidOffset = 2;
constexpr UINTN FormSetTitleOffset = 18;
constexpr UINTN FormSetHelpOffset = 20;
constexpr UINTN FormSetFlagsOffset = 22;
constexpr UINTN FormSetFixedSize = 23;

// The name of language Code as the front page's own strings give it (string 1 in exactly that
// language), or the code itself widened.
EFI_STRING LanguageName(EFI_HII_STRING_PROTOCOL *HiiString, EFI_HII_HANDLE HiiHandle, CONST CHAR8 *Code) {
  UINTN StringSize = 0;
  CHAR16 Probe = 0;
  EFI_STATUS Status = HiiString->GetString(HiiString, Code, HiiHandle, STR_LANGUAGE_NAME, &Probe, &StringSize, nullptr);
  if (Status == EFI_BUFFER_TOO_SMALL) {
    auto *Name = static_cast<EFI_STRING>(AllocateZeroPool(StringSize));
    ASSERT(Name != NULL);
    if (Name != nullptr) {
      Status = HiiString->GetString(HiiString, Code, HiiHandle, STR_LANGUAGE_NAME, Name, &StringSize, nullptr);
      ASSERT_EFI_ERROR(Status);
      return Name;
    }
  }
  return AsciiToPoolString(Code);
}

// Copies a string of a package list into the front page's list: "Missing String" when it
// cannot be read.
EFI_STRING_ID CopyStringInto(EFI_HII_HANDLE Target, EFI_HII_HANDLE Source, EFI_STRING_ID Id) {
  EFI_STRING Text = Id != 0 ? HiiReadString(Source, Id) : nullptr;
  if (Text == nullptr) {
    Text = HiiReadString(gStringPackHandle, STR_MISSING_STRING);
    ASSERT(Text != NULL);
    if (Text == nullptr) return 0;
  }
  EFI_STRING_ID NewId = HiiWriteString(Target, 0, Text);
  FreePool(Text);
  return NewId;
}

// The driver handle's device path as text in the front page's list, or 0.
EFI_STRING_ID DevicePathStringOf(EFI_HII_HANDLE Target, EFI_HII_HANDLE Source) {
  EFI_HANDLE DriverHandle = nullptr;
  if (EFI_ERROR(gHiiDatabase->GetPackageListHandle(gHiiDatabase, Source, &DriverHandle))) {
    return 0;
  }
  EFI_DEVICE_PATH_PROTOCOL *DevicePath = DevicePathFromHandle(DriverHandle);
  if (DevicePath == nullptr) {
    return 0;
  }
  CHAR16 *Text = DevicePathToText(DevicePath);
  if (Text == nullptr) {
    return 0;
  }
  EFI_STRING_ID Id = HiiWriteString(Target, 0, Text);
  FreePool(Text);
  return Id;
}

// TRUE when the variable's bytes are exactly Code, with or without its NUL. The variable is
// read only within its size: it need not be terminated.
BOOLEAN IsSameCode(CONST CHAR8 *Value, UINTN Size, CONST CHAR8 *Code) {
  if (Value == nullptr) return FALSE;
  const UINTN Length = AsciiStrLen(Code);
  if (Size != Length && !(Size == Length + 1 && Value[Length] == '\0')) return FALSE;
  return CompareMem(Value, Code, Length) == 0;
}

VOID AddLanguageChoice(EFI_HII_HANDLE HiiHandle, OpCodeHandle *StartHandle) {
  OpCodesPtr Options = OpCodesPtr::Create();
  ASSERT(Options.Get() != NULL);
  if (!Options) return;

  CHAR8 *PlatformLang = nullptr;
  UINTN PlatformLangSize = 0;
  GetEfiGlobalVariable2(u"PlatformLang", reinterpret_cast<VOID **>(&PlatformLang), &PlatformLangSize);
  PoolPtr<CHAR8> PlatformLangOwner(PlatformLang);

  if (gLanguageString != nullptr) {
    FreePool(gLanguageString);
    gLanguageString = nullptr;
  }
  UINTN CodesSize = 0;
  GetEfiGlobalVariable2(u"PlatformLangCodes", reinterpret_cast<VOID **>(&gLanguageString), &CodesSize);
  // A variable without its terminator is read as if it had one.
  if (gLanguageString != nullptr && (CodesSize == 0 || gLanguageString[CodesSize - 1] != '\0')) {
    auto *Terminated = static_cast<CHAR8 *>(AllocateZeroPool(CodesSize + 1));
    ASSERT(Terminated != NULL);
    if (Terminated != nullptr) CopyMem(Terminated, gLanguageString, CodesSize);
    FreePool(gLanguageString);
    gLanguageString = Terminated;
  }
  if (gLanguageString == nullptr) {
    gLanguageString = static_cast<CHAR8 *>(AllocateCopyPool(sizeof(DefaultLanguages), DefaultLanguages));
    ASSERT(gLanguageString != NULL);
    if (gLanguageString == nullptr) return;
  }

  PoolPtr<CHAR8> Lang(static_cast<CHAR8 *>(AllocateZeroPool(AsciiStrSize(gLanguageString))));
  ASSERT(Lang.Get() != NULL);
  if (Lang.Get() == nullptr) return;

  if (gLanguageToken == nullptr) {
    UINTN Count = 0;
    for (CHAR8 *LangCode = gLanguageString; *LangCode != '\0'; Count++) NextLanguageCode(&LangCode, Lang.Get());
    gLanguageToken = static_cast<EFI_STRING_ID *>(AllocateZeroPool((Count + 1) * sizeof(EFI_STRING_ID)));
    ASSERT(gLanguageToken != NULL);
    if (gLanguageToken == nullptr) return;
    EFI_HII_STRING_PROTOCOL *HiiString = nullptr;
    EFI_STATUS Status = gBS->LocateProtocol(&gEfiHiiStringProtocolGuid, nullptr, reinterpret_cast<VOID **>(&HiiString));
    ASSERT_EFI_ERROR(Status);
    if (HiiString == nullptr) return;
    UINTN Index = 0;
    for (CHAR8 *LangCode = gLanguageString; *LangCode != '\0'; Index++) {
      NextLanguageCode(&LangCode, Lang.Get());
      EFI_STRING Name = LanguageName(HiiString, HiiHandle, Lang.Get());
      if (Name != nullptr) {
        gLanguageToken[Index] = HiiWriteString(HiiHandle, 0, Name);
        FreePool(Name);
      }
    }
  }

  // The codes read again after a change of PlatformLangCodes keep the names made first; codes
  // beyond the names made then get none.
  UINTN TokenCount = 0;
  while (gLanguageToken[TokenCount] != 0) TokenCount++;
  UINT8 OptionIndex = 0;
  for (CHAR8 *LangCode = gLanguageString; *LangCode != '\0'; OptionIndex++) {
    NextLanguageCode(&LangCode, Lang.Get());
    UINT8 Flags = 0;
    if (IsSameCode(PlatformLang, PlatformLangSize, Lang.Get())) {
      Flags = EFI_IFR_OPTION_DEFAULT;
      gCurrentLanguageIndex = OptionIndex;
    }
    EFI_STRING_ID Name = OptionIndex < TokenCount ? gLanguageToken[OptionIndex] : EFI_STRING_ID{STR_MISSING_STRING};
    HiiEmitOneOfOption(Options.Get(), Name, Flags, EFI_IFR_TYPE_NUM_SIZE_8, OptionIndex);
  }
  HiiEmitOneOf(StartHandle, FRONT_PAGE_KEY_LANGUAGE, 0, 0, STR_LANGUAGE_SELECT, STR_LANGUAGE_SELECT_HELP,
               EFI_IFR_FLAG_CALLBACK, EFI_IFR_NUMERIC_SIZE_1, Options.Get());
}

// Lists every form set of the front-page class in gHiiDriverList.
VOID CollectFormSets(EFI_HII_HANDLE HiiHandle) {
  if (gHiiDriverList != nullptr) {
    FreePool(gHiiDriverList);
    gHiiDriverList = nullptr;
  }
  EFI_HII_HANDLE *Handles = HiiListPackageHandles();
  ASSERT(Handles != NULL);
  if (Handles == nullptr) return;
  PoolPtr<EFI_HII_HANDLE> HandlesOwner(Handles);
  gHiiDriverListCapacity = FORM_SET_LIST_STEP;
  gHiiDriverList = static_cast<FormSetEntry *>(AllocateZeroPool(gHiiDriverListCapacity * sizeof(FormSetEntry)));
  ASSERT(gHiiDriverList != NULL);
  if (gHiiDriverList == nullptr) return;

  UINTN Count = 0;
  for (UINTN Index = 0; Handles[Index] != nullptr; Index++) {
    EFI_STRING_ID Title = 0;
    EFI_STRING_ID Help = 0;
    EFI_GUID FormSetGuid;
    if (!FindFormSetByClass(Handles[Index], &gFrontPageClassGuid, &Title, &Help, &FormSetGuid)) continue;
    FormSetEntry &Entry = gHiiDriverList[Count];
    Entry.PromptId = CopyStringInto(HiiHandle, Handles[Index], Title);
    Entry.HelpId = CopyStringInto(HiiHandle, Handles[Index], Help);
    Entry.DevicePathId = DevicePathStringOf(HiiHandle, Handles[Index]);
    CopyGuid(&Entry.FormSetGuid, &FormSetGuid);
    Entry.EmptyLineAfter = FALSE;
    if (Entry.PromptId == 0) continue;  // an entry without a title would end the list early
    Count++;
    // One zeroed entry always follows the last one.
    if (Count + 1 >= gHiiDriverListCapacity) {
      auto *Grown = static_cast<FormSetEntry *>(
          ReallocatePool(gHiiDriverListCapacity * sizeof(FormSetEntry),
                         (gHiiDriverListCapacity + FORM_SET_LIST_STEP) * sizeof(FormSetEntry), gHiiDriverList));
      ASSERT(Grown != NULL);
      if (Grown == nullptr) return;
      ZeroMem(Grown + gHiiDriverListCapacity, FORM_SET_LIST_STEP * sizeof(FormSetEntry));
      gHiiDriverList = Grown;
      gHiiDriverListCapacity += FORM_SET_LIST_STEP;
    }
  }
}

}  // namespace

VOID NextLanguageCode(CHAR8 **LangCode, CHAR8 *Lang) {
  ASSERT((LangCode != NULL) && (*LangCode != NULL) && (Lang != NULL));
  CHAR8 *Code = *LangCode;
  UINTN Length = 0;
  while (Code[Length] != '\0' && Code[Length] != ';') Length++;
  CopyMem(Lang, Code, Length);
  Lang[Length] = '\0';
  *LangCode = Code + Length + (Code[Length] == ';' ? 1 : 0);
}

BOOLEAN FindFormSetByClass(EFI_HII_HANDLE HiiHandle, CONST EFI_GUID *ClassGuid, EFI_STRING_ID *FormSetTitle,
                           EFI_STRING_ID *FormSetHelp, EFI_GUID *FormSetGuid) {
  UINT8 *Buffer = nullptr;
  UINTN BufferSize = 0;
  if (EFI_ERROR(HiiFormSetsOf(HiiHandle, &Buffer, &BufferSize))) {
    return FALSE;
  }
  PoolPtr<UINT8> BufferOwner(Buffer);
  BOOLEAN Found = FALSE;
  UINTN Offset = 0;
  while (Offset + sizeof(EFI_IFR_OP_HEADER) <= BufferSize) {
    CONST UINT8 *OpCode = Buffer + Offset;
    const UINTN Length = OpCode[1] & 0x7F;
    if (Length < sizeof(EFI_IFR_OP_HEADER) || Length > BufferSize - Offset) break;
    if (Length > FormSetFlagsOffset) {
      // Only the class GUIDs that lie inside the opcode are read, whatever the count says.
      const UINTN Declared = OpCode[FormSetFlagsOffset] & 0x03;
      const UINTN Fitting = (Length - FormSetFixedSize) / sizeof(EFI_GUID);
      const UINTN ClassCount = Declared < Fitting ? Declared : Fitting;
      for (UINTN Class = 0; Class < ClassCount; Class++) {
        if (!CompareGuid(reinterpret_cast<CONST EFI_GUID *>(OpCode + FormSetFixedSize + Class * sizeof(EFI_GUID)),
                         ClassGuid)) {
          continue;
        }
        *FormSetTitle = ReadUnaligned16(OpCode + FormSetTitleOffset);
        *FormSetHelp = ReadUnaligned16(OpCode + FormSetHelpOffset);
        CopyMem(FormSetGuid, OpCode + FormSetGuidOffset, sizeof(EFI_GUID));
        Found = TRUE;
      }
    }
    Offset += Length;
  }
  return Found;
}

VOID BuildFrontPageMenu(EFI_HII_HANDLE HiiHandle) {
  OpCodesPtr StartHandle = OpCodesPtr::Create();
  ASSERT(StartHandle.Get() != NULL);
  OpCodesPtr EndHandle = OpCodesPtr::Create();
  ASSERT(EndHandle.Get() != NULL);
  if (!StartHandle || !EndHandle) return;
  HiiEmitLabel(StartHandle.Get(), LABEL_FRONT_PAGE_INFORMATION);
  HiiEmitLabel(EndHandle.Get(), LABEL_END);

  AddLanguageChoice(HiiHandle, StartHandle.Get());
  HiiEmitSubtitle(StartHandle.Get(), STR_EMPTY_LINE, 0, 0, 0);

  CollectFormSets(HiiHandle);
  for (UINTN Index = 0; gHiiDriverList != nullptr && gHiiDriverList[Index].PromptId != 0; Index++) {
    FormSetEntry &Entry = gHiiDriverList[Index];
    HiiEmitGotoEx(StartHandle.Get(), 0, Entry.PromptId, Entry.HelpId, 0,
                  static_cast<EFI_QUESTION_ID>(FRONT_PAGE_KEY_DRIVER + Index), 0, &Entry.FormSetGuid,
                  Entry.DevicePathId);
    if (Entry.EmptyLineAfter) HiiEmitSubtitle(StartHandle.Get(), STR_EMPTY_LINE, 0, 0, 0);
  }

  HiiEmitSubtitle(StartHandle.Get(), STR_EMPTY_LINE, 0, 0, 0);
  HiiEmitAction(StartHandle.Get(), FRONT_PAGE_KEY_CONTINUE, STR_CONTINUE_PROMPT, STR_CONTINUE_PROMPT,
                EFI_IFR_FLAG_CALLBACK, 0);
  HiiEmitAction(StartHandle.Get(), FRONT_PAGE_KEY_RESET, STR_RESET_STRING, STR_RESET_STRING, EFI_IFR_FLAG_CALLBACK, 0);

  EFI_STATUS Status = HiiUpdateFormBetweenLabels(HiiHandle, &gFrontPageFormSetGuid, FRONT_PAGE_FORM_ID,
                                                 StartHandle.Get(), EndHandle.Get());
  ASSERT_EFI_ERROR(Status);
}
