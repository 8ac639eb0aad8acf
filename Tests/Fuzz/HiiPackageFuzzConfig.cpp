// libFuzzer target for the configuration-string parsers of the emulator's routing protocol:
// the first input byte picks the member, the rest is the string (UTF-16, NUL added). Every
// member must answer with a status and leave no pool memory behind once its result is freed.
#include "Hii/HiiService.h"

#include <cstdlib>
#include <cstring>
#include <vector>

using namespace Emulator;

namespace {

struct Fixture {
  Platform Machine;
  HiiService *Service = nullptr;
  Fixture() {
    PlatformScope Scope(Machine);
    Service = &Hii::Install(Machine);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  static Fixture *Shared = new Fixture();
  if (Size < 1) return 0;
  Platform &Machine = Shared->Machine;
  PlatformScope Scope(Machine);
  std::vector<CHAR16> Text((Size - 1) / 2 + 1, 0);
  std::memcpy(Text.data(), Data + 1, (Size - 1) / 2 * 2);
  MemoryUsage Before = Machine.MemoryInUse(EfiBootServicesData).Pool;
  EFI_HII_CONFIG_ROUTING_PROTOCOL *Routing = Shared->Service->RoutingProtocol();
  uint8_t Block[64];
  std::memset(Block, 0x5A, sizeof(Block));
  EFI_STRING Result = nullptr, Progress = nullptr;
  EFI_STATUS Status = EFI_SUCCESS;
  switch (Data[0] % 5) {
    case 0: Status = Routing->BlockToConfig(Routing, Text.data(), Block, sizeof(Block), &Result, &Progress); break;
    case 1: {
      UINTN BlockSize = sizeof(Block);
      Status = Routing->ConfigToBlock(Routing, Text.data(), Block, &BlockSize, &Progress);
      break;
    }
    case 2: {
      const UINT16 Id = 1;
      Status = Routing->GetAltConfig(Routing, Text.data(), nullptr, nullptr, nullptr, (Data[0] & 8) ? &Id : nullptr,
                                     &Result);
      break;
    }
    case 3: Status = Routing->ExtractConfig(Routing, Text.data(), &Progress, &Result); break;
    default: Status = Routing->RouteConfig(Routing, Text.data(), &Progress); break;
  }
  // Progress, when set, points into the string, at most at its NUL.
  if (Progress != nullptr && (Progress < Text.data() || Progress > Text.data() + Text.size() - 1)) std::abort();
  if (EFI_ERROR(Status) && Result != nullptr) std::abort();
  if (Result != nullptr) Machine.FreePool(Result);
  if (!(Machine.MemoryInUse(EfiBootServicesData).Pool == Before)) std::abort();
  return 0;
}
