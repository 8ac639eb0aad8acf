// PCI: root bridges with the root bridge I/O protocol, functions with their configuration
// space, the PCI I/O protocol, and the PCI bus driver that makes one handle per function when a
// root bridge is connected.
#include "Bus/Devices.h"

#include <IndustryStandard/Pci.h>

#include <cstring>

namespace Emulator::Bus {

namespace {

// Bytes per element of a configuration access, or 0 for a width this emulation does not do
// (the FIFO and fill forms have no use on configuration space).
size_t WidthBytes(UINT32 Width) {
  // RootConfig passes root bridge widths here too; the plain widths have the same numbers in both
  // protocols.
  switch (Width) {
    case EfiPciIoWidthUint8: return 1;
    case EfiPciIoWidthUint16: return 2;
    case EfiPciIoWidthUint32: return 4;
    case EfiPciIoWidthUint64: return 8;
    default: return 0;
  }
}

// Registers software may write: command and status, the base address registers, the
// cardbus pointer, the expansion ROM base, and the interrupt line. The identity registers and
// the header type stay as the machine set them.
bool Writable(size_t Offset) {
  // The ranges exclude their upper bound. 0x0C and 0x0D are the cache line size and latency timer,
  // and 0x10 to 0x2B covers the six base address registers and the cardbus pointer. The subsystem
  // ids at 0x2C to 0x2F stay fixed.
  return (Offset >= 0x04 && Offset < 0x08) || (Offset >= 0x0C && Offset < 0x0E) || (Offset >= 0x10 && Offset < 0x2C) ||
         (Offset >= 0x30 && Offset < 0x34) || Offset == 0x3C;
}

// Shared by the PCI I/O protocol and, through RootConfig, the root bridge, so both views read and
// change the same Config bytes.
EFI_STATUS ConfigAccess(PciFunctionModel &Function, UINT32 Width, UINT64 Offset, UINTN Count, VOID *Buffer,
                        bool Write) {
  const size_t Size = WidthBytes(Width);
  // A zero Size must be refused here because the bounds check divides by it.
  if (Size == 0 || Buffer == nullptr) return EFI_INVALID_PARAMETER;
  // Offset + Count * Size must stay inside the 256-byte space; checked without overflow.
  if (Offset > Function.Config.size() || Count > (Function.Config.size() - Offset) / Size) return EFI_UNSUPPORTED;
  auto *Bytes = static_cast<uint8_t *>(Buffer);
  // Cannot overflow: the bounds check has already limited the product to the size of the
  // configuration space.
  const size_t Total = Count * Size;
  // Going byte by byte lets one write cover both writable and fixed registers. A 4-byte write at
  // 0x0C changes 0x0C and 0x0D, drops the bytes for 0x0E and 0x0F, and still returns success.
  for (size_t Index = 0; Index < Total; Index++) {
    const size_t Register = static_cast<size_t>(Offset) + Index;
    if (Write) {
      if (Writable(Register)) Function.Config[Register] = Bytes[Index];
    } else {
      Bytes[Index] = Function.Config[Register];
    }
  }
  return EFI_SUCCESS;
}

// ---- PCI I/O ----------------------------------------------------------------------------

PciFunctionModel &FunctionFrom(EFI_PCI_IO_PROTOCOL *This) { return *RecordOf<PciIoInstance>(This)->Function; }

// Serves as both PollMem and PollIo: with no BARs there is no register to wait on.
EFI_STATUS EFIAPI PollUnsupported(EFI_PCI_IO_PROTOCOL *, EFI_PCI_IO_PROTOCOL_WIDTH, UINT8, UINT64, UINT64, UINT64,
                                  UINT64, UINT64 *) {
  return EFI_UNSUPPORTED;
}
// The emulated functions have no memory or I/O BARs.
EFI_STATUS EFIAPI BarUnsupported(EFI_PCI_IO_PROTOCOL *, EFI_PCI_IO_PROTOCOL_WIDTH, UINT8, UINT64, UINTN, VOID *) {
  return EFI_UNSUPPORTED;
}
// Offset is the register number itself, unlike the root bridge's Address, which also packs in bus,
// device and function.
EFI_STATUS EFIAPI ConfigRead(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset, UINTN Count,
                             VOID *Buffer) {
  return ConfigAccess(FunctionFrom(This), Width, Offset, Count, Buffer, false);
}
EFI_STATUS EFIAPI ConfigWrite(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset, UINTN Count,
                              VOID *Buffer) {
  return ConfigAccess(FunctionFrom(This), Width, Offset, Count, Buffer, true);
}
// Copies between BAR regions, of which these functions have none.
EFI_STATUS EFIAPI CopyUnsupported(EFI_PCI_IO_PROTOCOL *, EFI_PCI_IO_PROTOCOL_WIDTH, UINT8, UINT64, UINT8, UINT64,
                                  UINTN) {
  return EFI_UNSUPPORTED;
}
// Host memory is device memory here: a mapping is the identity.
EFI_STATUS EFIAPI Map(EFI_PCI_IO_PROTOCOL *, EFI_PCI_IO_PROTOCOL_OPERATION Operation, VOID *HostAddress,
                      UINTN *NumberOfBytes, EFI_PHYSICAL_ADDRESS *DeviceAddress, VOID **Mapping) {
  // *NumberOfBytes is required but left as it is, which tells the caller that the whole range was
  // mapped. No bounce buffer ever shortens it.
  if (Operation >= EfiPciIoOperationMaximum || HostAddress == nullptr || NumberOfBytes == nullptr ||
      DeviceAddress == nullptr || Mapping == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *DeviceAddress = reinterpret_cast<EFI_PHYSICAL_ADDRESS>(HostAddress);
  *Mapping = HostAddress;
  return EFI_SUCCESS;
}
// Map allocates nothing, so there is nothing to release and any mapping value is accepted.
EFI_STATUS EFIAPI Unmap(EFI_PCI_IO_PROTOCOL *, VOID *) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI AllocateBuffer(EFI_PCI_IO_PROTOCOL *, EFI_ALLOCATE_TYPE, EFI_MEMORY_TYPE, UINTN, VOID **, UINT64) {
  return EFI_UNSUPPORTED;
}
// Refused to match AllocateBuffer, which never hands out a buffer.
EFI_STATUS EFIAPI FreeBuffer(EFI_PCI_IO_PROTOCOL *, UINTN, VOID *) { return EFI_UNSUPPORTED; }
// Nothing is queued: configuration writes reach the model before ConfigWrite returns.
EFI_STATUS EFIAPI Flush(EFI_PCI_IO_PROTOCOL *) { return EFI_SUCCESS; }
// Segment and bus are constant because the root bridge reports segment 0 and RootConfig finds
// functions on bus 0 only.
EFI_STATUS EFIAPI GetLocation(EFI_PCI_IO_PROTOCOL *This, UINTN *Segment, UINTN *Bus, UINTN *Device, UINTN *Function) {
  if (Segment == nullptr || Bus == nullptr || Device == nullptr || Function == nullptr) return EFI_INVALID_PARAMETER;
  PciFunctionModel &Model = FunctionFrom(This);
  *Segment = 0;
  *Bus = 0;
  *Device = Model.Device;
  *Function = Model.Function;
  return EFI_SUCCESS;
}

// The attributes a driver may turn on: I/O, memory and bus mastering, plus 64-bit addressing. They
// are only recorded in the model; the configuration accessors do not consult them.
constexpr UINT64 SupportedAttributes = EFI_PCI_DEVICE_ENABLE | EFI_PCI_IO_ATTRIBUTE_DUAL_ADDRESS_CYCLE;

// The current value lives in the function model and not in the PCI I/O instance, so it carries
// over when a new instance is made for the same function.
EFI_STATUS EFIAPI Attributes(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION Operation, UINT64 Value,
                             UINT64 *Result) {
  PciFunctionModel &Model = FunctionFrom(This);
  switch (Operation) {
    case EfiPciIoAttributeOperationGet:
    case EfiPciIoAttributeOperationSupported:
      // Result is needed by these two queries only; the operations that change attributes ignore
      // it and accept null.
      if (Result == nullptr) return EFI_INVALID_PARAMETER;
      *Result = Operation == EfiPciIoAttributeOperationGet ? Model.Attributes : SupportedAttributes;
      return EFI_SUCCESS;
    case EfiPciIoAttributeOperationSet:
    case EfiPciIoAttributeOperationEnable:
    case EfiPciIoAttributeOperationDisable:
      // One unsupported bit refuses the whole request before anything changes, for disable as well
      // as for set and enable.
      if ((Value & ~SupportedAttributes) != 0) return EFI_UNSUPPORTED;
      // Set replaces, enable adds, disable removes. From 0x300, enabling 0x400 gives 0x700,
      // disabling 0x100 then gives 0x600, and setting 0x200 leaves just 0x200.
      if (Operation == EfiPciIoAttributeOperationSet) Model.Attributes = Value;
      if (Operation == EfiPciIoAttributeOperationEnable) Model.Attributes |= Value;
      if (Operation == EfiPciIoAttributeOperationDisable) Model.Attributes &= ~Value;
      return EFI_SUCCESS;
    // Reached for operation values outside the five handled above.
    default: return EFI_INVALID_PARAMETER;
  }
}
// With no BARs there are no ranges or attributes to describe.
EFI_STATUS EFIAPI GetBarAttributes(EFI_PCI_IO_PROTOCOL *, UINT8, UINT64 *, VOID **) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI SetBarAttributes(EFI_PCI_IO_PROTOCOL *, UINT64, UINT8, UINT64 *, UINT64 *) { return EFI_UNSUPPORTED; }

// ---- Root bridge I/O --------------------------------------------------------------------

PciRootBridgeModel &RootFrom(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This) { return *OwnerOf<PciRootBridgeModel>(This); }

// Serves as both PollMem and PollIo of the root bridge, which decodes neither space.
EFI_STATUS EFIAPI RootPoll(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH, UINT64, UINT64,
                           UINT64, UINT64, UINT64 *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI RootUnsupportedAccess(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH,
                                        UINT64, UINTN, VOID *) {
  return EFI_UNSUPPORTED;
}
// Configuration access by EFI_PCI_ADDRESS. Functions that are not there read as all ones and
// ignore writes, as an empty slot does.
EFI_STATUS RootConfig(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                      UINT64 Address, UINTN Count, VOID *Buffer, bool Write) {
  // Checked here as well as in ConfigAccess, because the path for an absent function divides by
  // Size and writes Buffer without going there.
  const size_t Size = WidthBytes(Width);
  if (Size == 0 || Buffer == nullptr) return EFI_INVALID_PARAMETER;
  // The low 32 bits of Address pack register, function, device and bus, one byte each from the
  // bottom. 0x00030110 is register 0x10 of function 1, device 3, bus 0.
  const uint8_t Register = static_cast<uint8_t>(Address);
  const uint8_t Function = static_cast<uint8_t>(Address >> 8);
  const uint8_t Device = static_cast<uint8_t>(Address >> 16);
  const uint8_t BusNumber = static_cast<uint8_t>(Address >> 24);
  // Functions sit directly on bus 0; any other bus number is treated as empty.
  PciFunctionModel *Model = BusNumber == 0 ? RootFrom(This).Find(Device, Function) : nullptr;
  if (Model == nullptr) {
    // Caps the fill at 256 bytes, for example 64 elements of 4 bytes.
    if (Count > 256 / Size) return EFI_UNSUPPORTED;
    // A vendor id of 0xFFFF is how a bus scan recognises an empty slot, so this has to succeed and
    // not return an error.
    if (!Write) std::memset(Buffer, 0xFF, Count * Size);
    return EFI_SUCCESS;
  }
  // The range check and the protection of fixed registers happen in ConfigAccess, the same as for
  // PCI I/O.
  return ConfigAccess(*Model, Width, Register, Count, Buffer, Write);
}
EFI_STATUS EFIAPI RootConfigRead(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                                 UINT64 Address, UINTN Count, VOID *Buffer) {
  return RootConfig(This, Width, Address, Count, Buffer, false);
}
EFI_STATUS EFIAPI RootConfigWrite(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH Width,
                                  UINT64 Address, UINTN Count, VOID *Buffer) {
  return RootConfig(This, Width, Address, Count, Buffer, true);
}
EFI_STATUS EFIAPI RootCopy(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH, UINT64, UINT64,
                           UINTN) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI RootMap(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *, EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_OPERATION Operation,
                          VOID *HostAddress, UINTN *NumberOfBytes, EFI_PHYSICAL_ADDRESS *DeviceAddress,
                          VOID **Mapping) {
  // Same identity mapping and argument rules as Map, with the root bridge's own operation limit.
  if (Operation >= EfiPciOperationMaximum || HostAddress == nullptr || NumberOfBytes == nullptr ||
      DeviceAddress == nullptr || Mapping == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *DeviceAddress = reinterpret_cast<EFI_PHYSICAL_ADDRESS>(HostAddress);
  *Mapping = HostAddress;
  return EFI_SUCCESS;
}
// RootMap keeps no record of a mapping, so there is nothing to undo.
EFI_STATUS EFIAPI RootUnmap(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *, VOID *) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI RootAllocate(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *, EFI_ALLOCATE_TYPE, EFI_MEMORY_TYPE, UINTN, VOID **,
                               UINT64) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI RootFree(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *, UINTN, VOID *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI RootFlush(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI RootGetAttributes(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *, UINT64 *Supports, UINT64 *Attributes) {
  // Either pointer may be null, but not both, since the call would then return nothing.
  if (Supports == nullptr && Attributes == nullptr) return EFI_INVALID_PARAMETER;
  if (Supports != nullptr) *Supports = 0;
  if (Attributes != nullptr) *Attributes = 0;
  return EFI_SUCCESS;
}
// RootGetAttributes reports no supported attributes, so zero is the only value that can be set.
EFI_STATUS EFIAPI RootSetAttributes(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *, UINT64 Attributes, UINT64 *, UINT64 *) {
  return Attributes == 0 ? EFI_SUCCESS : EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI RootConfiguration(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *, VOID **) { return EFI_UNSUPPORTED; }

// ---- PCI bus driver ---------------------------------------------------------------------

class PciBusDriver : public BusDriver {
 public:
  // Binds the driver to handles that carry the root bridge I/O protocol.
  PciBusDriver() : BusDriver(gEfiPciRootBridgeIoProtocolGuid) {}
  const char *Name() const override { return "PCI bus"; }
  // Start treats the interface as a table inside a PciRootBridgeModel, which holds only for tables
  // this bus registered. Root bridges from elsewhere must be turned away here.
  bool Matches(BusService &Bus, EFI_HANDLE, void *Interface) override { return Bus.Owns(Interface); }
  EFI_STATUS Start(BusService &Bus, EFI_HANDLE, void *Interface, StartResult &Result) override {
    PciRootBridgeModel &Root = *OwnerOf<PciRootBridgeModel>(static_cast<EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *>(Interface));
    // Takes the functions attached by now; one attached after this loop gets no handle until the
    // bridge is started again.
    for (PciFunctionModel *Function : Root.Functions) {
      auto Instance = std::make_shared<PciIoInstance>();
      // Configuration access, attributes, location and identity mapping work; the memory, I/O and
      // copy entries are filled with stubs so that a driver calling them gets an error and not a
      // null call.
      Instance->Protocol = {.PollMem = &PollUnsupported,
                            .PollIo = &PollUnsupported,
                            .Mem = {.Read = &BarUnsupported, .Write = &BarUnsupported},
                            .Io = {.Read = &BarUnsupported, .Write = &BarUnsupported},
                            .Pci = {.Read = &ConfigRead, .Write = &ConfigWrite},
                            .CopyMem = &CopyUnsupported,
                            .Map = &Map,
                            .Unmap = &Unmap,
                            .AllocateBuffer = &AllocateBuffer,
                            .FreeBuffer = &FreeBuffer,
                            .Flush = &Flush,
                            .GetLocation = &GetLocation,
                            .Attributes = &Attributes,
                            .GetBarAttributes = &GetBarAttributes,
                            .SetBarAttributes = &SetBarAttributes,
                            .RomSize = 0,
                            .RomImage = nullptr};
      // FunctionFrom reads this in the callbacks. It is a plain pointer, so the function model
      // must outlive the instance.
      Instance->Function = Function;
      // FunctionOf accepts only registered interfaces, so without this the controller drivers
      // could not get from the protocol back to the model.
      Bus.Own(&Instance->Protocol);
      ChildSpec Child;
      PCI_DEVICE_PATH Node{};
      Node.Function = Function->Function;
      Node.Device = Function->Device;
      // Starts again from the root's path for each function, so the nodes of siblings do not pile
      // up in one path.
      Child.DevicePath = PathBytes::From(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Root.DevicePath.data()))
                             .Append(Node, HARDWARE_DEVICE_PATH, HW_PCI_DP)
                             .Finish();
      Child.Protocols.push_back({&gEfiPciIoProtocolGuid, &Instance->Protocol});
      // Protocols has only the address of the table; this reference keeps the instance behind it
      // alive.
      Child.Keep.push_back(Instance);
      Result.Children.push_back(std::move(Child));
    }
    return EFI_SUCCESS;
  }
};

}  // namespace

// At most one entry can match as long as functions are added through AttachFunction, which refuses
// a taken slot. Null means an empty slot.
PciFunctionModel *PciRootBridgeModel::Find(uint8_t Device, uint8_t Function) const {
  for (PciFunctionModel *Model : Functions) {
    if (Model->Device == Device && Model->Function == Function) return Model;
  }
  return nullptr;
}

// Finds or creates: a second call with the same Uid returns the existing bridge and installs
// nothing, so callers can name a bridge by Uid without tracking whether it exists.
PciRootBridgeModel &RootBridge(BusService &Bus, uint32_t Uid) {
  for (PciRootBridgeModel *Existing : Bus.Models<PciRootBridgeModel>()) {
    if (Existing->Uid == Uid) return *Existing;
  }
  auto &Root = Bus.AddModel<PciRootBridgeModel>();
  Root.Uid = Uid;
  ACPI_HID_DEVICE_PATH Node{};
  Node.HID = 0x0A0341D0;  // EISA id PNP0A03, a PCI host bridge
  Node.UID = Uid;
  // Must be complete before it is installed below, where the handle is given the address of these
  // bytes. Changing the vector later could move them and leave that address stale.
  Root.DevicePath = PathBytes().Append(Node, ACPI_DEVICE_PATH, ACPI_DP).Finish();
  Root.Io.Table = {.ParentHandle = nullptr,
                   .PollMem = &RootPoll,
                   .PollIo = &RootPoll,
                   .Mem = {.Read = &RootUnsupportedAccess, .Write = &RootUnsupportedAccess},
                   .Io = {.Read = &RootUnsupportedAccess, .Write = &RootUnsupportedAccess},
                   .Pci = {.Read = &RootConfigRead, .Write = &RootConfigWrite},
                   .CopyMem = &RootCopy,
                   .Map = &RootMap,
                   .Unmap = &RootUnmap,
                   .AllocateBuffer = &RootAllocate,
                   .FreeBuffer = &RootFree,
                   .Flush = &RootFlush,
                   .GetAttributes = &RootGetAttributes,
                   .SetAttributes = &RootSetAttributes,
                   .Configuration = &RootConfiguration,
                   .SegmentNumber = 0};
  // Callbacks receive only the table's address and need this link to reach the model, so it is set
  // before the table is installed.
  Root.Io.Owner = &Root;
  // Comes before the installation so that PciBusDriver::Matches already recognises the table when
  // the handle is first looked at.
  Bus.Own(&Root.Io.Table);
  Platform &Machine = Bus.Machine();
  // Both protocols go on the one Root.Handle, the device path first, so the path is present by the
  // time the root bridge protocol appears.
  Machine.InstallProtocol(Root.Handle, gEfiDevicePathProtocolGuid, Root.DevicePath.data());
  Machine.InstallProtocol(Root.Handle, gEfiPciRootBridgeIoProtocolGuid, &Root.Io.Table);
  return Root;
}

// Writes Config directly, because the Writable check would drop most of these registers.
void PciFunctionModel::SetIdentity(uint16_t VendorId, uint16_t DeviceId, uint8_t BaseClass, uint8_t SubClass,
                                   uint8_t Interface) {
  Config[0x00] = static_cast<uint8_t>(VendorId);
  Config[0x01] = static_cast<uint8_t>(VendorId >> 8);
  Config[0x02] = static_cast<uint8_t>(DeviceId);
  Config[0x03] = static_cast<uint8_t>(DeviceId >> 8);
  // The class code is stored lowest byte first: base 01, subclass 08 and interface 02 become 02 08
  // 01, which read as one 24-bit value is 0x010802, the code the NVMe driver accepts.
  Config[PCI_CLASSCODE_OFFSET] = Interface;
  Config[PCI_CLASSCODE_OFFSET + 1] = SubClass;
  Config[PCI_CLASSCODE_OFFSET + 2] = BaseClass;
  // Type 0 is an ordinary device and not a bridge; the clear top bit marks it as single-function.
  Config[PCI_HEADER_TYPE_OFFSET] = 0;
}

bool AttachFunction(PciRootBridgeModel &Root, PciFunctionModel &Function, std::string &Error) {
  // The limits of PCI addressing: 5 bits for the device and 3 for the function.
  if (Function.Device > 31 || Function.Function > 7) {
    Error = "PCI device must be 0..31 and function 0..7";
    return false;
  }
  // Find returns the first match, so a second function in the same slot could never be reached by
  // address.
  if (Root.Find(Function.Device, Function.Function) != nullptr) {
    Error = "PCI slot " + std::to_string(Function.Device) + "." + std::to_string(Function.Function) +
            " of root bridge " + std::to_string(Root.Uid) + " is taken";
    return false;
  }
  // Both sides are linked only after the checks, so a refused call changes nothing but Error. Root
  // keeps a plain pointer, so Function must stay alive and in place as long as the bridge uses it.
  Function.Root = &Root;
  Root.Functions.push_back(&Function);
  return true;
}

PciFunctionModel *FunctionOf(BusService &Bus, void *PciIo) {
  // Ownership is tested before the cast, because an interface made elsewhere is not part of a
  // PciIoInstance and reading Function from it would be invalid. Callers get null and can pass
  // over such a handle.
  if (PciIo == nullptr || !Bus.Owns(PciIo)) return nullptr;
  return RecordOf<PciIoInstance>(static_cast<EFI_PCI_IO_PROTOCOL *>(PciIo))->Function;
}

std::unique_ptr<BusDriver> MakePciBusDriver() { return std::make_unique<PciBusDriver>(); }

}  // namespace Emulator::Bus
