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

// The name of language Code as the front page's own strings give it (string 1 in exactly that
// language), or the code itself widened.
EFI_STRING LanguageName(EFI_HII_STRING_PROTOCOL *HiiString, EFI_HII_HANDLE HiiHandle, CONST CHAR8 *Code) {
  UINTN StringSize = 0;
  CHAR16 Probe = 0;
  EFI_STATUS Status = HiiString->GetString(HiiString, Code, HiiHandle, STR_LANGUAGE_NAME, &Probe, &StringSize, nullptr);
  if (Status == EFI_BUFFER_TOO_SMALL) {
    PoolPtr<CHAR16> Name = PoolPtr<CHAR16>::AllocateZero(StringSize / sizeof(CHAR16) + 1);
    ASSERT(Name.Get() != NULL);
    if (Name) {
      Status = HiiString->GetString(HiiString, Code, HiiHandle, STR_LANGUAGE_NAME, Name.Get(), &StringSize, nullptr);
      ASSERT_EFI_ERROR(Status);
      return Name.Release();
    }
  }
  return AsciiToPoolString(Code);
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

  PoolPtr<CHAR8> PlatformLang;
  UINTN PlatformLangSize = 0;
  GetEfiGlobalVariable2(u"PlatformLang", reinterpret_cast<VOID **>(PlatformLang.OutPointer()), &PlatformLangSize);

  PoolPtr<CHAR8> PreviousCodes(gLanguageString);  // replaced by the codes read now
  gLanguageString = nullptr;
  UINTN CodesSize = 0;
  GetEfiGlobalVariable2(u"PlatformLangCodes", reinterpret_cast<VOID **>(&gLanguageString), &CodesSize);
  // A variable without its terminator is read as if it had one.
  if (gLanguageString != nullptr && (CodesSize == 0 || gLanguageString[CodesSize - 1] != '\0')) {
    PoolPtr<CHAR8> Read(gLanguageString);
    PoolPtr<CHAR8> Terminated = PoolPtr<CHAR8>::AllocateZero(CodesSize + 1);
    ASSERT(Terminated.Get() != NULL);
    if (Terminated) CopyMem(Terminated.Get(), Read.Get(), CodesSize);
    gLanguageString = Terminated.Release();
  }
  if (gLanguageString == nullptr) {
    gLanguageString = PoolPtr<CHAR8>::Copy(sizeof(DefaultLanguages), DefaultLanguages).Release();
    ASSERT(gLanguageString != NULL);
    if (gLanguageString == nullptr) return;
  }

  PoolPtr<CHAR8> Lang = PoolPtr<CHAR8>::AllocateZero(AsciiStrSize(gLanguageString));
  ASSERT(Lang.Get() != NULL);
  if (!Lang) return;

  if (gLanguageToken == nullptr) {
    UINTN Count = 0;
    for (CHAR8 *LangCode = gLanguageString; *LangCode != '\0'; Count++) NextLanguageCode(&LangCode, Lang.Get());
    gLanguageToken = PoolPtr<EFI_STRING_ID>::AllocateZero(Count + 1).Release();
    ASSERT(gLanguageToken != NULL);
    if (gLanguageToken == nullptr) return;
    EFI_HII_STRING_PROTOCOL *HiiString = nullptr;
    EFI_STATUS Status = gBS->LocateProtocol(&gEfiHiiStringProtocolGuid, nullptr, reinterpret_cast<VOID **>(&HiiString));
    ASSERT_EFI_ERROR(Status);
    if (HiiString == nullptr) return;
    UINTN Index = 0;
    for (CHAR8 *LangCode = gLanguageString; *LangCode != '\0'; Index++) {
      NextLanguageCode(&LangCode, Lang.Get());
      PoolPtr<CHAR16> Name(LanguageName(HiiString, HiiHandle, Lang.Get()));
      if (Name) gLanguageToken[Index] = HiiWriteString(HiiHandle, 0, Name.Get());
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
    if (IsSameCode(PlatformLang.Get(), PlatformLangSize, Lang.Get())) {
      Flags = EFI_IFR_OPTION_DEFAULT;
      gCurrentLanguageIndex = OptionIndex;
    }
    EFI_STRING_ID Name = OptionIndex < TokenCount ? gLanguageToken[OptionIndex] : EFI_STRING_ID{STR_MISSING_STRING};
    HiiEmitOneOfOption(Options.Get(), Name, Flags, EFI_IFR_TYPE_NUM_SIZE_8, OptionIndex);
  }
  HiiEmitOneOf(StartHandle, FrontPageKeyLanguage, 0, 0, STR_LANGUAGE_SELECT, STR_LANGUAGE_SELECT_HELP,
               EFI_IFR_FLAG_CALLBACK, EFI_IFR_NUMERIC_SIZE_1, Options.Get());
}

// Lists every form set of the front-page class in gHiiDriverList (replacing the previous list).
VOID CollectFormSets(EFI_HII_HANDLE HiiHandle) {
  PoolPtr<FormSetEntry> Previous(gHiiDriverList);  // freed when the new list is made
  gHiiDriverList = nullptr;
  PoolPtr<EFI_HII_HANDLE> Handles(HiiListPackageHandles());
  ASSERT(Handles.Get() != NULL);
  if (!Handles) return;
  UINTN Capacity = FormSetListStep;
  PoolPtr<FormSetEntry> List = PoolPtr<FormSetEntry>::AllocateZero(Capacity);
  ASSERT(List.Get() != NULL);
  if (!List) return;

  UINTN Count = 0;
  for (UINTN Index = 0; Handles[Index] != nullptr; Index++) {
    EFI_STRING_ID Title = 0;
    EFI_STRING_ID Help = 0;
    EFI_GUID FormSetGuid;
    if (!FindFormSetByClass(Handles[Index], &gFrontPageClassGuid, &Title, &Help, &FormSetGuid)) continue;
    FormSetEntry &Entry = List[Count];
    Entry.PromptId = MenuCopyString(HiiHandle, Handles[Index], Title);
    Entry.HelpId = MenuCopyString(HiiHandle, Handles[Index], Help);
    Entry.DevicePathId = MenuDevicePathString(HiiHandle, Handles[Index]);
    CopyGuid(&Entry.FormSetGuid, &FormSetGuid);
    Entry.EmptyLineAfter = FALSE;
    if (Entry.PromptId == 0) continue;  // an entry without a title would end the list early
    Count++;
    // One zeroed entry always follows the last one.
    if (Count + 1 >= Capacity) {
      const BOOLEAN Grown = List.Reallocate(Capacity, Capacity + FormSetListStep);
      ASSERT(Grown);
      if (!Grown) break;
      ZeroMem(List.Get() + Capacity, FormSetListStep * sizeof(FormSetEntry));
      Capacity += FormSetListStep;
    }
  }
  gHiiDriverListCapacity = Capacity;
  gHiiDriverList = List.Release();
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

VOID BuildFrontPageMenu(EFI_HII_HANDLE HiiHandle) {
  OpCodesPtr StartHandle = OpCodesPtr::Create();
  ASSERT(StartHandle.Get() != NULL);
  OpCodesPtr EndHandle = OpCodesPtr::Create();
  ASSERT(EndHandle.Get() != NULL);
  if (!StartHandle || !EndHandle) return;
  HiiEmitLabel(StartHandle.Get(), LabelFrontPageInformation);
  HiiEmitLabel(EndHandle.Get(), LabelEnd);

  AddLanguageChoice(HiiHandle, StartHandle.Get());
  HiiEmitSubtitle(StartHandle.Get(), STR_EMPTY_LINE, 0, 0, 0);

  CollectFormSets(HiiHandle);
  for (UINTN Index = 0; gHiiDriverList != nullptr && gHiiDriverList[Index].PromptId != 0; Index++) {
    FormSetEntry &Entry = gHiiDriverList[Index];
    HiiEmitGotoEx(StartHandle.Get(), 0, Entry.PromptId, Entry.HelpId, 0,
                  static_cast<EFI_QUESTION_ID>(FrontPageKeyDriver + Index), 0, &Entry.FormSetGuid, Entry.DevicePathId);
    if (Entry.EmptyLineAfter) HiiEmitSubtitle(StartHandle.Get(), STR_EMPTY_LINE, 0, 0, 0);
  }

  HiiEmitSubtitle(StartHandle.Get(), STR_EMPTY_LINE, 0, 0, 0);
  HiiEmitAction(StartHandle.Get(), FrontPageKeyContinue, STR_CONTINUE_PROMPT, STR_CONTINUE_PROMPT,
                EFI_IFR_FLAG_CALLBACK, 0);
  HiiEmitAction(StartHandle.Get(), FrontPageKeyReset, STR_RESET_STRING, STR_RESET_STRING, EFI_IFR_FLAG_CALLBACK, 0);

  EFI_STATUS Status = HiiUpdateFormBetweenLabels(HiiHandle, &gFrontPageFormSetGuid, FrontPageFormId, StartHandle.Get(),
                                                 EndHandle.Get());
  ASSERT_EFI_ERROR(Status);
}
