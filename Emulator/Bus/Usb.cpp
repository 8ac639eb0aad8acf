// USB: the host controller driver, which makes one USB(port,interface) child with the USB I/O
// protocol per attached device, the hub driver, which does the same for a hub's ports, and the
// mass-storage driver, which adds block I/O to a USB I/O
// handle whose interface is of the mass-storage class. Devices answer the standard descriptor
// requests; their data transfers are not emulated (mass storage reaches its disk directly).
#include "Bus/Devices.h"

#include <Protocol/UsbIo.h>

#include <cstring>

namespace Emulator::Bus {

namespace {

// Presents modelled USB devices through the USB I/O protocol and layers further drivers on it. The
// host driver's start walks the controller's device list and creates one child handle for each
// entry; the hub driver runs the same routine over a hub's downstream list, and the storage driver
// adds disk interfaces to an existing handle. Each protocol call that needs device data goes from
// the protocol pointer back to its record, which points at the device model. Records borrow the
// models and the bus, so both must outlive the children. Interfaces are registered with the bus at
// creation, because hub and storage matching checks that registration first.
struct UsbIoInstance {
  EFI_USB_IO_PROTOCOL Protocol;  // first
  UsbDeviceModel *Device;
  BusService *Bus;
};

// Works only for a protocol embedded in a UsbIoInstance; a foreign USB I/O pointer would be read
// as the wrong record, so the drivers below check Owns before they get here.
UsbIoInstance &InstanceOf(EFI_USB_IO_PROTOCOL *This) { return *RecordOf<UsbIoInstance>(This); }

// The bytes of a descriptor as the device sends it for GET_DESCRIPTOR.
std::vector<uint8_t> DescriptorBytes(const UsbDeviceModel &Device, uint8_t Type, uint8_t Index, uint16_t Language,
                                     bool &Found) {
  std::vector<uint8_t> Bytes;
  // Appends the value's in-memory bytes unchanged, so the descriptor structures must already have
  // the packed, little-endian wire layout.
  auto Put = [&Bytes](const auto &Value) {
    const auto *Raw = reinterpret_cast<const uint8_t *>(&Value);
    Bytes.insert(Bytes.end(), Raw, Raw + sizeof(Value));
  };
  Found = true;
  switch (Type) {
    case USB_DESC_TYPE_DEVICE: Put(Device.Device); break;
    // A configuration read returns the whole set in one block: configuration, interface, then
    // endpoints in list order. With two endpoints that is 9 + 9 + 2 * 7 = 32 bytes.
    case USB_DESC_TYPE_CONFIG:
      // Only configuration 0 exists; another index leaves Bytes empty, which ends as not found.
      if (Index != 0) break;
      Put(Device.Configuration);
      Put(Device.Interface);
      for (const auto &Endpoint : Device.Endpoints) Put(Endpoint);
      break;
    case USB_DESC_TYPE_STRING:
      if (Index == 0) {
        // String 0 is the language table: a length byte, a type byte, then each identifier low
        // byte first. The single language 0x0409 gives 04 03 09 04.
        Bytes = {static_cast<uint8_t>(2 + 2 * Device.Languages.size()), USB_DESC_TYPE_STRING};
        for (uint16_t Id : Device.Languages)
          Bytes.insert(Bytes.end(), {static_cast<uint8_t>(Id), static_cast<uint8_t>(Id >> 8)});
      } else if (auto Text = Device.Strings.find({Language, Index}); Text != Device.Strings.end()) {
        // The length counts the two header bytes and two for each UTF-16 unit, without a
        // terminator: "AB" becomes 06 03 41 00 42 00.
        Bytes = {static_cast<uint8_t>(2 + 2 * Text->second.size()), USB_DESC_TYPE_STRING};
        for (char16_t Unit : Text->second)
          Bytes.insert(Bytes.end(), {static_cast<uint8_t>(Unit), static_cast<uint8_t>(Unit >> 8)});
      }
      break;
    default: break;
  }
  // Unknown types, indexes and languages all arrive here with no bytes, and the caller turns that
  // into a stall.
  if (Bytes.empty()) Found = false;
  return Bytes;
}

// Standard GET_DESCRIPTOR from the device; every other request stalls.
EFI_STATUS EFIAPI ControlTransfer(EFI_USB_IO_PROTOCOL *This, EFI_USB_DEVICE_REQUEST *Request,
                                  EFI_USB_DATA_DIRECTION Direction, UINT32, VOID *Data, UINTN DataLength,
                                  UINT32 *Status) {
  if (Request == nullptr || Status == nullptr || Direction > EfiUsbNoData) return EFI_INVALID_PARAMETER;
  *Status = EFI_USB_NOERROR;
  UsbIoInstance &Instance = InstanceOf(This);
  // 0x80 means device-to-host, standard, addressed to the device; a descriptor request aimed at an
  // interface or endpoint does not match and stalls.
  if (Request->RequestType == 0x80 && Request->Request == USB_REQ_GET_DESCRIPTOR && Direction == EfiUsbDataIn) {
    bool Found = false;
    // Value holds the type in its high byte and the index in its low byte, so 0x0302 asks for
    // string 2. Index carries the language, which matters only for strings.
    const auto Bytes = DescriptorBytes(*Instance.Device, static_cast<uint8_t>(Request->Value >> 8),
                                       static_cast<uint8_t>(Request->Value), Request->Index, Found);
    if (Found) {
      // A null buffer is accepted only with a zero length, in which case nothing is copied.
      if (Data == nullptr && DataLength != 0) return EFI_INVALID_PARAMETER;
      size_t Size = Bytes.size();
      // A short request gets the front of the descriptor and still succeeds. Hosts rely on this to
      // read the 9-byte configuration header first and then ask for the full length.
      if (Size > Request->Length) Size = Request->Length;
      // The caller's buffer is a second limit, so a Length larger than the buffer cannot overrun
      // it.
      if (Size > DataLength) Size = DataLength;
      if (Size != 0) std::memcpy(Data, Bytes.data(), Size);
      return EFI_SUCCESS;
    }
  }
  // Accepted without recording anything: the model has one configuration, and later descriptor
  // reads do not depend on the selection.
  if (Request->RequestType == 0x00 && Request->Request == USB_REQ_SET_CONFIG) return EFI_SUCCESS;
  *Status = EFI_USB_ERR_STALL;
  return EFI_DEVICE_ERROR;
}

EFI_STATUS EFIAPI BulkTransfer(EFI_USB_IO_PROTOCOL *, UINT8, VOID *, UINTN *, UINTN, UINT32 *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI AsyncInterruptTransfer(EFI_USB_IO_PROTOCOL *, UINT8, BOOLEAN, UINTN, UINTN,
                                         EFI_ASYNC_USB_TRANSFER_CALLBACK, VOID *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI SyncInterruptTransfer(EFI_USB_IO_PROTOCOL *, UINT8, VOID *, UINTN *, UINTN, UINT32 *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI IsochronousTransfer(EFI_USB_IO_PROTOCOL *, UINT8, VOID *, UINTN, UINT32 *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI AsyncIsochronousTransfer(EFI_USB_IO_PROTOCOL *, UINT8, VOID *, UINTN, EFI_ASYNC_USB_TRANSFER_CALLBACK,
                                           VOID *) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI GetDeviceDescriptor(EFI_USB_IO_PROTOCOL *This, EFI_USB_DEVICE_DESCRIPTOR *Descriptor) {
  if (Descriptor == nullptr) return EFI_INVALID_PARAMETER;
  *Descriptor = InstanceOf(This).Device->Device;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI GetConfigDescriptor(EFI_USB_IO_PROTOCOL *This, EFI_USB_CONFIG_DESCRIPTOR *Descriptor) {
  if (Descriptor == nullptr) return EFI_INVALID_PARAMETER;
  *Descriptor = InstanceOf(This).Device->Configuration;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI GetInterfaceDescriptor(EFI_USB_IO_PROTOCOL *This, EFI_USB_INTERFACE_DESCRIPTOR *Descriptor) {
  if (Descriptor == nullptr) return EFI_INVALID_PARAMETER;
  *Descriptor = InstanceOf(This).Device->Interface;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI GetEndpointDescriptor(EFI_USB_IO_PROTOCOL *This, UINT8 Index,
                                        EFI_USB_ENDPOINT_DESCRIPTOR *Descriptor) {
  // Index is a position in the endpoint list, not an endpoint address. With two endpoints, 0 and 1
  // succeed, 2 is not found and 16 is an invalid parameter.
  if (Descriptor == nullptr || Index > 15) return EFI_INVALID_PARAMETER;
  const auto &Endpoints = InstanceOf(This).Device->Endpoints;
  if (Index >= Endpoints.size()) return EFI_NOT_FOUND;
  *Descriptor = Endpoints[Index];
  return EFI_SUCCESS;
}

// The string in pool memory, NUL-terminated; EFI_NOT_FOUND for an index or a language the
// device does not have.
EFI_STATUS EFIAPI GetStringDescriptor(EFI_USB_IO_PROTOCOL *This, UINT16 Language, UINT8 Index, CHAR16 **String) {
  if (String == nullptr) return EFI_INVALID_PARAMETER;
  UsbIoInstance &Instance = InstanceOf(This);
  // Index 0 is the language table rather than text; GetSupportedLanguages serves it.
  if (Index == 0) return EFI_NOT_FOUND;
  auto Text = Instance.Device->Strings.find({Language, Index});
  if (Text == Instance.Device->Strings.end()) return EFI_NOT_FOUND;
  const size_t Size = (Text->second.size() + 1) * sizeof(CHAR16);
  // The copy comes from the emulated machine's pool because the caller owns it and releases it
  // with FreePool.
  auto *Copy = static_cast<CHAR16 *>(Instance.Bus->Machine().AllocatePool(EfiBootServicesData, Size));
  if (Copy == nullptr) return EFI_OUT_OF_RESOURCES;
  // Copies the text without its terminator, which the next line writes: "AB" allocates 6 bytes and
  // copies 4.
  std::memcpy(Copy, Text->second.data(), Size - sizeof(CHAR16));
  Copy[Text->second.size()] = 0;
  *String = Copy;
  return EFI_SUCCESS;
}

// The device's language table (string descriptor 0), owned by the device; size in bytes.
EFI_STATUS EFIAPI GetSupportedLanguages(EFI_USB_IO_PROTOCOL *This, UINT16 **Table, UINT16 *TableSize) {
  if (Table == nullptr || TableSize == nullptr) return EFI_INVALID_PARAMETER;
  // The caller receives a pointer into this vector, so the list must not be resized while anyone
  // may still hold it.
  auto &Languages = InstanceOf(This).Device->Languages;
  *Table = Languages.data();
  *TableSize = static_cast<UINT16>(Languages.size() * sizeof(UINT16));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PortReset(EFI_USB_IO_PROTOCOL *) { return EFI_SUCCESS; }

// One USB(port,interface) child per device, below the controller or a hub.
void AddUsbChildren(BusService &Bus, std::vector<UsbDeviceModel> &Devices, const PathBytes &Parent,
                    StartResult &Result) {
  // Iterates by reference because each instance keeps the element's address; growing or moving the
  // vector afterwards would leave those pointers dangling.
  for (UsbDeviceModel &Device : Devices) {
    auto Instance = std::make_shared<UsbIoInstance>();
    Instance->Protocol = {.UsbControlTransfer = &ControlTransfer,
                          .UsbBulkTransfer = &BulkTransfer,
                          .UsbAsyncInterruptTransfer = &AsyncInterruptTransfer,
                          .UsbSyncInterruptTransfer = &SyncInterruptTransfer,
                          .UsbIsochronousTransfer = &IsochronousTransfer,
                          .UsbAsyncIsochronousTransfer = &AsyncIsochronousTransfer,
                          .UsbGetDeviceDescriptor = &GetDeviceDescriptor,
                          .UsbGetConfigDescriptor = &GetConfigDescriptor,
                          .UsbGetInterfaceDescriptor = &GetInterfaceDescriptor,
                          .UsbGetEndpointDescriptor = &GetEndpointDescriptor,
                          .UsbGetStringDescriptor = &GetStringDescriptor,
                          .UsbGetSupportedLanguages = &GetSupportedLanguages,
                          .UsbPortReset = &PortReset};
    Instance->Device = &Device;
    Instance->Bus = &Bus;
    // Registers the interface so that the Owns checks in the hub and mass-storage drivers
    // recognise it.
    Bus.Own(&Instance->Protocol);
    USB_DEVICE_PATH Node{};
    Node.ParentPortNumber = Device.Port;
    Node.InterfaceNumber = Device.Interface.InterfaceNumber;
    ChildSpec Child;
    // Appends to a fresh copy of Parent, so siblings each extend the same parent path instead of
    // one another's.
    Child.DevicePath = PathBytes(Parent).Append(Node, MESSAGING_DEVICE_PATH, MSG_USB_DP).Finish();
    Child.Protocols.push_back({&gEfiUsbIoProtocolGuid, &Instance->Protocol});
    // Protocols holds a bare pointer into the instance; this shared reference keeps the instance
    // alive with the child.
    Child.Keep.push_back(Instance);
    Result.Children.push_back(std::move(Child));
  }
}

// Accepts drops the low programming-interface byte of the class code, which is what tells
// controller types apart: xHCI's 0x0C0330 becomes 0x0C03 and matches.
class UsbHostDriver : public PciControllerDriver<UsbControllerModel> {
 public:
  const char *Name() const override { return "USB host"; }

 protected:
  // Base class 0C (serial bus), sub-class 03 (USB): UHCI, OHCI, EHCI and xHCI alike.
  bool Accepts(const UsbControllerModel &, uint32_t ClassCode) override { return (ClassCode >> 8) == 0x0C03; }
  EFI_STATUS StartOn(BusService &Bus, EFI_HANDLE, UsbControllerModel &Function, const PathBytes &Parent,
                     StartResult &Result) override {
    AddUsbChildren(Bus, Function.Devices, Parent, Result);
    return EFI_SUCCESS;
  }
};

// The devices on a hub's downstream ports.
class UsbHubDriver : public BusDriver {
 public:
  UsbHubDriver() : BusDriver(gEfiUsbIoProtocolGuid) {}
  const char *Name() const override { return "USB hub"; }
  bool Matches(BusService &Bus, EFI_HANDLE, void *Interface) override {
    // Must come first: Start uses InstanceOf on this interface, which is valid only for instances
    // made by AddUsbChildren.
    if (!Bus.Owns(Interface)) return false;
    auto *UsbIo = static_cast<EFI_USB_IO_PROTOCOL *>(Interface);
    EFI_USB_INTERFACE_DESCRIPTOR Descriptor{};
    return UsbIo->UsbGetInterfaceDescriptor(UsbIo, &Descriptor) == EFI_SUCCESS &&
           Descriptor.InterfaceClass == USB_CLASS_HUB;
  }
  EFI_STATUS Start(BusService &Bus, EFI_HANDLE Controller, void *Interface, StartResult &Result) override {
    // Children extend the hub's own device path. A hub among them gets a USB I/O handle too, so
    // this driver can match it in turn and nested hubs work.
    AddUsbChildren(Bus, InstanceOf(static_cast<EFI_USB_IO_PROTOCOL *>(Interface)).Device->Downstream,
                   HandlePath(Bus, Controller), Result);
    return EFI_SUCCESS;
  }
};

// Block I/O and disk I/O on a mass-storage interface, installed on the USB I/O handle itself.
class UsbMassStorageDriver : public BusDriver {
 public:
  UsbMassStorageDriver() : BusDriver(gEfiUsbIoProtocolGuid) {}
  const char *Name() const override { return "USB mass storage"; }
  bool Matches(BusService &Bus, EFI_HANDLE, void *Interface) override {
    if (!Bus.Owns(Interface)) return false;
    auto *UsbIo = static_cast<EFI_USB_IO_PROTOCOL *>(Interface);
    EFI_USB_INTERFACE_DESCRIPTOR Descriptor{};
    if (UsbIo->UsbGetInterfaceDescriptor(UsbIo, &Descriptor) != EFI_SUCCESS) return false;
    // The class alone is not enough: Start dereferences Storage without checking it, so a
    // mass-storage device without a disk must be refused here.
    return Descriptor.InterfaceClass == USB_CLASS_MASS_STORAGE && InstanceOf(UsbIo).Device->Storage.has_value();
  }
  EFI_STATUS Start(BusService &Bus, EFI_HANDLE, void *Interface, StartResult &Result) override {
    // Relies on Matches having confirmed that Storage holds a value.
    const DiskModel &Disk = *InstanceOf(static_cast<EFI_USB_IO_PROTOCOL *>(Interface)).Device->Storage;
    auto Protocols = MakeDiskProtocols(Bus, Disk.Device, Disk.Settings);
    Result.ControllerProtocols.push_back({&gEfiBlockIoProtocolGuid, Protocols->BlockIo()});
    Result.ControllerProtocols.push_back({&gEfiDiskIoProtocolGuid, Protocols->DiskIo()});
    // Keeps the object that supplied both interfaces alive for as long as the start result's
    // holdings last.
    Result.Keep.push_back(Protocols);
    return EFI_SUCCESS;
  }
};

}  // namespace

// The driver classes are local to this file, so other code creates them through these factories
// and sees only BusDriver.
std::unique_ptr<BusDriver> MakeUsbHostDriver() { return std::make_unique<UsbHostDriver>(); }
std::unique_ptr<BusDriver> MakeUsbMassStorageDriver() { return std::make_unique<UsbMassStorageDriver>(); }
std::unique_ptr<BusDriver> MakeUsbHubDriver() { return std::make_unique<UsbHubDriver>(); }

}  // namespace Emulator::Bus
