// Network controllers: a MAC(..) child for the interface, and one load-file child per boot
// method the machine gives it — MAC[/Vlan]/IPv4 or IPv6 for PXE, with a Uri node after it for
// HTTP boot. The load-file protocol serves the machine's boot image (an executable image or a
// disk image; the caller decides what to do with the bytes).
#include "Bus/Devices.h"
#include "Core/HostFile.h"

#include <Protocol/LoadFile.h>
#include <Protocol/RamDisk.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace Emulator::Bus {

namespace {

// Registers the delivered disk image as a RAM disk below the serving handle's path.
EFI_STATUS RegisterRamDisk(const LoadFileInstance &Instance, VOID *Buffer, UINTN Size) {
  Platform *Machine = Platform::Active();
  auto *RamDisk =
      Machine != nullptr ? Machine->LocateProtocol<EFI_RAM_DISK_PROTOCOL>(gEfiRamDiskProtocolGuid) : nullptr;
  if (RamDisk == nullptr || Instance.DevicePath == nullptr) return EFI_UNSUPPORTED;
  EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
  EFI_STATUS Status = RamDisk->Register(
      reinterpret_cast<UINT64>(Buffer), Size, &gEfiVirtualDiskGuid,
      const_cast<EFI_DEVICE_PATH_PROTOCOL *>(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Instance.DevicePath)),
      &Path);
  if (!EFI_ERROR(Status)) Machine->FreePool(Path);
  return Status;
}

// EFI_LOAD_FILE_PROTOCOL.LoadFile: the whole image, or EFI_BUFFER_TOO_SMALL (a disk image:
// EFI_WARN_FILE_SYSTEM) and its size.
EFI_STATUS EFIAPI LoadFile(EFI_LOAD_FILE_PROTOCOL *This, EFI_DEVICE_PATH_PROTOCOL *FilePath, BOOLEAN, UINTN *BufferSize,
                           VOID *Buffer) {
  if (FilePath == nullptr || BufferSize == nullptr) return EFI_INVALID_PARAMETER;
  const LoadFileInstance &Instance = *RecordOf<LoadFileInstance>(This);
  const std::filesystem::path &Image = *Instance.Image;
  if (Image.empty()) return EFI_NOT_FOUND;
  // An image served over the network is loaded whole into the machine's memory.
  constexpr uint64_t ServedImageLimit = 1ULL << 30;
  std::vector<uint8_t> Bytes;
  std::string Problem;
  if (!ReadHostFile(Image, ServedImageLimit, Bytes, Problem)) return EFI_NOT_FOUND;
  if (Buffer == nullptr || *BufferSize < Bytes.size()) {
    *BufferSize = Bytes.size();
    return Instance.DiskImage ? EFI_WARN_FILE_SYSTEM : EFI_BUFFER_TOO_SMALL;
  }
  if (!Bytes.empty()) std::memcpy(Buffer, Bytes.data(), Bytes.size());
  *BufferSize = Bytes.size();
  return Instance.DiskImage ? RegisterRamDisk(Instance, Buffer, Bytes.size()) : EFI_SUCCESS;
}

class NetworkDriver : public PciControllerDriver<NetworkControllerModel> {
 public:
  const char *Name() const override { return "network"; }

 protected:
  bool Accepts(const NetworkControllerModel &, uint32_t ClassCode) override { return (ClassCode >> 16) == 0x02; }
  EFI_STATUS StartOn(BusService &Bus, EFI_HANDLE, NetworkControllerModel &Function, const PathBytes &Parent,
                     StartResult &Result) override {
    MAC_ADDR_DEVICE_PATH Mac{};
    std::memcpy(Mac.MacAddress.Addr, Function.Mac.data(), Function.Mac.size());
    Mac.IfType = 1;  // Ethernet
    PathBytes Interface = PathBytes(Parent).Append(Mac, MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP);
    ChildSpec MacChild;
    MacChild.DevicePath = Interface.Finish();
    Result.Children.push_back(std::move(MacChild));

    if (Function.Vlan) {
      VLAN_DEVICE_PATH Vlan{};
      Vlan.VlanId = *Function.Vlan;
      Interface.Append(Vlan, MESSAGING_DEVICE_PATH, MSG_VLAN_DP);
    }
    for (const auto &Entry : Function.Boot) {
      PathBytes Path = Interface;
      if (Entry.Ipv6) {
        IPv6_DEVICE_PATH Ip{};
        Path.Append(Ip, MESSAGING_DEVICE_PATH, MSG_IPv6_DP);
      } else {
        IPv4_DEVICE_PATH Ip{};
        Path.Append(Ip, MESSAGING_DEVICE_PATH, MSG_IPv4_DP);
      }
      if (Entry.Http) {
        Path.AppendRaw(MESSAGING_DEVICE_PATH, MSG_URI_DP,
                       std::span(reinterpret_cast<const uint8_t *>(Entry.Uri.data()), Entry.Uri.size()));
      }
      auto Instance = MakeLoadFile(Bus, Function.Image, Function.DiskImage);
      ChildSpec Child;
      Child.DevicePath = Path.Finish();
      // The path's bytes stay where they are while the child exists (the vector's buffer moves
      // with it).
      Instance->DevicePath = Child.DevicePath.data();
      Child.Protocols.push_back({&gEfiLoadFileProtocolGuid, &Instance->Protocol});
      Child.Keep.push_back(Instance);
      Result.Children.push_back(std::move(Child));
    }
    return EFI_SUCCESS;
  }
};

}  // namespace

std::shared_ptr<LoadFileInstance> MakeLoadFile(BusService &Bus, const std::filesystem::path &Image, bool DiskImage) {
  auto Instance = std::make_shared<LoadFileInstance>();
  Instance->Protocol.LoadFile = &LoadFile;
  Instance->Image = &Image;
  Instance->DiskImage = DiskImage;
  Bus.Own(&Instance->Protocol);
  return Instance;
}

std::unique_ptr<BusDriver> MakeNetworkDriver() { return std::make_unique<NetworkDriver>(); }

}  // namespace Emulator::Bus
