// The runtime services of one platform: fills the Platform's EFI_RUNTIME_SERVICES table with
// the variable services (on a VariableStore), GetTime/SetTime on the virtual clock,
// GetNextHighMonotonicCount and ResetSystem, which ends the run with the reset recorded.
// Services a host platform cannot offer (wake-up timer, virtual address map, capsules) answer
// EFI_UNSUPPORTED.
#pragma once

#include "Core/Platform.h"
#include "Runtime/VariableStore.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace Emulator {

struct RuntimeSettings {
  // Wall-clock time at machine start, in seconds since 1970-01-01 00:00:00; the host's clock
  // when empty. GetTime adds the virtual clock's time since start.
  std::optional<int64_t> StartTime;
};

class RuntimeServices : public PlatformService {
 public:
  // Installs the services into Machine's runtime services table (and re-seals its CRC).
  static RuntimeServices &Install(Platform &Machine, std::unique_ptr<VariableStore> Store,
                                  const RuntimeSettings &Settings = {});

  VariableStore &Store() { return *mStore; }
  Platform &Machine() { return mMachine; }

  // Seconds since 1970 that GetTime reports now.
  int64_t WallClock() const;

  // Calendar conversions used by GetTime and SetTime (UTC, no leap seconds).
  static EFI_TIME TimeFromSeconds(int64_t Seconds);
  static std::optional<int64_t> SecondsFromTime(const EFI_TIME &Time);  // nullopt if a field is out of range

 private:
  friend struct RuntimeThunks;
  RuntimeServices(Platform &Machine, std::unique_ptr<VariableStore> Store, const RuntimeSettings &Settings);

  Platform &mMachine;
  std::unique_ptr<VariableStore> mStore;
  int64_t mStartTime = 0;
  int64_t mSetTimeOffset = 0;  // SetTime moves the wall clock by this many seconds
  INT16 mTimeZone = EFI_UNSPECIFIED_TIMEZONE;
  UINT8 mDaylight = 0;
  uint32_t mHighMonotonicCount = 0;
  EFI_EVENT mExitBootServicesEvent = nullptr;
};

}  // namespace Emulator
