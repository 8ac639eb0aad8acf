// A test application for the form browser: registers the shared test form set with a
// configuration-access interface over its 32-byte buffer store, shows it with SendForm and
// records, in variables of the form set's GUID, what the browser did:
//   TestData       the buffer store, written on every RouteConfig (so a test reads what the
//                  browser submitted); read back at start so values survive restarts
//   BrowserLog     every callback, 8 bytes each: action (16 bits), question (16 bits), value (32)
//   BrowserRequest the action request SendForm reported (32 bits) and its status (32 bits)
// The action question asks the browser to exit; choosing "Three" in the one-of is refused in
// the changing callback. With the load options "reset" it shows instead a form set of its own
// whose one checkbox (in the same buffer store) requires a reset when changed. EFI_PROTOCOL_ERROR
// when a service is missing.
#include <Protocol/DevicePath.h>
#include <Protocol/FormBrowser2.h>
#include <Protocol/HiiConfigAccess.h>
#include <Protocol/HiiConfigRouting.h>
#include <Protocol/HiiDatabase.h>
#include <Protocol/LoadedImage.h>
#include <TestFormSet.h>
#include <Uefi.h>

namespace {

namespace T = TestFormSet;

EFI_SYSTEM_TABLE *mSystem = nullptr;
EFI_HII_CONFIG_ROUTING_PROTOCOL *mRouting = nullptr;

constinit UINT8 mData[T::BufferStoreSize] = {};
constexpr UINTN MaxRecords = 256;
constinit UINT8 mLog[MaxRecords * 8] = {};
constinit UINTN mLogSize = 0;

constexpr UINT32 VariableAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// The package list: header, the form package, both string packages, the end package. The
// builder's packages carry a 4-byte length prefix, which the list does not.
constexpr UINTN ListSize = sizeof(EFI_HII_PACKAGE_LIST_HEADER) + (T::Forms.Size - 4) + (T::StringsEnglish.Size - 4) +
                           (T::StringsFrench.Size - 4) + sizeof(EFI_HII_PACKAGE_HEADER);
alignas(8) constinit UINT8 mList[ListSize] = {};

// The reset form set: one checkbox flagged reset-required, in the buffer store of the test form
// set (same GUID and name, so the same interface answers for it).
constexpr EFI_GUID ResetFormSetGuid = {0x7E57AB1E, 0x0003, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 3}};
constexpr EFI_GUID ResetListGuid = {0x7E57AB1E, 0x0004, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 4}};
constexpr EFI_GUID ResetClasses[] = {ResetFormSetGuid};
constexpr EFI_QUESTION_ID QuestionReset = 0x2001;
// clang-format off
constexpr auto ResetForms = HiiPackage::FormPackage(HiiPackage::FormSet(
    ResetFormSetGuid, T::STR_FORM_SET_TITLE, T::STR_FORM_SET_HELP, ResetClasses,
    HiiPackage::VarStore(T::FormSetGuid, T::BufferStoreId, T::BufferStoreSize, "TestData"),
    HiiPackage::Form(1, T::STR_MAIN_TITLE,
                     HiiPackage::CheckBox({.Id = QuestionReset, .Prompt = T::STR_CHECKBOX, .Help = T::STR_HELP,
                                           .VarStore = T::BufferStoreId, .Offset = T::OffsetHidden,
                                           .Flags = EFI_IFR_FLAG_RESET_REQUIRED},
                                          0))));
// clang-format on
constexpr UINTN ResetListSize = sizeof(EFI_HII_PACKAGE_LIST_HEADER) + (ResetForms.Size - 4) +
                                (T::StringsEnglish.Size - 4) + sizeof(EFI_HII_PACKAGE_HEADER);
alignas(8) constinit UINT8 mResetList[ResetListSize] = {};

VOID Copy(UINT8 *Target, const UINT8 *Source, UINTN Size) {
  for (UINTN Index = 0; Index < Size; ++Index) Target[Index] = Source[Index];
}

// Writes a package list of a forms package and string packages (each length-prefixed) into List.
VOID BuildList(UINT8 *List, UINTN ListBytes, const EFI_GUID &Guid, const UINT8 *Forms, UINTN FormsSize,
               const UINT8 *English, UINTN EnglishSize, const UINT8 *French, UINTN FrenchSize) {
  Copy(List, reinterpret_cast<const UINT8 *>(&Guid), sizeof(EFI_GUID));
  const UINT32 Size = UINT32(ListBytes);
  Copy(List + 16, reinterpret_cast<const UINT8 *>(&Size), sizeof Size);
  UINTN At = sizeof(EFI_HII_PACKAGE_LIST_HEADER);
  struct Part {
    const UINT8 *Bytes;
    UINTN Length;
  };
  const Part Parts[] = {{Forms, FormsSize}, {English, EnglishSize}, {French, FrenchSize}};
  for (const Part &Each : Parts) {
    if (Each.Bytes == nullptr) continue;
    Copy(List + At, Each.Bytes + 4, Each.Length - 4);
    At += Each.Length - 4;
  }
  const UINT8 End[] = {0x04, 0x00, 0x00, EFI_HII_PACKAGE_END};
  Copy(List + At, End, sizeof End);
}

// True when the image's load options are the text "reset".
BOOLEAN ResetMode(EFI_HANDLE ImageHandle) {
  EFI_LOADED_IMAGE_PROTOCOL *Image = nullptr;
  if (mSystem->BootServices->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid,
                                            reinterpret_cast<VOID **>(&Image)) != EFI_SUCCESS ||
      Image == nullptr || Image->LoadOptions == nullptr || Image->LoadOptionsSize < 10) {
    return FALSE;
  }
  const auto *Text = static_cast<const CHAR16 *>(Image->LoadOptions);
  const CHAR16 Wanted[] = u"reset";
  for (UINTN Index = 0; Index < 5; ++Index) {
    if (Text[Index] != Wanted[Index]) return FALSE;
  }
  return TRUE;
}

// A vendor hardware node with the form set's GUID, then the end node.
struct VendorPath {
  UINT8 Header[4];
  EFI_GUID Guid;
  UINT8 End[4];
};
static_assert(sizeof(VendorPath) == 24);
constinit VendorPath mPath = {{0x01, 0x04, 0x14, 0x00}, T::FormSetGuid, {0x7F, 0xFF, 0x04, 0x00}};

VOID Save(CHAR16 *Name, UINTN Size, VOID *Data) {
  EFI_GUID Guid = T::FormSetGuid;
  mSystem->RuntimeServices->SetVariable(Name, &Guid, VariableAttributes, Size, Data);
}

EFI_STATUS EFIAPI Extract(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *, CONST EFI_STRING Request, EFI_STRING *Progress,
                          EFI_STRING *Results) {
  if (Progress == nullptr || Results == nullptr || Request == nullptr) return EFI_INVALID_PARAMETER;
  return mRouting->BlockToConfig(mRouting, Request, mData, sizeof mData, Results, Progress);
}

EFI_STATUS EFIAPI Route(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *, CONST EFI_STRING Configuration, EFI_STRING *Progress) {
  if (Progress == nullptr || Configuration == nullptr) return EFI_INVALID_PARAMETER;
  UINTN Size = sizeof mData;
  EFI_STATUS Status = mRouting->ConfigToBlock(mRouting, Configuration, mData, &Size, Progress);
  if (Status == EFI_SUCCESS) {
    CHAR16 Name[] = u"TestData";
    Save(Name, sizeof mData, mData);
  }
  return Status;
}

EFI_STATUS EFIAPI Callback(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *, EFI_BROWSER_ACTION Action, EFI_QUESTION_ID Question,
                           UINT8 Type, EFI_IFR_TYPE_VALUE *Value, EFI_BROWSER_ACTION_REQUEST *Request) {
  UINT32 Number = 0;
  if (Value != nullptr) {
    switch (Type) {
      case EFI_IFR_TYPE_NUM_SIZE_8:
      case EFI_IFR_TYPE_BOOLEAN: Number = Value->u8; break;
      case EFI_IFR_TYPE_NUM_SIZE_16:
      case EFI_IFR_TYPE_STRING: Number = Value->u16; break;
      case EFI_IFR_TYPE_NUM_SIZE_32:
      case EFI_IFR_TYPE_NUM_SIZE_64: Number = Value->u32; break;
      default: break;
    }
  }
  if (mLogSize + 8 <= sizeof mLog) {
    const UINT16 Fields[] = {UINT16(Action), Question};
    Copy(mLog + mLogSize, reinterpret_cast<const UINT8 *>(Fields), sizeof Fields);
    Copy(mLog + mLogSize + 4, reinterpret_cast<const UINT8 *>(&Number), sizeof Number);
    mLogSize += 8;
    CHAR16 Name[] = u"BrowserLog";
    Save(Name, mLogSize, mLog);
  }
  if (Action == EFI_BROWSER_ACTION_CHANGING && Question == T::QuestionOneOf && Number == 3) return EFI_ACCESS_DENIED;
  if (Action == EFI_BROWSER_ACTION_CHANGED && Question == T::QuestionAction && Request != nullptr) {
    *Request = EFI_BROWSER_ACTION_REQUEST_EXIT;
    return EFI_SUCCESS;
  }
  return EFI_UNSUPPORTED;
}

constinit EFI_HII_CONFIG_ACCESS_PROTOCOL mAccess = {Extract, Route, Callback};

}  // namespace

extern "C" __attribute__((visibility("default"))) EFI_STATUS EFIAPI ImageEntryPoint(EFI_HANDLE ImageHandle,
                                                                                    EFI_SYSTEM_TABLE *SystemTable) {
  mSystem = SystemTable;
  EFI_BOOT_SERVICES *Boot = SystemTable->BootServices;
  EFI_HII_DATABASE_PROTOCOL *Database = nullptr;
  EFI_FORM_BROWSER2_PROTOCOL *Browser = nullptr;
  if (Boot->LocateProtocol(&gEfiHiiDatabaseProtocolGuid, nullptr, reinterpret_cast<VOID **>(&Database)) !=
          EFI_SUCCESS ||
      Boot->LocateProtocol(&gEfiHiiConfigRoutingProtocolGuid, nullptr, reinterpret_cast<VOID **>(&mRouting)) !=
          EFI_SUCCESS ||
      Boot->LocateProtocol(&gEfiFormBrowser2ProtocolGuid, nullptr, reinterpret_cast<VOID **>(&Browser)) !=
          EFI_SUCCESS) {
    return EFI_PROTOCOL_ERROR;
  }

  // The store starts from what an earlier run submitted, or from the shown defaults.
  EFI_GUID Guid = T::FormSetGuid;
  CHAR16 DataName[] = u"TestData";
  UINTN Size = sizeof mData;
  if (SystemTable->RuntimeServices->GetVariable(DataName, &Guid, nullptr, &Size, mData) != EFI_SUCCESS ||
      Size != sizeof mData) {
    for (UINT8 &Byte : mData) Byte = 0;
    mData[T::OffsetCheckBox] = 1;
    mData[T::OffsetOneOf] = 1;
    mData[T::OffsetNumeric] = 5;
    const char16_t Name[] = u"Tester";
    for (UINTN Index = 0; Name[Index] != 0; ++Index) mData[T::OffsetString + 2 * Index] = UINT8(Name[Index]);
    mData[T::OffsetOrderedList] = 1;
    mData[T::OffsetOrderedList + 1] = 2;
    mData[T::OffsetOrderedList + 2] = 3;
  }

  EFI_HANDLE Driver = nullptr;
  if (Boot->InstallProtocolInterface(&Driver, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE, &mPath) !=
          EFI_SUCCESS ||
      Boot->InstallProtocolInterface(&Driver, &gEfiHiiConfigAccessProtocolGuid, EFI_NATIVE_INTERFACE, &mAccess) !=
          EFI_SUCCESS) {
    return EFI_PROTOCOL_ERROR;
  }
  const BOOLEAN Reset = ResetMode(ImageHandle);
  if (Reset) {
    BuildList(mResetList, ResetListSize, ResetListGuid, ResetForms.Data, ResetForms.Size, T::StringsEnglish.Data,
              T::StringsEnglish.Size, nullptr, 0);
  } else {
    BuildList(mList, ListSize, T::PackageListGuid, T::Forms.Data, T::Forms.Size, T::StringsEnglish.Data,
              T::StringsEnglish.Size, T::StringsFrench.Data, T::StringsFrench.Size);
  }
  EFI_HII_HANDLE Handle = nullptr;
  if (Database->NewPackageList(Database, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(Reset ? mResetList : mList),
                               Driver, &Handle) != EFI_SUCCESS) {
    return EFI_PROTOCOL_ERROR;
  }

  EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  EFI_GUID FormSet = Reset ? ResetFormSetGuid : T::FormSetGuid;
  EFI_STATUS Status = Browser->SendForm(Browser, &Handle, 1, &FormSet, 0, nullptr, &Request);
  UINT32 Outcome[] = {UINT32(Request), UINT32(Status)};
  CHAR16 RequestName[] = u"BrowserRequest";
  Save(RequestName, sizeof Outcome, Outcome);

  Database->RemovePackageList(Database, Handle);
  Boot->UninstallProtocolInterface(Driver, &gEfiHiiConfigAccessProtocolGuid, &mAccess);
  Boot->UninstallProtocolInterface(Driver, &gEfiDevicePathProtocolGuid, &mPath);
  return EFI_SUCCESS;
}
