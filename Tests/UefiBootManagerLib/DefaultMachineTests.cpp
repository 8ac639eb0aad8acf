// The boot manager library on the default machine's devices: connecting everything builds the device
// tree from the PCI root bridge down, the refresh names every bootable device it finds, and a
// console variable naming the serial terminal survives the console connection.
#include "DevicePath/DevicePathText.h"
#include "Machine/MachineStartup.h"

#include <DeviceMachine.h>
#include <HostCpuFixture.h>

#include <Guid/GlobalVariable.h>
#include <Library/DevicePathLib.h>
#include <Library/DxeServicesTableLib.h>
#include <Library/UefiBootManagerLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/BlockIo.h>
#include <Protocol/LoadFile.h>
#include <Protocol/SimpleTextOut.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// The default machine's devices on a fresh platform with an in-memory store, the boot manager
// library bound to it. Disk images the machine makes at first use land in a folder of the
// test's own.
class BmDefaultMachine : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(Folder / "Disks" / "HostVolume");
    std::string Error;
    ASSERT_TRUE(TestSupport::InstallDeviceMachine(*Machine, TestSupport::DefaultMachineDevices(), Folder, Error))
        << Error;
    Scope.emplace(*Machine);
    Cpu.emplace(false);
    TestSupport::BindFirmwareLibraries(*Machine);
  }

  void TearDown() override {
    Cpu.reset();
    Scope.reset();
    Machine.reset();
    std::error_code Ignored;
    std::filesystem::remove_all(Folder, Ignored);
  }

  // Switches the machine off and on again: a fresh platform on the same devices.
  void PowerCycle() {
    TearDown();
    Machine = std::make_unique<Emulator::Platform>();
    SetUp();
  }

  const std::filesystem::path Folder =
      std::filesystem::temp_directory_path() / ("bootlib-default-machine-" + std::to_string(::getpid()));
  std::unique_ptr<Emulator::Platform> Machine = std::make_unique<Emulator::Platform>();
  std::optional<Emulator::PlatformScope> Scope;
  std::optional<HostCpuFixture> Cpu;
};

TEST_F(BmDefaultMachine, ConnectAllAndRefreshNameEveryBootableDevice) {
  std::vector<std::u16string> Descriptions;
  EXPECT_TRUE(Machine->HandlesWith(gEfiBlockIoProtocolGuid).empty()) << "only root bridges exist before connecting";
  BmConnectAll();
  EXPECT_FALSE(Machine->HandlesWith(gEfiBlockIoProtocolGuid).empty());
  EXPECT_FALSE(Machine->HandlesWith(gEfiLoadFileProtocolGuid).empty());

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

// A ConOut written by another boot (or an operating system) that names the machine's serial port
// with a terminal type is connected and kept as it is. The terminal node is written from the
// published GUID bytes, not from this tree's definitions, so a wrong digit there shows here as
// an instance dropped from the variable.
TEST_F(BmDefaultMachine, ConOutNamingASerialTerminalIsConnectedAndKept) {
  struct {
    const char *Name;
    std::array<uint8_t, 16> Guid;  // in memory order: Data1..Data3 little-endian, then Data4
  } const Terminals[] = {
      {"PC-ANSI", {0x53, 0x47, 0xC1, 0xE0, 0xBE, 0xF9, 0xD2, 0x11, 0x9A, 0x0C, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}},
      {"VT-100", {0x65, 0x60, 0xA6, 0xDF, 0x19, 0xB4, 0xD3, 0x11, 0x9A, 0x2D, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}},
      {"VT-100+", {0x0B, 0xC7, 0xAE, 0x7B, 0xE0, 0x57, 0x76, 0x4C, 0x8E, 0x87, 0x2F, 0x9E, 0x28, 0x08, 0x83, 0x43}},
      {"VT-UTF8", {0xD6, 0xA0, 0x15, 0xAD, 0xEC, 0x8B, 0xCF, 0x4A, 0xA0, 0x73, 0xD0, 0x1D, 0xE7, 0x7E, 0x2D, 0x88}},
      {"TTY", {0x80, 0x6D, 0x91, 0x7D, 0xB1, 0x5B, 0x8C, 0x45, 0xA4, 0x8F, 0xE2, 0x5F, 0xDD, 0x51, 0xEF, 0x94}},
  };
  const std::vector<uint8_t> Port = *DevicePathFromText("PciRoot(0x0)/Pci(0x6,0x0)/Uart(115200,8,N,1)");
  for (const auto &Terminal : Terminals) {
    // A fresh machine for each type: the terminal driver starts once per serial port.
    PowerCycle();
    std::vector<uint8_t> ConOut(Port.begin(), Port.end() - 4);
    ConOut.insert(ConOut.end(), {MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, 20, 0});
    ConOut.insert(ConOut.end(), Terminal.Guid.begin(), Terminal.Guid.end());
    ConOut.insert(ConOut.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
    ASSERT_EQ(
        gRT->SetVariable(const_cast<CHAR16 *>(u"ConOut"), &gEfiGlobalVariableGuid, 7, ConOut.size(), ConOut.data()),
        EFI_SUCCESS);

    BmConnectAll();

    std::vector<uint8_t> Kept(ConOut.size() + 1);
    UINTN Size = Kept.size();
    ASSERT_EQ(gRT->GetVariable(const_cast<CHAR16 *>(u"ConOut"), &gEfiGlobalVariableGuid, nullptr, &Size, Kept.data()),
              EFI_SUCCESS)
        << Terminal.Name;
    Kept.resize(Size);
    EXPECT_EQ(Kept, ConOut) << Terminal.Name;
    auto *Remaining = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(ConOut.data());
    EFI_HANDLE Child = nullptr;
    ASSERT_EQ(gBS->LocateDevicePath(&gEfiSimpleTextOutProtocolGuid, &Remaining, &Child), EFI_SUCCESS) << Terminal.Name;
    EXPECT_TRUE(IsDevicePathEnd(Remaining)) << Terminal.Name << ": the terminal child carries the whole instance";
  }
}

}  // namespace
