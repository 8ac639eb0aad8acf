// The machine-description kinds of the storage devices:
//
//   [[device]] kind = "disk"     image (path), interface ("ata", "ahci", "scsi", "usb", "nvme",
//                                "sd", "virtio"; optional), device-path (text; the path of the
//                                controller port the disk sits on, when a bus device gives one),
//                                removable, read-only, media-present, block-size
//   [[device]] kind = "hostdir"  path (folder), label, read-only, device-path (text)
//
// A disk without a device-path gets the standalone path of its interface. Building a disk also
// installs the partition and FAT drivers, which make the partitions and file systems when the
// disk is connected.
#include "Storage/StorageDrivers.h"

#include "DevicePath/DevicePathText.h"
#include "Storage/FatVolume.h"

#include <algorithm>
#include <filesystem>

namespace Emulator::Storage {

namespace {

constexpr std::string_view DiskFields[] = {"kind",      "image",     "interface",     "device-path",
                                           "removable", "read-only", "media-present", "block-size"};
constexpr std::string_view HostDirFields[] = {"kind", "path", "label", "read-only", "device-path"};
constexpr std::string_view Interfaces[] = {"", "ata", "ahci", "scsi", "usb", "nvme", "sd", "virtio"};

template <size_t N>
bool OnlyKnownFields(const toml::table &Entry, const std::string_view (&Known)[N], std::string &Error) {
  for (const auto &[Key, Value] : Entry) {
    if (std::find(std::begin(Known), std::end(Known), Key.str()) == std::end(Known)) {
      Error = std::string(Key.str()) + ": unknown field";
      return false;
    }
  }
  return true;
}

bool CheckBool(const toml::table &Entry, std::string_view Key, std::string &Error) {
  if (Entry.contains(Key) && !Entry.get(Key)->is_boolean()) {
    Error = std::string(Key) + ": must be true or false";
    return false;
  }
  return true;
}

bool CheckPath(const toml::table &Entry, std::string &Error) {
  if (auto Text = Entry["device-path"].value<std::string>()) {
    if (!DevicePathFromText(*Text)) {
      Error = "device-path: not a device path";
      return false;
    }
  } else if (Entry.contains("device-path")) {
    Error = "device-path: must be text";
    return false;
  }
  return true;
}

bool CheckDisk(const toml::table &Entry, std::string &Error) {
  if (!OnlyKnownFields(Entry, DiskFields, Error)) return false;
  if (!Entry["image"].value<std::string>()) {
    Error = "image: a disk needs an image file";
    return false;
  }
  std::string Interface = Entry["interface"].value_or(std::string());
  if (std::find(std::begin(Interfaces), std::end(Interfaces), Interface) == std::end(Interfaces)) {
    Error = "interface: unknown interface " + Interface;
    return false;
  }
  if (Entry.contains("block-size")) {
    auto Size = Entry["block-size"].value<int64_t>();
    if (!Size || *Size < 512 || *Size > 65536 || (*Size & (*Size - 1)) != 0) {
      Error = "block-size: must be a power of two from 512 to 65536";
      return false;
    }
  }
  return CheckBool(Entry, "removable", Error) && CheckBool(Entry, "read-only", Error) &&
         CheckBool(Entry, "media-present", Error) && CheckPath(Entry, Error);
}

bool CheckHostDir(const toml::table &Entry, std::string &Error) {
  if (!OnlyKnownFields(Entry, HostDirFields, Error)) return false;
  if (!Entry["path"].value<std::string>()) {
    Error = "path: a host directory needs a folder";
    return false;
  }
  if (Entry.contains("label") && !Entry["label"].is_string()) {
    Error = "label: must be text";
    return false;
  }
  if (!Utf8ToUcs2(Entry["label"].value_or(std::string()))) {
    Error = "label: not UTF-8 text of the basic plane";
    return false;
  }
  return CheckBool(Entry, "read-only", Error) && CheckPath(Entry, Error);
}

// Counts the devices of one kind and interface built so far on a platform, so that standalone
// paths of two disks differ.
class StorageCounters : public PlatformService {
 public:
  std::map<std::string, uint32_t> Next;
};

// Relative paths are relative to the folder of the machine file; the embedded default machine
// has none, and its paths are relative to the folder of the running executable.
std::filesystem::path Resolve(const toml::table &Entry, std::string_view Key) {
  std::filesystem::path Path = Entry[Key].value_or(std::string());
  if (Path.is_absolute()) return Path;
  std::error_code Error;
  if (const auto &Source = Entry.source().path; Source && std::filesystem::is_regular_file(*Source, Error))
    return std::filesystem::path(*Source).parent_path() / Path;
  std::filesystem::path Self = std::filesystem::read_symlink("/proc/self/exe", Error);
  return Error ? Path : Self.parent_path() / Path;
}

uint32_t NextIndex(Platform &Machine, const std::string &Key) {
  auto *Counters = Machine.FindService<StorageCounters>();
  if (Counters == nullptr) Counters = &Machine.AddService(std::make_unique<StorageCounters>());
  return Counters->Next[Key]++;
}

bool BuildDisk(Platform &Machine, const toml::table &Entry, std::string &Error) {
  DiskOptions Options;
  Options.Image = Resolve(Entry, "image");
  Options.Removable = Entry["removable"].value_or(false);
  Options.ReadOnly = Entry["read-only"].value_or(false);
  Options.MediaPresent = Entry["media-present"].value_or(true);
  Options.BlockSize = uint32_t(Entry["block-size"].value_or(int64_t(512)));
  const std::string Interface = Entry["interface"].value_or(std::string());
  const uint32_t Index = NextIndex(Machine, "disk:" + Interface);
  if (auto Text = Entry["device-path"].value<std::string>()) {
    Options.DevicePath = DevicePathFromText(*Text).value_or(std::vector<uint8_t>{});
  } else {
    Options.DevicePath = StandaloneDiskPath(Interface, Index);
  }
  InstallStorageDrivers(Machine);
  return DiskDevice::Create(Machine, Options, Error) != nullptr;
}

bool BuildHostDir(Platform &Machine, const toml::table &Entry, std::string &Error) {
  HostDirectoryOptions Options;
  Options.Folder = Resolve(Entry, "path");
  // A missing folder is made empty, as a missing disk image is made blank.
  std::error_code Ignored;
  if (!std::filesystem::exists(Options.Folder, Ignored)) std::filesystem::create_directories(Options.Folder, Ignored);
  // Checked by CheckHostDir.
  Options.Label = Utf8ToUcs2(Entry["label"].value_or(std::string())).value_or(std::u16string());
  Options.ReadOnly = Entry["read-only"].value_or(false);
  Options.Index = NextIndex(Machine, "hostdir");
  if (auto Text = Entry["device-path"].value<std::string>())
    Options.DevicePath = DevicePathFromText(*Text).value_or(std::vector<uint8_t>{});
  return InstallHostDirectory(Machine, Options, Error) != nullptr;
}

}  // namespace

void RegisterStorageDeviceKinds(DeviceKinds &Kinds) {
  Kinds.Register("disk", CheckDisk, BuildDisk);
  Kinds.Register("hostdir", CheckHostDir, BuildHostDir);
}

}  // namespace Emulator::Storage
