// The terminal driver for serial ports; see TerminalConsole.h.
#include "Console/TerminalConsole.h"
#include "Core/ProtocolInstance.h"

#include "Console/ConsoleVariables.h"

#include <Guid/GlobalVariable.h>
#include <Library/DevicePathReader.h>
#include <Protocol/DevicePath.h>
#include <Protocol/SimpleTextInEx.h>
#include <Protocol/SimpleTextOut.h>

#include <cstring>

namespace Emulator {

// Makes a text console out of a serial port, as a UEFI driver. The firmware calls the static
// functions below, which find the driver object behind the protocol and pass the call on. Start
// builds a child handle with a device path, text output and text input. Output runs from the
// screen through the renderer to the port's Write; input is polled from its Read, decoded and
// pushed as keys. mTerminals owns all that the installed protocols point to, so Stop has to
// uninstall them before it erases the entry.
struct TerminalConsoleThunks {
  static TerminalConsoleDriver *Owner(EFI_DRIVER_BINDING_PROTOCOL *This) {
    // The signature is compared before Owner is used. A protocol pointer that does not lead to
    // this driver's record gives nullptr, which the callers turn into EFI_INVALID_PARAMETER.
    auto *Entry = RecordOf<TerminalConsoleDriver::Instance>(This);
    return Entry != nullptr && Entry->Signature == TerminalConsoleDriver::Signature ? Entry->Owner : nullptr;
  }
  static EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                     EFI_DEVICE_PATH_PROTOCOL *Remaining) {
    TerminalConsoleDriver *Driver = Owner(This);
    return Driver ? Driver->Supported(Controller, Remaining) : EFI_INVALID_PARAMETER;
  }
  static EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                 EFI_DEVICE_PATH_PROTOCOL *Remaining) {
    TerminalConsoleDriver *Driver = Owner(This);
    return Driver ? Driver->Start(Controller, Remaining) : EFI_INVALID_PARAMETER;
  }
  // The list of children is ignored: a port has one terminal child, which goes away together with
  // the port's own connection.
  static EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN, EFI_HANDLE *) {
    TerminalConsoleDriver *Driver = Owner(This);
    return Driver ? Driver->Stop(Controller) : EFI_INVALID_PARAMETER;
  }
};

namespace {

// The constructor copies this into mInstance and fills in the two handles there.
constexpr EFI_DRIVER_BINDING_PROTOCOL mBindingTemplate = {
    .Supported = TerminalConsoleThunks::Supported,
    .Start = TerminalConsoleThunks::Start,
    .Stop = TerminalConsoleThunks::Stop,
    .Version = 0x10,
    .ImageHandle = nullptr,
    .DriverBindingHandle = nullptr,
};

// RequestedType returns pointers out of this table, not into the caller's path, so the result
// outlives that path.
const EFI_GUID *const mTerminalTypes[] = {&gEfiPcAnsiGuid, &gEfiVT100Guid, &gEfiVT100PlusGuid, &gEfiVTUTF8Guid,
                                          &gEfiTtyTermGuid};

// The terminal type a remaining device path asks for: its first node must be a terminal vendor
// node. nullptr when it names something else; PC-ANSI when there is no remaining path.
const EFI_GUID *RequestedType(EFI_DEVICE_PATH_PROTOCOL *Remaining) {
  if (Remaining == nullptr || Remaining->Type == END_DEVICE_PATH_TYPE) return &gEfiPcAnsiGuid;
  const size_t Length = DevicePathNode::LengthAt(reinterpret_cast<const uint8_t *>(Remaining));
  // The length is checked before the GUID is read: a vendor node needs 4 header bytes and 16 GUID
  // bytes, and a shorter one would make the copy below run past its end.
  if (Remaining->Type != MESSAGING_DEVICE_PATH || Remaining->SubType != MSG_VENDOR_DP ||
      Length < sizeof(VENDOR_DEVICE_PATH))
    return nullptr;
  EFI_GUID Guid;
  // The node may sit at any byte address: its GUID is copied out.
  std::memcpy(&Guid, reinterpret_cast<const uint8_t *>(Remaining) + sizeof(EFI_DEVICE_PATH_PROTOCOL), sizeof(Guid));
  for (const EFI_GUID *Type : mTerminalTypes) {
    if (std::memcmp(Type, &Guid, sizeof(Guid)) == 0) return Type;
  }
  return nullptr;
}

// Bytes of a device path up to (not including) its end-of-entire-path node; nullopt when the
// path is malformed.
std::optional<size_t> PathBodySize(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  DevicePathView View = DevicePathView::FromPointer(Path, DevicePathEndLength::AtLeastHeader);
  if (!View) return std::nullopt;
  return View.SizeWithoutEnd();
}

}  // namespace

TerminalConsoleDriver::TerminalConsoleDriver(Platform &Machine, Hooks Callbacks)
    : mMachine(Machine), mHooks(std::move(Callbacks)) {
  // The installed protocol points into this object, so the driver must stay at its address while
  // the protocol is installed.
  mInstance.Protocol = mBindingTemplate;
  mInstance.Signature = Signature;
  mInstance.Owner = this;
  PlatformScope Scope(Machine);
  mMachine.InstallProtocol(mBindingHandle, gEfiDriverBindingProtocolGuid, &mInstance.Protocol);
  mInstance.Protocol.ImageHandle = Machine.CoreImageHandle();
  // The binding handle comes from the installation above, so it can be entered into the protocol
  // only afterwards.
  mInstance.Protocol.DriverBindingHandle = mBindingHandle;
}

// Gives nullptr for a port on which no terminal was started.
EFI_HANDLE TerminalConsoleDriver::ChildOf(EFI_HANDLE Controller) const {
  auto Found = mTerminals.find(Controller);
  return Found == mTerminals.end() ? nullptr : Found->second->Child;
}

// Supported: a serial port with a device path that no driver holds, and a remaining path that
// is empty or a terminal type.
EFI_STATUS TerminalConsoleDriver::Supported(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *Remaining) {
  if (RequestedType(Remaining) == nullptr) return EFI_UNSUPPORTED;
  EFI_BOOT_SERVICES &Services = mMachine.BootServices();
  void *Interface = nullptr;
  // This open tests for presence alone and needs no matching close.
  if (EFI_ERROR(Services.OpenProtocol(Controller, &gEfiDevicePathProtocolGuid, &Interface, mBindingHandle, Controller,
                                      EFI_OPEN_PROTOCOL_TEST_PROTOCOL)))
    return EFI_UNSUPPORTED;
  // Opening by driver is the real test of whether the port is free: it fails when another driver
  // holds the port or this one already does, and that status is passed on.
  EFI_STATUS Status = Services.OpenProtocol(Controller, &gEfiSerialIoProtocolGuid, &Interface, mBindingHandle,
                                            Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) return Status;
  // The probe has to give the port back, because Start opens it again in the same way.
  Services.CloseProtocol(Controller, &gEfiSerialIoProtocolGuid, mBindingHandle, Controller);
  return EFI_SUCCESS;
}

EFI_STATUS TerminalConsoleDriver::Start(EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *Remaining) {
  const EFI_GUID *Type = RequestedType(Remaining);
  if (Type == nullptr) return EFI_UNSUPPORTED;
  EFI_BOOT_SERVICES &Services = mMachine.BootServices();
  void *ParentPath = nullptr;
  // The path is read and measured before the port is opened, so these early returns have nothing
  // to close.
  if (EFI_ERROR(Services.HandleProtocol(Controller, &gEfiDevicePathProtocolGuid, &ParentPath))) return EFI_UNSUPPORTED;
  const auto Body = PathBodySize(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(ParentPath));
  if (!Body) return EFI_UNSUPPORTED;
  void *Interface = nullptr;
  EFI_STATUS Status = Services.OpenProtocol(Controller, &gEfiSerialIoProtocolGuid, &Interface, mBindingHandle,
                                            Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) return Status;

  // The terminal lives on the heap because the poll function and the installed protocols keep
  // pointers into it. Those stay valid when the unique_ptr moves into mTerminals.
  auto Entry = std::make_unique<Terminal>();
  Terminal &Term = *Entry;
  Term.Serial = static_cast<EFI_SERIAL_IO_PROTOCOL *>(Interface);
  const auto *ParentBytes = static_cast<const uint8_t *>(ParentPath);
  // The child's path is the port's path without its end, then the terminal node, then a new end
  // node. A body of 30 bytes gives 30 + 20 + 4 = 54. Once installed, Path must not be changed,
  // since growing it could move the bytes the protocol points to.
  Term.Path.assign(ParentBytes, ParentBytes + *Body);
  VENDOR_DEVICE_PATH Node{};
  Node.Header = {MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}};
  Node.Guid = *Type;
  const auto *NodeBytes = reinterpret_cast<const uint8_t *>(&Node);
  Term.Path.insert(Term.Path.end(), NodeBytes, NodeBytes + sizeof(Node));
  Term.Path.insert(Term.Path.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});

  // The text modes every terminal offers.
  Term.Output = std::make_unique<TextOutputDevice>(
      TextModeTable{TextModeSize{80, 25}, TextModeSize{80, 50}, TextModeSize{100, 31}});
  EFI_SERIAL_IO_PROTOCOL *Serial = Term.Serial;
  Term.Renderer = std::make_unique<TerminalRenderer>(Term.Output->Screen(), [Serial](std::string_view Bytes) {
    // Write takes the size by pointer and may change it, so it gets a local variable. The cast is
    // needed because the protocol's buffer parameter is not const.
    UINTN Size = Bytes.size();
    Serial->Write(Serial, &Size, const_cast<char *>(Bytes.data()));
  });
  // Attaching sends the current, still blank, screen to the port right away.
  Term.Output->Screen().SetRenderer(Term.Renderer.get());
  Term.Input = std::make_unique<KeyboardDevice>(mMachine);
  Term.Input->SetPoll([&Term] {
    char Bytes[64];
    // One poll takes at most 16 * 64 = 1024 bytes, so a sender that never stops cannot keep the
    // caller in this loop.
    for (int Round = 0; Round < 16; Round++) {
      UINTN Size = sizeof(Bytes);
      // A serial read can time out after part of the data arrived. Those bytes are still decoded;
      // the loop ends on an error only when nothing came.
      if (EFI_ERROR(Term.Serial->Read(Term.Serial, &Size, Bytes)) && Size == 0) break;
      if (Size == 0) break;
      std::vector<EFI_INPUT_KEY> Keys;
      // The decoder belongs to the terminal, not to this call, so what it remembers carries over
      // to the next read. One read may yield no key or several.
      Term.Decoder.Feed(std::string_view(Bytes, Size), Keys);
      for (const EFI_INPUT_KEY &Key : Keys) Term.Input->Push(Key);
    }
  });

  // The first installation creates the child handle and the next ones add to it. After a failure
  // the remaining steps are skipped and Status keeps the first error.
  Status = mMachine.InstallProtocol(Term.Child, gEfiDevicePathProtocolGuid, Term.Path.data());
  if (!EFI_ERROR(Status))
    Status = mMachine.InstallProtocol(Term.Child, gEfiSimpleTextOutProtocolGuid, Term.Output->Protocol());
  if (!EFI_ERROR(Status))
    Status = mMachine.InstallProtocol(Term.Child, gEfiSimpleTextInProtocolGuid, Term.Input->Protocol());
  if (!EFI_ERROR(Status))
    Status = mMachine.InstallProtocol(Term.Child, gEfiSimpleTextInputExProtocolGuid, Term.Input->ProtocolEx());
  // This open records the child as a user of the port, which is how the firmware knows the two
  // belong together. It does not replace the driver's own open above.
  if (!EFI_ERROR(Status))
    Status = Services.OpenProtocol(Controller, &gEfiSerialIoProtocolGuid, &Interface, mBindingHandle, Term.Child,
                                   EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  if (EFI_ERROR(Status)) {
    // The open for the child is the last step that can fail, so there is none to close here. The
    // driver's own open is closed in either case, or the port would stay taken.
    if (Term.Child != nullptr) {
      mMachine.UninstallProtocol(Term.Child, gEfiSimpleTextInputExProtocolGuid, Term.Input->ProtocolEx());
      mMachine.UninstallProtocol(Term.Child, gEfiSimpleTextInProtocolGuid, Term.Input->Protocol());
      mMachine.UninstallProtocol(Term.Child, gEfiSimpleTextOutProtocolGuid, Term.Output->Protocol());
      mMachine.UninstallProtocol(Term.Child, gEfiDevicePathProtocolGuid, Term.Path.data());
    }
    Services.CloseProtocol(Controller, &gEfiSerialIoProtocolGuid, mBindingHandle, Controller);
    return Status;
  }
  // The terminal starts with a cleared screen in its default colours.
  Term.Output->Reset(false);
  AddToDeviceVariables(Term.Path);
  // The entry is stored before the hooks run, so ChildOf already finds the terminal from inside
  // them. Term stays valid, as the move changes the owner and not the object.
  mTerminals[Controller] = std::move(Entry);
  if (mHooks.Started) mHooks.Started(Term.Child, Term.Output->Protocol(), Term.Path);
  if (mHooks.InputStarted) mHooks.InputStarted(Term.Child, Term.Input->Protocol(), Term.Input->ProtocolEx(), Term.Path);
  return EFI_SUCCESS;
}

EFI_STATUS TerminalConsoleDriver::Stop(EFI_HANDLE Controller) {
  auto Found = mTerminals.find(Controller);
  // Stopping a port that has no terminal, or stopping it twice, counts as success.
  if (Found == mTerminals.end()) return EFI_SUCCESS;
  Terminal &Term = *Found->second;
  // The hooks run first, while the child and its protocols still exist and can be used.
  if (mHooks.Stopping) mHooks.Stopping(Term.Child, Term.Output->Protocol());
  if (mHooks.InputStopping) mHooks.InputStopping(Term.Child, Term.Input->Protocol());
  EFI_BOOT_SERVICES &Services = mMachine.BootServices();
  // The child's open is closed while its handle is still valid; the handle disappears with its
  // last protocol.
  Services.CloseProtocol(Controller, &gEfiSerialIoProtocolGuid, mBindingHandle, Term.Child);
  mMachine.UninstallProtocol(Term.Child, gEfiSimpleTextInputExProtocolGuid, Term.Input->ProtocolEx());
  mMachine.UninstallProtocol(Term.Child, gEfiSimpleTextInProtocolGuid, Term.Input->Protocol());
  mMachine.UninstallProtocol(Term.Child, gEfiSimpleTextOutProtocolGuid, Term.Output->Protocol());
  mMachine.UninstallProtocol(Term.Child, gEfiDevicePathProtocolGuid, Term.Path.data());
  Services.CloseProtocol(Controller, &gEfiSerialIoProtocolGuid, mBindingHandle, Controller);
  // The renderer is detached before both it and the screen are destroyed, so the screen is not
  // left with a pointer to it. After the erase, Term must not be used.
  Term.Output->Screen().SetRenderer(nullptr);
  mTerminals.erase(Found);
  return EFI_SUCCESS;
}

// Adds the terminal's path to ConInDev, ConOutDev and ErrOutDev unless they already hold it.
void TerminalConsoleDriver::AddToDeviceVariables(const std::vector<uint8_t> &Path) {
  EFI_RUNTIME_SERVICES &Runtime = mMachine.RuntimeServices();
  if (Runtime.GetVariable == nullptr || Runtime.SetVariable == nullptr) return;
  // The 4-byte end node is left off to match the instances compared below, which get theirs only
  // after the comparison.
  const std::vector<uint8_t> Body(Path.begin(), Path.end() - 4);
  for (const char16_t *Name : {u"ConInDev", u"ConOutDev", u"ErrOutDev"}) {
    auto *VariableName = const_cast<CHAR16 *>(reinterpret_cast<const CHAR16 *>(Name));
    std::vector<uint8_t> Data(4096);
    UINTN Size = Data.size();
    UINT32 Attributes = 0;
    EFI_STATUS Status = Runtime.GetVariable(VariableName, &gEfiGlobalVariableGuid, &Attributes, &Size, Data.data());
    std::vector<DevicePathBytes> Kept;
    if (Status == EFI_SUCCESS) {
      Data.resize(Size);
      bool Present = false;
      for (auto &Instance : SplitDevicePathInstances(Data)) {
        Present = Present || Instance == Body;
        // Kept holds whole paths, so an instance gets its end node back before it is joined with
        // the new one.
        Instance.insert(Instance.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
        Kept.push_back(std::move(Instance));
      }
      // A path already listed leaves the variable untouched, so restarting a terminal does not
      // make it grow.
      if (Present) continue;
    } else if (Status != EFI_NOT_FOUND) {
      continue;  // unreadable or too large: left alone
    }
    // When the variable did not exist, Kept is empty here and the new value holds this one path.
    Kept.push_back(Path);
    DevicePathBytes Joined = JoinDevicePathInstances(Kept);
    // Without the non-volatile attribute the list does not outlast a reset and is built up again
    // as terminals start.
    Runtime.SetVariable(VariableName, &gEfiGlobalVariableGuid,
                        EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, Joined.size(), Joined.data());
  }
}

}  // namespace Emulator
