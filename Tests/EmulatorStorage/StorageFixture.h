// Shared set-up of the storage tests on platforms: a scratch folder, image files written into
// it, a platform with the storage drivers, and helpers to connect disks and read what the
// drivers made.
#pragma once

#include "Core/Platform.h"
#include "Storage/DiskImageMaker.h"
#include "Storage/StorageDrivers.h"

#include <Protocol/BlockIo.h>
#include <Protocol/DevicePath.h>
#include <Protocol/SimpleFileSystem.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace StorageTest {

using namespace Emulator;
using namespace Emulator::Storage;

// A folder of its own for each test, removed afterwards.
class ScratchFolder {
 public:
  ScratchFolder() {
    const auto *Info = testing::UnitTest::GetInstance()->current_test_info();
    std::string Name =
        std::string("storage-") + Info->test_suite_name() + "-" + Info->name() + "-" + std::to_string(::getpid());
    for (char &Character : Name)
      if (Character == '/') Character = '_';
    Path = std::filesystem::temp_directory_path() / Name;
    std::filesystem::remove_all(Path);
    std::filesystem::create_directories(Path);
  }
  ~ScratchFolder() {
    std::error_code Ignored;
    std::filesystem::remove_all(Path, Ignored);
  }
  std::filesystem::path Path;
};

inline void WriteFile(const std::filesystem::path &File, const std::vector<uint8_t> &Bytes) {
  std::ofstream Out(File, std::ios::binary | std::ios::trunc);
  Out.write(reinterpret_cast<const char *>(Bytes.data()), std::streamsize(Bytes.size()));
}

inline std::vector<uint8_t> ReadFile(const std::filesystem::path &File) {
  std::ifstream In(File, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(In), {});
}

inline std::vector<uint8_t> Bytes(std::string_view Text) { return std::vector<uint8_t>(Text.begin(), Text.end()); }

inline std::vector<uint8_t> FatImage(std::string Label, std::vector<ImageFile> Files, uint64_t Size = 2u << 20,
                                     std::optional<FatType> Type = std::nullopt) {
  FatImageSpec Spec;
  Spec.Size = Size;
  Spec.Type = Type;
  Spec.Label = std::move(Label);
  Spec.Files = std::move(Files);
  std::vector<uint8_t> Image;
  std::string Error;
  EXPECT_TRUE(MakeFatImage(Spec, Image, Error)) << Error;
  return Image;
}

// The device path of a handle as bytes, end node included.
inline std::vector<uint8_t> PathBytes(Platform &Machine, EFI_HANDLE Handle) {
  auto *Path = Machine.HandleProtocol<uint8_t>(Handle, gEfiDevicePathProtocolGuid);
  if (Path == nullptr) return {};
  size_t Offset = 0;
  while (!(Path[Offset] == 0x7F && Path[Offset + 1] == 0xFF))
    Offset += size_t(Path[Offset + 2] | (Path[Offset + 3] << 8));
  return std::vector<uint8_t>(Path, Path + Offset + 4);
}

class PlatformFixture : public testing::Test {
 protected:
  PlatformFixture() : Scope(Machine) { InstallStorageDrivers(Machine); }

  // Writes Image to a file and adds a disk over it.
  DiskDevice *AddDisk(const std::vector<uint8_t> &Image, std::string Name, DiskOptions Options = {}) {
    Options.Image = Folder.Path / Name;
    WriteFile(Options.Image, Image);
    if (Options.DevicePath.empty()) Options.DevicePath = StandaloneDiskPath("ahci", NextPort++);
    std::string Error;
    DiskDevice *Disk = DiskDevice::Create(Machine, Options, Error);
    EXPECT_NE(Disk, nullptr) << Error;
    return Disk;
  }

  EFI_STATUS Connect(EFI_HANDLE Handle) {
    return Machine.BootServices().ConnectController(Handle, nullptr, nullptr, TRUE);
  }

  // Handles carrying a protocol whose device path starts with the disk's.
  std::vector<EFI_HANDLE> HandlesUnder(DiskDevice *Disk, const EFI_GUID &Guid, bool IncludeDisk = false) {
    std::vector<uint8_t> Prefix = PathBytes(Machine, Disk->Handle());
    Prefix.resize(Prefix.size() - 4);
    std::vector<EFI_HANDLE> Found;
    for (EFI_HANDLE Handle : Machine.HandlesWith(Guid)) {
      if (Handle == Disk->Handle() && !IncludeDisk) continue;
      std::vector<uint8_t> Path = PathBytes(Machine, Handle);
      if (Path.size() >= Prefix.size() && std::equal(Prefix.begin(), Prefix.end(), Path.begin()))
        Found.push_back(Handle);
    }
    return Found;
  }

  // The hard-drive node at the end of a partition's path (42 bytes), or nothing.
  std::vector<uint8_t> HardDriveNode(EFI_HANDLE Handle) {
    std::vector<uint8_t> Path = PathBytes(Machine, Handle);
    if (Path.size() < 46) return {};
    return std::vector<uint8_t>(Path.end() - 46, Path.end() - 4);
  }

  ScratchFolder Folder;
  Platform Machine;
  PlatformScope Scope;
  uint32_t NextPort = 0;
};

}  // namespace StorageTest
