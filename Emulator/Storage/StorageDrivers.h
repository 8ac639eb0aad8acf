// The storage drivers of the emulated machine, as driver-binding drivers that ConnectController
// starts: the partition driver (on disk I/O of a whole disk: one child per partition, with a
// hard-drive device-path node, block I/O and disk I/O) and the FAT driver (on disk I/O of a
// disk or partition: the simple file system protocol). Host directories served as volumes, and
// the machine-description kinds "disk" and "hostdir", are here too.
#pragma once

#include "Core/Platform.h"
#include "Machine/DeviceKinds.h"
#include "Storage/BlockDevice.h"
#include "Storage/FileVolume.h"

#include <Protocol/DriverBinding.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Emulator::Storage {

// A driver-binding driver implemented by the host. The binding is installed on a handle of its
// own, which is both its image handle and its driver binding handle.
class HostDriver : public PlatformService {
 public:
  HostDriver(uint32_t Version);
  EFI_HANDLE Handle() const { return mBinding.Table.DriverBindingHandle; }
  EFI_STATUS Install(Platform &Machine);

 protected:
  virtual EFI_STATUS Supported(EFI_HANDLE Controller) = 0;
  virtual EFI_STATUS Start(EFI_HANDLE Controller) = 0;
  virtual EFI_STATUS Stop(EFI_HANDLE Controller, UINTN Count, EFI_HANDLE *Children) = 0;
  EFI_BOOT_SERVICES &Bs() { return *mBs; }
  // The disk I/O of a controller, which both storage drivers hold BY_DRIVER while started.
  // TestDiskIo opens and closes it again (whether a Start could have it now).
  EFI_STATUS TestDiskIo(EFI_HANDLE Controller);
  EFI_STATUS OpenDiskIo(EFI_HANDLE Controller, EFI_DISK_IO_PROTOCOL *&DiskIo);
  EFI_STATUS CloseDiskIo(EFI_HANDLE Controller);

 private:
  static EFI_STATUS EFIAPI SupportedThunk(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                          EFI_DEVICE_PATH_PROTOCOL *Remaining);
  static EFI_STATUS EFIAPI StartThunk(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                      EFI_DEVICE_PATH_PROTOCOL *Remaining);
  static EFI_STATUS EFIAPI StopThunk(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN Count,
                                     EFI_HANDLE *Children);
  ProtocolInstance<EFI_DRIVER_BINDING_PROTOCOL, HostDriver> mBinding;
  EFI_BOOT_SERVICES *mBs = nullptr;
};

class PartitionDriver : public HostDriver {
 public:
  PartitionDriver();
  ~PartitionDriver() override;
  // The last error a Start met on a controller (EFI_VOLUME_CORRUPTED for a damaged table).
  EFI_STATUS LastStatus() const { return mLastStatus; }

 protected:
  EFI_STATUS Supported(EFI_HANDLE Controller) override;
  EFI_STATUS Start(EFI_HANDLE Controller) override;
  EFI_STATUS Stop(EFI_HANDLE Controller, UINTN Count, EFI_HANDLE *Children) override;

 private:
  struct Child;
  std::map<EFI_HANDLE, std::vector<std::unique_ptr<Child>>> mChildren;
  EFI_STATUS mLastStatus = EFI_SUCCESS;
};

class FatDriver : public HostDriver {
 public:
  FatDriver();
  ~FatDriver() override;

 protected:
  EFI_STATUS Supported(EFI_HANDLE Controller) override;
  EFI_STATUS Start(EFI_HANDLE Controller) override;
  EFI_STATUS Stop(EFI_HANDLE Controller, UINTN Count, EFI_HANDLE *Children) override;

 private:
  struct Mounted;
  std::map<EFI_HANDLE, std::unique_ptr<Mounted>> mMounted;
};

// Installs the partition and FAT drivers and the volume image source once per platform (later
// calls find them).
void InstallStorageDrivers(Platform &Machine);

// Lets LoadImage read a file named by a device path through the volume the path leads to.
void InstallVolumeImageSource(Platform &Machine);

struct HostDirectoryOptions {
  std::filesystem::path Folder;
  std::u16string Label;
  bool ReadOnly = false;
  std::vector<uint8_t> DevicePath;  // empty: a vendor-defined path with Index
  uint32_t Index = 0;
};

// A host folder served as a volume, confined to it. Returns the folder's file volume, or
// nullptr and Error when the folder cannot be opened.
std::shared_ptr<FileVolume> OpenHostDirectory(const HostDirectoryOptions &Options, std::string &Error);

// Installs a host folder volume (device path + simple file system) on a new handle.
EFI_HANDLE InstallHostDirectory(Platform &Machine, const HostDirectoryOptions &Options, std::string &Error);

// Adds the "disk" and "hostdir" device kinds.
void RegisterStorageDeviceKinds(DeviceKinds &Kinds);

}  // namespace Emulator::Storage
