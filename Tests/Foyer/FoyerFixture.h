// A platform for Foyer's unit tests: variables, consoles (a graphics output with three video
// modes, or a text console only), a configuration-value protocol that records its sets, and
// the firmware tables bound for the libraries linked into the test.
#pragma once

#include "Console/Console.h"
#include "Core/Platform.h"
#include "DevicePath/DevicePathText.h"
#include "Runtime/RuntimeServices.h"

#include <HostCpuFixture.h>

#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/Pcd.h>

#include <gtest/gtest.h>

#include <map>
#include <utility>
#include <vector>

namespace FoyerTest {

// The configuration values the tests give and the 32-bit sets Foyer makes. One instance for the
// whole binary: the configuration-value client keeps the interface it located first.
struct FakePcd {
  std::map<UINTN, UINT32> Values32;
  std::map<UINTN, BOOLEAN> Bools;
  std::vector<std::pair<UINTN, UINT32>> Sets;
  PCD_PROTOCOL Protocol{};

  static FakePcd &Instance() {
    static FakePcd Pcd = [] {
      FakePcd Made;
      Made.Protocol.Get32 = Get32;
      Made.Protocol.GetBool = GetBool;
      Made.Protocol.Set32 = Set32;
      return Made;
    }();
    return Pcd;
  }
  static UINT32 EFIAPI Get32(UINTN Token) { return Instance().Values32[Token]; }
  static BOOLEAN EFIAPI GetBool(UINTN Token) { return Instance().Bools[Token]; }
  static EFI_STATUS EFIAPI Set32(UINTN Token, UINT32 Value) {
    Instance().Values32[Token] = Value;
    Instance().Sets.emplace_back(Token, Value);
    return EFI_SUCCESS;
  }
  void Reset() {
    Values32.clear();
    Bools.clear();
    Sets.clear();
  }
};

// One machine; tests that need several make them one after the other (one port bus fixture is
// active at a time).
struct FoyerMachine {
  Emulator::Platform Machine;
  Emulator::PlatformScope Scope{Machine};
  HostCpuFixture Cpu;
  Emulator::ConsoleService *Console = nullptr;

  // The consoles: with graphics (modes 640x480, 800x600, 1024x768, starting at InitialMode) or
  // a text console of 80x25 only.
  explicit FoyerMachine(bool Graphics, uint32_t InitialMode = 1) {
    std::string Error;
    Emulator::RuntimeServices::Install(Machine, Emulator::VariableStore::Open("", Emulator::VariableLimits{}, Error));
    Emulator::ConsoleSettings Settings;
    if (Graphics) {
      Emulator::GraphicsDeviceSettings Device;
      Device.Modes = {{640, 480}, {800, 600}, {1024, 768}};
      Device.InitialMode = InitialMode;
      Device.Path = *::DevicePathFromText("PciRoot(0x0)/Pci(0x2,0x0)/AcpiAdr(0x80010100)");
      Settings.Graphics.push_back(Device);
    }
    Console = &Emulator::ConsoleService::Install(Machine, Settings);
    FakePcd::Instance().Reset();
    EFI_HANDLE PcdHandle = nullptr;
    Machine.InstallProtocol(PcdHandle, gPcdProtocolGuid, &FakePcd::Instance().Protocol);
    UefiBootServicesTableBind(Machine.CoreImageHandle(), &Machine.SystemTable());
    UefiRuntimeServicesTableBind();
  }
  ~FoyerMachine() { EXPECT_TRUE(Machine.Faults().empty()) << Machine.Faults().front(); }

  Emulator::TextScreen &Screen() { return Console->Display(); }
};

}  // namespace FoyerTest
