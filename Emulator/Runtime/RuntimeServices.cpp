// The runtime services table of a platform; see RuntimeServices.h.
#include "Runtime/RuntimeServices.h"

#include "Runtime/VariableServices.h"

#include <chrono>
#include <cstdlib>
#include <cstdio>

namespace Emulator {

namespace {

constexpr int64_t NanosecondsPerSecond = 1000000000;

// By this rule 2024 and 2000 are leap years, while 1900 is not.
bool IsLeapYear(int64_t Year) { return (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0; }

// Month must be 1 to 12, since it indexes the table directly.
int DaysInMonth(int64_t Year, int Month) {
  static constexpr int Days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return Month == 2 && IsLeapYear(Year) ? 29 : Days[Month - 1];
}

// Days from 1970-01-01 to the first day of Year.
int64_t DaysBeforeYear(int64_t Year) {
  // The result is 0 for 1970 and for earlier years, so callers handle those themselves. For 1972
  // it is 365 + 365 = 730.
  int64_t Days = 0;
  for (int64_t Each = 1970; Each < Year; ++Each) {
    Days += IsLeapYear(Each) ? 366 : 365;
  }
  return Days;
}

}  // namespace

// The EFIAPI entry points of the table. The table passes no context, so each finds the runtime
// services of the platform whose firmware is running.
struct RuntimeThunks {
  // Gives null when no platform is active or the active one has no runtime services installed. The
  // entry points that call this turn null into EFI_DEVICE_ERROR.
  static RuntimeServices *Self() {
    Platform *Machine = Platform::Active();
    return Machine != nullptr ? Machine->FindService<RuntimeServices>() : nullptr;
  }

  static EFI_STATUS EFIAPI GetTime(EFI_TIME *Time, EFI_TIME_CAPABILITIES *Capabilities) {
    RuntimeServices *Services = Self();
    if (Services == nullptr) {
      return EFI_DEVICE_ERROR;
    }
    if (Time == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    *Time = RuntimeServices::TimeFromSeconds(Services->WallClock());
    // WallClock drops the part of the virtual clock below a second, and this line supplies it: at
    // 2500000000 ns the clock adds 2 seconds there and 500000000 ns here.
    Time->Nanosecond = static_cast<UINT32>(Services->mMachine.Now() % NanosecondsPerSecond);
    // Time zone and daylight flags are handed back as SetTime stored them; they do not shift the
    // reported time.
    Time->TimeZone = Services->mTimeZone;
    Time->Daylight = Services->mDaylight;
    if (Capabilities != nullptr) {
      Capabilities->Resolution = 1;       // one tick a second, as a PC real-time clock
      Capabilities->Accuracy = 50000000;  // 50 parts per million, in parts per trillion
      Capabilities->SetsToZero = FALSE;
    }
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI SetTime(EFI_TIME *Time) {
    RuntimeServices *Services = Self();
    if (Services == nullptr) {
      return EFI_DEVICE_ERROR;
    }
    if (Time == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    auto Seconds = RuntimeServices::SecondsFromTime(*Time);
    // SecondsFromTime has checked the date and the time of day. These tests cover the fields it
    // does not look at, and all of them come before any state changes.
    if (!Seconds || Time->Nanosecond >= NanosecondsPerSecond ||
        (Time->TimeZone != EFI_UNSPECIFIED_TIMEZONE && (Time->TimeZone < -1440 || Time->TimeZone > 1440)) ||
        (Time->Daylight & ~(EFI_TIME_ADJUST_DAYLIGHT | EFI_TIME_IN_DAYLIGHT)) != 0) {
      return EFI_INVALID_PARAMETER;
    }
    // WallClock already includes the old offset, so the difference is added to it rather than
    // stored in its place. With a start of 1000, 5 seconds run and offset 0, setting 2000 adds
    // 995, and the clock then reads 1000 + 5 + 995 = 2000. The virtual clock itself is not moved.
    Services->mSetTimeOffset += *Seconds - Services->WallClock();
    Services->mTimeZone = Time->TimeZone;
    Services->mDaylight = Time->Daylight;
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI GetWakeupTime(BOOLEAN *, BOOLEAN *, EFI_TIME *) { return EFI_UNSUPPORTED; }
  static EFI_STATUS EFIAPI SetWakeupTime(BOOLEAN, EFI_TIME *) { return EFI_UNSUPPORTED; }
  static EFI_STATUS EFIAPI SetVirtualAddressMap(UINTN, UINTN, UINT32, EFI_MEMORY_DESCRIPTOR *) {
    return EFI_UNSUPPORTED;
  }
  static EFI_STATUS EFIAPI ConvertPointer(UINTN, VOID **) { return EFI_UNSUPPORTED; }

  static EFI_STATUS EFIAPI GetVariable(CHAR16 *VariableName, EFI_GUID *VendorGuid, UINT32 *Attributes, UINTN *DataSize,
                                       VOID *Data) {
    RuntimeServices *Services = Self();
    return Services != nullptr
               ? VariableServiceGet(*Services->mStore, VariableName, VendorGuid, Attributes, DataSize, Data)
               : EFI_DEVICE_ERROR;
  }

  static EFI_STATUS EFIAPI GetNextVariableName(UINTN *VariableNameSize, CHAR16 *VariableName, EFI_GUID *VendorGuid) {
    RuntimeServices *Services = Self();
    return Services != nullptr
               ? VariableServiceGetNextName(*Services->mStore, VariableNameSize, VariableName, VendorGuid)
               : EFI_DEVICE_ERROR;
  }

  static EFI_STATUS EFIAPI SetVariable(CHAR16 *VariableName, EFI_GUID *VendorGuid, UINT32 Attributes, UINTN DataSize,
                                       VOID *Data) {
    RuntimeServices *Services = Self();
    return Services != nullptr
               ? VariableServiceSet(*Services->mStore, VariableName, VendorGuid, Attributes, DataSize, Data)
               : EFI_DEVICE_ERROR;
  }

  // The counter is raised before it is handed out, so the first successful call gives 1. A call
  // with a null pointer uses up no number. The count lives in the RuntimeServices object and
  // starts from 0 with each new one.
  static EFI_STATUS EFIAPI GetNextHighMonotonicCount(UINT32 *HighCount) {
    RuntimeServices *Services = Self();
    if (Services == nullptr) {
      return EFI_DEVICE_ERROR;
    }
    if (HighCount == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    *HighCount = ++Services->mHighMonotonicCount;
    return EFI_SUCCESS;
  }

  // Ends the run; never returns. The reset kind, status and data are what the report shows.
  static VOID EFIAPI ResetSystem(EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN DataSize, VOID *ResetData) {
    Platform *Machine = Platform::Active();
    // ResetSystem may not return to its caller, and EndRun needs a run to end. Outside one,
    // stopping the process is the only way left.
    if (Machine == nullptr || !Machine->Running()) {
      std::fprintf(stderr, "emu: ResetSystem called outside a run\n");
      std::abort();
    }
    RunEnd End;
    End.Kind = RunEndKind::Reset;
    End.ResetType = ResetType;
    End.Status = ResetStatus;
    // The bytes are copied into End, so the report does not depend on the firmware's buffer after
    // the run.
    if (ResetData != nullptr && DataSize != 0) {
      auto *Bytes = static_cast<const uint8_t *>(ResetData);
      End.ResetData.assign(Bytes, Bytes + DataSize);
    }
    // EndRun unwinds without destructors: hand over everything this frame owns.
    Machine->EndRun(std::move(End));
  }

  static EFI_STATUS EFIAPI UpdateCapsule(EFI_CAPSULE_HEADER **, UINTN, EFI_PHYSICAL_ADDRESS) { return EFI_UNSUPPORTED; }
  static EFI_STATUS EFIAPI QueryCapsuleCapabilities(EFI_CAPSULE_HEADER **, UINTN, UINT64 *, EFI_RESET_TYPE *) {
    return EFI_UNSUPPORTED;
  }

  static EFI_STATUS EFIAPI QueryVariableInfo(UINT32 Attributes, UINT64 *MaximumVariableStorageSize,
                                             UINT64 *RemainingVariableStorageSize, UINT64 *MaximumVariableSize) {
    RuntimeServices *Services = Self();
    return Services != nullptr ? VariableServiceQueryInfo(*Services->mStore, Attributes, MaximumVariableStorageSize,
                                                          RemainingVariableStorageSize, MaximumVariableSize)
                               : EFI_DEVICE_ERROR;
  }

  // ExitBootServices: from now on only runtime variables are visible.
  static VOID EFIAPI OnExitBootServices(EFI_EVENT, VOID *Context) {
    // Context is the RuntimeServices object that Install passed to CreateEvent.
    static_cast<RuntimeServices *>(Context)->mStore->EnterRuntime();
  }
};

RuntimeServices::RuntimeServices(Platform &Machine, std::unique_ptr<VariableStore> Store,
                                 const RuntimeSettings &Settings)
    : mMachine(Machine), mStore(std::move(Store)) {
  // The host's clock is read once, here. From then on time advances only with the virtual clock,
  // so a given StartTime makes the reported times independent of the host.
  mStartTime =
      Settings.StartTime
          ? *Settings.StartTime
          : std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
}

// Hands the new object to Machine first, then points the table at the thunks and finally registers
// for ExitBootServices. The returned reference is to the object that Machine holds.
RuntimeServices &RuntimeServices::Install(Platform &Machine, std::unique_ptr<VariableStore> Store,
                                          const RuntimeSettings &Settings) {
  auto &Services =
      Machine.AddService(std::unique_ptr<RuntimeServices>(new RuntimeServices(Machine, std::move(Store), Settings)));
  EFI_RUNTIME_SERVICES &Table = Machine.RuntimeServices();
  Table.GetTime = RuntimeThunks::GetTime;
  Table.SetTime = RuntimeThunks::SetTime;
  Table.GetWakeupTime = RuntimeThunks::GetWakeupTime;
  Table.SetWakeupTime = RuntimeThunks::SetWakeupTime;
  Table.SetVirtualAddressMap = RuntimeThunks::SetVirtualAddressMap;
  Table.ConvertPointer = RuntimeThunks::ConvertPointer;
  Table.GetVariable = RuntimeThunks::GetVariable;
  Table.GetNextVariableName = RuntimeThunks::GetNextVariableName;
  Table.SetVariable = RuntimeThunks::SetVariable;
  Table.GetNextHighMonotonicCount = RuntimeThunks::GetNextHighMonotonicCount;
  Table.ResetSystem = RuntimeThunks::ResetSystem;
  Table.UpdateCapsule = RuntimeThunks::UpdateCapsule;
  Table.QueryCapsuleCapabilities = RuntimeThunks::QueryCapsuleCapabilities;
  Table.QueryVariableInfo = RuntimeThunks::QueryVariableInfo;
  // The table's CRC covers the pointers set above, so this has to follow the last of them. An
  // entry changed later needs another refresh.
  Machine.RefreshTableCrcs();

  // CreateEvent takes no platform argument; the scope ties the call to Machine until this function
  // returns.
  PlatformScope Scope(Machine);
  // The event keeps the address of Services as its context, so the object must stay in place for
  // as long as the event can be signalled.
  Machine.BootServices().CreateEvent(EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_NOTIFY, RuntimeThunks::OnExitBootServices,
                                     &Services, &Services.mExitBootServicesEvent);
  return Services;
}

// Adds three parts: the fixed start, the whole seconds of virtual time since then, and the sum of
// all SetTime moves.
int64_t RuntimeServices::WallClock() const {
  return mStartTime + static_cast<int64_t>(mMachine.Now() / NanosecondsPerSecond) + mSetTimeOffset;
}

// Splits the count into days and a rest within the day, then takes off whole years and whole
// months until the days fit. For 5097600 seconds there are 59 days: January leaves 28, February
// leaves 0, which gives 1 March 1970.
EFI_TIME RuntimeServices::TimeFromSeconds(int64_t Seconds) {
  EFI_TIME Time{};
  // Rounds down for negative counts too, where plain division would round towards zero. For -1
  // this gives (-1 - 86399) / 86400 = -1 day, and the rest is 86399 seconds, or 23:59:59. The rest
  // is therefore always 0 to 86399.
  int64_t Days = Seconds >= 0 ? Seconds / 86400 : (Seconds - 86399) / 86400;
  int64_t Rest = Seconds - Days * 86400;
  Time.Hour = static_cast<UINT8>(Rest / 3600);
  Time.Minute = static_cast<UINT8>(Rest / 60 % 60);
  Time.Second = static_cast<UINT8>(Rest % 60);
  int64_t Year = 1970;
  // Steps back a year at a time until the day count is no longer negative: -1 becomes day 364 of
  // 1969, which is 31 December. The forward loop below then has nothing to do.
  while (Days < 0) {
    --Year;
    Days += IsLeapYear(Year) ? 366 : 365;
  }
  while (Days >= (IsLeapYear(Year) ? 366 : 365)) {
    Days -= IsLeapYear(Year) ? 366 : 365;
    ++Year;
  }
  int Month = 1;
  while (Days >= DaysInMonth(Year, Month)) {
    Days -= DaysInMonth(Year, Month);
    ++Month;
  }
  Time.Year = static_cast<UINT16>(Year);
  Time.Month = static_cast<UINT8>(Month);
  Time.Day = static_cast<UINT8>(Days + 1);
  Time.TimeZone = EFI_UNSPECIFIED_TIMEZONE;
  return Time;
}

// The inverse of TimeFromSeconds for the years 1900 to 9999. It ignores nanoseconds, time zone and
// daylight flags.
std::optional<int64_t> RuntimeServices::SecondsFromTime(const EFI_TIME &Time) {
  // The order matters: the month is known to be 1 to 12 before DaysInMonth uses it as an index.
  if (Time.Year < 1900 || Time.Year > 9999 || Time.Month < 1 || Time.Month > 12 || Time.Day < 1 ||
      Time.Day > DaysInMonth(Time.Year, Time.Month) || Time.Hour > 23 || Time.Minute > 59 || Time.Second > 59) {
    return std::nullopt;
  }
  int64_t Days = 0;
  if (Time.Year >= 1970) {
    Days = DaysBeforeYear(Time.Year);
  } else {
    // Counts back from 1970, so Days is the negative distance to 1 January of the year. For 31
    // December 1969 it is -365, and the months and days below add 334 and 30, giving -1.
    for (int64_t Each = Time.Year; Each < 1970; ++Each) {
      Days -= IsLeapYear(Each) ? 366 : 365;
    }
  }
  for (int Month = 1; Month < Time.Month; ++Month) {
    Days += DaysInMonth(Time.Year, Month);
  }
  Days += Time.Day - 1;
  // Days is 64 bits wide, so the product does not overflow for any accepted year.
  return Days * 86400 + Time.Hour * 3600 + Time.Minute * 60 + Time.Second;
}

}  // namespace Emulator
