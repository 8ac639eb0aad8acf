// The disk information protocol over fixed inquiry and identify data, and the block-device
// child that the disk controllers make.
#include "Bus/Devices.h"

#include <cstring>

namespace Emulator::Bus {

namespace {

// Every callback that needs disk data goes through here to get from the bare protocol pointer to
// its record.
DiskInfoInstance &InstanceOf(EFI_DISK_INFO_PROTOCOL *This) { return *RecordOf<DiskInfoInstance>(This); }

// Copies Data out when it fits; EFI_BUFFER_TOO_SMALL with the size needed when it does not.
EFI_STATUS CopyOut(const std::vector<uint8_t> &Data, VOID *Buffer, UINT32 *Size) {
  // Size is both read and written below, so it is checked before anything else.
  if (Size == nullptr) return EFI_INVALID_PARAMETER;
  // Without this test an empty vector would fit any buffer and report success with zero bytes.
  if (Data.empty()) return EFI_NOT_FOUND;
  // A null Buffer works as a size query whatever *Size holds. With 96 bytes of data and *Size 36,
  // nothing is copied and *Size becomes 96.
  if (*Size < Data.size() || Buffer == nullptr) {
    *Size = static_cast<UINT32>(Data.size());
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Buffer, Data.data(), Data.size());
  *Size = static_cast<UINT32>(Data.size());
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Inquiry(EFI_DISK_INFO_PROTOCOL *This, VOID *Data, UINT32 *Size) {
  return CopyOut(InstanceOf(This).Inquiry, Data, Size);
}
EFI_STATUS EFIAPI Identify(EFI_DISK_INFO_PROTOCOL *This, VOID *Data, UINT32 *Size) {
  return CopyOut(InstanceOf(This).Identify, Data, Size);
}
EFI_STATUS EFIAPI SenseData(EFI_DISK_INFO_PROTOCOL *, VOID *, UINT32 *, UINT8 *) { return EFI_NOT_FOUND; }
EFI_STATUS EFIAPI WhichIde(EFI_DISK_INFO_PROTOCOL *This, UINT32 *Channel, UINT32 *Device) {
  DiskInfoInstance &Instance = InstanceOf(This);
  // Tested before the pointers, so a disk that is not IDE answers EFI_UNSUPPORTED even when they
  // are null.
  if (!Instance.Ide) return EFI_UNSUPPORTED;
  if (Channel == nullptr || Device == nullptr) return EFI_INVALID_PARAMETER;
  *Channel = Instance.IdeChannel;
  *Device = Instance.IdeDevice;
  return EFI_SUCCESS;
}

}  // namespace

std::shared_ptr<DiskInfoInstance> MakeDiskInfo(BusService &Bus, const EFI_GUID &Interface,
                                               std::vector<uint8_t> InquiryData, std::vector<uint8_t> IdentifyData) {
  auto Instance = std::make_shared<DiskInfoInstance>();
  // The names on the right are the callbacks above; Inquiry and Identify on the instance itself
  // are the byte vectors they serve.
  Instance->Protocol = {.Interface = Interface,
                        .Inquiry = &Inquiry,
                        .Identify = &Identify,
                        .SenseData = &SenseData,
                        .WhichIde = &WhichIde};
  Instance->Inquiry = std::move(InquiryData);
  Instance->Identify = std::move(IdentifyData);
  // Only an address is registered here, so the caller must hold the returned pointer while the
  // protocol is in use.
  Bus.Own(&Instance->Protocol);
  return Instance;
}

PathBytes HandlePath(BusService &Bus, EFI_HANDLE Handle) {
  auto *Path = Bus.Machine().HandleProtocol<EFI_DEVICE_PATH_PROTOCOL>(Handle, gEfiDevicePathProtocolGuid);
  return Path != nullptr ? PathBytes::From(Path) : PathBytes();
}

ChildSpec DiskChild(BusService &Bus, std::vector<uint8_t> DevicePath, const DiskModel &Disk) {
  ChildSpec Child;
  Child.DevicePath = std::move(DevicePath);
  auto Protocols = MakeDiskProtocols(Bus, Disk.Device, Disk.Settings);
  Child.Protocols.push_back({&gEfiBlockIoProtocolGuid, Protocols->BlockIo()});
  Child.Protocols.push_back({&gEfiDiskIoProtocolGuid, Protocols->DiskIo()});
  // The protocol list holds plain pointers into this object; Keep holds the reference that keeps
  // them valid.
  Child.Keep.push_back(Protocols);
  return Child;
}

}  // namespace Emulator::Bus
