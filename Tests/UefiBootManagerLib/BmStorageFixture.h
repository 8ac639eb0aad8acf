// The boot manager fixture with the emulated storage stack: disks backed by image files in a
// folder of the test's own, and the partition and FAT drivers that connecting starts on them.
#pragma once

#include "BmFixture.h"

#include "Storage/DiskImageMaker.h"
#include "Storage/StorageDrivers.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace BmTest {

class BmStorageFixture : public BmFixture {
 public:
  std::filesystem::path Folder;

  BmStorageFixture() {
    Emulator::Storage::InstallStorageDrivers(Machine);
    const auto *Info = testing::UnitTest::GetInstance()->current_test_info();
    Folder = std::filesystem::temp_directory_path() /
             (std::string("bootlib-") + Info->name() + "-" + std::to_string(::getpid()));
    std::filesystem::create_directories(Folder);
  }
  ~BmStorageFixture() override {
    std::error_code Ignored;
    std::filesystem::remove_all(Folder, Ignored);
  }

  // A FAT image with the removable-media boot file and any further files.
  Bytes Fat(std::string Label, std::vector<Emulator::Storage::ImageFile> Files = {}) {
    Emulator::Storage::FatImageSpec Spec;
    Spec.Size = 2u << 20;
    Spec.Label = std::move(Label);
    Spec.Files = {{u"\\EFI\\BOOT\\BOOTX64.EFI", Bytes(64, 0xCC)}};
    for (auto &File : Files) Spec.Files.push_back(std::move(File));
    Bytes Image;
    std::string Error;
    EXPECT_TRUE(Emulator::Storage::MakeFatImage(Spec, Image, Error)) << Error;
    return Image;
  }
  // A GPT disk with one FAT partition per label.
  Bytes Gpt(std::vector<Bytes> Partitions, uint64_t Seed = 1) {
    Emulator::Storage::DiskSpec Spec;
    Spec.Seed = Seed;
    for (Bytes &Content : Partitions) Spec.Partitions.push_back({std::move(Content)});
    Bytes Image;
    std::string Error;
    EXPECT_TRUE(Emulator::Storage::MakePartitionedImage(Spec, Image, Error)) << Error;
    return Image;
  }
  EFI_HANDLE Disk(const std::string &Name, const Bytes &Image, Bytes Path, bool Removable) {
    const std::filesystem::path File = Folder / Name;
    std::ofstream(File, std::ios::binary)
        .write(reinterpret_cast<const char *>(Image.data()), std::streamsize(Image.size()));
    Emulator::Storage::DiskOptions Options;
    Options.Image = File;
    Options.Removable = Removable;
    Options.DevicePath = std::move(Path);
    std::string Error;
    auto *Device = Emulator::Storage::DiskDevice::Create(Machine, Options, Error);
    EXPECT_NE(Device, nullptr) << Error;
    return Device != nullptr ? Device->Handle() : nullptr;
  }
};

}  // namespace BmTest
