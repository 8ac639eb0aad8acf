// End-to-end runs of the driver-health repair in `emu run --headless`: the machine's
// driver-health drivers report what their machine file sets, and the repair probe (Images/
// RepairProbe) repairs them as the boot manager does before a boot. The screen shows the
// progress, the messages and the configuration form; the debug log the listing; the run's end
// the reset a driver asked for. Then the same repairs inside real boots: the boot probe (Tests/
// EndToEnd/Boot) boots the default machine's removable-media boot file with BmBoot.
#include "EmuProcess.h"

#include <DefaultMachineVariant.h>

#include "DriverHealth/DriverHealth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace Emulator {
namespace {

bool Contains(const std::string &Text, const std::string &Part) { return Text.find(Part) != std::string::npos; }

size_t Occurrences(const std::string &Text, const std::string &Part) {
  size_t Count = 0;
  for (size_t At = Text.find(Part); At != std::string::npos; At = Text.find(Part, At + 1)) Count++;
  return Count;
}

// A machine of the given driver-health [[device]] entries and the probe, in a scratch folder.
class RepairRun {
 public:
  explicit RepairRun(const std::string &Devices) {
    const std::string Machine = "[machine]\nstore = \"vars.bin\"\ndebug-console = true\ndebug-log = \"" +
                                (Scratch.Path() / "debug.log").string() + "\"\n\n[[image]]\nname = \"RepairProbe\"\n" +
                                "type = \"application\"\n\n" + Devices;
    WriteFile(Scratch.Path() / "machine.toml", std::vector<uint8_t>(Machine.begin(), Machine.end()));
  }

  EmuResult Run(const std::string &Keys) {
    WriteFile(Scratch.Path() / "keys.txt", std::vector<uint8_t>(Keys.begin(), Keys.end()));
    return RunEmu(Scratch,
                  {"run", "--headless", "--machine", (Scratch.Path() / "machine.toml").string(), "--images",
                   EMU_IMAGE_DIR, "--store", (Scratch.Path() / "vars.bin").string(), "--keys",
                   (Scratch.Path() / "keys.txt").string(), "--screen-dir", (Scratch.Path() / "screens").string()});
  }
  std::string Capture(const std::string &Name) const { return ReadCapture(Scratch.Path() / "screens", Name); }
  std::string DebugLog() const { return ReadText(Scratch.Path() / "debug.log"); }
  std::optional<std::vector<uint8_t>> Configured() const {
    std::string Error;
    auto Store = VariableStore::Open(Scratch.Path() / "vars.bin", {}, Error);
    const Variable *Found = Store ? Store->Find(u"Configured", DriverHealth::ConfigurationStoreGuid(0)) : nullptr;
    if (Found == nullptr) return std::nullopt;
    return Found->Data;
  }

 private:
  TemporaryFolder Scratch;
};

TEST(DriverHealthEndToEnd, RepairUntilHealthyShowsProgressAndMessages) {
  RepairRun Run(
      "[[device]]\nkind = \"driver-health\"\nname = \"Disk Array\"\nstatus = \"repair-required\"\nrepairs = 2\n"
      "messages = [\"Cache battery low\"]\n");
  const EmuResult Result = Run.Run("wait \"[Probe] repair done\"\ncapture repaired\nkey Enter\n");
  ASSERT_EQ(Result.ExitCode, 0) << Result.Err;
  const std::string Screen = Run.Capture("repaired");
  EXPECT_TRUE(Contains(Screen, "Controller: Disk Array\n  Cache battery low\n[BDS]RepairNotify: 1/2\n")) << Screen;
  EXPECT_TRUE(Contains(Screen, "[BDS]RepairNotify: 2/2\n[Probe] repair done")) << Screen;
  const std::string Log = Run.DebugLog();
  EXPECT_TRUE(Contains(Log, "00: Emulated Driver Health Driver - Healthy")) << Log;
}

// The repair leaves the controller asking for configuration: the driver's form set is shown,
// the box checked and saved; the driver is healthy once the browser returns, and stays so.
TEST(DriverHealthEndToEnd, ConfigurationFormIsShownAndSubmitted) {
  RepairRun Run(
      "[[device]]\nkind = \"driver-health\"\nname = \"Disk Array\"\nstatus = \"repair-required\"\n"
      "then = \"configuration-required\"\n");
  const EmuResult Result = Run.Run(
      "wait \"Disk Array Configuration\"\ncapture form\nkey Enter\nwait \"[X]\"\nkey F10\nwait \"Changes saved.\"\n"
      "key Esc\nwait \"[Probe] repair done\"\nkey Enter\n");
  ASSERT_EQ(Result.ExitCode, 0) << Result.Err;
  const std::string Form = Run.Capture("form");
  EXPECT_TRUE(Contains(Form, "Configured")) << Form;
  EXPECT_TRUE(Contains(Form, "[ ]")) << Form;
  EXPECT_EQ(Run.Configured(), std::vector<uint8_t>{1});
  EXPECT_TRUE(Contains(Run.DebugLog(), "00: Emulated Driver Health Driver - Healthy")) << Run.DebugLog();

  // The next start finds the controller configured: once repaired, it needs no form.
  const EmuResult Again = Run.Run("wait \"[Probe] repair done\"\ncapture again\nkey Enter\n");
  ASSERT_EQ(Again.ExitCode, 0) << Again.Err;
  EXPECT_FALSE(Contains(Run.Capture("again"), "Disk Array Configuration"));
}

TEST(DriverHealthEndToEnd, ReconnectRequiredIsReconnected) {
  RepairRun Run("[[device]]\nkind = \"driver-health\"\nname = \"Disk Array\"\nstatus = \"reconnect-required\"\n");
  const EmuResult Result = Run.Run("wait \"[Probe] repair done\"\nkey Enter\n");
  ASSERT_EQ(Result.ExitCode, 0) << Result.Err;
  const std::string Log = Run.DebugLog();
  // The nested call after the reconnect finds the driver healthy.
  EXPECT_EQ(Occurrences(Log, "00: Emulated Driver Health Driver - Healthy"), 2u) << Log;
  EXPECT_FALSE(Contains(Log, "Repair failed")) << Log;
}

TEST(DriverHealthEndToEnd, RebootRequiredEndsTheRunWithAReset) {
  RepairRun Run("[[device]]\nkind = \"driver-health\"\nname = \"Disk Array\"\nstatus = \"reboot-required\"\n");
  const EmuResult Result = Run.Run("");
  EXPECT_TRUE(Contains(Result.Err, "boot 1 ended: reset (warm), status EFI_SUCCESS\n")) << Result.Err;
  const std::string Log = Run.DebugLog();
  EXPECT_TRUE(Contains(Log, "00: Disk Array - Reboot Required")) << Log;
  EXPECT_TRUE(Contains(Log, "[BDS] One of the Driver Health instances requires rebooting.")) << Log;
  EXPECT_FALSE(Contains(Log, "[Probe] repair done")) << Log;
}

// A driver that never becomes healthy, beside one that garbles its message list: both end at
// their bounds and the boot goes on.
TEST(DriverHealthEndToEnd, ADriverThatNeverBecomesHealthyEndsAtTheBound) {
  RepairRun Run(
      "[[device]]\nkind = \"driver-health\"\nname = \"Disk Array\"\nstatus = \"repair-required\"\n"
      "never-healthy = true\n\n"
      "[[device]]\nkind = \"driver-health\"\nname = \"Garbler\"\nstatus = 6\nmessages = [\"Noise\"]\n"
      "message-list = \"unterminated\"\n");
  const EmuResult Result = Run.Run("wait \"[Probe] repair done\"\ncapture done\nkey Enter\n");
  ASSERT_EQ(Result.ExitCode, 0) << Result.Err;
  const std::string Log = Run.DebugLog();
  EXPECT_EQ(Occurrences(Log, "[BDS]RepairNotify: "), 10u) << Log;
  EXPECT_TRUE(Contains(Log, "[Bds] Driver health: still unhealthy after 10 repair passes, giving up")) << Log;
  EXPECT_TRUE(Contains(Log, "00: Disk Array - Repair Required")) << Log;
  EXPECT_TRUE(Contains(Log, "01: Garbler - Unknown")) << Log;
  EXPECT_EQ(Occurrences(Log, "  Noise"), 63u) << Log;
  EXPECT_TRUE(Contains(Run.Capture("done"), "  Noise\n[Probe] repair done"));
}

// The default machine with driver-health drivers added and the boot probe in Foyer's place,
// booting the removable-media boot file of the SATA disk's system partition.
class BootRun {
 public:
  explicit BootRun(const std::string &Devices) {
    std::ifstream In(DEFAULT_MACHINE_FILE);
    std::stringstream Text;
    Text << In.rdbuf();
    std::string Machine = Text.str();
    Machine = Replace(Machine, "file = \"Database/", std::string("file = \"") + EMU_FOLDER + "/Database/");
    Machine = Replace(Machine, "file = \"Firmware/", std::string("file = \"") + EMU_FOLDER + "/Firmware/");
    Machine = Replace(Machine, "\"Disks/", std::string("\"") + EMU_FOLDER + "/Disks/");
    // The probe boots in the boot manager's place: the machine starts it without one.
    Machine = TestSupport::ApplicationInsteadOfBootManager(Machine, "BootProbe", "file \\\\EFI\\\\BOOT\\\\BOOTX64.EFI");
    Machine += "\n" + Devices;
    WriteFile(Scratch.Path() / "machine.toml", std::vector<uint8_t>(Machine.begin(), Machine.end()));
  }
  EmuResult Run() {
    return RunEmu(Scratch, {"run", "--headless", "--machine", (Scratch.Path() / "machine.toml").string(), "--images",
                            EMU_IMAGE_DIR, "--store", (Scratch.Path() / "vars.bin").string()});
  }
  std::string DebugLog() const { return ReadText(Scratch.Path() / "debug.log"); }
  // The probe's BootResults variable: one line per boot it made.
  std::string Results() const {
    std::string Error;
    auto Store = VariableStore::Open(Scratch.Path() / "vars.bin", {}, Error);
    const Variable *Found = Store ? Store->Find(u"BootResults", BootProbeGuid) : nullptr;
    std::string Out;
    if (Found != nullptr)
      for (size_t At = 0; At + 1 < Found->Data.size(); At += 2) Out.push_back(char(Found->Data[At]));
    return Out;
  }

 private:
  static constexpr EFI_GUID BootProbeGuid = {0x7E57B007, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 2}};
  static std::string Replace(std::string Text, const std::string &From, const std::string &To) {
    for (size_t At = Text.find(From); At != std::string::npos; At = Text.find(From, At + To.size()))
      Text.replace(At, From.size(), To);
    return Text;
  }
  TemporaryFolder Scratch;
};

constexpr char BootSucceeded[] = "file \\EFI\\BOOT\\BOOTX64.EFI -> Success";

// The repair runs before the image is loaded; the boot then goes on.
TEST(DriverHealthBoot, ABootRepairsUntilHealthyFirst) {
  BootRun Run(
      "[[device]]\nkind = \"driver-health\"\nname = \"Disk Array\"\nstatus = \"repair-required\"\n"
      "repairs = 2\n");
  const EmuResult Result = Run.Run();
  ASSERT_TRUE(Contains(Result.Err, "BootProbe EFI_SUCCESS")) << Result.Err;
  EXPECT_TRUE(Contains(Run.Results(), BootSucceeded)) << Run.Results();
  const std::string Log = Run.DebugLog();
  const size_t Last = Log.find("[BDS]RepairNotify: 2/2");
  const size_t Healthy = Log.find("00: Emulated Driver Health Driver - Healthy");
  const size_t Started = Log.find("Image Return Status");
  ASSERT_NE(Last, std::string::npos) << Log;
  ASSERT_NE(Healthy, std::string::npos) << Log;
  ASSERT_NE(Started, std::string::npos) << Log;
  EXPECT_LT(Last, Healthy);
  EXPECT_LT(Healthy, Started);
}

TEST(DriverHealthBoot, ADriverThatNeverBecomesHealthyDoesNotHoldTheBoot) {
  BootRun Run(
      "[[device]]\nkind = \"driver-health\"\nname = \"Disk Array\"\nstatus = \"repair-required\"\n"
      "never-healthy = true\n");
  const EmuResult Result = Run.Run();
  ASSERT_TRUE(Contains(Result.Err, "BootProbe EFI_SUCCESS")) << Result.Err;
  EXPECT_TRUE(Contains(Run.Results(), BootSucceeded)) << Run.Results();
  const std::string Log = Run.DebugLog();
  EXPECT_EQ(Occurrences(Log, "[BDS]RepairNotify: "), 10u) << Log;
  EXPECT_TRUE(Contains(Log, "[Bds] Driver health: still unhealthy after 10 repair passes, giving up")) << Log;
}

TEST(DriverHealthBoot, RebootRequiredResetsBeforeTheImageRuns) {
  BootRun Run("[[device]]\nkind = \"driver-health\"\nname = \"Disk Array\"\nstatus = \"reboot-required\"\n");
  const EmuResult Result = Run.Run();
  EXPECT_TRUE(Contains(Result.Err, "boot 1 ended: reset (warm), status EFI_SUCCESS\n")) << Result.Err;
  EXPECT_EQ(Run.Results(), "");
  const std::string Log = Run.DebugLog();
  EXPECT_TRUE(Contains(Log, "[BDS] One of the Driver Health instances requires rebooting.")) << Log;
  EXPECT_FALSE(Contains(Log, "Image Return Status")) << Log;
}

}  // namespace
}  // namespace Emulator
