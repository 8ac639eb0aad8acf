// Shared set-up of the maintenance manager's data tests: an emulated machine built from a
// device list (serial ports, displays), an in-memory variable store, the firmware libraries
// bound to it, a callback record installed with a string package of its own (so captions get
// real string ids) and a configuration value service that answers the boot time-out.
#pragma once

#include "../UefiBootManagerLib/BmFixture.h"
#include "BootMaintenanceManager.h"
#include "DevicePath/DevicePathText.h"
#include "Machine/MachineStartup.h"

#include <DeviceMachine.h>
#include <HostCpuFixture.h>

#include <Guid/GlobalVariable.h>
#include <Library/DevicePathLib.h>
#include <Library/DxeServicesTableLib.h>
#include <Library/HiiLib.h>
#include <Library/HiiPackageBuilder.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/MenuModuleLib.h>
#include <Library/UefiBootManagerLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/Pcd.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace BmmTest {

using BmTest::Bytes;
using BmTest::PathBuilder;

// Three COM ports behind ISA serial nodes, found in the order UID 1, 0, 3 (UID 1 at 9600 baud,
// UID 3 at 57600 7-E-2), a PCI serial card without an ISA node, and two displays.
inline constexpr char SerialMachine[] = R"toml(
[[device]]
kind = "graphics"
modes = ["640x480", "800x600", "1024x768"]
mode = "800x600"

[[device]]
kind = "graphics"
modes = ["640x480", "800x600", "1024x768"]
mode = "800x600"
path = "PciRoot(0x0)/Pci(0x2,0x1)/AcpiAdr(0x80010200)"

[[device]]
kind = "serial"
device = 0x06

[[device]]
kind = "serial"
device = 0x08
isa-uid = 1
baud = 9600

[[device]]
kind = "serial"
device = 0x09
isa-uid = 0

[[device]]
kind = "serial"
device = 0x0A
isa-uid = 3
baud = 57600
data-bits = 7
parity = "even"
stop-bits = "2"
)toml";

// The configuration value service: every 16-bit value is BootTimeOut.
inline UINT16 gBootTimeOut = 0;
inline UINT16 EFIAPI FakeGet16(UINTN) { return gBootTimeOut; }
// One instance for the whole run: the value client keeps the interface it located first.
inline PCD_PROTOCOL MakeFakePcd() {
  PCD_PROTOCOL Pcd{};
  Pcd.Get16 = FakeGet16;
  return Pcd;
}
inline PCD_PROTOCOL gFakePcd = MakeFakePcd();

class BmmFixture : public ::testing::Test {
 protected:
  // The machine of Devices (TOML [[device]] tables), not yet connected.
  void Boot(const std::string &Devices) {
    std::filesystem::create_directories(Folder);
    std::string Error;
    ASSERT_TRUE(TestSupport::InstallDeviceMachine(*Machine, Devices, Folder, Error)) << Error;
    Scope.emplace(*Machine);
    Cpu.emplace(false);
    TestSupport::BindFirmwareLibraries(*Machine);
    HiiLibInitialize();
    EFI_HANDLE PcdHandle = nullptr;
    ASSERT_EQ(Machine->InstallProtocol(PcdHandle, gPcdProtocolGuid, &gFakePcd), EFI_SUCCESS);
    Callback = std::make_unique<BmmCallbackInfo>();
    static_cast<MenuModule &>(*Callback) = MenuModuleRecord(Descriptor);
    ASSERT_EQ(MenuModuleInstall(*Callback), EFI_SUCCESS);
    gSetupConOutColumns = 80;
    gSetupConOutRows = 25;
  }

  void TearDown() override {
    if (Scope && Callback) {
      for (BmmMenu *Menu :
           {&BootOptionMenu, &DriverOptionMenu, &ConsoleInpMenu, &ConsoleOutMenu, &ConsoleErrMenu, &ComPortMenu}) {
        BmmFreeMenu(Menu);
      }
      MenuModuleUninstall(*Callback);
    }
    Cpu.reset();
    Scope.reset();
    Machine.reset();
    std::error_code Ignored;
    std::filesystem::remove_all(Folder, Ignored);
  }

  // Non-volatile, except the ...Dev variables, which only live for one boot.
  void SetVariable(const std::u16string &Name, const Bytes &Data) {
    const uint32_t Attributes = Name.ends_with(u"Dev")
                                    ? uint32_t(EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS)
                                    : BmTest::NvBsRt;
    ASSERT_EQ(gRT->SetVariable(const_cast<CHAR16 *>(Name.c_str()), &gEfiGlobalVariableGuid, Attributes, Data.size(),
                               const_cast<uint8_t *>(Data.data())),
              EFI_SUCCESS)
        << std::string(Name.begin(), Name.end());
  }
  void DeleteVariable(const std::u16string &Name) {
    gRT->SetVariable(const_cast<CHAR16 *>(Name.c_str()), &gEfiGlobalVariableGuid, 0, 0, nullptr);
  }
  static Bytes Order(std::initializer_list<uint16_t> Numbers) {
    Bytes Out;
    for (uint16_t Number : Numbers) Out.insert(Out.end(), {uint8_t(Number), uint8_t(Number >> 8)});
    return Out;
  }
  // An EFI_LOAD_OPTION: attributes, path length, description, path, optional data.
  static Bytes LoadOption(uint32_t Attributes, std::u16string_view Description, const Bytes &Path,
                          const Bytes &Optional = {}) {
    Bytes Out = {uint8_t(Attributes),       uint8_t(Attributes >> 8), uint8_t(Attributes >> 16),
                 uint8_t(Attributes >> 24), uint8_t(Path.size()),     uint8_t(Path.size() >> 8)};
    Bytes Text = BmTest::Utf16Bytes(Description);
    Out.insert(Out.end(), Text.begin(), Text.end());
    Out.insert(Out.end(), Path.begin(), Path.end());
    Out.insert(Out.end(), Optional.begin(), Optional.end());
    return Out;
  }
  static std::u16string OptionName(const char16_t *Prefix, uint16_t Number) {
    char Digits[5];
    std::snprintf(Digits, sizeof(Digits), "%04X", Number);
    return std::u16string(Prefix) + std::u16string(Digits, Digits + 4);
  }

  // The entries' option numbers, in menu order.
  static std::vector<UINTN> Numbers(const BmmMenu &Menu) {
    std::vector<UINTN> Out;
    for (UINTN Index = 0; Index < Menu.MenuNumber; Index++) Out.push_back(BmmGetMenuEntry(Index, &Menu)->OptionNumber);
    return Out;
  }
  static std::u16string Text(const CHAR16 *String) { return String == nullptr ? u"<none>" : std::u16string(String); }
  // The text of a string id of the callback record's packages.
  std::u16string StringOf(EFI_STRING_ID Id) {
    CHAR16 *String = HiiReadString(Callback->HiiHandle, Id);
    std::u16string Out = Text(String);
    if (String != nullptr) FreePool(String);
    return Out;
  }
  static std::u16string PathText(const EFI_DEVICE_PATH_PROTOCOL *Path) {
    CHAR16 *String = BmmDevicePathText(Path);
    std::u16string Out = Text(String);
    if (String != nullptr) FreePool(String);
    return Out;
  }
  static Bytes PathBytes(std::u16string_view Text) {
    auto Path = DevicePathFromText(std::string(Text.begin(), Text.end()));
    return Path ? *Path : Bytes{};
  }

  static constexpr EFI_GUID TestFormSetGuid = BmmFormSetGuid;
  static constexpr const CHAR8 *Languages[] = {"en-US", "fr-FR"};
  static constexpr HiiPackage::StringRow<2> Rows[] = {{1, {u"English", u"Fran\u00e7ais"}}};
  static constexpr auto Strings = HiiPackage::StringTable<Languages, Rows>();
  static constexpr auto Packages = HiiPackage::Packages<Strings>();
  static constexpr MenuModuleDescriptor Descriptor = {
      .Signature = BmmCallbackSignature,
      .FormSetGuid = TestFormSetGuid,
      .DevicePathGuid = BmmDevicePathGuid,
      .Packages = Packages.List,
      .ConfigAccess = {.ExtractConfig = MenuStorelessExtractConfig,
                       .RouteConfig = MenuStorelessRouteConfig,
                       .Callback = MenuNoCallback},
  };

  const std::filesystem::path Folder =
      std::filesystem::temp_directory_path() / ("bmm-data-" + std::to_string(::getpid()));
  std::unique_ptr<Emulator::Platform> Machine = std::make_unique<Emulator::Platform>();
  std::optional<Emulator::PlatformScope> Scope;
  std::optional<HostCpuFixture> Cpu;
  std::unique_ptr<BmmCallbackInfo> Callback;
};

}  // namespace BmmTest
