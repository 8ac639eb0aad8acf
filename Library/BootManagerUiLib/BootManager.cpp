// The boot manager menu. Its one form (4096) lists the active, visible boot options between two
// labels; the list is rebuilt each time the form opens (the form-open callback of a hidden
// action question), after the boot options were refreshed and the legacy options of one device
// type gathered in BootOrder. Choosing an entry boots that option through the boot manager
// library in the boot console geometry and comes back to the menu.
//
// Entry i of the option array (counting every option, shown or not) has question id i + 1, so a
// selection finds its option by position again after re-reading the options.
#include <Guid/FrontPageClass.h>
#include <Guid/GlobalVariable.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/BootManagerUiLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HiiLib.h>
#include <Library/HiiPackageBuilder.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/MenuModuleLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootManagerLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/DevicePathToText.h>
#include <Protocol/SimpleTextIn.h>
#include <Protocol/SimpleTextOut.h>

namespace {

enum : EFI_STRING_ID {
  STR_LANGUAGE_NAME = 1,
  STR_BOOT_MANAGER_TITLE,
  STR_BOOT_MANAGER_HELP,
  STR_HELP_FOOTER,
  STR_BOOT_OPTION_BANNER,
  STR_ANY_KEY_CONTINUE,
  STR_LAST_STRING,
};

constexpr EFI_FORM_ID BootManagerFormId = 4096;
constexpr UINT16 LabelBootOptions = 0;
constexpr UINT16 LabelBootOptionsEnd = 1;
// The hidden question whose only use is to hear the form open.
constexpr EFI_QUESTION_ID FormOpenQuestionId = 0x1212;

constexpr EFI_GUID FormSetGuid = {0x847BC3FE, 0xB974, 0x446D, {0x94, 0x49, 0x5A, 0xD5, 0x41, 0x2E, 0x99, 0x3B}};
constexpr EFI_GUID Classes[] = {FRONT_PAGE_CLASS_GUID};
constinit EFI_GUID mFormSetGuid = FormSetGuid;

namespace H = HiiPackage;

// clang-format off
constexpr auto Forms = H::FormPackage(H::FormSet(
    FormSetGuid, STR_BOOT_MANAGER_TITLE, STR_BOOT_MANAGER_HELP, Classes,
    H::Form(BootManagerFormId, STR_BOOT_MANAGER_TITLE,
            H::Subtitle(STR_LAST_STRING),
            H::Subtitle(STR_BOOT_OPTION_BANNER),
            H::Subtitle(STR_LAST_STRING),
            H::SuppressIf(H::True(),
                          H::Action({.Id = FormOpenQuestionId, .Prompt = STR_LAST_STRING, .Help = STR_LAST_STRING,
                                     .Flags = EFI_IFR_FLAG_CALLBACK})),
            H::Label(LabelBootOptions),
            H::Label(LabelBootOptionsEnd),
            H::Subtitle(STR_LAST_STRING),
            H::Subtitle(STR_HELP_FOOTER))));
// clang-format on

constexpr const CHAR8 *Languages[] = {"en-US", "fr-FR"};

// clang-format off
constexpr H::StringRow<2> Rows[] = {
    {STR_LANGUAGE_NAME, {u"English", u"Fran\u00e7ais"}},
    {STR_BOOT_MANAGER_TITLE, {u"Boot Manager", u"Boot Manager"}},
    {STR_BOOT_MANAGER_HELP, {u"This selection will take you to the Boot Manager",
                             u"This selection will take you to the Boot Manager"}},
    {STR_HELP_FOOTER, {u"Use the <\u2191> and <\u2193> keys to choose a boot option, the <Enter> key to select a "
                       u"boot option, and the <Esc> key to exit the Boot Manager Menu.",
                       u"<\u2191> pour <\u2193> changer l'option, <ENTRER> choisir une option, <ESC> pour sortir"}},
    {STR_BOOT_OPTION_BANNER, {u"Boot Manager Menu", u"le Menu d'Option de Botte"}},
    {STR_ANY_KEY_CONTINUE, {u"Press any key to continue...", u"Appuie n'importe quelle pour continuer..."}},
    {STR_LAST_STRING, {u"", u""}},
};
// clang-format on
constexpr auto Strings = H::StringTable<Languages, Rows>();
constexpr auto Packages = H::Packages<Forms, Strings>();

EFI_STATUS EFIAPI BootManagerCallback(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action,
                                      EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                                      EFI_BROWSER_ACTION_REQUEST *ActionRequest);

constexpr UINTN BootManagerSignature = SIGNATURE_32('B', 'M', 'C', 'B');

constexpr MenuModuleDescriptor mBootManager = {
    .Signature = BootManagerSignature,
    .FormSetGuid = FormSetGuid,
    .DevicePathGuid = {0x1DDDBE15, 0x481D, 0x4D2B, {0x82, 0x77, 0xB1, 0x91, 0xEA, 0xF6, 0x65, 0x25}},
    .Packages = Packages.List,
    .ConfigAccess = {.ExtractConfig = MenuStorelessExtractConfig,
                     .RouteConfig = MenuStorelessRouteConfig,
                     .Callback = BootManagerCallback},
};

struct BootManagerPrivate : MenuModule {};
constinit BootManagerPrivate gBootManagerPrivate = {MenuModuleRecord(mBootManager)};

// The menu's own console geometry, captured at set-up: a boot switches to its boot geometry and
// back.
constinit ConsoleModes mBootManagerConsoleModes = {};

// ---- Legacy options ---------------------------------------------------------------------------

// Names of the legacy device types by the low four bits of the type; types 7 to 15 share the
// last one.
constexpr const CHAR16 *LegacyDeviceTypeNames[] = {
    u"Legacy BEV",    u"Legacy Floppy", u"Legacy Hard Drive",       u"Legacy CD ROM",
    u"Legacy PCMCIA", u"Legacy USB",    u"Legacy Embedded Network", u"Legacy Unknown Device",
};
constexpr UINTN LegacyTypeGroups = sizeof(LegacyDeviceTypeNames) / sizeof(LegacyDeviceTypeNames[0]);

// The group of a legacy device type: its low four bits, with 7 to 15 in one group (the name
// table's last entry), so the group never indexes past the tables sized by LegacyTypeGroups.
constexpr UINTN LegacyTypeGroup(UINT16 DeviceType) {
  const UINTN Low = DeviceType & 0xF;
  return Low < LegacyTypeGroups ? Low : LegacyTypeGroups - 1;
}

// TRUE and the node's device type when Path begins with a BIOS boot specification node long
// enough to hold one. Option paths were validated when the option was read: the first node's
// header and length lie within the path.
BOOLEAN LegacyDeviceType(CONST EFI_DEVICE_PATH_PROTOCOL *Path, UINT16 *DeviceType) {
  if (Path == nullptr || DevicePathType(Path) != BBS_DEVICE_PATH || DevicePathSubType(Path) != BBS_BBS_DP ||
      DevicePathNodeLength(Path) < sizeof(EFI_DEVICE_PATH_PROTOCOL) + sizeof(UINT16)) {
    return FALSE;
  }
  // The type is the node's first field, right after the 4-byte header; nodes are byte-aligned.
  *DeviceType = ReadUnaligned16(reinterpret_cast<CONST UINT8 *>(Path) + sizeof(EFI_DEVICE_PATH_PROTOCOL));
  return TRUE;
}

// Moves every legacy option of BootOrder up behind the first legacy option of its device type
// group, keeping the relative order of the rest, and writes BootOrder back. Nothing happens
// without BootOrder.
VOID GroupLegacyBootOptions() {
  // Slots[t]: the position at which the next option of group t goes (one past the last option
  // of the group gathered so far), 0 while the group has none.
  UINTN Slots[LegacyTypeGroups] = {};
  UINT16 *BootOrder = nullptr;
  UINTN Size = 0;
  if (EFI_ERROR(GetEfiGlobalVariable2(EFI_BOOT_ORDER_VARIABLE_NAME, reinterpret_cast<VOID **>(&BootOrder), &Size)) ||
      BootOrder == nullptr) {
    return;
  }
  PoolPtr<UINT16> Owner(BootOrder);
  const UINTN Count = Size / sizeof(UINT16);
  for (UINTN Position = 0; Position < Count; Position++) {
    CHAR16 Name[sizeof("Boot####")];
    UnicodeFormat(Name, sizeof(Name), u"Boot%04x", BootOrder[Position]);
    // A number whose option cannot be read (missing or malformed: the variables are outside
    // input) is not legacy and stays where it is.
    BM_LOAD_OPTION Option;
    if (EFI_ERROR(BmVariableToLoadOption(Name, &gEfiGlobalVariableGuid, &Option))) continue;
    UINT16 DeviceType = 0;
    if (LegacyDeviceType(Option.FilePath, &DeviceType)) {
      DEBUG((DEBUG_INFO, "[Wayfinder] ==== Find Legacy Boot Option  0x%x! ==== \n", static_cast<UINT32>(Position)));
      const UINTN Group = LegacyTypeGroup(DeviceType);
      if (Slots[Group] == 0) {
        Slots[Group] = Position + 1;
      } else {
        // Move the number at Position to the group's slot, the numbers in between one place on.
        const UINTN Target = Slots[Group];
        const UINT16 Number = BootOrder[Position];
        CopyMem(&BootOrder[Target + 1], &BootOrder[Target], (Position - Target) * sizeof(UINT16));
        BootOrder[Target] = Number;
        for (UINTN &Slot : Slots) {
          if (Slot >= Target) Slot++;
        }
      }
    }
    BmFreeLoadOption(&Option);
  }
  gRT->SetVariable(const_cast<CHAR16 *>(EFI_BOOT_ORDER_VARIABLE_NAME), &gEfiGlobalVariableGuid,
                   EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, Size,
                   BootOrder);
}

// ---- Menu -------------------------------------------------------------------------------------

// The options that get an entry: active and not hidden.
BOOLEAN IsShown(CONST BM_LOAD_OPTION &Option) {
  return (Option.Attributes & LOAD_OPTION_ACTIVE) != 0 && (Option.Attributes & LOAD_OPTION_HIDDEN) == 0;
}

// "Device Path : " and the option's path as text, written as a new string of the menu.
EFI_STRING_ID WriteHelpString(EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *ToText, CONST BM_LOAD_OPTION &Option) {
  static constexpr CHAR16 Prefix[] = u"Device Path : ";
  PoolPtr<CHAR16> PathText(ToText->ConvertDevicePathToText(Option.FilePath, FALSE, TRUE));
  ASSERT(PathText.Get() != NULL);
  if (!PathText) return 0;
  const UINTN Length = StrLen(Prefix) + StrLen(PathText.Get()) + 1;
  PoolPtr<CHAR16> Help = PoolPtr<CHAR16>::AllocateZero(Length);
  ASSERT(Help.Get() != NULL);
  if (!Help) return 0;
  UnicodeFormat(Help.Get(), Length * sizeof(CHAR16), u"%s%s", Prefix, PathText.Get());
  return HiiWriteString(gBootManagerPrivate.HiiHandle, 0, Help.Get());
}

// Rebuilds the list between the form's labels: one action question per active, visible option,
// legacy options under a subtitle of their device type.
VOID BuildBootManagerMenu() {
  BmRefreshAllBootOptions();
  GroupLegacyBootOptions();

  UINTN Count = 0;
  BOOLEAN AllRead = TRUE;
  BM_LOAD_OPTION *Options = BmReadBootOptions(&Count, &AllRead);

  OpCodesPtr StartHandle = OpCodesPtr::Create();
  ASSERT(StartHandle.Get() != NULL);
  OpCodesPtr EndHandle = OpCodesPtr::Create();
  ASSERT(EndHandle.Get() != NULL);
  EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *ToText = nullptr;
  gBS->LocateProtocol(&gEfiDevicePathToTextProtocolGuid, nullptr, reinterpret_cast<VOID **>(&ToText));
  ASSERT(ToText != NULL);
  if (!StartHandle || !EndHandle || ToText == nullptr) {
    if (Options != nullptr) BmFreeLoadOptions(Options, Count);
    return;
  }
  HiiEmitLabel(StartHandle.Get(), LabelBootOptions);
  HiiEmitLabel(EndHandle.Get(), LabelBootOptionsEnd);

  BOOLEAN GroupOpen = FALSE;
  BOOLEAN HaveType = FALSE;
  UINT16 CurrentType = 0;
  // Ids run from 1 to the hidden question's id - 1: options past that get no entry rather than
  // an id the form already uses. A list that lacks an option for want of memory gets no entries
  // at all: the ids of the options after the gap would name the options before them when the
  // selection reads the list again.
  if (!AllRead) DEBUG((DEBUG_ERROR, "[Wayfinder] the boot options could not all be read\n"));
  const UINTN Shown = !AllRead ? 0 : Count < FormOpenQuestionId - 1 ? Count : FormOpenQuestionId - 1;
  for (UINTN Index = 0; Index < Shown; Index++) {
    const EFI_QUESTION_ID QuestionId = static_cast<EFI_QUESTION_ID>(Index + 1);
    CONST BM_LOAD_OPTION &Option = Options[Index];
    if (!IsShown(Option)) continue;
    UINT16 DeviceType = 0;
    const BOOLEAN IsLegacy = LegacyDeviceType(Option.FilePath, &DeviceType);
    if (!IsLegacy && GroupOpen) {
      HiiEmitEnd(StartHandle.Get());
      GroupOpen = FALSE;
    }
    if (IsLegacy && (!HaveType || DeviceType != CurrentType)) {
      if (GroupOpen) HiiEmitEnd(StartHandle.Get());
      EFI_STRING_ID TypeName =
          HiiWriteString(gBootManagerPrivate.HiiHandle, 0, LegacyDeviceTypeNames[LegacyTypeGroup(DeviceType)]);
      HiiEmitSubtitle(StartHandle.Get(), TypeName, 0, 0, 1);
      GroupOpen = TRUE;
      HaveType = TRUE;
      CurrentType = DeviceType;
    }
    ASSERT(Option.Description != NULL);
    EFI_STRING_ID Prompt =
        HiiWriteString(gBootManagerPrivate.HiiHandle, 0, Option.Description != nullptr ? Option.Description : u"");
    // An entry whose name could not be written is left out: nobody could tell what it boots.
    if (Prompt == 0) continue;
    EFI_STRING_ID Help = WriteHelpString(ToText, Option);
    HiiEmitAction(StartHandle.Get(), QuestionId, Prompt, Help, EFI_IFR_FLAG_CALLBACK, 0);
  }
  if (GroupOpen) HiiEmitEnd(StartHandle.Get());

  HiiUpdateFormBetweenLabels(gBootManagerPrivate.HiiHandle, &mFormSetGuid, BootManagerFormId, StartHandle.Get(),
                             EndHandle.Get());
  if (Options != nullptr) BmFreeLoadOptions(Options, Count);
}

// ---- Booting ----------------------------------------------------------------------------------

// Boots the option whose entry has QuestionId and comes back. EFI_INVALID_PARAMETER, with
// nothing shown or booted, for an id that names no option of the array read now (an id this
// menu did not give, or a list that shrank since it was built).
EFI_STATUS BootSelection(EFI_QUESTION_ID QuestionId) {
  UINTN Count = 0;
  BM_LOAD_OPTION *Options = BmGetBootOptions(&Count);
  if (QuestionId == 0 || QuestionId >= FormOpenQuestionId || QuestionId > Count) {
    if (Options != nullptr) BmFreeLoadOptions(Options, Count);
    return EFI_INVALID_PARAMETER;
  }
  BM_LOAD_OPTION &Option = Options[QuestionId - 1];

  gST->ConOut->SetAttribute(gST->ConOut, EFI_LIGHTGRAY | EFI_BACKGROUND_BLACK);
  gST->ConOut->ClearScreen(gST->ConOut);
  // A change made in the browser that needs a reset is applied before anything boots.
  BrowserResetReminder();

  SwitchConsoleModeOf(&mBootManagerConsoleModes, FALSE);
  BmBoot(&Option);
  SwitchConsoleModeOf(&mBootManagerConsoleModes, TRUE);

  if (EFI_ERROR(Option.Status)) {
    PoolPtr<CHAR16> Prompt(HiiReadString(gBootManagerPrivate.HiiHandle, STR_ANY_KEY_CONTINUE));
    if (Prompt) gST->ConOut->OutputString(gST->ConOut, Prompt.Get());
    UINTN Index = 0;
    gBS->WaitForEvent(1, &gST->ConIn->WaitForKey, &Index);
    EFI_INPUT_KEY Key;
    gST->ConIn->ReadKeyStroke(gST->ConIn, &Key);
  }
  // The exit data of the started image is the caller's to free; the records own the rest.
  if (Option.ExitData != nullptr) FreePool(Option.ExitData);
  BmFreeLoadOptions(Options, Count);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI BootManagerCallback(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action,
                                      EFI_QUESTION_ID QuestionId, UINT8, EFI_IFR_TYPE_VALUE *Value,
                                      EFI_BROWSER_ACTION_REQUEST *ActionRequest) {
  if (MenuPrivateFromThis<BootManagerPrivate>(This, BootManagerSignature) == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  switch (Action) {
    case EFI_BROWSER_ACTION_FORM_OPEN:
      if (QuestionId == FormOpenQuestionId) BuildBootManagerMenu();
      return EFI_SUCCESS;
    case EFI_BROWSER_ACTION_CHANGED:
      if (Value == nullptr || ActionRequest == nullptr) return EFI_INVALID_PARAMETER;
      return BootSelection(QuestionId);
    default: return EFI_UNSUPPORTED;
  }
}

}  // namespace

EFI_STATUS BootManagerSetUp(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  EFI_STATUS Status = MenuModuleInstall(gBootManagerPrivate);
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) return Status;
  ASSERT(gBootManagerPrivate.HiiHandle != NULL);
  CaptureConsoleModes(&mBootManagerConsoleModes);
  return EFI_SUCCESS;
}

VOID BootManagerTearDown() { MenuModuleUninstall(gBootManagerPrivate); }
