// A test application that ends the run, or exits, from inside a call the emulator makes into it.
// It shows a form set of one action question (flagged for callbacks) and a one-byte buffer
// store with SendForm; its load options name where the end comes from:
//   entry     ResetSystem in the entry point, before anything is shown
//   open      ResetSystem in the form-open callback
//   retrieve  ResetSystem in the retrieve callback
//   changing  ResetSystem in the changing callback (the user presses Enter on the action)
//   changed   ResetSystem in the changed callback
//   keywait   the form-open callback waits for a key; a headless run ends there
//   nested    the form-open callback calls SendForm again; the nested form-open resets
//   image     the form-open callback starts this image again with the options "entry"
//   exit      the form-open callback calls Exit for this image with EFI_SUCCESS
//   package   ResetSystem in a package notification, when the form package is registered
//   extract   ResetSystem in ExtractConfig, when the browser loads the form set's store
//   notify    ResetSystem in the notification of an event the entry point signals
//   connect   ResetSystem in the Start of a driver binding the entry point installs, when it
//             connects a controller of its own
// Any other options show the form until the user leaves it. Every reset is a warm reset with
// EFI_SUCCESS. EFI_PROTOCOL_ERROR when a service is missing.
#include <Protocol/DevicePath.h>
#include <Protocol/DriverBinding.h>
#include <Protocol/FormBrowser2.h>
#include <Protocol/HiiConfigAccess.h>
#include <Protocol/HiiDatabase.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/SimpleTextIn.h>
#include <TestFormSet.h>
#include <Uefi.h>

namespace {

namespace T = TestFormSet;

enum class EndPoint {
  None,
  Entry,
  Open,
  Retrieve,
  Changing,
  Changed,
  KeyWait,
  Nested,
  Image,
  Exit,
  Package,
  Extract,
  Notify,
  Connect
};

EFI_SYSTEM_TABLE *mSystem = nullptr;
EFI_HANDLE mImage = nullptr;
EFI_FORM_BROWSER2_PROTOCOL *mBrowser = nullptr;
EFI_HII_HANDLE mHiiHandle = nullptr;
EndPoint mEnd = EndPoint::None;
UINTN mDepth = 0;  // SendForm calls this image has made and not seen return

constexpr EFI_GUID FormSetGuid = {0x7E57AB1E, 0x0005, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 5}};
constexpr EFI_GUID ListGuid = {0x7E57AB1E, 0x0006, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 6}};
constexpr EFI_GUID Classes[] = {FormSetGuid};
constexpr EFI_QUESTION_ID QuestionEnd = 0x3001;
// clang-format off
constexpr auto Forms = HiiPackage::FormPackage(HiiPackage::FormSet(
    FormSetGuid, T::STR_FORM_SET_TITLE, T::STR_FORM_SET_HELP, Classes,
    HiiPackage::VarStore(FormSetGuid, 1, 1, "RunEnd"),
    HiiPackage::Form(1, T::STR_MAIN_TITLE,
                     HiiPackage::Action({.Id = QuestionEnd, .Prompt = T::STR_ACTION, .Help = T::STR_HELP,
                                         .Flags = EFI_IFR_FLAG_CALLBACK}))));
// clang-format on

// The package list: header, the form package, the English strings, the end package. The
// builder's packages carry a 4-byte length prefix, which the list does not.
constexpr UINTN ListSize = sizeof(EFI_HII_PACKAGE_LIST_HEADER) + (Forms.Size - 4) + (T::StringsEnglish.Size - 4) +
                           sizeof(EFI_HII_PACKAGE_HEADER);
alignas(8) constinit UINT8 mList[ListSize] = {};

VOID Copy(UINT8 *Target, const UINT8 *Source, UINTN Size) {
  for (UINTN Index = 0; Index < Size; ++Index) Target[Index] = Source[Index];
}

VOID BuildList() {
  Copy(mList, reinterpret_cast<const UINT8 *>(&ListGuid), sizeof(EFI_GUID));
  const UINT32 Size = UINT32(ListSize);
  Copy(mList + 16, reinterpret_cast<const UINT8 *>(&Size), sizeof Size);
  UINTN At = sizeof(EFI_HII_PACKAGE_LIST_HEADER);
  Copy(mList + At, Forms.Data + 4, Forms.Size - 4);
  At += Forms.Size - 4;
  Copy(mList + At, T::StringsEnglish.Data + 4, T::StringsEnglish.Size - 4);
  At += T::StringsEnglish.Size - 4;
  const UINT8 End[] = {0x04, 0x00, 0x00, EFI_HII_PACKAGE_END};
  Copy(mList + At, End, sizeof End);
}

// True when the text of the image's load options is Word.
BOOLEAN OptionsAre(const EFI_LOADED_IMAGE_PROTOCOL *Image, const CHAR16 *Word) {
  const auto *Options = static_cast<const CHAR16 *>(Image->LoadOptions);
  const UINTN Units = Image->LoadOptionsSize / sizeof(CHAR16);
  UINTN Index = 0;
  for (; Word[Index] != u'\0'; ++Index) {
    if (Index >= Units || Options[Index] != Word[Index]) return FALSE;
  }
  return Index < Units && Options[Index] == u'\0';
}

EndPoint EndPointOf(const EFI_LOADED_IMAGE_PROTOCOL *Image) {
  if (Image->LoadOptions == nullptr) return EndPoint::None;
  struct Name {
    const CHAR16 *Word;
    EndPoint Point;
  };
  static constexpr Name Names[] = {
      {u"entry", EndPoint::Entry},       {u"open", EndPoint::Open},       {u"retrieve", EndPoint::Retrieve},
      {u"changing", EndPoint::Changing}, {u"changed", EndPoint::Changed}, {u"keywait", EndPoint::KeyWait},
      {u"nested", EndPoint::Nested},     {u"image", EndPoint::Image},     {u"exit", EndPoint::Exit},
      {u"package", EndPoint::Package},   {u"extract", EndPoint::Extract}, {u"notify", EndPoint::Notify},
      {u"connect", EndPoint::Connect},
  };
  for (const Name &Each : Names) {
    if (OptionsAre(Image, Each.Word)) return Each.Point;
  }
  return EndPoint::None;
}

[[noreturn]] VOID Reset() {
  mSystem->RuntimeServices->ResetSystem(EfiResetWarm, EFI_SUCCESS, 0, nullptr);
  for (;;) {
  }
}

VOID EFIAPI ResetNotify(EFI_EVENT, VOID *) { Reset(); }

EFI_STATUS EFIAPI ResetOnPackage(UINT8, CONST EFI_GUID *, CONST EFI_HII_PACKAGE_HEADER *, EFI_HII_HANDLE,
                                 EFI_HII_DATABASE_NOTIFY_TYPE) {
  Reset();
}

// A driver binding for the controller the entry point makes: supported, and Start resets.
EFI_HANDLE mController = nullptr;
EFI_STATUS EFIAPI BindingSupported(EFI_DRIVER_BINDING_PROTOCOL *, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *) {
  return Controller == mController ? EFI_SUCCESS : EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI BindingStart(EFI_DRIVER_BINDING_PROTOCOL *, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL *) { Reset(); }
EFI_STATUS EFIAPI BindingStop(EFI_DRIVER_BINDING_PROTOCOL *, EFI_HANDLE, UINTN, EFI_HANDLE *) { return EFI_SUCCESS; }
constinit EFI_DRIVER_BINDING_PROTOCOL mBinding = {
    .Supported = BindingSupported,
    .Start = BindingStart,
    .Stop = BindingStop,
    .Version = 0x10,
    .ImageHandle = nullptr,
    .DriverBindingHandle = nullptr,
};

// Ends the run from inside a call the core makes into this image: a notification or a Start.
VOID EndInCoreCall(EndPoint Point) {
  EFI_BOOT_SERVICES *Boot = mSystem->BootServices;
  if (Point == EndPoint::Notify) {
    EFI_EVENT Event = nullptr;
    if (Boot->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, ResetNotify, nullptr, &Event) == EFI_SUCCESS)
      Boot->SignalEvent(Event);
    return;
  }
  mBinding.ImageHandle = mImage;
  mBinding.DriverBindingHandle = mImage;
  static constinit EFI_GUID ControllerGuid = {0x7E57AB1E, 0x0007, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 7}};
  static constinit UINT8 Marker = 0;
  if (Boot->InstallProtocolInterface(&mImage, &gEfiDriverBindingProtocolGuid, EFI_NATIVE_INTERFACE, &mBinding) ==
          EFI_SUCCESS &&
      Boot->InstallProtocolInterface(&mController, &ControllerGuid, EFI_NATIVE_INTERFACE, &Marker) == EFI_SUCCESS)
    Boot->ConnectController(mController, nullptr, nullptr, TRUE);
}

EFI_STATUS Show() {
  EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  EFI_GUID FormSet = FormSetGuid;
  ++mDepth;
  const EFI_STATUS Status = mBrowser->SendForm(mBrowser, &mHiiHandle, 1, &FormSet, 0, nullptr, &Request);
  --mDepth;
  return Status;
}

// Starts this image again, from the image folder by its name, with the load options "entry".
VOID StartAgain() {
  struct FilePath {
    UINT8 Header[4];
    CHAR16 Name[13];
    UINT8 End[4];
  };
  static_assert(sizeof(FilePath) == 34);
  FilePath Path = {{0x04, 0x04, 4 + sizeof(Path.Name), 0x00}, u"RunEndingApp", {0x7F, 0xFF, 0x04, 0x00}};
  EFI_BOOT_SERVICES *Boot = mSystem->BootServices;
  EFI_HANDLE Child = nullptr;
  if (Boot->LoadImage(FALSE, mImage, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(&Path), nullptr, 0, &Child) !=
      EFI_SUCCESS)
    return;
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  if (Boot->HandleProtocol(Child, &gEfiLoadedImageProtocolGuid, reinterpret_cast<VOID **>(&Loaded)) != EFI_SUCCESS)
    return;
  static CHAR16 Options[] = u"entry";
  Loaded->LoadOptions = Options;
  Loaded->LoadOptionsSize = sizeof Options;
  Boot->StartImage(Child, nullptr, nullptr);
}

EFI_STATUS EFIAPI Extract(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *, CONST EFI_STRING, EFI_STRING *Progress,
                          EFI_STRING *Results) {
  if (Progress == nullptr || Results == nullptr) return EFI_INVALID_PARAMETER;
  if (mEnd == EndPoint::Extract) Reset();
  return EFI_NOT_FOUND;  // the store's byte is never read back
}

EFI_STATUS EFIAPI Route(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *, CONST EFI_STRING Configuration, EFI_STRING *Progress) {
  if (Progress == nullptr || Configuration == nullptr) return EFI_INVALID_PARAMETER;
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI Callback(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *, EFI_BROWSER_ACTION Action, EFI_QUESTION_ID, UINT8,
                           EFI_IFR_TYPE_VALUE *, EFI_BROWSER_ACTION_REQUEST *Request) {
  switch (Action) {
    case EFI_BROWSER_ACTION_FORM_OPEN:
      switch (mEnd) {
        case EndPoint::Open: Reset();
        case EndPoint::KeyWait: {
          UINTN Index = 0;
          mSystem->BootServices->WaitForEvent(1, &mSystem->ConIn->WaitForKey, &Index);
          break;
        }
        case EndPoint::Nested:
          if (mDepth > 1) Reset();
          Show();
          break;
        case EndPoint::Image: StartAgain(); break;
        case EndPoint::Exit: mSystem->BootServices->Exit(mImage, EFI_SUCCESS, 0, nullptr); break;
        default: break;
      }
      break;
    case EFI_BROWSER_ACTION_RETRIEVE:
      if (mEnd == EndPoint::Retrieve) Reset();
      break;
    case EFI_BROWSER_ACTION_CHANGING:
      if (mEnd == EndPoint::Changing) Reset();
      break;
    case EFI_BROWSER_ACTION_CHANGED:
      if (mEnd == EndPoint::Changed) Reset();
      if (Request != nullptr) *Request = EFI_BROWSER_ACTION_REQUEST_EXIT;
      return EFI_SUCCESS;
    default: break;
  }
  return EFI_UNSUPPORTED;
}

constinit EFI_HII_CONFIG_ACCESS_PROTOCOL mAccess = {Extract, Route, Callback};

// A vendor hardware node with the form set's GUID, then the end node.
struct VendorPath {
  UINT8 Header[4];
  EFI_GUID Guid;
  UINT8 End[4];
};
static_assert(sizeof(VendorPath) == 24);
constinit VendorPath mPath = {{0x01, 0x04, 0x14, 0x00}, FormSetGuid, {0x7F, 0xFF, 0x04, 0x00}};

}  // namespace

extern "C" __attribute__((visibility("default"))) EFI_STATUS EFIAPI ImageEntryPoint(EFI_HANDLE ImageHandle,
                                                                                    EFI_SYSTEM_TABLE *SystemTable) {
  mSystem = SystemTable;
  mImage = ImageHandle;
  EFI_BOOT_SERVICES *Boot = SystemTable->BootServices;
  EFI_LOADED_IMAGE_PROTOCOL *Image = nullptr;
  if (Boot->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid, reinterpret_cast<VOID **>(&Image)) != EFI_SUCCESS)
    return EFI_PROTOCOL_ERROR;
  mEnd = EndPointOf(Image);
  if (mEnd == EndPoint::Entry) Reset();
  if (mEnd == EndPoint::Notify || mEnd == EndPoint::Connect) {
    EndInCoreCall(mEnd);
    return EFI_ABORTED;  // the run did not end
  }

  EFI_HII_DATABASE_PROTOCOL *Database = nullptr;
  if (Boot->LocateProtocol(&gEfiHiiDatabaseProtocolGuid, nullptr, reinterpret_cast<VOID **>(&Database)) !=
          EFI_SUCCESS ||
      Boot->LocateProtocol(&gEfiFormBrowser2ProtocolGuid, nullptr, reinterpret_cast<VOID **>(&mBrowser)) != EFI_SUCCESS)
    return EFI_PROTOCOL_ERROR;
  EFI_HANDLE Driver = nullptr;
  if (Boot->InstallProtocolInterface(&Driver, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE, &mPath) !=
          EFI_SUCCESS ||
      Boot->InstallProtocolInterface(&Driver, &gEfiHiiConfigAccessProtocolGuid, EFI_NATIVE_INTERFACE, &mAccess) !=
          EFI_SUCCESS)
    return EFI_PROTOCOL_ERROR;
  BuildList();
  if (mEnd == EndPoint::Package) {
    EFI_HANDLE Notification = nullptr;
    Database->RegisterPackageNotify(Database, EFI_HII_PACKAGE_FORMS, nullptr, ResetOnPackage,
                                    EFI_HII_DATABASE_NOTIFY_NEW_PACK, &Notification);
  }
  if (Database->NewPackageList(Database, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(mList), Driver, &mHiiHandle) !=
      EFI_SUCCESS)
    return EFI_PROTOCOL_ERROR;

  const EFI_STATUS Status = Show();

  Database->RemovePackageList(Database, mHiiHandle);
  Boot->UninstallProtocolInterface(Driver, &gEfiHiiConfigAccessProtocolGuid, &mAccess);
  Boot->UninstallProtocolInterface(Driver, &gEfiDevicePathProtocolGuid, &mPath);
  return Status;
}
