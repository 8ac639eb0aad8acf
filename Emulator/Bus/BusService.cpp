// The bus service: device models, protocol-instance ownership, and the generic driver-binding
// thunks every bus driver of this library runs through.
#include "Bus/Bus.h"

#include "DevicePath/DevicePathReader.h"
#include "DevicePath/DevicePathText.h"

#include <algorithm>
#include <cstring>

namespace Emulator::Bus {

// ---- Device-path bytes ------------------------------------------------------------------

PathBytes PathBytes::From(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  // The paths taken here are built by this library or installed on handles; a malformed one
  // contributes no nodes.
  PathBytes Result;
  // SizeWithoutEnd leaves the end node out, so nodes appended later follow the copied ones
  // directly. Finish puts an end node back.
  DevicePathView View = DevicePathView::FromPointer(Path);
  Result.mBytes.assign(View.Bytes(), View.Bytes() + View.SizeWithoutEnd());
  return Result;
}

// Adds one node: type, sub-type, a 16-bit little-endian length that counts the 4-byte header, then
// the payload. A payload of 300 bytes gives 304 = 0x0130, stored as 0x30, 0x01. The length field
// holds at most 65535, so Payload must not exceed 65531 bytes.
PathBytes &PathBytes::AppendRaw(uint8_t Type, uint8_t SubType, std::span<const uint8_t> Payload) {
  const size_t Length = sizeof(EFI_DEVICE_PATH_PROTOCOL) + Payload.size();
  mBytes.insert(mBytes.end(), {Type, SubType, static_cast<uint8_t>(Length), static_cast<uint8_t>(Length >> 8)});
  mBytes.insert(mBytes.end(), Payload.begin(), Payload.end());
  return *this;
}

// Works on a copy and leaves mBytes without an end node, so the same object can be extended after
// a call and finished again, for instance to build several children from one parent path.
std::vector<uint8_t> PathBytes::Finish() const {
  std::vector<uint8_t> Path = mBytes;
  Path.insert(Path.end(), {END_DEVICE_PATH_TYPE, 0xFF, 4, 0});
  return Path;
}

// Gives printable text for every outcome: a null path and one that cannot be converted each get a
// placeholder, so callers need no check of their own.
std::string PathText(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (Path == nullptr) return "<no path>";
  auto Text = DevicePathToText(CheckedPathBytes(Path));
  return Text ? *Text : "<bad path>";
}

// ---- The service ------------------------------------------------------------------------

BusService::BusService(Platform &Machine) : mMachine(Machine) {}

BusService::~BusService() = default;

// The first call for a Machine creates the service and installs its drivers; later calls find it
// and return early, so the driver bindings are installed once per Machine.
BusService &BusService::Get(Platform &Machine) {
  if (BusService *Existing = Machine.FindService<BusService>()) return *Existing;
  BusService &Service = Machine.AddService(std::make_unique<BusService>(Machine));
  Service.InstallDrivers();
  InstallRamDisk(Service);
  return Service;
}

// Removes every entry with this address. An address that is not in the list is no error, which
// lets the failure paths in Start disown instances without knowing how far each one got.
void BusService::Disown(const void *Interface) {
  mOwned.erase(std::remove(mOwned.begin(), mOwned.end(), Interface), mOwned.end());
}

// Compares addresses and does not read through the pointer, so it can be asked about an interface
// that somebody else installed.
bool BusService::Owns(const void *Interface) const {
  return std::find(mOwned.begin(), mOwned.end(), Interface) != mOwned.end();
}

void BusService::InstallDrivers() {
  mDrivers = MakeBusDrivers();
  for (auto &Driver : mDrivers) {
    // The same three static functions serve every driver. They find out which driver is meant from
    // the BindingInstance around the protocol, hence the Owner and Bus pointers set below.
    Driver->mBinding.Protocol = {.Supported = &Supported,
                                 .Start = &Start,
                                 .Stop = &Stop,
                                 .Version = 0x10,
                                 .ImageHandle = mMachine.CoreImageHandle(),
                                 .DriverBindingHandle = nullptr};
    Driver->mBinding.Owner = Driver.get();
    Driver->mBinding.Bus = this;
    // A null handle asks for a new one, so each driver gets a handle of its own. Its value is
    // known only after the installation and is then stored twice: in the protocol, and as the
    // agent handle for every open and close this driver makes.
    EFI_HANDLE Handle = nullptr;
    mMachine.InstallProtocol(Handle, gEfiDriverBindingProtocolGuid, &Driver->mBinding.Protocol);
    Driver->mBinding.Protocol.DriverBindingHandle = Handle;
    Driver->mBindingHandle = Handle;
  }
}

// EFI_DRIVER_BINDING_PROTOCOL.Supported: the parent protocol must be free to open BY_DRIVER
// and the driver must recognise the controller.
EFI_STATUS EFIAPI BusService::Supported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                        EFI_DEVICE_PATH_PROTOCOL *) {
  auto *Binding = RecordOf<BusDriver::BindingInstance>(This);
  EFI_BOOT_SERVICES &Services = Binding->Bus->mMachine.BootServices();
  BusDriver &Driver = *Binding->Owner;
  void *Interface = nullptr;
  // The BY_DRIVER open doubles as the test for a free controller: it fails if this driver or
  // another one already holds the parent protocol that way, and that status goes back unchanged.
  EFI_STATUS Status = Services.OpenProtocol(Controller, const_cast<EFI_GUID *>(&Driver.ParentProtocol()), &Interface,
                                            Driver.mBindingHandle, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) return Status;
  const bool Match = Driver.Matches(*Binding->Bus, Controller, Interface);
  // The open was just for the test. It is closed whether or not the driver matched, because Start
  // makes its own open and would be refused if this one remained.
  Services.CloseProtocol(Controller, const_cast<EFI_GUID *>(&Driver.ParentProtocol()), Driver.mBindingHandle,
                         Controller);
  return Match ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

// EFI_DRIVER_BINDING_PROTOCOL.Start: opens the parent protocol for good, then installs what the
// driver describes. Nothing stays behind when a step fails.
EFI_STATUS EFIAPI BusService::Start(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                    EFI_DEVICE_PATH_PROTOCOL *) {
  auto *Binding = RecordOf<BusDriver::BindingInstance>(This);
  BusService &Bus = *Binding->Bus;
  Platform &Machine = Bus.mMachine;
  EFI_BOOT_SERVICES &Services = Machine.BootServices();
  BusDriver &Driver = *Binding->Owner;
  auto *Parent = const_cast<EFI_GUID *>(&Driver.ParentProtocol());
  void *Interface = nullptr;
  EFI_STATUS Status = Services.OpenProtocol(Controller, Parent, &Interface, Driver.mBindingHandle, Controller,
                                            EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) return Status;

  // The record lives on the heap so that the addresses handed out from it stay valid when the
  // pointer moves into mStarted.
  auto Record = std::make_unique<Started>();
  Record->Controller = Controller;
  Record->Driver = &Driver;
  // The driver fills in Result with what should exist; installing it on the handles is done here.
  Status = Driver.Start(Bus, Controller, Interface, Record->Result);
  // Counts the successful installations, so the rollback removes exactly those. If the second of
  // three protocols fails, Installed is 1 and only entry 0 is uninstalled, while all three are
  // disowned.
  size_t Installed = 0;
  if (!EFI_ERROR(Status)) {
    for (; Installed < Record->Result.ControllerProtocols.size(); Installed++) {
      const ProtocolEntry &Entry = Record->Result.ControllerProtocols[Installed];
      Status = Machine.InstallProtocol(Controller, *Entry.Guid, Entry.Interface);
      if (EFI_ERROR(Status)) break;
    }
  }
  if (EFI_ERROR(Status)) {
    for (size_t Index = 0; Index < Installed; Index++) {
      const ProtocolEntry &Entry = Record->Result.ControllerProtocols[Index];
      Machine.UninstallProtocol(Controller, *Entry.Guid, Entry.Interface);
    }
    // The instances die with the record: forget them, so that a later interface at the same
    // address is not taken for one of ours.
    for (const ProtocolEntry &Entry : Record->Result.ControllerProtocols) Bus.Disown(Entry.Interface);
    // No child has been installed at this point, but the driver has already made their instances,
    // so these must be forgotten too.
    for (const ChildSpec &Spec : Record->Result.Children) {
      for (const ProtocolEntry &Entry : Spec.Protocols) Bus.Disown(Entry.Interface);
    }
    Services.CloseProtocol(Controller, Parent, Driver.mBindingHandle, Controller);
    return Status;
  }

  for (ChildSpec &Spec : Record->Result.Children) {
    EFI_HANDLE Child = nullptr;
    // The null handle makes this call create the child. The handle refers to the path by address
    // and DestroyChild passes the same address again, so the bytes must stay in place when Spec is
    // moved below, as they do when a vector is moved.
    Status = Machine.InstallProtocol(Child, gEfiDevicePathProtocolGuid, Spec.DevicePath.data());
    for (size_t Index = 0; !EFI_ERROR(Status) && Index < Spec.Protocols.size(); Index++) {
      Status = Machine.InstallProtocol(Child, *Spec.Protocols[Index].Guid, Spec.Protocols[Index].Interface);
    }
    void *Unused = nullptr;
    if (!EFI_ERROR(Status)) {
      // Records the child as a user of the parent protocol. This is the link by which UEFI finds a
      // controller's children when it disconnects it.
      Status = Services.OpenProtocol(Controller, Parent, &Unused, Driver.mBindingHandle, Child,
                                     EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
    }
    // Both lists grow before Status is checked, because DestroyChild finds a child and its spec by
    // their common index.
    Record->Children.push_back(Child);
    Record->ChildSpecs.push_back(std::move(Spec));
    if (EFI_ERROR(Status)) {
      // A child that cannot be completed is taken down again; the others stay.
      Bus.DestroyChild(*Record, Record->Children.size() - 1);
      // DestroyChild returns early for a null handle, before it disowns anything, so a child whose
      // very first installation failed is covered here.
      for (const ProtocolEntry &Entry : Record->ChildSpecs.back().Protocols) Bus.Disown(Entry.Interface);
      Record->Children.pop_back();
      Record->ChildSpecs.pop_back();
    }
  }
  // The specs were moved to ChildSpecs, leaving emptied elements. A failed child does not fail
  // Start: the controller counts as started even if none of its children could be made.
  Record->Result.Children.clear();
  Bus.mStarted.push_back(std::move(Record));
  return EFI_SUCCESS;
}

// Closes the child's open of the parent protocol and removes its protocols. A protocol some
// other driver still holds makes the removal fail with that status (the child stays).
EFI_STATUS BusService::DestroyChild(Started &Record, size_t Index) {
  EFI_BOOT_SERVICES &Services = mMachine.BootServices();
  EFI_HANDLE Child = Record.Children[Index];
  ChildSpec &Spec = Record.ChildSpecs[Index];
  // Null marks a child that was already destroyed or never came into being.
  if (Child == nullptr) return EFI_SUCCESS;
  Services.CloseProtocol(Record.Controller, const_cast<EFI_GUID *>(&Record.Driver->ParentProtocol()),
                         Record.Driver->mBindingHandle, Child);
  EFI_STATUS Result = EFI_SUCCESS;
  // Takes the protocols off in reverse order of installation and goes on after a failure. A
  // failure counts only while the handle still exists, since a handle that is gone has nothing
  // left to remove.
  for (size_t Item = Spec.Protocols.size(); Item-- > 0;) {
    EFI_STATUS Status = mMachine.UninstallProtocol(Child, *Spec.Protocols[Item].Guid, Spec.Protocols[Item].Interface);
    if (EFI_ERROR(Status) && mMachine.IsHandle(Child)) Result = Status;
  }
  // The device path goes last, as it was installed first. UEFI deletes a handle together with its
  // last protocol.
  if (mMachine.IsHandle(Child)) {
    EFI_STATUS Status = mMachine.UninstallProtocol(Child, gEfiDevicePathProtocolGuid, Spec.DevicePath.data());
    if (EFI_ERROR(Status)) Result = Status;
  }
  if (EFI_ERROR(Result)) {
    // Give the child its open back so the tree stays consistent.
    void *Unused = nullptr;
    Services.OpenProtocol(Record.Controller, const_cast<EFI_GUID *>(&Record.Driver->ParentProtocol()), &Unused,
                          Record.Driver->mBindingHandle, Child, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
    return Result;
  }
  for (const ProtocolEntry &Entry : Spec.Protocols) Disown(Entry.Interface);
  // The slot is cleared, not erased, so the indexes of Children and ChildSpecs keep matching.
  Record.Children[Index] = nullptr;
  return EFI_SUCCESS;
}

// EFI_DRIVER_BINDING_PROTOCOL.Stop: with children named, destroys those; with none, releases
// the controller (its own protocols and the parent protocol).
EFI_STATUS EFIAPI BusService::Stop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN NumberOfChildren,
                                   EFI_HANDLE *ChildHandleBuffer) {
  auto *Binding = RecordOf<BusDriver::BindingInstance>(This);
  BusService &Bus = *Binding->Bus;
  BusDriver &Driver = *Binding->Owner;
  // Both fields must match, as one driver can run on several controllers and one controller can
  // have records from different drivers.
  auto Found = std::find_if(Bus.mStarted.begin(), Bus.mStarted.end(), [&](const std::unique_ptr<Started> &Record) {
    return Record->Controller == Controller && Record->Driver == &Driver;
  });
  if (Found == Bus.mStarted.end()) return EFI_DEVICE_ERROR;
  Started &Record = **Found;

  if (NumberOfChildren != 0) {
    if (ChildHandleBuffer == nullptr) return EFI_INVALID_PARAMETER;
    EFI_STATUS Result = EFI_SUCCESS;
    for (UINTN Item = 0; Item < NumberOfChildren; Item++) {
      // Handles that are not children of this record are skipped without an error. So is a
      // repeated one: the first pass sets its slot to null, and the second search no longer finds
      // it.
      auto Child = std::find(Record.Children.begin(), Record.Children.end(), ChildHandleBuffer[Item]);
      if (Child == Record.Children.end() || *Child == nullptr) continue;
      EFI_STATUS Status = Bus.DestroyChild(Record, static_cast<size_t>(Child - Record.Children.begin()));
      // One stubborn child does not keep the rest from being destroyed, but the call as a whole
      // then reports a device error.
      if (EFI_ERROR(Status)) Result = EFI_DEVICE_ERROR;
    }
    return Result;
  }

  for (const EFI_HANDLE Child : Record.Children) {
    if (Child != nullptr) return EFI_DEVICE_ERROR;  // children must be stopped first
  }
  Platform &Machine = Bus.mMachine;
  for (const ProtocolEntry &Entry : Record.Result.ControllerProtocols) {
    if (EFI_STATUS Status = Machine.UninstallProtocol(Controller, *Entry.Guid, Entry.Interface); EFI_ERROR(Status)) {
      return Status;
    }
    Bus.Disown(Entry.Interface);
  }
  Machine.BootServices().CloseProtocol(Controller, const_cast<EFI_GUID *>(&Driver.ParentProtocol()),
                                       Driver.mBindingHandle, Controller);
  // Has to be the last step: it destroys the record that Record refers to, including the protocol
  // entries used above.
  Bus.mStarted.erase(Found);
  return EFI_SUCCESS;
}

}  // namespace Emulator::Bus
