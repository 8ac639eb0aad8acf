// NVMe controllers: the NVM Express pass-thru protocol on the controller handle (identify
// controller, identify namespace, active namespace list; read, write and flush on the I/O
// queue), and one NVMe(nsid,eui) child per namespace with block I/O.
#include "Bus/Devices.h"

#include <IndustryStandard/Nvme.h>
#include <Library/DevicePathReader.h>
#include <Protocol/NvmExpressPassthru.h>

#include <algorithm>
#include <cstring>

namespace Emulator::Bus {

namespace {

// Size of an identify transfer; as a namespace list it holds 4096 / 4 = 1024 ids.
constexpr size_t IdentifySize = 4096;

// One per started controller. Controller and Bus are plain pointers, so both must outlive the
// instance.
struct PassThruInstance {
  EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL Protocol;  // first
  // Protocol.Mode points at this member, so the instance must stay at one address once StartOn has
  // filled it.
  EFI_NVM_EXPRESS_PASS_THRU_MODE Mode;
  NvmeControllerModel *Controller;
  BusService *Bus;
};

PassThruInstance &InstanceOf(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *This) { return *RecordOf<PassThruInstance>(This); }

// The result points into the controller's own list and is null for an unknown id, which callers
// turn into their own error.
const NvmeControllerModel::Namespace *FindNamespace(const NvmeControllerModel &Controller, uint32_t Id) {
  for (const auto &Namespace : Controller.Namespaces) {
    if (Namespace.Id == Id) return &Namespace;
  }
  return nullptr;
}

// Fixed-width text as NVMe identify data wants it: padded with spaces, cut when too long, and with
// no terminator. "1.0" in an 8-byte field becomes those three characters and five spaces.
void PutText(char *Field, size_t Size, std::string_view Text) {
  for (size_t Index = 0; Index < Size; Index++) Field[Index] = Index < Text.size() ? Text[Index] : ' ';
}

NVME_ADMIN_CONTROLLER_DATA ControllerData(const NvmeControllerModel &Controller) {
  NVME_ADMIN_CONTROLLER_DATA Data{};
  // Configuration space is little-endian: bytes 34 12 give 0x1234. The identify data thus agrees
  // with what a PCI configuration read returns.
  Data.Vid = static_cast<UINT16>(Controller.Config[0] | Controller.Config[1] << 8);
  Data.Ssvid = static_cast<UINT16>(Controller.Config[0x2C] | Controller.Config[0x2D] << 8);
  PutText(Data.Sn, sizeof(Data.Sn), Controller.Serial);
  PutText(Data.Mn, sizeof(Data.Mn), Controller.Model);
  PutText(Data.Fr, sizeof(Data.Fr), Controller.Firmware);
  Data.Ver = 0x00010400;  // 1.4
  // Each nibble is a power of two, the low one the required and the high one the largest entry
  // size: 2^6 = 64 bytes for submission entries, 2^4 = 16 for completion entries.
  Data.Sqes = 0x66;
  Data.Cqes = 0x44;
  // Nn is the highest valid id and not a count: namespaces 1 and 5 give 5, and no namespaces give
  // 0.
  uint32_t Highest = 0;
  for (const auto &Namespace : Controller.Namespaces) Highest = std::max(Highest, Namespace.Id);
  Data.Nn = Highest;
  return Data;
}

// A namespace's EUI-64 as its identify data and its device-path node hold it: the eight octets
// in their order, the first one (the most significant byte of the machine's eui64 number) at
// the lowest address.
UINT64 Eui64Octets(uint64_t Eui64) {
  uint8_t Octets[8];
  // The shift runs from 56 down to 0, so 0x0123456789ABCDEF is stored as 01 23 45 67 89 AB CD EF.
  for (size_t Index = 0; Index < 8; Index++) Octets[Index] = uint8_t(Eui64 >> (56 - 8 * Index));
  UINT64 Field;
  // Copying the bytes keeps that order in memory whatever the host's byte order; assigning the
  // number directly would reverse it on a little-endian host.
  std::memcpy(&Field, Octets, sizeof(Field));
  return Field;
}

NVME_ADMIN_NAMESPACE_DATA NamespaceData(const NvmeControllerModel::Namespace &Namespace) {
  NVME_ADMIN_NAMESPACE_DATA Data{};
  const uint64_t Blocks = Namespace.Disk.Device->BlockCount();
  // Size, capacity and use are equal because the whole store counts as allocated.
  Data.Nsze = Data.Ncap = Data.Nuse = Blocks;
  // Nlbaf is zero-based, so 0 means one format; Flbas 0 selects it, and it is LbaFormat[0] filled
  // in below.
  Data.Nlbaf = 0;
  Data.Flbas = 0;
  Data.Eui64 = Eui64Octets(Namespace.Eui64);
  // Lbads is the base-2 logarithm of the block size: 512 gives 9 and 4096 gives 12.
  uint8_t Shift = 0;
  while ((1u << Shift) < Namespace.Disk.Device->BlockSize()) Shift++;
  Data.LbaFormat[0].Lbads = Shift;
  return Data;
}

// Status code type 0 (generic), code in bits 17..24 of completion dword 3.
void SetStatus(EFI_NVM_EXPRESS_COMPLETION &Completion, uint8_t Code) {
  // The whole dword is replaced, leaving the status type and other bits zero. InvalidNamespace,
  // 0x0B, becomes 0x00160000.
  Completion.DW3 = static_cast<UINT32>(Code) << 17;
}
// Generic NVMe status codes. Each use of SetStatus is followed by an EFI_DEVICE_ERROR return, so
// the caller learns of the failure from both the return value and the completion.
constexpr uint8_t InvalidOpcode = 0x01;
constexpr uint8_t InvalidField = 0x02;
constexpr uint8_t InvalidNamespace = 0x0B;
constexpr uint8_t LbaOutOfRange = 0x80;

// Copies all of Data or nothing. TransferLength comes back as the size needed on failure and the
// size delivered on success: a 512-byte buffer for the 4096-byte namespace list gets
// EFI_BAD_BUFFER_SIZE and 4096.
EFI_STATUS Deliver(EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET &Packet, const void *Data, size_t Size) {
  if (Packet.TransferBuffer == nullptr || Packet.TransferLength < Size) {
    Packet.TransferLength = static_cast<UINT32>(Size);
    return EFI_BAD_BUFFER_SIZE;
  }
  std::memcpy(Packet.TransferBuffer, Data, Size);
  Packet.TransferLength = static_cast<UINT32>(Size);
  return EFI_SUCCESS;
}

// Serves identify alone. The namespace comes from the command's own Nsid, unlike IoCommand, which
// takes the id passed to PassThru.
EFI_STATUS AdminCommand(PassThruInstance &Instance, EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET &Packet) {
  const EFI_NVM_EXPRESS_COMMAND &Command = *Packet.NvmeCmd;
  EFI_NVM_EXPRESS_COMPLETION &Completion = *Packet.NvmeCompletion;
  if (Command.Cdw0.Opcode != NVME_ADMIN_IDENTIFY_CMD) {
    SetStatus(Completion, InvalidOpcode);
    return EFI_DEVICE_ERROR;
  }
  // Cdw10 counts only when the caller flags it as valid; otherwise the selector is 0, identify
  // namespace. The selector is the low byte.
  const uint32_t Cns = (Command.Flags & CDW10_VALID) ? (Command.Cdw10 & 0xFF) : 0;
  const NvmeControllerModel &Controller = *Instance.Controller;
  switch (Cns) {
    case 0: {  // identify namespace
      const auto *Namespace = FindNamespace(Controller, Command.Nsid);
      if (Namespace == nullptr) {
        SetStatus(Completion, InvalidNamespace);
        return EFI_DEVICE_ERROR;
      }
      const NVME_ADMIN_NAMESPACE_DATA Data = NamespaceData(*Namespace);
      return Deliver(Packet, &Data, sizeof(Data));
    }
    case 1: {  // identify controller
      const NVME_ADMIN_CONTROLLER_DATA Data = ControllerData(Controller);
      return Deliver(Packet, &Data, sizeof(Data));
    }
    case 2: {  // active namespace ids above Nsid, ascending
      // Zero-filled, so unused slots end the list. With ids 5, 1 and 3 and Nsid 1 the caller gets
      // 3, 5, 0 and so on.
      uint32_t List[IdentifySize / 4] = {};
      std::vector<uint32_t> Ids;
      for (const auto &Namespace : Controller.Namespaces) {
        if (Namespace.Id > Command.Nsid) Ids.push_back(Namespace.Id);
      }
      std::sort(Ids.begin(), Ids.end());
      // Ids past the 1024th are left out; a caller gets them by asking again with the last id
      // received as Nsid.
      for (size_t Index = 0; Index < Ids.size() && Index < IdentifySize / 4; Index++) List[Index] = Ids[Index];
      return Deliver(Packet, List, sizeof(List));
    }
    default: SetStatus(Completion, InvalidField); return EFI_DEVICE_ERROR;
  }
}

EFI_STATUS IoCommand(PassThruInstance &Instance, UINT32 NamespaceId, EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET &Packet) {
  const EFI_NVM_EXPRESS_COMMAND &Command = *Packet.NvmeCmd;
  EFI_NVM_EXPRESS_COMPLETION &Completion = *Packet.NvmeCompletion;
  const auto *Namespace = FindNamespace(*Instance.Controller, NamespaceId);
  if (Namespace == nullptr) {
    SetStatus(Completion, InvalidNamespace);
    return EFI_DEVICE_ERROR;
  }
  BlockStore &Device = *Namespace->Disk.Device;
  const uint8_t Opcode = static_cast<uint8_t>(Command.Cdw0.Opcode);
  // Flush carries no block range or buffer, so it is answered before those are decoded and
  // checked.
  if (Opcode == NVME_IO_FLUSH_OPC) return Device.Flush();
  if (Opcode != NVME_IO_READ_OPC && Opcode != NVME_IO_WRITE_OPC) {
    SetStatus(Completion, InvalidOpcode);
    return EFI_DEVICE_ERROR;
  }
  // The cast widens Cdw11 before the shift, since shifting a 32-bit value by 32 is undefined.
  // Cdw10 0x10 with Cdw11 1 gives block 0x100000010.
  const uint64_t Lba = Command.Cdw10 | static_cast<uint64_t>(Command.Cdw11) << 32;
  // The block count is zero-based: 0 asks for one block and 0xFFFF for 65536.
  const uint64_t Count = (Command.Cdw12 & 0xFFFF) + 1ULL;
  // The first test keeps the subtraction from wrapping, and Lba + Count is never formed, so it
  // cannot overflow. On 100 blocks, Lba 98 with Count 3 fails because only 2 remain.
  if (Lba >= Device.BlockCount() || Count > Device.BlockCount() - Lba) {
    SetStatus(Completion, LbaOutOfRange);
    return EFI_DEVICE_ERROR;
  }
  const uint64_t Bytes = Count * Device.BlockSize();
  // The transfer must hold the full range: 8 blocks of 512 bytes need 4096. A short buffer moves
  // no data and gets the needed size back.
  if (Packet.TransferBuffer == nullptr || Packet.TransferLength < Bytes) {
    Packet.TransferLength = static_cast<UINT32>(Bytes);
    return EFI_BAD_BUFFER_SIZE;
  }
  auto *Buffer = static_cast<uint8_t *>(Packet.TransferBuffer);
  if (Opcode == NVME_IO_WRITE_OPC) {
    if (Device.ReadOnly()) return EFI_WRITE_PROTECTED;
    return Device.Write(Lba, std::span<const uint8_t>(Buffer, Bytes));
  }
  return Device.Read(Lba, std::span<uint8_t>(Buffer, Bytes));
}

// EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL.PassThru. Commands complete at once, so an event (the
// non-blocking form) is signalled before the call returns.
EFI_STATUS EFIAPI PassThru(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *This, UINT32 NamespaceId,
                           EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET *Packet, EFI_EVENT Event) {
  // The command handlers dereference both pointers without further checks and treat any queue
  // other than admin as I/O, so this test must come first.
  if (Packet == nullptr || Packet->NvmeCmd == nullptr || Packet->NvmeCompletion == nullptr ||
      Packet->QueueType > NVME_IO_QUEUE) {
    return EFI_INVALID_PARAMETER;
  }
  PassThruInstance &Instance = InstanceOf(This);
  // All zeros means success. Clearing before dispatch keeps a status from an earlier command out
  // of the result, as the handlers write only failures.
  std::memset(Packet->NvmeCompletion, 0, sizeof(*Packet->NvmeCompletion));
  EFI_STATUS Status = Packet->QueueType == NVME_ADMIN_QUEUE ? AdminCommand(Instance, *Packet)
                                                            : IoCommand(Instance, NamespaceId, *Packet);
  // A command that ran and failed still signals the event, because it has completed. Requests
  // refused for their parameters or buffer size do not signal it.
  if (Event != nullptr && Status != EFI_INVALID_PARAMETER && Status != EFI_BAD_BUFFER_SIZE) {
    Instance.Bus->Machine().BootServices().SignalEvent(Event);
  }
  return Status;
}

// Namespaces in ascending id order: 0xFFFFFFFF starts the walk.
EFI_STATUS EFIAPI GetNextNamespace(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *This, UINT32 *NamespaceId) {
  if (NamespaceId == nullptr) return EFI_INVALID_PARAMETER;
  // The sorted list is rebuilt on each call, so the walk keeps no state besides the caller's id.
  // With ids 3 and 1 it yields 1, then 3, then EFI_NOT_FOUND.
  std::vector<uint32_t> Ids;
  for (const auto &Namespace : InstanceOf(This).Controller->Namespaces) Ids.push_back(Namespace.Id);
  std::sort(Ids.begin(), Ids.end());
  if (*NamespaceId == 0xFFFFFFFF) {
    if (Ids.empty()) return EFI_NOT_FOUND;
    *NamespaceId = Ids.front();
    return EFI_SUCCESS;
  }
  auto Current = std::find(Ids.begin(), Ids.end(), *NamespaceId);
  // An id the controller does not have is an error, kept apart from EFI_NOT_FOUND, which marks the
  // end of the walk.
  if (Current == Ids.end()) return EFI_INVALID_PARAMETER;
  if (++Current == Ids.end()) return EFI_NOT_FOUND;
  *NamespaceId = *Current;
  return EFI_SUCCESS;
}

// Used for both the child handles and BuildDevicePath, so the two produce the same node for a
// namespace.
NVME_NAMESPACE_DEVICE_PATH NamespaceNode(const NvmeControllerModel::Namespace &Namespace) {
  NVME_NAMESPACE_DEVICE_PATH Node{};
  // The length is two little-endian bytes; the node is shorter than 256 bytes, so the high one is
  // 0.
  Node.Header = {MESSAGING_DEVICE_PATH, MSG_NVME_NAMESPACE_DP, {static_cast<UINT8>(sizeof(Node)), 0}};
  Node.NamespaceId = Namespace.Id;
  Node.NamespaceUuid = Eui64Octets(Namespace.Eui64);
  return Node;
}

// The namespace node and an end node, in pool memory the caller frees.
EFI_STATUS EFIAPI BuildDevicePath(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *This, UINT32 NamespaceId,
                                  EFI_DEVICE_PATH_PROTOCOL **DevicePath) {
  if (DevicePath == nullptr) return EFI_INVALID_PARAMETER;
  PassThruInstance &Instance = InstanceOf(This);
  const auto *Namespace = FindNamespace(*Instance.Controller, NamespaceId);
  if (Namespace == nullptr) return EFI_NOT_FOUND;
  const NVME_NAMESPACE_DEVICE_PATH Node = NamespaceNode(*Namespace);
  // The extra 4 bytes are for the end node.
  auto *Bytes = static_cast<uint8_t *>(Instance.Bus->Machine().AllocatePool(EfiBootServicesData, sizeof(Node) + 4));
  if (Bytes == nullptr) return EFI_OUT_OF_RESOURCES;
  std::memcpy(Bytes, &Node, sizeof(Node));
  const uint8_t End[4] = {END_DEVICE_PATH_TYPE, 0xFF, 4, 0};
  std::memcpy(Bytes + sizeof(Node), End, sizeof(End));
  *DevicePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Bytes);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetNamespace(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL *This, EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                               UINT32 *NamespaceId) {
  if (DevicePath == nullptr || NamespaceId == nullptr) return EFI_INVALID_PARAMETER;
  // Only the first node is examined. Requiring the exact length keeps the copy below within the
  // node.
  const size_t Length = DevicePathNode::LengthAt(reinterpret_cast<const uint8_t *>(DevicePath));
  if (DevicePath->Type != MESSAGING_DEVICE_PATH || DevicePath->SubType != MSG_NVME_NAMESPACE_DP ||
      Length != sizeof(NVME_NAMESPACE_DEVICE_PATH)) {
    return EFI_UNSUPPORTED;
  }
  NVME_NAMESPACE_DEVICE_PATH Node;
  std::memcpy(&Node, DevicePath, sizeof(Node));  // the node may sit at any alignment
  // The id alone decides the match; the node's EUI-64 is not compared.
  if (FindNamespace(*InstanceOf(This).Controller, Node.NamespaceId) == nullptr) return EFI_NOT_FOUND;
  *NamespaceId = Node.NamespaceId;
  return EFI_SUCCESS;
}

class NvmeDriver : public PciControllerDriver<NvmeControllerModel> {
 public:
  const char *Name() const override { return "NVMe"; }

 protected:
  // Mass storage (01), non-volatile memory (08), NVM Express interface (02).
  bool Accepts(const NvmeControllerModel &, uint32_t ClassCode) override { return ClassCode == 0x010802; }
  EFI_STATUS StartOn(BusService &Bus, EFI_HANDLE, NvmeControllerModel &Function, const PathBytes &Parent,
                     StartResult &Result) override {
    auto Instance = std::make_shared<PassThruInstance>();
    // The 0 is the I/O alignment, meaning buffers may sit anywhere; the version matches Ver in
    // ControllerData.
    Instance->Mode = {EFI_NVM_EXPRESS_PASS_THRU_ATTRIBUTES_PHYSICAL | EFI_NVM_EXPRESS_PASS_THRU_ATTRIBUTES_LOGICAL |
                          EFI_NVM_EXPRESS_PASS_THRU_ATTRIBUTES_CMD_SET_NVM,
                      0, 0x00010400};
    Instance->Protocol = {.Mode = &Instance->Mode,
                          .PassThru = &PassThru,
                          .GetNextNamespace = &GetNextNamespace,
                          .BuildDevicePath = &BuildDevicePath,
                          .GetNamespace = &GetNamespace};
    Instance->Controller = &Function;
    Instance->Bus = &Bus;
    Bus.Own(&Instance->Protocol);
    Result.ControllerProtocols.push_back({&gEfiNvmExpressPassThruProtocolGuid, &Instance->Protocol});
    // ControllerProtocols has only the pointer to the table, so this reference keeps the instance
    // alive for its callbacks.
    Result.Keep.push_back(Instance);
    // Block I/O on these children goes to the same store that IoCommand uses, so both routes see
    // the same data.
    for (const auto &Namespace : Function.Namespaces) {
      Result.Children.push_back(DiskChild(
          Bus,
          PathBytes(Parent).Append(NamespaceNode(Namespace), MESSAGING_DEVICE_PATH, MSG_NVME_NAMESPACE_DP).Finish(),
          Namespace.Disk));
    }
    return EFI_SUCCESS;
  }
};

}  // namespace

std::unique_ptr<BusDriver> MakeNvmeDriver() { return std::make_unique<NvmeDriver>(); }

}  // namespace Emulator::Bus
