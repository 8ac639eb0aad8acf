// `emu run` end to end: the default machine, resets with and without restart, damaged stores and
// malformed machine files.
#include "EmuProcess.h"

#include <gtest/gtest.h>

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
  // and the devices' setup driver, then Foyer, whose front page waits for keys: a headless run without a key script
  // ends there cleanly.
  EXPECT_TRUE(Contains(Result.Err,
                       "emu: boot 1: Almanac EFI_SUCCESS, PlatformSetup EFI_SUCCESS, DeviceSetup EFI_SUCCESS, Foyer"))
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
  auto Refused = RunEmu(Scratch, {"run", "--store", Store.string()});
  EXPECT_EQ(Refused.ExitCode, 2);
  EXPECT_TRUE(Contains(Refused.Err, "emu: store file " + Store.string() + ": truncated header")) << Refused.Err;
  EXPECT_TRUE(Contains(Refused.Err, "--reset-store")) << Refused.Err;
  EXPECT_EQ(ReadFile(Store), Damaged);

  auto Reset = RunEmu(Scratch, {"run", "--store", Store.string(), "--reset-store"});
  EXPECT_EQ(Reset.ExitCode, 0) << Reset.Err;
  auto Aside = Store;
  Aside += ".damaged";
  EXPECT_EQ(ReadFile(Aside), Damaged);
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
      {{"run", "--machine", (Scratch.Path() / "none.toml").string()}, "none.toml: cannot read the machine file\n"},
      {{"frobnicate"}, "A subcommand is required"},
      {{"var", "get"}, "name is required"},
  };
  for (const Case &Each : Cases) {
    auto Result = RunEmu(Scratch, Each.Arguments);
    EXPECT_EQ(Result.ExitCode, 2) << Each.Message;
    EXPECT_TRUE(Contains(Result.Err, Each.Message)) << Result.Err;
  }
}

}  // namespace
}  // namespace Emulator
