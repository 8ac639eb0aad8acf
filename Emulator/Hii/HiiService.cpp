// The HII service of a platform and the installation of its three protocols.
#include "Hii/HiiService.h"

namespace Emulator {

// Handle values are small counters turned into pointers: never null, never reused within a
// platform, so a stale handle is refused instead of naming a newer list.
HiiService::HiiService(Platform &Machine)
    : Owner(Machine),
      NextHandle(0x4000),
      NextNotifyHandle(0x8000),
      Database{Hii::DatabaseTable, this},
      Strings{Hii::StringTable, this},
      Routing{Hii::RoutingTable, this} {}

namespace Hii {

HiiService &Install(Platform &Machine) {
  HiiService &Service = Machine.AddService(std::make_unique<HiiService>(Machine));
  // One handle carries all three: firmware locates each by GUID.
  EFI_HANDLE Handle = nullptr;
  Machine.InstallProtocol(Handle, gEfiHiiDatabaseProtocolGuid, Service.DatabaseProtocol());
  Machine.InstallProtocol(Handle, gEfiHiiStringProtocolGuid, Service.StringProtocol());
  Machine.InstallProtocol(Handle, gEfiHiiConfigRoutingProtocolGuid, Service.RoutingProtocol());
  return Service;
}

}  // namespace Hii

}  // namespace Emulator
