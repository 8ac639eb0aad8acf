// The runtime services table of a platform: the variable services through the table, the
// store shared by two platforms, ResetSystem ending the run, and the clock.
#include "Runtime/RuntimeServices.h"

#include "StoreTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

namespace Emulator {
namespace {

// Calls the runtime services through the table's function pointers, as firmware code would, after
// Install has put them and a variable store on a Platform. The services take no platform argument,
// so a PlatformScope or Platform::Run has to make one active before they can answer. An in-memory
// store serves where the contents need not outlive the platform, and a store file carries
// variables from one platform to the next. The clock is driven by advancing the platform's virtual
// time, and the calendar arithmetic behind it is checked on its own, without a platform.
constexpr uint32_t NVBSRT = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr uint32_t BSRT = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// A failed open is only recorded here: gtest's ASSERT macros return void and cannot be used in a
// function that returns a value. The caller may therefore still get a null store.
std::unique_ptr<VariableStore> OpenStore(const std::filesystem::path &File) {
  std::string Error;
  auto Store = VariableStore::Open(File, {}, Error);
  EXPECT_NE(Store, nullptr) << Error;
  return Store;
}

TEST(RuntimeServices, EverySlotIsFilledAndTheHeaderSealed) {
  Platform Machine;
  RuntimeServices::Install(Machine, MemoryStore());
  EFI_RUNTIME_SERVICES &Table = Machine.RuntimeServices();
  EXPECT_EQ(Table.Hdr.Signature, EFI_RUNTIME_SERVICES_SIGNATURE);
  // Reads the services behind the header as a plain array of pointers, so a newly added service is
  // covered without being named. This holds only as long as nothing but pointers follows the
  // header.
  const auto *Slots =
      reinterpret_cast<void *const *>(reinterpret_cast<const uint8_t *>(&Table) + sizeof(EFI_TABLE_HEADER));
  for (size_t Slot = 0; Slot < (sizeof Table - sizeof(EFI_TABLE_HEADER)) / sizeof(void *); ++Slot) {
    EXPECT_NE(Slots[Slot], nullptr) << "slot " << Slot;
  }
  // The checksum is defined over a header whose CRC32 field is zero. The field is cleared in a
  // copy, which leaves the installed table intact.
  EFI_RUNTIME_SERVICES Copy = Table;
  Copy.Hdr.CRC32 = 0;
  EXPECT_EQ(Table.Hdr.CRC32, Crc32({reinterpret_cast<const uint8_t *>(&Copy), Table.Hdr.HeaderSize}));
}

TEST(RuntimeServices, VariablesThroughTheTable) {
  Platform Machine;
  RuntimeServices::Install(Machine, MemoryStore());
  EFI_RUNTIME_SERVICES &Runtime = Machine.RuntimeServices();
  EFI_GUID Guid = VariableGlobalGuid;
  CHAR16 Name[] = u"Timeout";
  UINT16 Value = 5;
  {
    PlatformScope Scope(Machine);
    ASSERT_EQ(Runtime.SetVariable(Name, &Guid, NVBSRT, sizeof Value, &Value), EFI_SUCCESS);
    // A size of 0 with no buffer asks for the length: the call fails, but Size comes back as 2.
    UINTN Size = 0;
    EXPECT_EQ(Runtime.GetVariable(Name, &Guid, nullptr, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(Size, sizeof Value);
    UINT64 Maximum = 0, Remaining = 0, Largest = 0;
    EXPECT_EQ(Runtime.QueryVariableInfo(NVBSRT, &Maximum, &Remaining, &Largest), EFI_SUCCESS);
    EXPECT_LT(Remaining, Maximum);
    // An empty name starts the walk. Size counts bytes, not characters, so it is 32 for these 16
    // elements.
    CHAR16 Next[16] = {};
    EFI_GUID NextGuid{};
    Size = sizeof Next;
    EXPECT_EQ(Runtime.GetNextVariableName(&Size, Next, &NextGuid), EFI_SUCCESS);
    EXPECT_EQ(std::u16string(Next), u"Timeout");
  }
  // With no platform active the table has nobody to serve it.
  UINTN Size = 0;
  EXPECT_EQ(Runtime.GetVariable(Name, &Guid, nullptr, &Size, nullptr), EFI_DEVICE_ERROR);
}

TEST(RuntimeServices, TwoPlatformsOnOneStoreFile) {
  TemporaryFolder Folder;
  const auto File = Folder.Path() / "vars.bin";
  EFI_GUID Guid = VariableGlobalGuid;
  CHAR16 Kept[] = u"Kept";
  CHAR16 Lost[] = u"Lost";
  UINT32 Value = 0x12345678;
  {
    // First is gone before Second opens the file, so Kept can reach Second only through the file.
    Platform First;
    RuntimeServices::Install(First, OpenStore(File));
    PlatformScope Scope(First);
    ASSERT_EQ(First.RuntimeServices().SetVariable(Kept, &Guid, NVBSRT, sizeof Value, &Value), EFI_SUCCESS);
    // Without the non-volatile bit the value is not written to the file, although First accepts it
    // just as it does Kept.
    ASSERT_EQ(First.RuntimeServices().SetVariable(Lost, &Guid, BSRT, sizeof Value, &Value), EFI_SUCCESS);
  }
  Platform Second;
  RuntimeServices::Install(Second, OpenStore(File));
  PlatformScope Scope(Second);
  UINT32 Read = 0;
  UINTN Size = sizeof Read;
  UINT32 Attributes = 0;
  EXPECT_EQ(Second.RuntimeServices().GetVariable(Kept, &Guid, &Attributes, &Size, &Read), EFI_SUCCESS);
  EXPECT_EQ(Read, Value);
  EXPECT_EQ(Attributes, NVBSRT);
  EXPECT_EQ(Second.RuntimeServices().GetVariable(Lost, &Guid, nullptr, &Size, &Read), EFI_NOT_FOUND);
}

TEST(RuntimeServices, AfterExitBootServicesOnlyRuntimeVariablesRemain) {
  Platform Machine;
  RuntimeServices::Install(Machine, MemoryStore());
  PlatformScope Scope(Machine);
  EFI_RUNTIME_SERVICES &Runtime = Machine.RuntimeServices();
  EFI_GUID Guid = VariableGlobalGuid;
  CHAR16 BootOnly[] = u"BootOnly";
  CHAR16 Shared[] = u"Shared";
  UINT8 Value = 1;
  // Both variables are non-volatile and differ only in the runtime access bit, so that bit alone
  // decides what is left after the exit.
  ASSERT_EQ(
      Runtime.SetVariable(BootOnly, &Guid, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, 1, &Value),
      EFI_SUCCESS);
  ASSERT_EQ(Runtime.SetVariable(Shared, &Guid, NVBSRT, 1, &Value), EFI_SUCCESS);

  UINTN MapSize = 0, MapKey = 0, DescriptorSize = 0;
  UINT32 DescriptorVersion = 0;
  ASSERT_EQ(Machine.BootServices().GetMemoryMap(&MapSize, nullptr, &MapKey, &DescriptorSize, &DescriptorVersion),
            EFI_BUFFER_TOO_SMALL);
  // Room for four more descriptors, in case the map grows between the size query and the real
  // call.
  std::vector<uint8_t> Map(MapSize + 4 * DescriptorSize);
  MapSize = Map.size();
  // This call supplies the key that ExitBootServices compares with the current map. A boot service
  // that changes the map in between would make the key stale.
  ASSERT_EQ(Machine.BootServices().GetMemoryMap(&MapSize, reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(Map.data()),
                                                &MapKey, &DescriptorSize, &DescriptorVersion),
            EFI_SUCCESS);
  ASSERT_EQ(Machine.BootServices().ExitBootServices(Machine.CoreImageHandle(), MapKey), EFI_SUCCESS);

  UINTN Size = 1;
  EXPECT_EQ(Runtime.GetVariable(BootOnly, &Guid, nullptr, &Size, &Value), EFI_NOT_FOUND);
  EXPECT_EQ(Runtime.GetVariable(Shared, &Guid, nullptr, &Size, &Value), EFI_SUCCESS);
  // The same call succeeded before the exit. It is now refused because the attributes lack runtime
  // access.
  EXPECT_EQ(
      Runtime.SetVariable(BootOnly, &Guid, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, 1, &Value),
      EFI_INVALID_PARAMETER);
}

TEST(RuntimeServices, ResetSystemEndsTheRunWithItsKind) {
  Platform Machine;
  RuntimeServices::Install(Machine, MemoryStore());
  bool ReturnedFromReset = false;
  char16_t Reason[] = u"update";
  // ResetSystem must not return to its caller: control leaves the lambda and comes back out of
  // Run. The flag would be set if the statement after the reset were reached.
  RunEnd End = Machine.Run([&] {
    Machine.RuntimeServices().ResetSystem(EfiResetShutdown, EFI_DEVICE_ERROR, sizeof Reason, Reason);
    ReturnedFromReset = true;
  });
  EXPECT_FALSE(ReturnedFromReset);
  EXPECT_EQ(End.Kind, RunEndKind::Reset);
  EXPECT_EQ(End.ResetType, EfiResetShutdown);
  EXPECT_EQ(End.Status, EFI_DEVICE_ERROR);
  // The reset data keeps its terminator: six letters and the NUL, at two bytes each, make 14
  // bytes.
  ASSERT_EQ(End.ResetData.size(), sizeof Reason);
  EXPECT_EQ(std::memcmp(End.ResetData.data(), Reason, sizeof Reason), 0);
}

TEST(RuntimeServices, ClockFollowsTheVirtualClockAndSetTime) {
  Platform Machine;
  RuntimeSettings Settings;
  Settings.StartTime = 1709251198;  // 2024-02-29 23:59:58
  RuntimeServices::Install(Machine, MemoryStore(), Settings);
  PlatformScope Scope(Machine);
  EFI_RUNTIME_SERVICES &Runtime = Machine.RuntimeServices();
  EFI_TIME Time{};
  EFI_TIME_CAPABILITIES Capabilities{};
  ASSERT_EQ(Runtime.GetTime(&Time, &Capabilities), EFI_SUCCESS);
  EXPECT_EQ(Time.Year, 2024);
  EXPECT_EQ(Time.Month, 2);
  EXPECT_EQ(Time.Day, 29);
  EXPECT_EQ(Time.Second, 58);
  EXPECT_EQ(Time.TimeZone, EFI_UNSPECIFIED_TIMEZONE);
  EXPECT_EQ(Capabilities.Resolution, 1u);

  // The step is in nanoseconds. Three seconds after 23:59:58 on a leap day is 00:00:01 on 1 March,
  // so one step carries through minute, hour, day and month.
  Machine.AdvanceTime(3'000'000'000ull);
  ASSERT_EQ(Runtime.GetTime(&Time, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Time.Month, 3);
  EXPECT_EQ(Time.Day, 1);
  EXPECT_EQ(Time.Hour, 0);
  EXPECT_EQ(Time.Second, 1);
  EXPECT_EQ(Runtime.GetTime(nullptr, nullptr), EFI_INVALID_PARAMETER);

  // The 60 is the time zone in minutes. Zone and daylight bits are handed back as set, while the
  // clock runs on from the new time.
  EFI_TIME Set = {2030, 6, 15, 8, 30, 0, 0, 0, 60, EFI_TIME_ADJUST_DAYLIGHT, 0};
  ASSERT_EQ(Runtime.SetTime(&Set), EFI_SUCCESS);
  Machine.AdvanceTime(1'000'000'000ull);
  ASSERT_EQ(Runtime.GetTime(&Time, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Time.Year, 2030);
  EXPECT_EQ(Time.Minute, 30);
  EXPECT_EQ(Time.Second, 1);
  EXPECT_EQ(Time.TimeZone, 60);
  EXPECT_EQ(Time.Daylight, EFI_TIME_ADJUST_DAYLIGHT);

  // Each entry breaks a single field, several of them by the smallest step: 1440 is the last valid
  // time zone, 999999999 the last valid nanosecond.
  EFI_TIME Bad[] = {
      {2023, 2, 29, 0, 0, 0, 0, 0, 0, 0, 0},          // not a leap year
      {2024, 13, 1, 0, 0, 0, 0, 0, 0, 0, 0},          // month
      {2024, 1, 1, 24, 0, 0, 0, 0, 0, 0, 0},          // hour
      {2024, 1, 1, 0, 0, 0, 0, 1000000000, 0, 0, 0},  // nanosecond
      {2024, 1, 1, 0, 0, 0, 0, 0, 1441, 0, 0},        // time zone
      {2024, 1, 1, 0, 0, 0, 0, 0, 0, 4, 0},           // daylight bits
  };
  for (EFI_TIME &Each : Bad) {
    EXPECT_EQ(Runtime.SetTime(&Each), EFI_INVALID_PARAMETER) << Each.Year << "-" << int(Each.Month);
  }
}

TEST(RuntimeServices, CalendarConversionsRoundTrip) {
  // The values sit on calendar edges. -1 must round down to the day before 1970, not towards zero;
  // 2000 has a leap day, while 2100 goes from 28 February to 1 March.
  struct Case {
    int64_t Seconds;
    UINT16 Year;
    UINT8 Month, Day, Hour, Minute, Second;
  } Cases[] = {
      {0, 1970, 1, 1, 0, 0, 0},          {-1, 1969, 12, 31, 23, 59, 59},           {951782400, 2000, 2, 29, 0, 0, 0},
      {4107542400, 2100, 3, 1, 0, 0, 0}, {253402300799, 9999, 12, 31, 23, 59, 59}, {-2208988800, 1900, 1, 1, 0, 0, 0},
  };
  for (const Case &Each : Cases) {
    EFI_TIME Time = RuntimeServices::TimeFromSeconds(Each.Seconds);
    EXPECT_EQ(Time.Year, Each.Year) << Each.Seconds;
    EXPECT_EQ(Time.Month, Each.Month) << Each.Seconds;
    EXPECT_EQ(Time.Day, Each.Day) << Each.Seconds;
    EXPECT_EQ(Time.Hour, Each.Hour) << Each.Seconds;
    EXPECT_EQ(Time.Minute, Each.Minute) << Each.Seconds;
    EXPECT_EQ(Time.Second, Each.Second) << Each.Seconds;
    EXPECT_EQ(RuntimeServices::SecondsFromTime(Time), Each.Seconds);
  }
}

}  // namespace
}  // namespace Emulator
