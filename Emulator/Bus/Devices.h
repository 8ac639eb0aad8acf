// The device models of the emulated buses, as the machine description declares them. Drivers
// read them when they start on a controller; the models themselves never touch the handle
// database except for the root bridges, which exist from start-up.
#pragma once

#include "Bus/Bus.h"
#include "Bus/Disk.h"
#include "Core/ProtocolInstance.h"

#include <IndustryStandard/Pci.h>
#include <IndustryStandard/Usb.h>
#include <Protocol/DiskInfo.h>
#include <Protocol/LoadFile.h>
#include <Protocol/PciIo.h>
#include <Protocol/PciRootBridgeIo.h>

#include <array>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Emulator::Bus {

struct PciFunctionModel;

// A PCI root bridge: the handle with PciRoot(Uid) and the root bridge I/O protocol.
struct PciRootBridgeModel : DeviceModel {
  using Instance = ProtocolInstance<EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL, PciRootBridgeModel>;
  uint32_t Uid = 0;
  EFI_HANDLE Handle = nullptr;
  std::vector<uint8_t> DevicePath;
  Instance Io{};
  std::vector<PciFunctionModel *> Functions;  // bus 0, in declaration order

  PciFunctionModel *Find(uint8_t Device, uint8_t Function) const;
};

// Creates the root bridge with this UID (its handle included), or returns the existing one.
PciRootBridgeModel &RootBridge(BusService &Bus, uint32_t Uid);

// One PCI function on bus 0 of a root bridge, with its 256-byte configuration space. Each
// controller kind derives from it; a plain "pci" device is just this.
struct PciFunctionModel : DeviceModel {
  PciRootBridgeModel *Root = nullptr;
  uint8_t Device = 0;
  uint8_t Function = 0;
  std::array<uint8_t, 256> Config{};
  uint64_t Attributes = 0;

  // Fills the identity registers: ids, class code (base, sub-class, programming interface) and
  // a type-0 header.
  void SetIdentity(uint16_t VendorId, uint16_t DeviceId, uint8_t BaseClass, uint8_t SubClass, uint8_t Interface);
  uint32_t ClassCode() const { return Config[0x0B] << 16 | Config[0x0A] << 8 | Config[0x09]; }
};

// Attaches a function to its root bridge; false when the slot is taken.
bool AttachFunction(PciRootBridgeModel &Root, PciFunctionModel &Function, std::string &Error);

// The PCI I/O instance of a function, made by the PCI bus driver.
struct PciIoInstance {
  EFI_PCI_IO_PROTOCOL Protocol;  // first
  PciFunctionModel *Function;
};

// The function behind a PCI I/O interface of this library, or nullptr for a foreign one.
PciFunctionModel *FunctionOf(BusService &Bus, void *PciIo);

// The device path installed on a handle, as a path to extend; empty when there is none.
PathBytes HandlePath(BusService &Bus, EFI_HANDLE Handle);

// A driver of one controller kind on a PCI function: it manages functions of its model type
// whose class code (read through PCI I/O, as a real driver identifies its hardware) it accepts.
template <class Model>
class PciControllerDriver : public BusDriver {
 public:
  PciControllerDriver() : BusDriver(gEfiPciIoProtocolGuid) {}
  bool Matches(BusService &Bus, EFI_HANDLE, void *Interface) override {
    auto *Function = dynamic_cast<Model *>(FunctionOf(Bus, Interface));
    if (Function == nullptr) return false;
    auto *PciIo = static_cast<EFI_PCI_IO_PROTOCOL *>(Interface);
    uint8_t Class[3] = {};
    if (PciIo->Pci.Read(PciIo, EfiPciIoWidthUint8, PCI_CLASSCODE_OFFSET, 3, Class) != EFI_SUCCESS) return false;
    return Accepts(*Function, static_cast<uint32_t>(Class[2] << 16 | Class[1] << 8 | Class[0]));
  }
  EFI_STATUS Start(BusService &Bus, EFI_HANDLE Controller, void *Interface, StartResult &Result) override {
    return StartOn(Bus, Controller, *dynamic_cast<Model *>(FunctionOf(Bus, Interface)), HandlePath(Bus, Controller),
                   Result);
  }

 protected:
  virtual bool Accepts(const Model &Function, uint32_t ClassCode) = 0;
  virtual EFI_STATUS StartOn(BusService &Bus, EFI_HANDLE Controller, Model &Function, const PathBytes &Parent,
                             StartResult &Result) = 0;
};

// The disk information protocol with fixed data: inquiry and identify bytes (either may be
// empty: the service then answers EFI_NOT_FOUND) and, for IDE, the channel and device.
struct DiskInfoInstance {
  EFI_DISK_INFO_PROTOCOL Protocol;  // first
  std::vector<uint8_t> Inquiry;
  std::vector<uint8_t> Identify;
  bool Ide = false;
  uint32_t IdeChannel = 0;
  uint32_t IdeDevice = 0;
};
std::shared_ptr<DiskInfoInstance> MakeDiskInfo(BusService &Bus, const EFI_GUID &Interface, std::vector<uint8_t> Inquiry,
                                               std::vector<uint8_t> Identify);

struct DiskModel {
  std::shared_ptr<BlockStore> Device;
  DiskSettings Settings;
};

// A child with a disk: its path, block I/O, and any further protocols the caller adds.
ChildSpec DiskChild(BusService &Bus, std::vector<uint8_t> DevicePath, const DiskModel &Disk);

// ---- Disk controllers -------------------------------------------------------------------

// IDE (Ahci false) or AHCI controller with its drives.
struct AtaControllerModel : PciFunctionModel {
  struct Drive {
    uint16_t Port = 0;    // AHCI port, or IDE channel (0 primary, 1 secondary)
    uint16_t Device = 0;  // IDE: 0 master, 1 slave; AHCI: unused
    std::string Model;    // up to 40 characters
    std::string Serial;   // up to 20 characters
    DiskModel Disk;
  };
  bool Ahci = true;
  std::vector<Drive> Drives;
};

// IDENTIFY DEVICE data of a drive: model and serial space-padded and byte-swapped in each
// 16-bit word, as ATA stores its strings; capacity in the 28- and 48-bit sector counts.
std::array<uint8_t, 512> AtaIdentifyData(const AtaControllerModel::Drive &Drive);

struct ScsiControllerModel : PciFunctionModel {
  struct Target {
    uint16_t Pun = 0;
    uint16_t Lun = 0;
    std::string Vendor;    // up to 8 characters
    std::string Product;   // up to 16 characters
    std::string Revision;  // up to 4 characters
    DiskModel Disk;
  };
  std::vector<Target> Targets;
};

// Standard INQUIRY data of a target (direct-access device).
std::array<uint8_t, 96> ScsiInquiryData(const ScsiControllerModel::Target &Target);

struct SdControllerModel : PciFunctionModel {
  struct Card {
    uint8_t Slot = 0;
    std::array<uint8_t, 16> Cid{};
    DiskModel Disk;
  };
  bool Emmc = false;
  std::vector<Card> Cards;
};

// A card identification register with these fields (SD or eMMC layout).
std::array<uint8_t, 16> MakeCid(bool Emmc, uint8_t ManufacturerId, std::string_view Name, uint32_t Serial);

struct NvmeControllerModel : PciFunctionModel {
  struct Namespace {
    uint32_t Id = 1;
    uint64_t Eui64 = 0;
    DiskModel Disk;
  };
  std::string Model;   // up to 40 characters
  std::string Serial;  // up to 20 characters
  std::string Firmware = "1.0";
  std::vector<Namespace> Namespaces;
};

// ---- USB --------------------------------------------------------------------------------

struct UsbDeviceModel {
  uint8_t Port = 0;
  USB_DEVICE_DESCRIPTOR Device{};
  USB_CONFIG_DESCRIPTOR Configuration{};
  USB_INTERFACE_DESCRIPTOR Interface{};
  std::vector<USB_ENDPOINT_DESCRIPTOR> Endpoints;
  std::vector<uint16_t> Languages;                                 // string descriptor 0
  std::map<std::pair<uint16_t, uint8_t>, std::u16string> Strings;  // (language, index) -> text
  std::optional<DiskModel> Storage;                                // mass-storage interfaces
  std::vector<UsbDeviceModel> Downstream;                          // a hub's devices
};

struct UsbControllerModel : PciFunctionModel {
  std::vector<UsbDeviceModel> Devices;
};

// ---- Network ----------------------------------------------------------------------------

struct NetworkControllerModel : PciFunctionModel {
  // One boot child: MAC[/Vlan]/IPv4 or IPv6[/Uri], carrying the load-file protocol.
  struct BootEntry {
    bool Ipv6 = false;
    bool Http = false;
    std::string Uri;  // for HTTP boot
  };
  std::array<uint8_t, 6> Mac{};
  std::optional<uint16_t> Vlan;
  std::vector<BootEntry> Boot;
  std::filesystem::path Image;  // served by the load-file protocol
  bool DiskImage = false;       // Image is a disk image, served as a RAM disk
};

// The load-file protocol serving an image file from the host (read at each call, so a changed
// file is served as it is then). Image must outlive the instance.
// A disk image is served as network boot serves one: the first call reports the size with
// EFI_WARN_FILE_SYSTEM, the call with the buffer fills it and registers it as a RAM disk below
// the serving handle's path.
struct LoadFileInstance {
  EFI_LOAD_FILE_PROTOCOL Protocol;  // first
  const std::filesystem::path *Image;
  bool DiskImage = false;
  const uint8_t *DevicePath = nullptr;  // the serving handle's installed path, for the RAM disk
};
std::shared_ptr<LoadFileInstance> MakeLoadFile(BusService &Bus, const std::filesystem::path &Image,
                                               bool DiskImage = false);

// A boot agent on a PCI function (an option ROM's, say): one child whose path ends in a
// file-path node naming the agent, carrying the load-file protocol.
struct LoadFileControllerModel : PciFunctionModel {
  std::u16string Name;
  std::filesystem::path Image;
};

// ---- Serial -----------------------------------------------------------------------------

// Where the port's byte stream goes: back to itself, to a host file (nothing arrives), or to a
// host pseudo-terminal that a terminal program on the host can open.
enum class SerialBackend { Loopback, File, Pty };

struct SerialControllerModel : PciFunctionModel {
  ~SerialControllerModel() override;
  uint64_t BaudRate = 115200;
  uint8_t DataBits = 8;
  uint8_t Parity = 1;    // no parity
  uint8_t StopBits = 1;  // one stop bit
  uint32_t FifoDepth = 16;
  // ISA-style port: its path has an ISA serial node Acpi(PNP0501,IsaUid) between the PCI node
  // and the UART node, as a super I/O's COM port behind a bridge function has. Without it the
  // UART node follows the PCI node directly (a PCI serial card).
  std::optional<uint32_t> IsaUid;
  SerialBackend Backend = SerialBackend::Loopback;
  std::filesystem::path Output;  // File: the file written; Pty: a symbolic link made to the terminal
  int PtyMaster = -1;            // Pty: the master side, open for the platform's lifetime
  std::string PtyName;           // Pty: the terminal's device name

  // Opens the pseudo-terminal (non-blocking, raw) and links Output to it when given.
  bool OpenPty(std::string &Error);
};

}  // namespace Emulator::Bus
