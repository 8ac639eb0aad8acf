// Shared set-up of the bus tests: a fresh platform, active for the test, whose devices come
// from [[device]] text; connecting everything as a boot manager would; and the device paths of
// the handles as text.
#pragma once

#include "Bus/Bus.h"
#include "Bus/BusKinds.h"
#include "Machine/MachineDescription.h"
#include "Machine/MachineStartup.h"

#include <Protocol/BlockIo.h>

#include <TestFiles.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace BusTest {

class BusFixture : public ::testing::Test {
 protected:
  // The scratch folder of the test's disk images and logs; declared first, so it is removed
  // only after the platform has closed the files in it.
  TestSupport::TemporaryFolder Scratch;
  const std::filesystem::path Folder = Scratch.Path();
  Emulator::Platform Machine;
  Emulator::PlatformScope Scope{Machine};
  EFI_BOOT_SERVICES &Bs = Machine.BootServices();

  // Parses the machine text and builds its bus devices; "" on success, else the error.
  std::string Build(std::string_view Text) {
    Emulator::DeviceKinds Kinds = Emulator::MachineDeviceKinds();
    std::string Error;
    auto Description = Emulator::ParseMachine(Text, "test", Folder, Kinds, Error);
    if (!Description) return Error;
    for (const auto &Device : Description->Devices) {
      const auto *Builder = Kinds.FindBuild(Device.Kind);
      if (Builder == nullptr) return "no builder for " + Device.Kind;
      if (!(*Builder)(Machine, Device.Fields, Error)) return Error.empty() ? "build failed" : Error;
    }
    return "";
  }

  // ConnectController on every handle, recursively, until no new handle appears.
  void ConnectAll() {
    for (size_t Before = 0; Before != Machine.Handles().size();) {
      Before = Machine.Handles().size();
      for (EFI_HANDLE Handle : Machine.Handles()) Bs.ConnectController(Handle, nullptr, nullptr, TRUE);
    }
  }

  // The device path text of every handle that has one, in creation order.
  std::vector<std::string> Paths() {
    std::vector<std::string> Texts;
    for (EFI_HANDLE Handle : Machine.HandlesWith(gEfiDevicePathProtocolGuid)) {
      Texts.push_back(Emulator::Bus::PathText(
          Machine.HandleProtocol<EFI_DEVICE_PATH_PROTOCOL>(Handle, gEfiDevicePathProtocolGuid)));
    }
    return Texts;
  }

  // The handle whose device path reads Text, or null.
  EFI_HANDLE HandleAt(std::string_view Text) {
    for (EFI_HANDLE Handle : Machine.HandlesWith(gEfiDevicePathProtocolGuid)) {
      if (Emulator::Bus::PathText(
              Machine.HandleProtocol<EFI_DEVICE_PATH_PROTOCOL>(Handle, gEfiDevicePathProtocolGuid)) == Text) {
        return Handle;
      }
    }
    return nullptr;
  }

  template <class T>
  T *ProtocolAt(std::string_view Text, const EFI_GUID &Guid) {
    EFI_HANDLE Handle = HandleAt(Text);
    return Handle == nullptr ? nullptr : Machine.HandleProtocol<T>(Handle, Guid);
  }
};

}  // namespace BusTest
