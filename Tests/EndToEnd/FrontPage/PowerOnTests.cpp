// The default machine powering on, headless: the count-down of Timeout, the setup key entering
// the front page, BootNext booted once, BootOrder tried in order until an option succeeds,
// setup when nothing boots, Continue booting, a reset from setup ending or restarting the run,
// and a USB keyboard named by class in ConIn surviving the start.
#include "DefaultMachineRun.h"

#include "Console/ConsoleVariables.h"

#include <gtest/gtest.h>

namespace Emulator {
namespace {

// What the removable-media boot file of the default machine's disks prints.
constexpr char BootStubLine[] = "Booted \\EFI\\BOOT\\BOOTX64.EFI from an emulated disk.";
constexpr char BackToSetup[] = "Press any key to enter setup.";

// True when Parts appear in Text in this order.
bool InOrder(const std::string &Text, const std::vector<std::string> &Parts) {
  size_t At = 0;
  for (const std::string &Part : Parts) {
    At = Text.find(Part, At);
    if (At == std::string::npos) return false;
    At += Part.size();
  }
  return true;
}

// The boot-test application, on the machine's host volume, that prints its load options and
// ends with the status they name.
void PutOptionsEcho(DefaultMachineRun &Run) {
  Run.PutOnHostVolume("OptionsEcho.efi", std::filesystem::path(EMU_PE_IMAGE_DIR) / "OptionsEcho.efi");
}

void SetTimeout(DefaultMachineRun &Run, unsigned Seconds) {
  auto Set = Run.Emu({"boot", "timeout", std::to_string(Seconds)});
  ASSERT_EQ(Set.ExitCode, 0) << Set.Err;
}

TEST(PowerOn, TheSetupKeyDuringTheCountDownEntersSetup) {
  struct Case {
    const char *Setting;  // the machine's setup-key, or none
    const char *Key;
    const char *Prompt;
    bool Setup;
  } Cases[] = {
      {nullptr, "F2", "Press F2 or Esc to enter setup. Booting in 5 seconds.", true},
      {nullptr, "Esc", "Press F2 or Esc to enter setup. Booting in 5 seconds.", true},
      {"F5", "F5", "Press F5 or Esc to enter setup. Booting in 5 seconds.", true},
      // Another key ends the count-down: the first boot option, the USB stick, boots at once.
      {"F5", "F2", "Press F5 or Esc to enter setup. Booting in 5 seconds.", false},
  };
  for (const Case &Each : Cases) {
    SCOPED_TRACE(std::string(Each.Setting ? Each.Setting : "default") + ", " + Each.Key);
    DefaultMachineRun Run;
    if (Each.Setting != nullptr) {
      Run.Change("setup-key = \"F2\"", std::string("setup-key = \"") + Each.Setting + "\"");
    }
    auto Result = Run.Run(std::string("wait \"Booting in\"\ncapture count\nkey ") + Each.Key + "\nwait \"" +
                              (Each.Setup ? "Continue" : BackToSetup) + "\"\ncapture after\nend\n",
                          {});
    ASSERT_EQ(Result.ExitCode, 0) << Result.Err;
    EXPECT_TRUE(Contains(Run.Capture("count"), "Foyer Emulator\n")) << Run.Capture("count");
    EXPECT_TRUE(Contains(Run.Capture("count"), Each.Prompt)) << Run.Capture("count");
    const std::string After = Run.Capture("after");
    EXPECT_EQ(Contains(After, "Front Page"), Each.Setup) << After;
    EXPECT_EQ(Contains(After, BootStubLine), !Each.Setup) << After;
  }
}

TEST(PowerOn, TimeoutCountsDownZeroBootsAtOnceAndFFFFWaits) {
  struct Case {
    unsigned Timeout;
    const char *Script;
    const char *Shown;     // in the capture "shown"
    const char *NotShown;  // nor in it
  } Cases[] = {
      {0, "wait \"Press any key\"\ncapture shown\nend\n", BootStubLine, "Booting in"},
      {3,
       "wait \"Booting in 3 seconds.\"\nwait \"Booting in 2 seconds.\"\nwait \"Booting in 1 second.\"\n"
       "wait \"Press any key\"\ncapture shown\nend\n",
       BootStubLine, "Front Page"},
      // A minute later the machine still waits; a key that is not the setup key boots.
      {0xFFFF,
       "wait \"any other key to boot\"\npause 1min\ncapture shown\nkey Enter\nwait \"Press any key\"\ncapture "
       "booted\nend\n",
       "Press F2 or Esc to enter setup, any other key to boot.", "Booted"},
  };
  for (const Case &Each : Cases) {
    SCOPED_TRACE(Each.Timeout);
    DefaultMachineRun Run;
    SetTimeout(Run, Each.Timeout);
    auto Result = Run.Run(Each.Script, {});
    ASSERT_EQ(Result.ExitCode, 0) << Result.Err;
    EXPECT_TRUE(Contains(Run.Capture("shown"), Each.Shown)) << Run.Capture("shown");
    EXPECT_FALSE(Contains(Run.Capture("shown"), Each.NotShown)) << Run.Capture("shown");
  }
}

// BootNext names an inactive option, which BootOrder never boots: the first power-on boots it
// and deletes BootNext, the second boots from BootOrder.
TEST(PowerOn, BootNextIsBootedOnce) {
  DefaultMachineRun Run;
  PutOptionsEcho(Run);
  ASSERT_EQ(Run.CreateBootOption("Echo", "OptionsEcho.efi", "0 once").ExitCode, 0);
  ASSERT_EQ(Run.Emu({"boot", "inactive", "0"}).ExitCode, 0);
  ASSERT_EQ(Run.Emu({"boot", "next", "0"}).ExitCode, 0);
  SetTimeout(Run, 0);
  const std::string Script = "wait \"Press any key\"\ncapture shown\nend\n";
  auto First = Run.Run(Script, {});
  ASSERT_EQ(First.ExitCode, 0) << First.Err;
  EXPECT_TRUE(InOrder(Run.Capture("shown"), {"Booting Boot0000 \"Echo\".\n", "Load options: 0 once", BackToSetup}))
      << Run.Capture("shown");
  EXPECT_FALSE(Run.GlobalVariable(u"BootNext").has_value());
  auto Second = Run.Run(Script, {});
  ASSERT_EQ(Second.ExitCode, 0) << Second.Err;
  EXPECT_FALSE(Contains(Run.Capture("shown"), "Load options")) << Run.Capture("shown");
  EXPECT_TRUE(Contains(Run.Capture("shown"), BootStubLine)) << Run.Capture("shown");
}

// The first option fails (its program ends with EFI_NOT_FOUND): its status is shown and the
// second one boots.
TEST(PowerOn, BootOrderIsTriedInOrderUntilAnOptionSucceeds) {
  DefaultMachineRun Run;
  PutOptionsEcho(Run);
  ASSERT_EQ(Run.CreateBootOption("Second", "OptionsEcho.efi", "0 second").ExitCode, 0);
  ASSERT_EQ(Run.CreateBootOption("First", "OptionsEcho.efi", "14 missing").ExitCode, 0);
  SetTimeout(Run, 0);
  auto Result = Run.Run("wait \"Press any key\"\ncapture shown\nend\n", {});
  ASSERT_EQ(Result.ExitCode, 0) << Result.Err;
  EXPECT_TRUE(InOrder(Run.Capture("shown"),
                      {"Booting Boot0001 \"First\".\n", "Load options: 14 missing", "\"First\" failed: Not Found.\n",
                       "Booting Boot0000 \"Second\".\n", "Load options: 0 second", BackToSetup}))
      << Run.Capture("shown");
  EXPECT_TRUE(Contains(Result.Err, "OptionsEcho.efi EFI_NOT_FOUND, OptionsEcho.efi EFI_SUCCESS")) << Result.Err;
}

// A machine whose devices hold nothing to boot: every option and the removable-media default
// path fail, and the machine enters setup.
TEST(PowerOn, WhenNothingBootsTheMachineEntersSetup) {
  DefaultMachineRun Run;
  for (const char *Kind : {"ahci", "usb", "network"}) Run.RemoveDevices(Kind);
  SetTimeout(Run, 0);
  auto Result = Run.Run("wait \"Continue\"\nend\n", {});
  ASSERT_EQ(Result.ExitCode, 0) << Result.Err;
  const std::string Log = Run.DebugLog();
  EXPECT_TRUE(Contains(Log, "[Bds] Boot of UEFI Foyer Emulated NVMe FOYER-NVME-0001 1 failed: ")) << Log;
  EXPECT_TRUE(Contains(Log, "[Bds] Boot of Removable media failed: ")) << Log;
  EXPECT_TRUE(Contains(Log, "[Bds] Entering setup")) << Log;
}

// Continue on the front page goes on booting: the first option, the USB stick, whose program
// returns; a key then shows the front page again.
TEST(PowerOn, ContinueBootsTheFirstOption) {
  DefaultMachineRun Run;
  auto Result = Run.Run(
      "wait \"Booting in\"\nkey F2\nwait \"Continue\"\nkey PgDn Up Enter\nwait \"Press any key\"\n"
      "capture booted\nkey Enter\nwait \"Continue\"\nend\n",
      {});
  ASSERT_EQ(Result.ExitCode, 0) << Result.Err;
  EXPECT_TRUE(Contains(Run.Capture("booted"),
                       std::string("Booting Boot0000 \"UEFI Foyer USB Stick 0000001\".\n") + BootStubLine + "\n"))
      << Run.Capture("booted");
  EXPECT_TRUE(Contains(Result.Err, "PlatformBoot (did not return), Foyer EFI_SUCCESS, BOOTX64.EFI EFI_SUCCESS, Foyer"))
      << Result.Err;
}

// Reset on the front page ends the run with a cold reset, or restarts the machine, which counts
// down again.
TEST(PowerOn, ResetFromSetupEndsTheRunOrRestartsTheMachine) {
  struct Case {
    std::vector<std::string> Flags;
    const char *Script;
    std::vector<const char *> Ends;
  } Cases[] = {
      {{},
       "wait \"Booting in\"\nkey F2\nwait \"Continue\"\nkey PgDn Enter\n",
       {"boot 1 ended: reset (cold), status EFI_SUCCESS\n"}},
      {{"--restart-on-reset"},
       "wait \"Booting in\"\nkey F2\nwait \"Continue\"\nkey PgDn Enter\nwait \"Booting in 5 seconds.\"\nkey F2\n"
       "wait \"Continue\"\nend\n",
       {"boot 1 ended: reset (cold), status EFI_SUCCESS\n", "boot 2 ended: returned EFI_SUCCESS (key script ended"}},
  };
  for (const Case &Each : Cases) {
    DefaultMachineRun Run;
    auto Result = Run.Run(Each.Script, Each.Flags);
    EXPECT_EQ(Result.ExitCode, 0) << Result.Err;
    for (const char *End : Each.Ends) EXPECT_TRUE(Contains(Result.Err, End)) << Result.Err;
    EXPECT_EQ(Contains(Result.Err, "boot 2 "), Each.Ends.size() == 2) << Result.Err;
  }
}

// ConIn names the machine's keyboard and any USB keyboard (a USB class node). The boot manager
// connects the PCI buses before the consoles, so the class node finds its USB device and stays
// in ConIn; on a machine without a USB keyboard it is dropped as absent.
TEST(PowerOn, AUsbKeyboardNamedByClassInConInIsKept) {
  const std::vector<uint8_t> UsbKeyboard = {0x03, 0x0F, 0x0B, 0x00, 0xFF, 0xFF, 0xFF, 0xFF,
                                            0x03, 0x01, 0x01, 0x7F, 0xFF, 0x04, 0x00};
  for (const bool Keyboard : {true, false}) {
    SCOPED_TRACE(Keyboard ? "with a USB keyboard" : "without one");
    DefaultMachineRun Run;
    // The devices' setup driver connects every controller in its entry point: without it, only
    // the boot manager connects the buses.
    // In PE mode the driver is a file of the dispatched volume, which starts every driver file it
    // holds: the volume is merged into the machine's instead, and the images run as listed.
    Run.Change(
        "[[image]]\nname = \"DeviceSetup\"\ntype = \"driver\"\nfirmware-file = "
        "\"E0A9CC5E-DC41-4E15-8457-2A650CEBBD0D\"\n",
        "");
    Run.Change("dispatch = true", "dispatch = false");
    if (Keyboard) {
      Run.Change("{ port = 2, class = \"hub\"",
                 "{ port = 3, class = \"keyboard\", product = \"USB Keyboard\" },\n"
                 "  { port = 2, class = \"hub\"");
    }
    auto First = Run.Run("end\n", {});  // ConIn as the console writes it at the first start
    ASSERT_EQ(First.ExitCode, 0) << First.Err;
    auto ConIn = Run.GlobalVariable(u"ConIn");
    ASSERT_TRUE(ConIn.has_value());
    const DevicePathBytes Joined = JoinDevicePathInstances({ConIn->Data, UsbKeyboard});
    std::string Hex;
    for (uint8_t Byte : Joined) {
      char Digits[3];
      std::snprintf(Digits, sizeof(Digits), "%02X", Byte);
      Hex += Digits;
    }
    ASSERT_EQ(Run.Emu({"var", "set", "ConIn", "--attributes", "NV|BS|RT", "--hex", Hex}).ExitCode, 0);
    auto Second = Run.Run("end\n", {});
    ASSERT_EQ(Second.ExitCode, 0) << Second.Err;
    auto After = Run.GlobalVariable(u"ConIn");
    ASSERT_TRUE(After.has_value());
    EXPECT_EQ(After->Data, Keyboard ? Joined : ConIn->Data);
  }
}

}  // namespace
}  // namespace Emulator
