// The boot manager library on the default machine's devices: connecting everything builds the device
// tree from the PCI root bridge down, and the refresh names every bootable device it finds.
#include "Machine/MachineStartup.h"

#include <HostCpuFixture.h>

#include <Library/DevicePathLib.h>
#include <Library/DxeServicesTableLib.h>
#include <Library/UefiBootManagerLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/BlockIo.h>
#include <Protocol/LoadFile.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// The [[device]] tables of the default machine, without its images, HOBs and variables (which
// name files of the build tree).
std::string DefaultDevices() {
  std::string Devices;
  bool Keep = false;
  std::string_view Text = Emulator::DefaultMachineText();
  while (!Text.empty()) {
    size_t End = Text.find('\n');
    std::string_view Line = Text.substr(0, End == std::string_view::npos ? Text.size() : End + 1);
    Text.remove_prefix(Line.size());
    if (Line.starts_with("[")) Keep = Line.starts_with("[[device]]");
    if (Keep) Devices += Line;
  }
  return Devices;
}

TEST(BmDefaultMachine, ConnectAllAndRefreshNameEveryBootableDevice) {
  // Disk images the machine makes at first use land in a folder of the test's own.
  const std::filesystem::path Folder =
      std::filesystem::temp_directory_path() / ("bootlib-default-machine-" + std::to_string(::getpid()));
  std::filesystem::create_directories(Folder / "Disks" / "HostVolume");
  std::string Error;
  auto Description = Emulator::ParseMachine(DefaultDevices(), "default-devices.toml", Folder.string(),
                                            Emulator::MachineDeviceKinds(), Error);
  ASSERT_TRUE(Description) << Error;

  std::vector<std::u16string> Descriptions;
  std::vector<uint16_t> Order;
  {
    Emulator::Platform Machine;
    std::vector<std::string> Notes;
    ASSERT_TRUE(
        Emulator::InstallMachine(Machine, *Description, {}, Emulator::VariableStore::InMemory({}, {}), Notes, Error))
        << Error;
    Emulator::PlatformScope Scope(Machine);
    HostCpuFixture Cpu(false);
    UefiBootServicesTableBind(Machine.CoreImageHandle(), &Machine.SystemTable());
    UefiRuntimeServicesTableBind();
    DxeServicesTableBind();
    DevicePathLibBind();

    EXPECT_TRUE(Machine.HandlesWith(gEfiBlockIoProtocolGuid).empty()) << "only root bridges exist before connecting";
    BmConnectAll();
    EXPECT_FALSE(Machine.HandlesWith(gEfiBlockIoProtocolGuid).empty());
    EXPECT_FALSE(Machine.HandlesWith(gEfiLoadFileProtocolGuid).empty());

    BmRefreshAllBootOptions();
    UINTN Count = 0;
    BM_LOAD_OPTION *Options = BmGetBootOptions(&Count);
    for (UINTN Index = 0; Index < Count; Index++) Descriptions.emplace_back(Options[Index].Description);
    if (Options != nullptr) BmFreeLoadOptions(Options, Count);

    // A second refresh over the same devices changes nothing.
    UINTN Again = 0;
    BmRefreshAllBootOptions();
    Options = BmGetBootOptions(&Again);
    EXPECT_EQ(Again, Count);
    if (Options != nullptr) BmFreeLoadOptions(Options, Again);
  }
  std::error_code Ignored;
  std::filesystem::remove_all(Folder, Ignored);

  std::string Text;
  for (const auto &Item : Descriptions) Text += std::string(Item.begin(), Item.end()) + "|";
  // The removable USB stick first, then the fixed disks, then the network boot handles.
  ASSERT_GE(Descriptions.size(), 5u) << Text;
  EXPECT_EQ(Descriptions[0], u"UEFI Foyer USB Stick 0000001") << Text;
  auto Has = [&](std::u16string Wanted) {
    return std::find(Descriptions.begin(), Descriptions.end(), Wanted) != Descriptions.end();
  };
  EXPECT_TRUE(Has(u"UEFI Foyer Emulated SATA Disk FOYER-SATA-0001 ")) << Text;
  EXPECT_TRUE(Has(u"UEFI Foyer Emulated NVMe FOYER-NVME-0001 1")) << Text;
  EXPECT_TRUE(Has(u"UEFI PXEv4 (MAC:525400123456)")) << Text;
  EXPECT_TRUE(Has(u"UEFI HTTPv4 (MAC:525400123456)")) << Text;
}

}  // namespace
