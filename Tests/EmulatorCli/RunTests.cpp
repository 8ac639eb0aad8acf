// `emu run` end to end: the default machine, resets with and without restart, damaged stores and
// malformed machine files.
#include "EmuProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

namespace Emulator {
namespace {

constexpr EFI_GUID CounterGuid = {0x5E5E7C01, 0x0A0B, 0x4C0D, {0x8E, 0x0F, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15}};

bool Contains(const std::string &Text, const std::string &Part) { return Text.find(Part) != std::string::npos; }

TEST(EmuRun, DefaultMachineEndsCleanly) {
  TemporaryFolder Scratch;
  auto Result = RunEmu(Scratch, {"run", "--headless", "--store", (Scratch.Path() / "vars.bin").string()});
  EXPECT_EQ(Result.ExitCode, 0) << Result.Err;
  EXPECT_TRUE(Contains(Result.Err, "emu: machine <default machine>\n")) << Result.Err;
  // The default machine starts the configuration database driver, the platform's setup driver
  // and the devices' setup driver, then its boot manager, whose count-down waits for a key: a
  // headless run without a key script ends there cleanly.
  EXPECT_TRUE(Contains(Result.Err,
                       "emu: boot 1: Almanac EFI_SUCCESS, PlatformSetup EFI_SUCCESS, DeviceSetup "
                       "EFI_SUCCESS, PlatformBoot (did not return)\n"))
      << Result.Err;
  EXPECT_TRUE(Contains(Result.Err, "emu: boot 1 ended: returned EFI_SUCCESS")) << Result.Err;
}

std::filesystem::path CounterMachine(const TemporaryFolder &Scratch, const std::string &Settings,
                                     const std::string &Images) {
  auto File = Scratch.Path() / "machine.toml";
  std::string Text = "[machine]\nstore = \"vars.bin\"\ndebug-log = \"debug.log\"\n" + Settings + Images;
  WriteFile(File, std::vector<uint8_t>(Text.begin(), Text.end()));
  return File;
}

uint32_t StoredCount(const TemporaryFolder &Scratch) {
  std::string Error;
  auto Store = VariableStore::Open(Scratch.Path() / "vars.bin", {}, Error);
  const Variable *Count = Store ? Store->Find(u"ResetCount", CounterGuid) : nullptr;
  if (Count == nullptr || Count->Data.size() != 4) {
    return 0;
  }
  return Count->Data[0] | Count->Data[1] << 8 | Count->Data[2] << 16 | static_cast<uint32_t>(Count->Data[3]) << 24;
}

// The counter image resets the machine until its stored count reaches three.
TEST(EmuRun, ResetEndsOrRestartsTheMachine) {
  struct Case {
    const char *What;
    std::string Settings;
    std::vector<std::string> Flags;
    const char *LastEnd;
    int Boots;
    uint32_t Count;
  } Cases[] = {
      {"stop at the reset", "on-reset = \"stop\"\n", {}, "emu: boot 1 ended: reset (warm), status EFI_SUCCESS\n", 1, 1},
      {"restart until the image returns",
       "on-reset = \"restart\"\n",
       {},
       "emu: boot 3 ended: returned EFI_SUCCESS\n",
       3,
       3},
      {"restart limit",
       "on-reset = \"restart\"\nmax-restarts = 1\n",
       {},
       "emu: boot 2 ended: reset (warm), status EFI_SUCCESS\n",
       2,
       2},
      {"command line stops",
       "on-reset = \"restart\"\n",
       {"--stop-on-reset"},
       "emu: boot 1 ended: reset (warm), status EFI_SUCCESS\n",
       1,
       1},
      {"command line restarts", "", {"--restart-on-reset"}, "emu: boot 3 ended: returned EFI_SUCCESS\n", 3, 3},
  };
  for (const Case &Each : Cases) {
    TemporaryFolder Scratch;
    auto Machine =
        CounterMachine(Scratch, Each.Settings, "[[image]]\nname = \"ResetCounter\"\ntype = \"application\"\n");
    std::vector<std::string> Arguments = {"run", "--machine", Machine.string(), "--images", EMU_IMAGE_DIR};
    Arguments.insert(Arguments.end(), Each.Flags.begin(), Each.Flags.end());
    auto Result = RunEmu(Scratch, Arguments);
    EXPECT_EQ(Result.ExitCode, 0) << Each.What << "\n" << Result.Err;
    EXPECT_TRUE(Contains(Result.Err, Each.LastEnd)) << Each.What << "\n" << Result.Err;
    EXPECT_FALSE(Contains(Result.Err, "boot " + std::to_string(Each.Boots + 1) + ":")) << Each.What;
    EXPECT_EQ(StoredCount(Scratch), Each.Count) << Each.What;
  }
}

TEST(EmuRun, ReportsHowTheRunEnded) {
  struct Case {
    const char *Options;
    int ExitCode;
    const char *End;
  } Cases[] = {
      {"pass", 0, "emu: boot 1 ended: returned EFI_SUCCESS\n"},
      {"fail", 1, "emu: boot 1 ended: returned EFI_NOT_FOUND\n"},
      // The run's status is the started image's, not that of the failing image it started.
      {"nested", 0, "emu: boot 1 ended: returned EFI_SUCCESS\n"},
      {"halt", 3, "emu: boot 1 ended: halted: ASSERT Test(1): halt requested\n"},
      {"watchdog", 4, "emu: boot 1 ended: watchdog expired, code 0x1234"},
  };
  for (const Case &Each : Cases) {
    TemporaryFolder Scratch;
    auto Machine = CounterMachine(Scratch, "",
                                  std::string("[[image]]\nname = \"RunEnder\"\ntype = \"application\"\n"
                                              "load-options = \"") +
                                      Each.Options + "\"\n");
    auto Result = RunEmu(Scratch, {"run", "--machine", Machine.string(), "--images", EMU_IMAGE_DIR});
    EXPECT_EQ(Result.ExitCode, Each.ExitCode) << Each.Options << "\n" << Result.Err;
    EXPECT_TRUE(Contains(Result.Err, Each.End)) << Each.Options << "\n" << Result.Err;
  }
}

TEST(EmuRun, DriversStartBeforeApplications) {
  TemporaryFolder Scratch;
  // Listed after the application, the driver still runs first; its reset ends the run before
  // the application starts.
  auto Machine = CounterMachine(Scratch, "",
                                "[[image]]\nname = \"Foyer\"\ntype = \"application\"\n"
                                "[[image]]\nname = \"ResetCounter\"\ntype = \"driver\"\n");
  auto Result = RunEmu(Scratch, {"run", "--machine", Machine.string(), "--images", EMU_IMAGE_DIR});
  EXPECT_EQ(Result.ExitCode, 0) << Result.Err;
  EXPECT_TRUE(Contains(Result.Err, "emu: boot 1: ResetCounter (did not return)\n")) << Result.Err;
}

TEST(EmuRun, DamagedStoreIsRefusedUntilMovedAside) {
  TemporaryFolder Scratch;
  const auto Store = Scratch.Path() / "vars.bin";
  const std::vector<uint8_t> Damaged = {'E', 'm', 'u', 'V', 'a', 'r', 'S', 't', 1, 0, 0, 0};
  WriteFile(Store, Damaged);
  const std::string Machine = ScratchDefaultMachine(Scratch).string();
  auto Refused = RunEmu(Scratch, {"run", "--machine", Machine, "--store", Store.string()});
  EXPECT_EQ(Refused.ExitCode, 2);
  EXPECT_TRUE(Contains(Refused.Err, "emu: store file " + Store.string() + ": truncated header")) << Refused.Err;
  EXPECT_TRUE(Contains(Refused.Err, "--reset-store")) << Refused.Err;
  EXPECT_EQ(ReadFile(Store), Damaged);

  auto Reset = RunEmu(Scratch, {"run", "--headless", "--machine", Machine, "--store", Store.string(), "--reset-store"});
  EXPECT_EQ(Reset.ExitCode, 0) << Reset.Err;
  auto Aside = Store;
  Aside += ".damaged";
  EXPECT_EQ(ReadFile(Aside), Damaged);
}

// Every file emu reads is checked before it is read: a device, a folder or a file beyond the
// limit for its kind is refused with exit code 2 and a message stating the limit.
TEST(EmuRun, UnboundedInputsAreRefused) {
  TemporaryFolder Scratch;
  const auto Store = (Scratch.Path() / "vars.bin").string();
  const auto Folder = Scratch.Path() / "folder";
  std::filesystem::create_directories(Folder);
  auto Sparse = [&](const std::string &Name, uintmax_t Size) {
    const auto File = Scratch.Path() / Name;
    WriteFile(File, {});
    std::filesystem::resize_file(File, Size);  // a hole: no disk space used
    return File.string();
  };
  const auto Import = Scratch.Path() / "import";
  std::filesystem::create_directories(Import);
  Sparse("import/Big-8be4df61-93ca-11d2-aa0d-00e098032b8c", 10ULL << 30);
  // An image file is read whole when its image starts: one past the limit stops the run before
  // it starts.
  const std::string HugeImage = Sparse("huge.so", 2ULL << 30);
  const auto ImageMachine = Scratch.Path() / "image.toml";
  TestSupport::WriteText(ImageMachine, "[[image]]\npath = \"" + HugeImage + "\"\ntype = \"application\"\n");
  struct Case {
    std::vector<std::string> Arguments;
    std::string Message;
  } Cases[] = {
      {{"var", "set", "A", "--file", "/dev/zero", "--store", Store}, "cannot read /dev/zero: not a regular file"},
      {{"run", "--headless", "--machine", ImageMachine.string()},
       "image huge.so: " + HugeImage + ": 2147483648 bytes, larger than the limit of 1073741824 bytes"},
      {{"var", "set", "A", "--file", Folder.string(), "--store", Store}, "a folder, not a file"},
      {{"var", "set", "A", "--file", Sparse("huge.bin", 10ULL << 30), "--store", Store},
       "10737418240 bytes, larger than the limit of 65536 bytes"},
      {{"var", "import", Import.string(), "--store", Store}, "larger than the limit of 65540 bytes"},
      {{"run", "--headless", "--store", Store, "--keys", Folder.string()},
       "cannot read the key script: a folder, not a file"},
      {{"run", "--machine", "/dev/zero"}, "/dev/zero: cannot read the machine file: not a regular file"},
      {{"run", "--machine", Sparse("huge.toml", 100ULL << 20)}, "larger than the limit of 67108864 bytes"},
  };
  for (const Case &Each : Cases) {
    auto Result = RunEmu(Scratch, Each.Arguments);
    EXPECT_EQ(Result.ExitCode, 2) << Each.Message << "\n" << Result.Err;
    EXPECT_TRUE(Contains(Result.Err, Each.Message)) << Result.Err;
  }
  EXPECT_FALSE(std::filesystem::exists(Store));
}

// Relative paths of a machine file start from the machine file's folder, wherever emu runs
// from; a host folder that is not there is refused instead of made. Each run below finds the
// next missing piece, named by its place beside the machine file.
TEST(EmuRun, MachineFilePathsResolveBesideTheMachineFile) {
  TemporaryFolder Scratch;
  const auto Machines = Scratch.Path() / "machines";
  std::filesystem::create_directories(Machines);
  const std::string Text =
      "[machine]\nstore = \"vars.bin\"\n"
      "[[device]]\nkind = \"disk\"\nimage = \"disk.img\"\ninterface = \"ata\"\n"
      "[[device]]\nkind = \"hostdir\"\npath = \"share\"\n"
      "[[device]]\nkind = \"pci-root\"\n"
      "[[device]]\nkind = \"serial\"\ndevice = 6\nbackend = \"file\"\noutput = \"logs/serial.log\"\n";
  WriteFile(Machines / "machine.toml", std::vector<uint8_t>(Text.begin(), Text.end()));
  const std::string Machine = (Machines / "machine.toml").string();
  const struct {
    std::string Message;
    std::function<void()> Mend;
  } Steps[] = {
      {"device disk: cannot open image " + (Machines / "disk.img").string(),
       [&] { WriteFile(Machines / "disk.img", std::vector<uint8_t>(1 << 20)); }},
      {"device hostdir: path: no folder " + (Machines / "share").string(),
       [&] { std::filesystem::create_directories(Machines / "share"); }},
      {"output: cannot open " + (Machines / "logs" / "serial.log").string(),
       [&] { std::filesystem::create_directories(Machines / "logs"); }},
  };
  for (const auto &Step : Steps) {
    auto Refused = RunEmu(Scratch, {"run", "--headless", "--machine", Machine});
    EXPECT_EQ(Refused.ExitCode, 2) << Refused.Err;
    EXPECT_TRUE(Contains(Refused.Err, Step.Message)) << Refused.Err;
    Step.Mend();
  }
  auto Ran = RunEmu(Scratch, {"run", "--headless", "--machine", Machine});
  EXPECT_NE(Ran.ExitCode, 2) << Ran.Err;
  EXPECT_TRUE(std::filesystem::exists(Machines / "logs" / "serial.log"));
  EXPECT_TRUE(std::filesystem::exists(Machines / "vars.bin.lock"));
}

// A capture folder that is a file, or a key script that is a folder, stops the run before it
// starts.
TEST(EmuRun, CaptureFolderThatCannotTakeFilesIsRefused) {
  TemporaryFolder Scratch;
  const auto Keys = Scratch.Path() / "keys.txt";
  const std::string Script = "capture front\n";
  WriteFile(Keys, std::vector<uint8_t>(Script.begin(), Script.end()));
  WriteFile(Scratch.Path() / "file", {});
  const std::string Machine = ScratchDefaultMachine(Scratch).string();
  auto Refused = RunEmu(Scratch, {"run", "--headless", "--machine", Machine, "--keys", Keys.string(), "--screen-dir",
                                  (Scratch.Path() / "file").string()});
  EXPECT_EQ(Refused.ExitCode, 2);
  EXPECT_TRUE(Contains(Refused.Err, "--screen-dir: " + (Scratch.Path() / "file").string() + ": ")) << Refused.Err;
  auto Nested = RunEmu(Scratch, {"run", "--headless", "--machine", Machine, "--keys", Keys.string(), "--screen-dir",
                                 (Scratch.Path() / "file" / "below").string()});
  EXPECT_EQ(Nested.ExitCode, 2) << Nested.Err;
}

// Runs the default machine with Script once with no allocation failing, then once for each
// allocation call after the first From calls, that call failing. Returns the number of calls
// of the clean run and the outcome of each failing run; every failing run must say that its
// allocation failed as asked. The failing runs are independent, so a few workers run them side
// by side, each in a scratch folder of its own (store, screens and captured output).
struct AllocationOutcomes {
  uint64_t Calls = 0;
  uint64_t Halts = 0;     // ended at an assertion (exit 3)
  uint64_t Unshown = 0;   // a page the script waited for never came (the failure was refused)
  uint64_t Absorbed = 0;  // the script ran to its end
};
AllocationOutcomes FailEachAllocation(const std::string &Script, uint64_t From) {
  auto Run = [&Script](const TemporaryFolder &Scratch, uint64_t Failing) {
    const auto Keys = Scratch.Path() / "keys.txt";
    WriteFile(Keys, std::vector<uint8_t>(Script.begin(), Script.end()));
    const auto Store = Scratch.Path() / "vars.bin";
    const auto Machine = ScratchDefaultMachine(Scratch);
    std::filesystem::remove(Store);  // every run starts from a fresh store
    return RunEmu(Scratch, {"run", "--headless", "--setup", "--machine", Machine.string(), "--store", Store.string(),
                            "--keys", Keys.string(), "--screen-dir", (Scratch.Path() / "screens").string(),
                            "--fail-allocation", std::to_string(Failing)});
  };
  AllocationOutcomes Outcomes;
  {
    TemporaryFolder Scratch;
    auto Clean = Run(Scratch, 1ULL << 40);
    EXPECT_EQ(Clean.ExitCode, 0) << Clean.Err;
    const size_t Count = Clean.Err.find(" was never reached (");
    EXPECT_NE(Count, std::string::npos) << Clean.Err;
    if (Clean.ExitCode != 0 || Count == std::string::npos) return Outcomes;
    Outcomes.Calls = std::stoull(Clean.Err.substr(Count + 20));
  }
  if (Outcomes.Calls <= From) return Outcomes;
  std::vector<EmuResult> Results(Outcomes.Calls - From);
  std::atomic<uint64_t> Next{0};
  auto Worker = [&] {
    TemporaryFolder Scratch;
    for (uint64_t Index = Next++; Index < Results.size(); Index = Next++) {
      Results[Index] = Run(Scratch, From + 1 + Index);
    }
  };
  const unsigned Workers = std::clamp(std::thread::hardware_concurrency() * 3 / 4, 1u, 12u);
  std::vector<std::thread> Pool;
  for (unsigned Each = 0; Each < Workers; ++Each) Pool.emplace_back(Worker);
  for (std::thread &Each : Pool) Each.join();
  for (uint64_t Index = 0; Index < Results.size(); ++Index) {
    const uint64_t Failing = From + 1 + Index;
    const EmuResult &Result = Results[Index];
    EXPECT_TRUE(Contains(Result.Err, "allocation " + std::to_string(Failing) + " failed as asked")) << Result.Err;
    if (Result.ExitCode == 3) {
      EXPECT_TRUE(Contains(Result.Err, "ended: halted: ASSERT ")) << Result.Err;
      ++Outcomes.Halts;
    } else if (Result.ExitCode == 5 && Contains(Result.Err, "timed out")) {
      ++Outcomes.Unshown;
    } else {
      EXPECT_EQ(Result.ExitCode, 0) << "allocation " << Failing << "\n" << Result.Err;
      ++Outcomes.Absorbed;
    }
  }
  return Outcomes;
}

// The default machine's start to the front page with each allocation call of the firmware
// failing in turn: every run ends at an assertion's halt or, where the failure was absorbed,
// at the front page; none crashes, faults or leaks (the sanitizer build checks the last).
TEST(EmuRun, EveryAllocationOfTheFrontPageStartCanFail) {
  const AllocationOutcomes Outcomes = FailEachAllocation("wait \"Continue\"\nend\n", 0);
  EXPECT_GT(Outcomes.Calls, 10u);
  EXPECT_GT(Outcomes.Halts, 0u);
  EXPECT_EQ(Outcomes.Unshown, 0u);
}

// Opening the device manager's network pages (the pages it builds when they open) with each of
// their allocation calls failing in turn: a run halts at an assertion, or the page is not
// shown, or the failure is absorbed; none crashes or faults.
TEST(EmuRun, EveryAllocationOfTheNetworkPagesCanFail) {
  const std::string Front = "wait \"Continue\"\nend\n";
  const AllocationOutcomes Start = FailEachAllocation(Front, 1ULL << 40);
  const AllocationOutcomes Outcomes = FailEachAllocation(
      "wait \"Continue\"\nkey Down Down Enter\nwait \"Devices List\" within 1s\nkey Down Enter\n"
      "wait \"MAC:\" within 1s\nkey Enter\nwait \"Network Device MAC\" within 1s\nend\n",
      Start.Calls);
  EXPECT_GT(Outcomes.Calls, Start.Calls + 10) << "the network pages allocate as they open";
}

// Each menu's form open with each of its allocation calls failing in turn: the machine is
// brought to the page the menu opens from (Before), then the menu is opened (Open). Only the
// calls made after the page it opens from fail; each run halts at an assertion, or the menu's
// page is not shown, or the failure is absorbed; none crashes, faults or leaks.
struct MenuOpen {
  const char *Name;
  std::string Before;
  std::string Open;
};
const std::string FrontPage = "wait \"Continue\"\n";
const std::string MaintenanceMain = FrontPage + "key Down*4 Enter\nwait \"Boot Options\" within 1s\n";
const std::string ConsoleOptions = MaintenanceMain + "key Down*2 Enter\nwait \"COM Attribute Setup Page\" within 1s\n";
const std::string ComPorts = ConsoleOptions + "key Down*5 Enter\nwait \"Commit Changes\" within 1s\n";
const MenuOpen MenuOpens[] = {
    {"BootManagerMenu", FrontPage, "key Down*3 Enter\nwait \"Boot Manager Menu\" within 1s\n"},
    {"MaintenanceMainForm", FrontPage, "key Down*4 Enter\nwait \"Boot Options\" within 1s\n"},
    {"BootOptionsPage", MaintenanceMain, "key Enter\nwait \"Change Boot Order\" within 1s\n"},
    {"BootOrderPage", MaintenanceMain + "key Enter\nwait \"Change Boot Order\" within 1s\n",
     "key Down*3 Enter\nwait \"Change the order\" within 1s\n"},
    {"ConsoleOptionsPage", MaintenanceMain, "key Down*2 Enter\nwait \"COM Attribute Setup Page\" within 1s\n"},
    {"ConsoleInputPage", ConsoleOptions, "key Down Enter\nwait \"Commit Changes\" within 1s\n"},
    {"ComPortsPage", ConsoleOptions, "key Down*5 Enter\nwait \"Commit Changes\" within 1s\n"},
    {"ComAttributesPage", ComPorts, "key Enter\nwait \"Set COM Baud Rate\" within 1s\n"},
};

void PrintTo(const MenuOpen &Menu, std::ostream *Out) { *Out << Menu.Name; }

class EveryAllocationOfAMenuOpen : public ::testing::TestWithParam<MenuOpen> {};

TEST_P(EveryAllocationOfAMenuOpen, CanFail) {
  const MenuOpen &Menu = GetParam();
  const AllocationOutcomes Before = FailEachAllocation(Menu.Before + "end\n", 1ULL << 40);
  const AllocationOutcomes Outcomes = FailEachAllocation(Menu.Before + Menu.Open + "end\n", Before.Calls);
  EXPECT_GT(Outcomes.Calls, Before.Calls) << "the menu allocates as it opens";
}

INSTANTIATE_TEST_SUITE_P(EmuRun, EveryAllocationOfAMenuOpen, ::testing::ValuesIn(MenuOpens),
                         [](const auto &Info) { return std::string(Info.param.Name); });

// A store that cannot be written is no silent success: a warning before the run, a note naming
// the writes that failed, and exit code 1 although the firmware ran to its end.
TEST(EmuRun, UnwritableStoreFailsTheRun) {
  TemporaryFolder Scratch;
  const auto Store = Scratch.Path() / "missing-folder" / "vars.bin";
  auto Result = RunEmu(
      Scratch, {"run", "--headless", "--machine", ScratchDefaultMachine(Scratch).string(), "--store", Store.string()});
  EXPECT_EQ(Result.ExitCode, 1) << Result.Err;
  EXPECT_TRUE(Contains(Result.Err, "emu: warning: the store cannot be written")) << Result.Err;
  EXPECT_TRUE(Contains(Result.Err, "writes of " + Store.string() + " failed (last: cannot create")) << Result.Err;
  EXPECT_TRUE(Contains(Result.Err, "the settings they carried were not kept")) << Result.Err;
}

TEST(EmuRun, BadMachineFilesAndCommandsExitWithAMessage) {
  TemporaryFolder Scratch;
  auto Machine = Scratch.Path() / "bad.toml";
  std::string Text = "[machine]\nstore = 5\n";
  WriteFile(Machine, std::vector<uint8_t>(Text.begin(), Text.end()));
  struct Case {
    std::vector<std::string> Arguments;
    std::string Message;
  } Cases[] = {
      {{"run", "--machine", Machine.string()}, "emu: " + Machine.string() + ":2:9: machine.store: expected a string\n"},
      {{"run", "--machine", (Scratch.Path() / "none.toml").string()},
       "none.toml: cannot read the machine file: No such file or directory\n"},
      {{"frobnicate"}, "emu: unknown subcommand 'frobnicate' (one of: run, var, boot, smbios)\n"},
      {{"var", "frob"}, "emu: var: unknown subcommand 'frob' (one of: list, get, set, delete, export, import)\n"},
      {{"boot", "frob"}, "emu: boot: unknown subcommand 'frob' (one of: create, delete,"},
      {{"var", "get"}, "emu: name is required\n"},
      {{"run", "--bogus"}, "emu: The following argument was not expected: --bogus\n"},
  };
  for (const Case &Each : Cases) {
    auto Result = RunEmu(Scratch, Each.Arguments);
    EXPECT_EQ(Result.ExitCode, 2) << Each.Message;
    EXPECT_TRUE(Contains(Result.Err, Each.Message)) << Result.Err;
  }
}

TEST(EmuRun, VersionAndHelpSucceed) {
  TemporaryFolder Scratch;
  auto Version = RunEmu(Scratch, {"--version"});
  EXPECT_EQ(Version.ExitCode, 0);
  EXPECT_EQ(Version.Out.rfind("emu ", 0), 0u) << Version.Out;
  // Options that take a value name what the value is.
  auto Help = RunEmu(Scratch, {"run", "--help"});
  EXPECT_EQ(Help.ExitCode, 0);
  EXPECT_TRUE(Contains(Help.Out, "--machine FILE")) << Help.Out;
  EXPECT_TRUE(Contains(Help.Out, "--images DIR")) << Help.Out;
  // Every command's help ends with the exit codes.
  EXPECT_TRUE(Contains(Help.Out, "Exit codes: 0 success")) << Help.Out;
}

}  // namespace
}  // namespace Emulator
