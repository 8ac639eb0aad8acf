// Driver health on an emulated machine whose driver-health drivers the machine description sets:
// the reports gathered, the repairs, configuration forms, reconnects and reboots they lead to,
// the messages and names shown, and the bounds that keep a driver answering garbage (or always
// asking for more) from crashing or holding the boot.
#include "Console/Console.h"
#include "DriverHealth/DriverHealth.h"
#include "Machine/MachineStartup.h"
#include "Runtime/RuntimeServices.h"

#include <HostCpuFixture.h>

#include <InternalBm.h>
#include <Library/DevicePathLib.h>
#include <Library/DxeServicesTableLib.h>
#include <Library/HiiLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace {

// Lines of Text that begin with Prefix.
std::vector<std::string> LinesWith(const std::string &Text, const std::string &Prefix) {
  std::vector<std::string> Lines;
  // Start moves past each newline in turn. The loop ends once it reaches the end of Text, so empty
  // input gives an empty list.
  size_t Start = 0;
  while (Start < Text.size()) {
    size_t End = Text.find('\n', Start);
    // A last line without a newline still counts: End becomes the text's size, and Start then
    // lands one past it, which ends the loop.
    if (End == std::string::npos) End = Text.size();
    std::string Line = Text.substr(Start, End - Start);
    // rfind with position 0 can match at the line's start alone, so a prefix found further along a
    // line does not count.
    if (Line.rfind(Prefix, 0) == 0) Lines.push_back(Line);
    Start = End + 1;
  }
  return Lines;
}

// The search resumes one character after each match, so overlapping matches count separately: "aa"
// occurs twice in "aaa".
size_t Occurrences(const std::string &Text, const std::string &Part) {
  size_t Count = 0;
  for (size_t At = Text.find(Part); At != std::string::npos; At = Text.find(Part, At + 1)) Count++;
  return Count;
}

// A machine with the given [[device]] entries, an in-memory store and a headless console driven
// by Keys; the library's tables (the HII ones among them) bound to it.
class DriverHealthMachine : public ::testing::Test {
 protected:
  // Parses the entries, installs the machine, enters its scope and then binds the library tables.
  // The binds read the installed system table, so they have to come after InstallMachine, and a
  // test has to call this before it uses gBS or a Bm function.
  void Boot(const std::string &Devices, const std::string &Keys = "") {
    std::string Error;
    auto Description =
        Emulator::ParseMachine(Devices, "driver-health.toml", ".", Emulator::MachineDeviceKinds(), Error);
    ASSERT_TRUE(Description) << Error;
    Emulator::StartOptions Options;
    Options.Headless = true;
    Options.Console = std::make_shared<Emulator::ConsoleRun>();
    // With no keys the console gets no script at all, so a test that expects a form has to pass
    // one.
    if (!Keys.empty()) {
      Options.Console->Script = Emulator::ParseKeyScript(Keys, "test.keys", Error);
      ASSERT_TRUE(Options.Console->Script) << Error;
    }
    // The fixture shares ownership of the console run, so a test can still read the script's
    // Failure text after the run has ended.
    Console = Options.Console;
    std::vector<std::string> Notes;
    ASSERT_TRUE(Emulator::InstallMachine(*Machine, *Description, Options, Emulator::VariableStore::InMemory({}, {}),
                                         Notes, Error))
        << Error;
    Scope.emplace(*Machine);
    Cpu.emplace(true);
    UefiBootServicesTableBind(Machine->CoreImageHandle(), &Machine->SystemTable());
    UefiRuntimeServicesTableBind();
    DxeServicesTableBind();
    DevicePathLibBind();
    HiiLibInitialize();
    // Taken last, so that the pool allocations made by startup and by the library binds belong to
    // the baseline and ExpectNoLeak counts what came later.
    PoolAtStart = Machine->MemoryInUse(EfiBootServicesData).Pool.Count;
  }

  // Tests that loop over cases call this themselves after each case, and the framework calls it
  // once more at the end. Machine is null by then, hence the check; resetting an empty optional or
  // pointer does nothing.
  void TearDown() override {
    if (Machine) {
      // The message after << is evaluated only when the expectation fails, so front() is not
      // reached on an empty fault list.
      EXPECT_TRUE(Machine->Faults().empty()) << Machine->Faults().front();
    }
    // The reverse of the order in Boot: the scope was built on *Machine and must end before the
    // platform it refers to is destroyed.
    Cpu.reset();
    Scope.reset();
    Machine.reset();
  }

  // Connects every controller, as the boot manager has done before it repairs anything.
  void ConnectAll() {
    // TRUE asks for a recursive connect, which goes on to the child handles the drivers create.
    // The status is ignored because a handle that no driver supports is an ordinary result here.
    for (EFI_HANDLE Handle : Machine->Handles()) gBS->ConnectController(Handle, nullptr, nullptr, TRUE);
  }

  // BmRepairAllControllers(0) in a run; the debug output it wrote, with "\n" line ends.
  std::string Repair() {
    // Clearing first keeps output from startup or an earlier call out of the counts the tests
    // make.
    Cpu->ClearDebugOutput();
    // End records how the run finished. A reset ends the run from inside the library call, so
    // tests tell a normal return from a reboot by End.Kind.
    End = Machine->Run([] { BmRepairAllControllers(0); });
    std::string Text;
    // Carriage returns are dropped here so that expected texts can use plain newlines; a test that
    // reads DebugOutput directly sees "\r\n".
    for (char Character : Cpu->DebugOutput())
      if (Character != '\r') Text += Character;
    return Text;
  }

  std::string Screen() { return Machine->FindService<Emulator::ConsoleService>()->Display().Text(); }

  // The reports as "controller name: status" lines.
  std::vector<std::string> Reports() {
    // Gathers a fresh set of reports and frees all of it again, so calling this leaves the pool
    // count unchanged for ExpectNoLeak. A failed controller named Disk Array gives "Disk Array:
    // 3".
    std::vector<std::string> Lines;
    UINTN Count = 0;
    BM_DRIVER_HEALTH_INFO *Info = BmGetDriverHealthInfo(&Count);
    for (UINTN Index = 0; Index < Count; Index++) {
      CHAR16 *Name =
          BmGetControllerName(Info[Index].DriverHealthHandle, Info[Index].ControllerHandle, Info[Index].ChildHandle);
      std::string Line;
      // Each UTF-16 unit is cut to one char, which keeps the names right as long as they are
      // ASCII, as they are in these tests.
      for (const CHAR16 *At = Name; *At != 0; At++) Line += char(*At);
      FreePool(Name);
      // A null ControllerHandle marks a report about the driver as a whole, so such lines get
      // "(driver)" to tell them from controller and child lines.
      Lines.push_back(Line + (Info[Index].ControllerHandle == nullptr ? " (driver)" : "") + ": " +
                      std::to_string(Info[Index].HealthStatus));
    }
    BmFreeDriverHealthInfo(Info, Count);
    return Lines;
  }

  // Compares the number of live pool allocations, not their bytes. It needs the machine, so it has
  // to run after the test has freed its reports and before TearDown.
  void ExpectNoLeak() { EXPECT_EQ(Machine->MemoryInUse(EfiBootServicesData).Pool.Count, PoolAtStart); }

  // Replaced by a new platform for each case in the looping tests, because TearDown has destroyed
  // the one before.
  std::unique_ptr<Emulator::Platform> Machine = std::make_unique<Emulator::Platform>();
  // Optional, so that Boot can start the scope late and TearDown can end it while Machine still
  // exists.
  std::optional<Emulator::PlatformScope> Scope;
  std::optional<HostCpuFixture> Cpu;
  std::shared_ptr<Emulator::ConsoleRun> Console;
  // Set by Repair, and meaningful only after it has been called.
  Emulator::RunEnd End;
  uint64_t PoolAtStart = 0;
};

// ---- Gathering ------------------------------------------------------------------------------

TEST_F(DriverHealthMachine, ReportsOfEachKind) {
  // The expected numbers are EFI_DRIVER_HEALTH_STATUS values: 0 healthy, 1 repair required, 3
  // failed, 5 reboot required. In the second case the controller's 3 comes first, then its
  // children's 1 and 0 in the order they were declared.
  struct Case {
    const char *Name;
    std::string Device;
    std::vector<std::string> Reports;
  } const Cases[] = {
      {"a healthy driver is one driver-level report, its controllers unasked",
       "status = 'healthy'\nchildren = [{ name = 'Port 0' }]",
       {"Emulated Driver Health Driver (driver): 0"}},
      {"an unhealthy driver reports its controller and each child",
       "status = 'failed'\nchildren = [{ name = 'Port 0', status = 'repair-required' }, { name = 'Port 1' }]",
       {"Disk Array: 3", "Port 0: 1", "Port 1: 0"}},
      {"an unhealthy child makes the driver unhealthy",
       "children = [{ name = 'Port 0', status = 'reboot-required' }]",
       {"Disk Array: 0", "Port 0: 5"}},
      {"a status no driver should give is reported as it is", "status = 9", {"Disk Array: 9"}},
  };
  for (const Case &Item : Cases) {
    SCOPED_TRACE(Item.Name);
    // The platform from the last case is gone after its TearDown, so Boot needs a new one to
    // install on.
    Machine = std::make_unique<Emulator::Platform>();
    Boot("[[device]]\nkind = 'driver-health'\nname = 'Disk Array'\n" + Item.Device + "\n");
    EXPECT_EQ(Reports(), Item.Reports);
    ExpectNoLeak();
    TearDown();
  }
}

TEST_F(DriverHealthMachine, NoDriverHealthMeansNoReportsAndAnEmptyListing) {
  Boot("");
  // Starts nonzero so that the zero checked below proves the function wrote the count and did not
  // merely leave it alone.
  UINTN Count = 7;
  EXPECT_EQ(BmGetDriverHealthInfo(&Count), nullptr);
  EXPECT_EQ(Count, 0u);
  // With no reports the repair prints nothing at all, neither a listing nor a message about giving
  // up.
  const std::string Debug = Repair();
  EXPECT_EQ(End.Kind, Emulator::RunEndKind::Returned);
  EXPECT_EQ(Debug, "");
}

TEST_F(DriverHealthMachine, ControllerNamesComeFromTheComponentNameProtocols) {
  struct Case {
    const char *Protocols;
    std::string Name;
  } const Cases[] = {
      {"name2", "Disk Array"},
      {"name", "Disk Array"},
      {"both", "Disk Array"},
      // Without a name the device path's text names it.
      {"none", "VenHw(D3B1E0C2-5F7A-4E2B-9C41-6A8E2F0D7B35)/Ctrl(0x0)"},
  };
  // The failed status matters: a healthy driver would be reported once at driver level, and the
  // controller's own name would not be looked up.
  for (const Case &Item : Cases) {
    SCOPED_TRACE(Item.Protocols);
    Machine = std::make_unique<Emulator::Platform>();
    Boot(std::string("[[device]]\nkind = 'driver-health'\nname = 'Disk Array'\nstatus = 'failed'\ncomponent-name = '") +
         Item.Protocols + "'\n");
    EXPECT_EQ(Reports(), std::vector<std::string>{Item.Name + ": 3"});
    TearDown();
  }
}

// ---- Repairing ------------------------------------------------------------------------------

TEST_F(DriverHealthMachine, RepairRunsUntilHealthyWithProgressAndMessages) {
  // Each repair writes one progress line and heals one step, so a count of 3 means three passes,
  // with both messages shown ahead of each.
  Boot(
      "[[device]]\nkind = 'driver-health'\nname = 'Disk Array'\nstatus = 'repair-required'\nrepairs = 3\n"
      "messages = ['Cache battery low', 'Rebuilding parity']\n");
  const std::string Debug = Repair();
  EXPECT_EQ(End.Kind, Emulator::RunEndKind::Returned);
  EXPECT_EQ(LinesWith(Debug, "[BDS]RepairNotify: "),
            (std::vector<std::string>{"[BDS]RepairNotify: 1/3", "[BDS]RepairNotify: 2/3", "[BDS]RepairNotify: 3/3"}));
  // The messages are shown before each repair, and once more in the reconnect phase only while
  // the report still carries them.
  EXPECT_EQ(Occurrences(Debug, "Controller: Disk Array\n  Cache battery low\n  Rebuilding parity\n"), 3u);
  // Once healed, the driver is reported at driver level, so the listing shows the driver's name
  // and no longer "Disk Array".
  EXPECT_EQ(LinesWith(Debug, "00: "), std::vector<std::string>{"00: Emulated Driver Health Driver - Healthy"});
  EXPECT_EQ(Debug.find("giving up"), std::string::npos);
  // The debug output and the console are separate outputs, so the progress and message text is
  // checked on the screen as well.
  const std::string Shown = Screen();
  EXPECT_NE(Shown.find("[BDS]RepairNotify: 3/3"), std::string::npos) << Shown;
  EXPECT_NE(Shown.find("  Rebuilding parity"), std::string::npos) << Shown;
  ExpectNoLeak();
}

// A driver that always answers "repair required" is repaired a bounded number of times; the
// boot then goes on.
TEST_F(DriverHealthMachine, ADriverThatNeverHealsEndsAtThePassBound) {
  Boot("[[device]]\nkind = 'driver-health'\nname = 'Disk Array'\nstatus = 'repair-required'\nnever-healthy = true\n");
  const std::string Debug = Repair();
  EXPECT_EQ(End.Kind, Emulator::RunEndKind::Returned);
  // One progress line is written per repair, so their number is the number of passes. The texts
  // expected below spell the limit out as 10, so a change to BmRepairPassLimit has to be made
  // there too.
  EXPECT_EQ(LinesWith(Debug, "[BDS]RepairNotify: ").size(), BmRepairPassLimit);
  EXPECT_NE(Debug.find("[Bds] Driver health: still unhealthy after 10 repair passes, giving up\n"), std::string::npos)
      << Debug;
  // The listing is still printed after the passes are given up, and it shows the status the
  // controller was left with.
  EXPECT_EQ(LinesWith(Debug, "00: "), std::vector<std::string>{"00: Disk Array - Repair Required"});
  EXPECT_NE(Screen().find("still unhealthy after 10 repair passes"), std::string::npos);
  ExpectNoLeak();
}

// A repair that leaves the controller asking for configuration shows the form in the same pass.
TEST_F(DriverHealthMachine, ConfigurationFormIsShownAndItsSubmissionHeals) {
  // The script waits for the form before pressing a key: Enter ticks the box, F10 saves, and Esc
  // leaves once the save is confirmed. Each wait keeps the next key from arriving before the
  // screen has caught up.
  Boot(
      "[[device]]\nkind = 'driver-health'\nname = 'Disk Array'\nstatus = 'repair-required'\n"
      "then = 'configuration-required'\n",
      "wait \"Disk Array Configuration\"\nkey Enter\nwait \"[X]\"\nkey F10\nwait \"Changes saved.\"\nkey Esc\n");
  const std::string Debug = Repair();
  EXPECT_EQ(End.Kind, Emulator::RunEndKind::Returned) << End.Describe() << Console->Failure;
  EXPECT_TRUE(Console->Failure.empty()) << Console->Failure;
  // A single progress line shows that the form followed the one repair directly, without a second
  // repair in between.
  EXPECT_EQ(LinesWith(Debug, "[BDS]RepairNotify: ").size(), 1u);
  EXPECT_EQ(LinesWith(Debug, "00: "), std::vector<std::string>{"00: Emulated Driver Health Driver - Healthy"});
  // Looks in the variable store itself, to show that the submitted value was saved and that the
  // healthy status does not rest on the driver's answer alone.
  auto *Stored = Machine->FindService<Emulator::RuntimeServices>()->Store().Find(
      u"Configured", Emulator::DriverHealth::ConfigurationStoreGuid(0));
  ASSERT_NE(Stored, nullptr);
  EXPECT_EQ(Stored->Data, std::vector<uint8_t>{1});
}

TEST_F(DriverHealthMachine, ReconnectsUntilHealthy) {
  Boot("[[device]]\nkind = 'driver-health'\nname = 'Disk Array'\nstatus = 'reconnect-required'\nreconnects = 2\n");
  ConnectAll();
  const std::string Debug = Repair();
  EXPECT_EQ(End.Kind, Emulator::RunEndKind::Returned);
  // Two reconnects, each followed by a nested call; the last finds nothing left to do.
  EXPECT_EQ(LinesWith(Debug, "00: "), (std::vector<std::string>{"00: Disk Array - Reconnect Required",
                                                                "00: Emulated Driver Health Driver - Healthy",
                                                                "00: Emulated Driver Health Driver - Healthy"}));
  EXPECT_EQ(Debug.find("Repair failed"), std::string::npos);
  ExpectNoLeak();
}

TEST_F(DriverHealthMachine, AControllerThatKeepsAskingIsReconnectedElevenTimes) {
  Boot(
      "[[device]]\nkind = 'driver-health'\nname = 'Disk Array'\nstatus = 'reconnect-required'\nnever-healthy = true\n");
  ConnectAll();
  const std::string Debug = Repair();
  EXPECT_EQ(End.Kind, Emulator::RunEndKind::Returned);
  // Each call prints one listing, so eleven lines are the first call plus ten nested retries.
  EXPECT_EQ(LinesWith(Debug, "00: ").size(), 11u);
  // The message appears once although the calls are nested: the call that reaches the bound prints
  // it and the outer ones stay silent. The bracketed prefix is matched literally, so a change to
  // that debug text breaks this check.
  EXPECT_EQ(LinesWith(Debug, "[BmRepairAllControllers:583] "),
            std::vector<std::string>{"[BmRepairAllControllers:583] Repair failed after 10 retries."});
  ExpectNoLeak();
}

TEST_F(DriverHealthMachine, RebootRequiredResetsAfterTheListing) {
  struct Case {
    const char *Name;
    std::string Device;
  } const Cases[] = {
      {"a driver that needs a reboot", "status = 'reboot-required'"},
      {"a controller that cannot be disconnected", "status = 'reconnect-required'\ndisconnect-fails = true"},
      {"a repair that ends in a reboot request", "status = 'repair-required'\nthen = 'reboot-required'"},
  };
  for (const Case &Item : Cases) {
    SCOPED_TRACE(Item.Name);
    Machine = std::make_unique<Emulator::Platform>();
    Boot("[[device]]\nkind = 'driver-health'\nname = 'Disk Array'\n" + Item.Device + "\n");
    ConnectAll();
    const std::string Debug = Repair();
    // A warm reset has to end the run in all three cases, whether the driver asked for it at once,
    // after a repair, or could not be disconnected for a reconnect.
    EXPECT_EQ(End.Kind, Emulator::RunEndKind::Reset);
    EXPECT_EQ(End.ResetType, EfiResetWarm);
    // The search text stops before the status, because the three cases list different ones.
    const size_t Listing = Debug.find("00: Disk Array - ");
    const size_t Reboot = Debug.find("[BDS] One of the Driver Health instances requires rebooting.\n");
    // Both positions are checked first because npos is the largest size_t: with the reboot message
    // absent, the comparison below would still hold.
    EXPECT_NE(Listing, std::string::npos) << Debug;
    EXPECT_NE(Reboot, std::string::npos) << Debug;
    EXPECT_LT(Listing, Reboot);
    TearDown();
  }
}

// ---- Bad answers ----------------------------------------------------------------------------

// A message list without its terminator is read no further than the bound and handed on cut
// there, with its terminator.
TEST_F(DriverHealthMachine, AnUnterminatedMessageListIsCutAtTheBound) {
  Boot(
      "[[device]]\nkind = 'driver-health'\nname = 'Disk Array'\nstatus = 'failed'\nmessages = ['Garbage']\n"
      "message-list = 'unterminated'\n");
  UINTN Count = 0;
  BM_DRIVER_HEALTH_INFO *Info = BmGetDriverHealthInfo(&Count);
  ASSERT_EQ(Count, 1u);
  BOOLEAN Terminated = FALSE;
  // The last slot within the bound is taken by the terminator, so one message fewer than the bound
  // remains.
  EXPECT_EQ(BmHealthMessageCount(Info[0].MessageList, &Terminated), BmMaxHealthMessages - 1);
  EXPECT_TRUE(Terminated);
  // Freed before Repair, which gathers its own reports, so the leak check at the end covers both
  // rounds.
  BmFreeDriverHealthInfo(Info, Count);

  const std::string Debug = Repair();
  EXPECT_EQ(End.Kind, Emulator::RunEndKind::Returned);
  // A failed controller asks for no repair, so its messages are shown a single time and the count
  // equals the length of the cut list.
  EXPECT_EQ(Occurrences(Debug, "  Garbage\n"), BmMaxHealthMessages - 1);
  ExpectNoLeak();
}

// Entries naming no string (id 0) or a package list that does not exist are skipped, not
// asserted on or followed.
TEST_F(DriverHealthMachine, MessagesThatNameNoStringAreSkipped) {
  Boot("[[device]]\nkind = 'driver-health'\nname = 'Disk Array'\nstatus = 'failed'\nmessages = ['Real']\n");
  UINTN Count = 0;
  BM_DRIVER_HEALTH_INFO *Info = BmGetDriverHealthInfo(&Count);
  ASSERT_EQ(Count, 1u);
  ASSERT_NE(Info[0].MessageList, nullptr);
  // A copy of the valid entry. Its handle and string id are reused so that each garbled entry is
  // wrong in one respect only.
  const EFI_DRIVER_HEALTH_HII_MESSAGE Real = Info[0].MessageList[0];
  // A handle that names no package list, then a valid handle with string id 0, then the real
  // entry, then the zero entry that ends the list. Placing the real entry after the bad ones shows
  // that they are skipped and do not end the list.
  EFI_DRIVER_HEALTH_HII_MESSAGE Garbled[] = {
      {reinterpret_cast<EFI_HII_HANDLE>(uintptr_t(0x5EED)), Real.StringId, 0},
      {Real.HiiHandle, 0, 0},
      Real,
      {},
  };
  // The garbled list goes into a copy of the report. Info keeps its own list pointer, so the free
  // below releases the library's allocation and not this stack array.
  BM_DRIVER_HEALTH_INFO Report = Info[0];
  Report.MessageList = Garbled;
  Cpu->ClearDebugOutput();
  BmDisplayMessages(&Report);
  EXPECT_EQ(Cpu->DebugOutput(), "Controller: Disk Array\r\n  Real\r\n");
  BmFreeDriverHealthInfo(Info, Count);
  ExpectNoLeak();
}

TEST_F(DriverHealthMachine, UnknownStatusAndMissingFormEndCleanly) {
  struct Case {
    const char *Name;
    std::string Device;
    std::string Listed;
  } const Cases[] = {
      {"an unknown status is listed as such and acted on as no request", "status = 77", "00: Disk Array - Unknown"},
      // No package list holds the form set and the report names none: every pass finds nothing
      // to show, and the bound ends the passes.
      {"configuration asked for without any form", "status = 'configuration-required'\nform = false",
       "00: Disk Array - Configuration Required"},
  };
  for (const Case &Item : Cases) {
    SCOPED_TRACE(Item.Name);
    Machine = std::make_unique<Emulator::Platform>();
    Boot("[[device]]\nkind = 'driver-health'\nname = 'Disk Array'\n" + Item.Device + "\n");
    const std::string Debug = Repair();
    EXPECT_EQ(End.Kind, Emulator::RunEndKind::Returned) << End.Describe();
    // The vector comparison also demands exactly one listing, so neither case may start a nested
    // call that lists again.
    EXPECT_EQ(LinesWith(Debug, "00: "), std::vector<std::string>{Item.Listed});
    ExpectNoLeak();
    TearDown();
  }
}

TEST_F(DriverHealthMachine, MachineFileErrorsNameTheField) {
  struct Case {
    std::string Device;
    std::string Error;
  } const Cases[] = {
      {"status = 'sick'", "status: one of"},
      {"then = 'repair-required'", "then: one of healthy, configuration-required"},
      {"repairs = 0", "repairs: expected a count"},
      {"component-name = 'name3'", "component-name: one of"},
      {"children = [{ colour = 'red' }]", "children[0].colour: unknown field"},
      {"children = [{}, {}, {}, {}, {}, {}, {}, {}, {}]", "children: expected an array of at most 8 tables"},
      {"children = [{}, 'red']", "children: expected an array of at most 8 tables"},
      {"message-list = 'sometimes'", "message-list: terminated or unterminated"},
      {"path = 'NotAPath(('", "path: not a device path"},
  };
  // Only the parser runs here; no machine is installed. Nine children are one more than the eight
  // allowed, and an element that is not a table gets the same message.
  for (const Case &Item : Cases) {
    std::string Error;
    auto Description = Emulator::ParseMachine("[[device]]\nkind = 'driver-health'\n" + Item.Device + "\n", "m.toml",
                                              ".", Emulator::MachineDeviceKinds(), Error);
    EXPECT_FALSE(Description) << Item.Device;
    // Searched as a substring, because the parser may put other text around the field's name.
    EXPECT_NE(Error.find(Item.Error), std::string::npos) << Error;
  }
}

}  // namespace
