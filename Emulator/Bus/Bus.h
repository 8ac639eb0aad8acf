// Emulated buses and the devices on them. The machine description declares PCI root bridges
// and controllers; at start-up only the root bridges get handles. Everything below them is made
// by driver-binding drivers when the handles are connected, as on real firmware:
//
//   PciRoot(n)                       root bridge I/O          (built with the machine)
//     Pci(d,f)                       PCI I/O                  (PCI bus driver)
//       Sata(p,0xFFFF,0) / Ata(...)  block I/O + disk info    (AHCI / IDE driver)
//       Scsi(t,l)                    block I/O + disk info    (SCSI driver)
//       SD(s) / eMMC(s)              block I/O + disk info    (SD host driver)
//       NVMe(ns,eui)                 block I/O; pass-thru on the controller (NVMe driver)
//       USB(p,i)                     USB I/O (+ block I/O by the mass-storage driver)
//       MAC(..)[/Vlan][/IPv4|IPv6][/Uri]  load file          (network driver)
//       Uart(...)                    serial I/O               (serial driver)
//       <name>                       load file                (boot agent driver)
//
// One BusService per platform owns the device models, the protocol instances, the driver
// bindings and the RAM disk protocol. A protocol instance finds its owner through the header placed first in its
// object.
#pragma once

#include "Core/Platform.h"
#include "Core/ProtocolInstance.h"

#include <Protocol/DevicePath.h>
#include <Protocol/DriverBinding.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Emulator::Bus {

class BusService;

// ---- Device-path bytes ------------------------------------------------------------------

// A device path under construction: nodes without the end node, which Finish appends.
class PathBytes {
 public:
  PathBytes() = default;
  // Starts from an existing (validated) path; its end node is dropped.
  static PathBytes From(const EFI_DEVICE_PATH_PROTOCOL *Path);
  // Appends one node: the header's length is set from the node's size.
  template <class Node>
  PathBytes &Append(Node Value, uint8_t Type, uint8_t SubType) {
    return AppendRaw(
        Type, SubType,
        std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(&Value) + sizeof(EFI_DEVICE_PATH_PROTOCOL),
                                 sizeof(Node) - sizeof(EFI_DEVICE_PATH_PROTOCOL)));
  }
  PathBytes &AppendRaw(uint8_t Type, uint8_t SubType, std::span<const uint8_t> Payload);
  // The path with its end-of-entire-path node.
  std::vector<uint8_t> Finish() const;

 private:
  std::vector<uint8_t> mBytes;
};

// Text of a device path (for tests and reports); "<bad path>" when it does not parse.
std::string PathText(const EFI_DEVICE_PATH_PROTOCOL *Path);

// ---- Children a driver makes ------------------------------------------------------------

// One protocol of a handle made by a driver, and the host object behind it.
struct ProtocolEntry {
  const EFI_GUID *Guid;
  void *Interface;
};

// A child handle as a driver's Start describes it. Keep holds the objects the protocol
// interfaces point into, freed when the child is destroyed.
struct ChildSpec {
  std::vector<uint8_t> DevicePath;  // with end node
  std::vector<ProtocolEntry> Protocols;
  std::vector<std::shared_ptr<void>> Keep;
};

// What Start adds: children, and protocols installed on the controller handle itself.
struct StartResult {
  std::vector<ChildSpec> Children;
  std::vector<ProtocolEntry> ControllerProtocols;
  std::vector<std::shared_ptr<void>> Keep;
};

// A driver-binding driver. The service installs its binding protocol on a handle of its own;
// Supported opens the parent protocol BY_DRIVER and asks Matches, Start opens it, asks Start
// for the children and installs them (each opening the parent protocol BY_CHILD_CONTROLLER),
// Stop undoes exactly that.
class BusDriver {
 public:
  explicit BusDriver(const EFI_GUID &ParentProtocol) : mParentProtocol(&ParentProtocol) {}
  virtual ~BusDriver() = default;
  BusDriver(const BusDriver &) = delete;
  BusDriver &operator=(const BusDriver &) = delete;

  virtual const char *Name() const = 0;
  // True when the controller, whose parent protocol is Interface, is one this driver manages.
  virtual bool Matches(BusService &Bus, EFI_HANDLE Controller, void *Interface) = 0;
  virtual EFI_STATUS Start(BusService &Bus, EFI_HANDLE Controller, void *Interface, StartResult &Result) = 0;

  const EFI_GUID &ParentProtocol() const { return *mParentProtocol; }
  EFI_HANDLE BindingHandle() const { return mBindingHandle; }

 private:
  friend class BusService;
  struct BindingInstance {
    EFI_DRIVER_BINDING_PROTOCOL Protocol;  // first: the thunks cast This back to the instance
    BusDriver *Owner;
    BusService *Bus;
  };
  const EFI_GUID *mParentProtocol;
  BindingInstance mBinding{};
  EFI_HANDLE mBindingHandle = nullptr;
};

// Base of every device model the machine description builds (root bridges, PCI functions,
// USB devices, disks); the service owns them for the platform's lifetime.
class DeviceModel {
 public:
  virtual ~DeviceModel() = default;
};

class BusService : public PlatformService {
 public:
  explicit BusService(Platform &Machine);
  ~BusService() override;

  // The platform's bus service; made, with every driver installed, on first use.
  static BusService &Get(Platform &Machine);

  Platform &Machine() { return mMachine; }

  template <class T, class... Args>
  T &AddModel(Args &&...Arguments) {
    auto Model = std::make_unique<T>(std::forward<Args>(Arguments)...);
    T &Reference = *Model;
    mModels.push_back(std::move(Model));
    return Reference;
  }
  template <class T>
  T &AdoptModel(std::unique_ptr<T> Model) {
    T &Reference = *Model;
    mModels.push_back(std::move(Model));
    return Reference;
  }
  template <class T>
  std::vector<T *> Models() {
    std::vector<T *> Found;
    for (auto &Model : mModels) {
      if (auto *Typed = dynamic_cast<T *>(Model.get())) Found.push_back(Typed);
    }
    return Found;
  }

  // Registers a protocol instance of this service, so that a driver can tell its own
  // interfaces from a look-alike before it casts one to its instance type.
  void Own(const void *Interface) { mOwned.push_back(Interface); }
  void Disown(const void *Interface);
  bool Owns(const void *Interface) const;

  const std::vector<std::unique_ptr<BusDriver>> &Drivers() const { return mDrivers; }

 private:
  friend class BusDriver;
  struct Started {
    EFI_HANDLE Controller;
    BusDriver *Driver;
    std::vector<EFI_HANDLE> Children;
    std::vector<ChildSpec> ChildSpecs;  // same order as Children
    StartResult Result;
  };

  void InstallDrivers();
  static EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                     EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath);
  static EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                 EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath);
  static EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN NumberOfChildren,
                                EFI_HANDLE *ChildHandleBuffer);
  EFI_STATUS DestroyChild(Started &Record, size_t Index);

  Platform &mMachine;
  std::vector<std::unique_ptr<DeviceModel>> mModels;
  std::vector<std::unique_ptr<BusDriver>> mDrivers;
  std::vector<std::unique_ptr<Started>> mStarted;
  std::vector<const void *> mOwned;
};

// The drivers of this library, in the order their bindings are installed.
std::vector<std::unique_ptr<BusDriver>> MakeBusDrivers();

// Publishes the RAM disk protocol on a handle of its own (network boots of disk images use it).
void InstallRamDisk(BusService &Bus);

}  // namespace Emulator::Bus
