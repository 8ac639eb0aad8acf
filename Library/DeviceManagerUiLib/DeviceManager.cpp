// The device manager menu. Its main form (4096) lists every form set that carries the
// platform-setup class, except that form sets of network devices are gathered behind one
// "Network Device List" entry. That entry leads to form 4097, one entry per distinct MAC text;
// an entry leads to form 4098, the form sets of every device with that MAC text. The main form
// is built once at set-up; the two network forms are rebuilt from the callback each time their
// entry is chosen.
#include "DeviceManagerMacText.h"

#include <Guid/FrontPageClass.h>
#include <Guid/HiiPlatformSetupFormset.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/DevicePathReader.h>
#include <Library/DeviceManagerUiLib.h>
#include <Library/HiiLib.h>
#include <Library/HiiPackageBuilder.h>
#include <Library/HiiPackageWalk.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/MenuModuleLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/PciIo.h>

namespace {

enum : EFI_STRING_ID {
  STR_LANGUAGE_NAME = 1,
  STR_DEVICE_MANAGER_TITLE,
  STR_DEVICE_MANAGER_HELP,
  STR_DEVICES_LIST,
  STR_MISSING_STRING,
  STR_EMPTY_STRING,
  STR_EXIT_STRING,
  STR_FORM_NETWORK_DEVICE_TITLE,
  STR_FORM_NETWORK_DEVICE_TITLE_HEAD,
  STR_NETWORK_DEVICE_STRING,
  STR_FORM_NETWORK_DEVICE_HELP,
  STR_FORM_NETWORK_DEVICE_LIST_TITLE,
  STR_NETWORK_DEVICE_LIST_STRING,
  STR_NETWORK_DEVICE_HELP,
};

constexpr EFI_FORM_ID DeviceManagerFormId = 4096;
constexpr EFI_FORM_ID NetworkDeviceListFormId = 4097;
constexpr EFI_FORM_ID NetworkDeviceFormId = 4098;
// The start label of each form is its id + 0x100.
constexpr UINT16 LabelOffset = 0x100;
constexpr UINT16 LabelEnd = 0xFFFF;

constexpr EFI_QUESTION_ID MacQuestionBase = 0x2000;
constexpr EFI_QUESTION_ID MacQuestionLast = 0x2FFF;
constexpr EFI_QUESTION_ID NetworkDeviceListKey = 0x3FFF;
constexpr EFI_QUESTION_ID FormSetQuestionBase = 0x4000;
constexpr UINTN MacListGrowth = 10;

// Form-set opcodes of this size or less carry no class GUID.
constexpr UINTN FormSetWithoutClasses = 22;

constexpr EFI_GUID FormSetGuid = {0x3EBFA8E6, 0x511D, 0x4B5B, {0xA9, 0x5F, 0xFB, 0x38, 0x26, 0x0F, 0x1C, 0x27}};
constexpr EFI_GUID Classes[] = {FRONT_PAGE_CLASS_GUID};
constinit EFI_GUID mFormSetGuid = FormSetGuid;

namespace H = HiiPackage;

// clang-format off
constexpr auto Forms = H::FormPackage(H::FormSet(
    FormSetGuid, STR_DEVICE_MANAGER_TITLE, STR_DEVICE_MANAGER_HELP, Classes,
    H::Form(DeviceManagerFormId, STR_DEVICE_MANAGER_TITLE,
            H::Subtitle(STR_DEVICES_LIST),
            H::Label(DeviceManagerFormId + LabelOffset),
            H::Label(LabelEnd),
            H::Subtitle(STR_EMPTY_STRING),
            H::Subtitle(STR_EMPTY_STRING),
            H::Subtitle(STR_EXIT_STRING)),
    H::Form(NetworkDeviceListFormId, STR_FORM_NETWORK_DEVICE_LIST_TITLE,
            H::Subtitle(STR_NETWORK_DEVICE_LIST_STRING),
            H::Label(NetworkDeviceListFormId + LabelOffset),
            H::Label(LabelEnd),
            H::Subtitle(STR_EMPTY_STRING),
            H::Subtitle(STR_EXIT_STRING)),
    H::Form(NetworkDeviceFormId, STR_FORM_NETWORK_DEVICE_TITLE_HEAD,
            H::Subtitle(STR_NETWORK_DEVICE_STRING),
            H::Label(NetworkDeviceFormId + LabelOffset),
            H::Label(LabelEnd),
            H::Subtitle(STR_EMPTY_STRING),
            H::Subtitle(STR_EXIT_STRING))));
// clang-format on

constexpr const CHAR8 *Languages[] = {"en-US", "fr-FR"};

// Strings 8 to 14 have no French text of their own: the French list shows the English one.
// clang-format off
constexpr H::StringRow<2> Rows[] = {
    {STR_LANGUAGE_NAME, {u"English", u"Fran\u00e7ais"}},
    {STR_DEVICE_MANAGER_TITLE, {u"Device Manager", u"Device Manager"}},
    {STR_DEVICE_MANAGER_HELP, {u"This selection will take you to the Device Manager",
                               u"This selection will take you to the Device Manager"}},
    {STR_DEVICES_LIST, {u"Devices List", u"Devices List"}},
    {STR_MISSING_STRING, {u"Missing String", u"Missing String"}},
    {STR_EMPTY_STRING, {u"", u""}},
    {STR_EXIT_STRING, {u"Press ESC to exit.", u"Press ESC to exit."}},
    {STR_FORM_NETWORK_DEVICE_TITLE, {u"Network Device", u"Network Device"}},
    {STR_FORM_NETWORK_DEVICE_TITLE_HEAD, {u"Network Device", u"Network Device"}},
    {STR_NETWORK_DEVICE_STRING, {u"Network Device", u"Network Device"}},
    {STR_FORM_NETWORK_DEVICE_HELP, {u"Select the network device according the MAC address",
                                    u"Select the network device according the MAC address"}},
    {STR_FORM_NETWORK_DEVICE_LIST_TITLE, {u"Network Device List", u"Network Device List"}},
    {STR_NETWORK_DEVICE_LIST_STRING, {u"Network Device List", u"Network Device List"}},
    {STR_NETWORK_DEVICE_HELP, {u"Network Device", u"Network Device"}},
};
// clang-format on
constexpr auto Strings = H::StringTable<Languages, Rows>();
constexpr auto Packages = H::Packages<Forms, Strings>();

EFI_STATUS EFIAPI DeviceManagerCallback(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action,
                                        EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                                        EFI_BROWSER_ACTION_REQUEST *ActionRequest);

constexpr UINTN DeviceManagerSignature = SIGNATURE_32('D', 'M', 'C', 'B');

constexpr MenuModuleDescriptor mDeviceManager = {
    .Signature = DeviceManagerSignature,
    .FormSetGuid = FormSetGuid,
    .DevicePathGuid = {0x102579A0, 0x3686, 0x466E, {0xAC, 0xD8, 0x80, 0xC0, 0x87, 0x04, 0x4F, 0x4A}},
    .Packages = Packages.List,
    .ConfigAccess = {.ExtractConfig = MenuStorelessExtractConfig,
                     .RouteConfig = MenuStorelessRouteConfig,
                     .Callback = DeviceManagerCallback},
};

struct DeviceManagerPrivate : MenuModule {};
constinit DeviceManagerPrivate gDeviceManagerPrivate = {MenuModuleRecord(mDeviceManager)};

// One distinct MAC text of form 4097: its string in the device manager's list and its question.
struct MacDeviceEntry {
  EFI_STRING_ID PromptId;
  EFI_QUESTION_ID QuestionId;
};

// The MAC texts found by the last build of form 4097. Count restarts at 0 with every build; the
// array and its capacity stay.
struct MacDeviceList {
  UINTN Count;
  UINTN Capacity;
  MacDeviceEntry *Entries;
};
constinit MacDeviceList mMacDeviceList = {0, 0, nullptr};

// The MAC text of the entry last chosen in form 4097 (pool), which form 4098 shows.
constinit CHAR16 *mSelectedMacText = nullptr;

// String Id of Source written as a new string of the device manager's list; "Missing String"
// when it cannot be read.
EFI_STRING_ID CopyString(EFI_HII_HANDLE Source, EFI_STRING_ID Id) {
  PoolPtr<CHAR16> Text(Id != 0 ? HiiReadString(Source, Id) : nullptr);
  if (!Text) {
    Text.Reset(HiiReadString(gDeviceManagerPrivate.HiiHandle, STR_MISSING_STRING));
    ASSERT(Text.Get() != NULL);
    if (!Text) return 0;
  }
  return HiiWriteString(gDeviceManagerPrivate.HiiHandle, 0, Text.Get());
}

// Adds Text to the MAC list as a new entry unless an entry has that text already. FALSE when
// nothing was added (a known text, an entry that cannot be read, or no memory).
BOOLEAN AddMacEntry(CONST CHAR16 *Text) {
  MacDeviceList &List = mMacDeviceList;
  for (UINTN Index = 0; Index < List.Count; Index++) {
    PoolPtr<CHAR16> Known(HiiReadString(gDeviceManagerPrivate.HiiHandle, List.Entries[Index].PromptId));
    if (!Known || UnicodeCompare(Known.Get(), Text) == 0) return FALSE;
  }
  // The question ids end at 0x2FFF: a list that long takes no more entries.
  if (List.Count > MacQuestionLast - MacQuestionBase) return FALSE;
  if (List.Count + 1 >= List.Capacity) {
    VOID *Grown = ReallocatePool(List.Capacity * sizeof(MacDeviceEntry),
                                 (List.Capacity + MacListGrowth) * sizeof(MacDeviceEntry), List.Entries);
    if (Grown == nullptr) return FALSE;
    List.Entries = static_cast<MacDeviceEntry *>(Grown);
    List.Capacity += MacListGrowth;
  }
  EFI_STRING_ID Prompt = HiiWriteString(gDeviceManagerPrivate.HiiHandle, 0, Text);
  if (Prompt == 0) return FALSE;
  List.Entries[List.Count] = {Prompt, static_cast<EFI_QUESTION_ID>(MacQuestionBase + List.Count)};
  List.Count++;
  return TRUE;
}

// TRUE when Path has a MAC-address node. AddItem tells whether the form set belongs on form
// FormId: on 4096 every network form set does; on 4097 one whose MAC text is new (it is added
// to the MAC list); on 4098 one whose MAC text is the selected one.
BOOLEAN CheckNetworkPath(CONST EFI_DEVICE_PATH_PROTOCOL *Path, EFI_FORM_ID FormId, BOOLEAN *AddItem) {
  *AddItem = FALSE;
  PoolPtr<CHAR16> Text(DeviceManagerMacText(Path));
  if (!Text) return FALSE;
  if (FormId == DeviceManagerFormId) {
    *AddItem = TRUE;
  } else if (FormId == NetworkDeviceFormId) {
    *AddItem = mSelectedMacText != nullptr && UnicodeCompare(Text.Get(), mSelectedMacText) == 0;
  } else {
    *AddItem = AddMacEntry(Text.Get());
  }
  return TRUE;
}

// The network check of a form set registered on DriverHandle: whether it belongs on FormId
// (AddItem) and, for 4097, how many MAC entries it added. A form set whose driver has no MAC
// node of its own is a network one when a child controller of the PCI function it sits on has
// one.
VOID CheckNetworkDevice(EFI_HANDLE DriverHandle, EFI_FORM_ID FormId, BOOLEAN *AddItem, UINTN *NewEntries) {
  *AddItem = FALSE;
  *NewEntries = 0;
  EFI_DEVICE_PATH_PROTOCOL *DriverPath = DevicePathFromHandle(DriverHandle);
  if (DriverPath == nullptr) return;
  if (CheckNetworkPath(DriverPath, FormId, AddItem)) {
    *NewEntries = FormId == NetworkDeviceListFormId && *AddItem ? 1 : 0;
    return;
  }
  EFI_DEVICE_PATH_PROTOCOL *Remaining = DriverPath;
  EFI_HANDLE Controller = nullptr;
  if (EFI_ERROR(gBS->LocateDevicePath(&gEfiDevicePathProtocolGuid, &Remaining, &Controller)) ||
      !IsDevicePathEnd(Remaining)) {
    return;
  }
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Information = nullptr;
  UINTN Count = 0;
  if (EFI_ERROR(gBS->OpenProtocolInformation(Controller, &gEfiPciIoProtocolGuid, &Information, &Count))) return;
  PoolPtr<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY> Owner(Information);
  BOOLEAN Any = FALSE;
  for (UINTN Index = 0; Index < Count; Index++) {
    if ((Information[Index].Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) == 0) continue;
    EFI_DEVICE_PATH_PROTOCOL *ChildPath = nullptr;
    if (EFI_ERROR(gBS->OpenProtocol(Information[Index].ControllerHandle, &gEfiDevicePathProtocolGuid,
                                    reinterpret_cast<VOID **>(&ChildPath), gImageHandle, nullptr,
                                    EFI_OPEN_PROTOCOL_GET_PROTOCOL)) ||
        ChildPath == nullptr) {
      continue;
    }
    BOOLEAN ChildAdded = FALSE;
    BOOLEAN IsNetwork = CheckNetworkPath(ChildPath, FormId, &ChildAdded);
    if (FormId == NetworkDeviceListFormId) {
      // Every child with a new MAC text adds an entry; the form set belongs on the list when
      // any of them did.
      if (ChildAdded) {
        (*NewEntries)++;
        Any = TRUE;
      }
      continue;
    }
    if (IsNetwork) {
      Any = ChildAdded;
      break;
    }
  }
  *AddItem = Any;
}

// Builds form FormId (4096, 4097 or 4098) between its labels from the form sets of every
// package list.
VOID BuildDeviceManagerForm(EFI_FORM_ID FormId) {
  EFI_HII_HANDLE HiiHandle = gDeviceManagerPrivate.HiiHandle;
  if (FormId == NetworkDeviceListFormId) {
    mMacDeviceList.Count = 0;
  } else if (FormId == NetworkDeviceFormId) {
    PoolPtr<CHAR16> Head(HiiReadString(HiiHandle, STR_FORM_NETWORK_DEVICE_TITLE));
    CONST CHAR16 *Selected = mSelectedMacText != nullptr ? mSelectedMacText : u"";
    CONST CHAR16 *HeadText = Head ? Head.Get() : u"";
    const UINTN Length = StrLen(HeadText) + StrLen(Selected) + 2;
    PoolPtr<CHAR16> Title = PoolPtr<CHAR16>::AllocateZero(Length);
    if (Title) {
      UnicodeFormat(Title.Get(), Length * sizeof(CHAR16), u"%s %s", HeadText, Selected);
      HiiWriteString(HiiHandle, STR_FORM_NETWORK_DEVICE_TITLE_HEAD, Title.Get());
    }
  }

  OpCodesPtr StartHandle = OpCodesPtr::Create();
  ASSERT(StartHandle.Get() != NULL);
  OpCodesPtr EndHandle = OpCodesPtr::Create();
  ASSERT(EndHandle.Get() != NULL);
  if (!StartHandle || !EndHandle) return;
  HiiEmitLabel(StartHandle.Get(), static_cast<UINT16>(FormId + LabelOffset));
  HiiEmitLabel(EndHandle.Get(), LabelEnd);

  PoolPtr<EFI_HII_HANDLE> Handles(HiiListPackageHandles());
  ASSERT(Handles.Get() != NULL);
  if (!Handles) return;

  BOOLEAN NetworkListAdded = FALSE;
  for (UINTN Index = 0; Handles.Get()[Index] != nullptr; Index++) {
    EFI_HII_HANDLE Handle = Handles.Get()[Index];
    UINT8 *Buffer = nullptr;
    UINTN BufferSize = 0;
    if (EFI_ERROR(HiiFormSetsOf(Handle, &Buffer, &BufferSize))) continue;
    PoolPtr<UINT8> FormSets(Buffer);

    HiiWalk::OpCodeRunWalker OpCodes(FormSets.Get(), BufferSize);
    HiiWalk::Record OpCode;
    while (OpCodes.Next(OpCode)) {
      if (OpCode.Length <= FormSetWithoutClasses) continue;
      HiiWalk::FormSetView FormSet;
      if (!HiiWalk::ReadFormSet(FormSets.Get() + OpCode.Offset, OpCode.Length, FormSet) ||
          !FormSet.HasClass(&gEfiHiiPlatformSetupFormsetGuid)) {
        continue;
      }
      EFI_STRING_ID Prompt = CopyString(Handle, FormSet.Title);
      EFI_STRING_ID Help = CopyString(Handle, FormSet.Help);

      BOOLEAN AddItem = FALSE;
      UINTN NewEntries = 0;
      EFI_HANDLE DriverHandle = nullptr;
      if (!EFI_ERROR(gHiiDatabase->GetPackageListHandle(gHiiDatabase, Handle, &DriverHandle)) &&
          DriverHandle != nullptr) {
        CheckNetworkDevice(DriverHandle, FormId, &AddItem, &NewEntries);
      }

      BOOLEAN EmitLink = FALSE;
      if (AddItem) {
        if (FormId == DeviceManagerFormId) {
          if (!NetworkListAdded) {
            HiiEmitGoto(StartHandle.Get(), NetworkDeviceListFormId, STR_NETWORK_DEVICE_LIST_STRING,
                        STR_FORM_NETWORK_DEVICE_HELP, EFI_IFR_FLAG_CALLBACK, NetworkDeviceListKey);
            NetworkListAdded = TRUE;
          }
        } else if (FormId == NetworkDeviceListFormId) {
          for (UINTN Entry = mMacDeviceList.Count - NewEntries; Entry < mMacDeviceList.Count; Entry++) {
            HiiEmitGoto(StartHandle.Get(), NetworkDeviceFormId, mMacDeviceList.Entries[Entry].PromptId,
                        STR_NETWORK_DEVICE_HELP, EFI_IFR_FLAG_CALLBACK, mMacDeviceList.Entries[Entry].QuestionId);
          }
        } else {
          EmitLink = TRUE;
        }
      } else {
        EmitLink = FormId == DeviceManagerFormId;
      }
      if (EmitLink) {
        HiiEmitGotoEx(StartHandle.Get(), 0, Prompt, Help, 0, static_cast<EFI_QUESTION_ID>(FormSetQuestionBase + Index),
                      0, &FormSet.Guid, MenuDevicePathString(HiiHandle, Handle));
      }
    }
  }

  HiiUpdateFormBetweenLabels(HiiHandle, &mFormSetGuid, FormId, StartHandle.Get(), EndHandle.Get());
}

EFI_STATUS EFIAPI DeviceManagerCallback(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action,
                                        EFI_QUESTION_ID QuestionId, UINT8, EFI_IFR_TYPE_VALUE *Value,
                                        EFI_BROWSER_ACTION_REQUEST *ActionRequest) {
  if (MenuPrivateFromThis<DeviceManagerPrivate>(This, DeviceManagerSignature) == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Action != EFI_BROWSER_ACTION_CHANGING) return EFI_UNSUPPORTED;
  if (Value == nullptr || ActionRequest == nullptr) return EFI_INVALID_PARAMETER;

  if (QuestionId >= MacQuestionBase && QuestionId <= MacQuestionLast) {
    for (UINTN Index = 0; Index < mMacDeviceList.Count; Index++) {
      if (mMacDeviceList.Entries[Index].QuestionId != QuestionId) continue;
      CHAR16 *Text = HiiReadString(gDeviceManagerPrivate.HiiHandle, mMacDeviceList.Entries[Index].PromptId);
      if (Text == nullptr) continue;
      if (mSelectedMacText != nullptr) FreePool(mSelectedMacText);
      mSelectedMacText = Text;
    }
    BuildDeviceManagerForm(NetworkDeviceFormId);
  } else if (QuestionId == NetworkDeviceListKey) {
    BuildDeviceManagerForm(NetworkDeviceListFormId);
  }
  return EFI_SUCCESS;
}

// Hex digits of Value, upper case, most significant first.
CHAR16 *PutHex(CHAR16 *At, UINTN Value, UINTN Digits) {
  for (UINTN Digit = Digits; Digit > 0; Digit--) {
    UINTN Nibble = (Value >> ((Digit - 1) * 4)) & 0xF;
    *At++ = static_cast<CHAR16>(Nibble < 10 ? u'0' + Nibble : u'A' + Nibble - 10);
  }
  return At;
}

}  // namespace

CHAR16 *DeviceManagerMacText(CONST EFI_DEVICE_PATH_PROTOCOL *Path) {
  DevicePathView View = DevicePathView::FromPointer(Path);
  if (!View) return nullptr;
  CONST UINT8 *Mac = nullptr;
  BOOLEAN HasVlan = FALSE;
  UINT16 VlanId = 0;
  for (const DevicePathNode &Node : View.Nodes()) {
    if (Mac == nullptr) {
      if (Node.Is(MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP) && Node.Length >= sizeof(MAC_ADDR_DEVICE_PATH)) {
        Mac = Node.Bytes;
      }
      continue;
    }
    if (Node.Is(MESSAGING_DEVICE_PATH, MSG_VLAN_DP) && Node.Length >= sizeof(VLAN_DEVICE_PATH)) {
      UINT16 Id = ReadUnaligned16(Node.Bytes + OFFSET_OF(VLAN_DEVICE_PATH, VlanId));
      if (Id != 0) {
        HasVlan = TRUE;
        VlanId = Id;
      }
    }
  }
  if (Mac == nullptr) return nullptr;

  const UINT8 IfType = Mac[OFFSET_OF(MAC_ADDR_DEVICE_PATH, IfType)];
  const BOOLEAN Short = IfType == 0 || IfType == 1;
  const UINTN Bytes = Short ? 6 : sizeof(EFI_MAC_ADDRESS);
  PoolPtr<CHAR16> Text = PoolPtr<CHAR16>::AllocateZero(Short ? MacTextShortLength : MacTextLongLength);
  if (!Text) return nullptr;
  CHAR16 *At = Text.Get();
  for (CHAR16 Letter : u"MAC:") {
    if (Letter != 0) *At++ = Letter;
  }
  CONST UINT8 *Address = Mac + OFFSET_OF(MAC_ADDR_DEVICE_PATH, MacAddress);
  for (UINTN Index = 0; Index < Bytes; Index++) {
    if (Index != 0) *At++ = u':';
    At = PutHex(At, Address[Index], 2);
  }
  if (HasVlan) {
    *At++ = u'\\';
    At = PutHex(At, VlanId, 4);
  }
  *At = 0;
  return Text.Release();
}

EFI_STATUS DeviceManagerSetUp(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  EFI_STATUS Status = MenuModuleInstall(gDeviceManagerPrivate);
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) return Status;
  ASSERT(gDeviceManagerPrivate.HiiHandle != NULL);
  BuildDeviceManagerForm(DeviceManagerFormId);
  return EFI_SUCCESS;
}

VOID DeviceManagerTearDown() {
  MenuModuleUninstall(gDeviceManagerPrivate);
  if (mMacDeviceList.Entries != nullptr) FreePool(mMacDeviceList.Entries);
  mMacDeviceList = {0, 0, nullptr};
  if (mSelectedMacText != nullptr) FreePool(mSelectedMacText);
  mSelectedMacText = nullptr;
}
