// Machines of [[device]] tables for library tests: the default machine's devices without its
// images, HOBs and variables (which name files of the build tree), the installation of such a
// machine, with an in-memory variable store, on a fresh platform, and the libraries' binding.
#pragma once
#include "Machine/MachineStartup.h"

#include <Library/DevicePathLib.h>
#include <Library/DxeServicesTableLib.h>
#include <Library/UefiLib.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace TestSupport {

// The [[device]] tables of the default machine, in order.
inline std::string DefaultMachineDevices() {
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

// Installs the machine of Devices on Machine, its relative paths (disk images, logs) inside
// Folder. False with Error set when the tables or the installation fail.
inline bool InstallDeviceMachine(Emulator::Platform &Machine, const std::string &Devices,
                                 const std::filesystem::path &Folder, std::string &Error) {
  auto Description =
      Emulator::ParseMachine(Devices, "devices.toml", Folder.string(), Emulator::MachineDeviceKinds(), Error);
  if (!Description) return false;
  std::vector<std::string> Notes;
  return Emulator::InstallMachine(Machine, *Description, {}, Emulator::VariableStore::InMemory({}, {}), Notes, Error);
}

// Binds the firmware libraries linked into the test to Machine: the boot, runtime and DXE
// services tables and the device-path utilities.
inline void BindFirmwareLibraries(Emulator::Platform &Machine) {
  UefiBootServicesTableBind(Machine.CoreImageHandle(), &Machine.SystemTable());
  UefiRuntimeServicesTableBind();
  DxeServicesTableBind();
  DevicePathLibBind();
}

}  // namespace TestSupport
