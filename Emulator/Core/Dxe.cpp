// The DXE services table (Dispatch; the global coherency domain services answer
// EFI_UNSUPPORTED, as this machine has no memory or I/O space map to manage) and the HOB list:
// the phase hand-off HOB with the boot mode, the GUID extension HOBs of the machine and the
// end of the list.
#include "CoreState.h"

#include <Guid/DxeServices.h>
#include <Guid/HobList.h>
#include <Pi/PiDxeCis.h>
#include <Pi/PiHob.h>

#include <cstring>

namespace Emulator {

namespace {
// The table entry carries no context argument, so the machine is found through ActiveCore() at the
// time of the call.
EFI_STATUS EFIAPI DxeDispatch() { return ActiveCore().Dispatch(); }

// The parameters of these refusing services are unnamed because none is read. Output pointers are
// not written either, so a caller must look at the status before using a descriptor, map or
// address.
EFI_STATUS EFIAPI DxeAddMemorySpace(EFI_GCD_MEMORY_TYPE, EFI_PHYSICAL_ADDRESS, UINT64, UINT64) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI DxeAllocateMemorySpace(EFI_GCD_ALLOCATE_TYPE, EFI_GCD_MEMORY_TYPE, UINTN, UINT64,
                                         EFI_PHYSICAL_ADDRESS *, EFI_HANDLE, EFI_HANDLE) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI DxeFreeMemorySpace(EFI_PHYSICAL_ADDRESS, UINT64) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI DxeRemoveMemorySpace(EFI_PHYSICAL_ADDRESS, UINT64) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI DxeGetMemorySpaceDescriptor(EFI_PHYSICAL_ADDRESS, EFI_GCD_MEMORY_SPACE_DESCRIPTOR *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI DxeSetMemorySpaceAttributes(EFI_PHYSICAL_ADDRESS, UINT64, UINT64) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI DxeGetMemorySpaceMap(UINTN *, EFI_GCD_MEMORY_SPACE_DESCRIPTOR **) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI DxeAddIoSpace(EFI_GCD_IO_TYPE, EFI_PHYSICAL_ADDRESS, UINT64) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI DxeAllocateIoSpace(EFI_GCD_ALLOCATE_TYPE, EFI_GCD_IO_TYPE, UINTN, UINT64, EFI_PHYSICAL_ADDRESS *,
                                     EFI_HANDLE, EFI_HANDLE) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI DxeFreeIoSpace(EFI_PHYSICAL_ADDRESS, UINT64) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI DxeRemoveIoSpace(EFI_PHYSICAL_ADDRESS, UINT64) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI DxeGetIoSpaceDescriptor(EFI_PHYSICAL_ADDRESS, EFI_GCD_IO_SPACE_DESCRIPTOR *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI DxeGetIoSpaceMap(UINTN *, EFI_GCD_IO_SPACE_DESCRIPTOR **) { return EFI_UNSUPPORTED; }
// Drivers from firmware volumes are not scheduled by GUID here: the machine queues images.
EFI_STATUS EFIAPI DxeSchedule(EFI_HANDLE, CONST EFI_GUID *) { return EFI_NOT_FOUND; }
// Answers EFI_NOT_FOUND whatever handle and GUID are passed, as DxeSchedule does.
EFI_STATUS EFIAPI DxeTrust(EFI_HANDLE, CONST EFI_GUID *) { return EFI_NOT_FOUND; }
EFI_STATUS EFIAPI DxeProcessFirmwareVolume(CONST VOID *, UINTN, EFI_HANDLE *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI DxeSetMemorySpaceCapabilities(EFI_PHYSICAL_ADDRESS, UINT64, UINT64) { return EFI_UNSUPPORTED; }

// Bounds of the machine's memory as the hand-off HOB reports them.
constexpr uint64_t MemoryBottom = 0x100000;
// The reported range runs from 1 MiB to 1 GiB, which is 0x3FF00000 bytes or 1023 MiB.
constexpr uint64_t MemoryTop = 0x40000000;
}  // namespace

// Fills the table in storage owned by Core.Dxe and publishes its address, so that object has to
// stay in place while anything may still use the table.
void SetUpDxeServices(Platform::CoreState &Core) {
  Core.Dxe = std::make_unique<CoreDxeTables>();
  EFI_DXE_SERVICES &Table = Core.Dxe->Table;
  Table.Hdr.Signature = DXE_SERVICES_SIGNATURE;
  Table.Hdr.Revision = DXE_SERVICES_REVISION;
  // The size covers the whole services table, not just its header.
  Table.Hdr.HeaderSize = sizeof(EFI_DXE_SERVICES);
  Table.AddMemorySpace = DxeAddMemorySpace;
  Table.AllocateMemorySpace = DxeAllocateMemorySpace;
  Table.FreeMemorySpace = DxeFreeMemorySpace;
  Table.RemoveMemorySpace = DxeRemoveMemorySpace;
  Table.GetMemorySpaceDescriptor = DxeGetMemorySpaceDescriptor;
  Table.SetMemorySpaceAttributes = DxeSetMemorySpaceAttributes;
  Table.GetMemorySpaceMap = DxeGetMemorySpaceMap;
  Table.AddIoSpace = DxeAddIoSpace;
  Table.AllocateIoSpace = DxeAllocateIoSpace;
  Table.FreeIoSpace = DxeFreeIoSpace;
  Table.RemoveIoSpace = DxeRemoveIoSpace;
  Table.GetIoSpaceDescriptor = DxeGetIoSpaceDescriptor;
  Table.GetIoSpaceMap = DxeGetIoSpaceMap;
  Table.Dispatch = DxeDispatch;
  Table.Schedule = DxeSchedule;
  Table.Trust = DxeTrust;
  Table.ProcessFirmwareVolume = DxeProcessFirmwareVolume;
  Table.SetMemorySpaceCapabilities = DxeSetMemorySpaceCapabilities;
  Core.InstallConfigurationTable(&gEfiDxeServicesTableGuid, &Table);
}

// Lays the HOB list out in 8-byte aligned storage and points the configuration table at it.
void Platform::CoreState::PublishHobs() {
  // The hand-off HOB takes 56 bytes and the end marker 8, so a list without GUID HOBs needs 64.
  // One GUID HOB with 10 data bytes adds 24 + 16 = 40, giving 104.
  size_t Size = sizeof(EFI_HOB_HANDOFF_INFO_TABLE) + sizeof(EFI_HOB_GENERIC_HEADER);
  for (const auto &[Name, Data] : GuidHobs) Size += sizeof(EFI_HOB_GUID_TYPE) + ALIGN_VALUE(Data.size(), 8);
  // Every term of Size is a multiple of 8, so the division loses nothing. Refilling with zeros
  // also clears the padding after each HOB's data, but it may move the storage and leave older
  // pointers into the list stale.
  HobStorage.assign(Size / 8, 0);
  auto *Bytes = reinterpret_cast<uint8_t *>(HobStorage.data());
  const auto Base = reinterpret_cast<uint64_t>(Bytes);

  EFI_HOB_HANDOFF_INFO_TABLE Handoff{};
  Handoff.Header = {EFI_HOB_TYPE_HANDOFF, sizeof(EFI_HOB_HANDOFF_INFO_TABLE), 0};
  Handoff.Version = EFI_HOB_HANDOFF_TABLE_VERSION;
  Handoff.BootMode = BootMode;
  Handoff.EfiMemoryTop = MemoryTop;
  Handoff.EfiMemoryBottom = MemoryBottom;
  // The free range equals the full range, so the HOB reports no memory as used.
  Handoff.EfiFreeMemoryTop = MemoryTop;
  Handoff.EfiFreeMemoryBottom = MemoryBottom;
  // This is the address of the end marker itself, not of the byte after it: Base + 96 in a
  // 104-byte list.
  Handoff.EfiEndOfHobList = Base + Size - sizeof(EFI_HOB_GENERIC_HEADER);
  std::memcpy(Bytes, &Handoff, sizeof(Handoff));
  size_t Offset = sizeof(Handoff);
  for (const auto &[Name, Data] : GuidHobs) {
    EFI_HOB_GUID_TYPE Header{};
    // The length includes the padding and must use the same rounding as the Size sum, because
    // Offset advances by it here and readers step to the next HOB with it. The narrowing cast
    // relies on the limit in AddGuidHob.
    Header.Header = {EFI_HOB_TYPE_GUID_EXTENSION,
                     static_cast<UINT16>(sizeof(EFI_HOB_GUID_TYPE) + ALIGN_VALUE(Data.size(), 8)), 0};
    Header.Name = Name;
    std::memcpy(Bytes + Offset, &Header, sizeof(Header));
    // An empty vector may return a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!Data.empty()) std::memcpy(Bytes + Offset + sizeof(Header), Data.data(), Data.size());
    Offset += Header.Header.HobLength;
  }
  const EFI_HOB_GENERIC_HEADER End{EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER), 0};
  std::memcpy(Bytes + Offset, &End, sizeof(End));
  // Done on each rebuild because the storage address may have changed, and last so that the
  // published list is complete.
  InstallConfigurationTable(&gEfiHobListGuid, Bytes);
}

// Dereferences State->Dxe, so SetUpDxeServices must have run first.
EFI_DXE_SERVICES &Platform::DxeServices() { return State->Dxe->Table; }

void Platform::SetBootMode(uint32_t BootMode) {
  PlatformScope Scope(*this);
  State->BootMode = BootMode;
  // The boot mode is copied into the hand-off HOB, so the list must be rebuilt for the change to
  // show.
  State->PublishHobs();
}

// A GUID extension HOB holds at most 0xFFFF bytes in all (its length field is 16 bits).
void Platform::AddGuidHob(const EFI_GUID &Name, std::span<const uint8_t> Data) {
  PlatformScope Scope(*this);
  // The 7 leaves room for the worst padding, making the limit 65504 bytes. That size gives a
  // HobLength of 65528, while 65505 would round up to 65512 and reach 65536, which wraps to 0 in
  // 16 bits.
  if (Data.size() > 0xFFFF - sizeof(EFI_HOB_GUID_TYPE) - 7) {
    State->Fault("AddGuidHob(" + GuidText(Name) + "): " + std::to_string(Data.size()) + " bytes do not fit in one HOB");
    return;
  }
  // The bytes are copied, so the caller's buffer may go away afterwards. A repeated Name adds
  // another HOB after the earlier ones instead of replacing one.
  State->GuidHobs.emplace_back(Name, std::vector<uint8_t>(Data.begin(), Data.end()));
  State->PublishHobs();
}

// The pointer is good only until the next SetBootMode or AddGuidHob, since both rebuild the
// storage.
const void *Platform::HobList() const { return State->HobStorage.data(); }

}  // namespace Emulator
