// End-to-end boots in `emu run --headless` on the default machine, with the boot probe (Images/
// BootProbe) standing where the boot manager menu will and calling BmBoot. The booted images
// are the efi build's test applications on the SATA disk's system partition: OptionsEcho
// records its load options and BootCurrent in its variable EchoLog, and ends with the status and
// exit data those options ask for. The probe's BootResults variable, the store, the debug log
// and the status-code log show what BmBoot did.
#include "BootRun.h"

namespace Emulator {
namespace {

// A record no variable holds boots under a temporary Boot0000, which stays after the boot and
// stays out of BootOrder; booting the stored option again reuses its number. OptionsEcho sees
// BootCurrent 0000 and its load options; the probe gets the exit data and no BootCurrent after.
TEST(Boot, TemporaryBootOfAnOptionNoVariableHolds) {
  BootRun Run("file \\\\EFI\\\\Tests\\\\OptionsEcho.efi 14 not here;option 0000");
  auto Result = Run.Run();
  // The run's report names the probe's own status beside the failures of the images it booted.
  ASSERT_TRUE(Contains(Result.Err, "BootProbe EFI_SUCCESS")) << Result.Err;

  EXPECT_EQ(Run.Results(),
            (std::vector<std::string>{
                "file \\EFI\\Tests\\OptionsEcho.efi 14 not here -> Not Found exit \"not here\" BootCurrent none",
                "option 0000 -> Not Found exit \"not here\" BootCurrent none"}))
      << Run.DebugLog();
  EXPECT_EQ(Run.Echoes(), (std::vector<std::string>{"Load options: 14 not here; BootCurrent: 0000",
                                                    "Load options: 14 not here; BootCurrent: 0000"}));
  auto Temporary = Run.Stored(u"Boot0000");
  ASSERT_TRUE(Temporary.has_value());
  EXPECT_EQ(Temporary->Attributes,
            uint32_t(EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS));
  EXPECT_FALSE(Run.Stored(u"Boot0001").has_value());
  EXPECT_FALSE(Run.Stored(u"BootOrder").has_value());
  EXPECT_FALSE(Run.Stored(u"BootCurrent").has_value());

  // Ready to boot, load, start and the failure the image returned, for each boot.
  const std::vector<std::string> OneBoot = {"progress 0x03051001", "progress 0x03058000", "progress 0x03058001",
                                            "error 0x03051003 severity 0x40000000", "boot logo: gone"};
  std::vector<std::string> TwoBoots = OneBoot;
  TwoBoots.insert(TwoBoots.end(), OneBoot.begin(), OneBoot.end());
  EXPECT_EQ(Run.BootStatusCodes(), TwoBoots);

  const std::string Log = Run.DebugLog();
  EXPECT_TRUE(Contains(Log, "[Bds]Booting Probe file\r\n")) << Log;
  EXPECT_TRUE(Contains(Log, "[Bds] Expand PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)/HD(1,GPT,")) << Log;
  EXPECT_TRUE(Contains(Log, "/\\EFI\\Tests\\OptionsEcho.efi -> PciRoot(0x0)/Pci(0x1F,0x2)")) << Log;
  EXPECT_TRUE(Contains(Log, "Image Return Status = Not Found\r\n")) << Log;
}

// An auto-created option starts its image with the image's own (empty) load options; an
// option that carries data of its own passes it; the removable-media boot file runs and returns
// success.
TEST(Boot, LoadOptionsOnlyForUserCreatedOptions) {
  BootRun Run(
      "auto \\\\EFI\\\\Tests\\\\OptionsEcho.efi;file \\\\EFI\\\\Tests\\\\OptionsEcho.efi 0 from the user;"
      "file \\\\EFI\\\\BOOT\\\\BOOTX64.EFI");
  auto Result = Run.Run();
  ASSERT_EQ(Result.ExitCode, 0) << Result.Err;
  EXPECT_EQ(Run.Echoes(), (std::vector<std::string>{"Load options: (none); BootCurrent: 0000",
                                                    "Load options: 0 from the user; BootCurrent: 0001"}));
  EXPECT_EQ(Run.Results(),
            (std::vector<std::string>{
                "auto \\EFI\\Tests\\OptionsEcho.efi -> Success exit \"\" BootCurrent none",
                "file \\EFI\\Tests\\OptionsEcho.efi 0 from the user -> Success exit \"from the user\" BootCurrent none",
                "file \\EFI\\BOOT\\BOOTX64.EFI -> Success exit \"\" BootCurrent none"}));
  EXPECT_TRUE(Contains(Run.DebugLog(), "Image Return Status = Success\r\n"));
}

// A legacy option ends unsupported, and an image for another machine is no boot image: both
// leave BootCurrent set, and the second reports the load error.
TEST(Boot, LegacyAndForeignImagesLeaveBootCurrent) {
  BootRun Run("bbs;file \\\\EFI\\\\Tests\\\\OtherMachine.efi");
  auto Result = Run.Run();
  ASSERT_EQ(Result.ExitCode, 0) << Result.Err;
  EXPECT_EQ(Run.Results(),
            (std::vector<std::string>{"bbs -> Unsupported exit \"\" BootCurrent 0000",
                                      "file \\EFI\\Tests\\OtherMachine.efi -> Not Found exit \"\" BootCurrent 0001"}));
  EXPECT_EQ(Run.BootStatusCodes(), (std::vector<std::string>{"progress 0x03051001", "progress 0x03051001",
                                                             "error 0x03051002 severity 0x40000000"}));
  EXPECT_TRUE(Run.Echoes().empty());
}

// The rows of the memory-type table in the debug log: "type previous current next" as numbers.
std::vector<std::vector<uint32_t>> MemoryRows(const std::string &Log) {
  std::vector<std::vector<uint32_t>> Rows;
  for (const std::string &Line : Lines(Log)) {
    unsigned Type, Previous, Current, Next;
    char Tail;
    if (Line.size() == 36 &&
        std::sscanf(Line.c_str(), "  %2x    %8x  %8x  %8x%c", &Type, &Previous, &Current, &Next, &Tail) == 4) {
      Rows.push_back({Type, Previous, Current, Next});
    }
  }
  return Rows;
}

// The first boot starts from the machine's list and saves this boot's use for the next, which
// starts from the saved list; a boot with default settings starts from the machine's list again.
TEST(Boot, MemoryTypeInformationCarriesOverToTheNextBoot) {
  BootRun Run("file \\\\EFI\\\\BOOT\\\\BOOTX64.EFI",
              "memory-type-information = [{ type = 4, pages = 1 }, { type = 9, pages = 0x40 }]\n");
  ASSERT_EQ(Run.Run().ExitCode, 0);
  auto First = MemoryRows(Run.DebugLog());
  ASSERT_EQ(First.size(), 2u) << Run.DebugLog();
  // Boot-services data: far more than one page was used, so the next boot reserves 125 % of it.
  EXPECT_EQ(First[0][0], 4u);
  EXPECT_EQ(First[0][1], 1u);
  EXPECT_GT(First[0][2], 1u);
  EXPECT_EQ(First[0][3], First[0][2] + First[0][2] / 4);
  // ACPI reclaim memory: far less used than reserved (the ACPI tables), so the reservation stays
  // in a normal boot.
  EXPECT_EQ(First[1][0], 9u);
  EXPECT_EQ(First[1][1], 0x40u);
  EXPECT_LT(First[1][2] + First[1][2] / 2, 0x40u);
  EXPECT_EQ(First[1][3], 0x40u);
  EXPECT_TRUE(Contains(Run.DebugLog(), "Memory Type Information settings change.\r\n"));
  auto Saved = Run.Stored(u"MemoryTypeInformation",
                          {0x4C19049F, 0x4137, 0x4DD3, {0x9C, 0x10, 0x8B, 0x97, 0xA8, 0x3F, 0xFD, 0xFA}});
  ASSERT_TRUE(Saved.has_value());
  EXPECT_EQ(Saved->Attributes, uint32_t(EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS));
  std::vector<uint8_t> Expected(24, 0);
  const uint32_t Words[] = {4, First[0][3], 9, 0x40, 15, 0};
  std::memcpy(Expected.data(), Words, sizeof(Words));
  EXPECT_EQ(Saved->Data, Expected);

  ASSERT_EQ(Run.Run().ExitCode, 0);
  auto Second = MemoryRows(Run.DebugLog());
  ASSERT_EQ(Second.size(), 2u);
  EXPECT_EQ(Second[0][1], First[0][3]);

  BootRun Defaults("file \\\\EFI\\\\BOOT\\\\BOOTX64.EFI",
                   "memory-type-information = [{ type = 4, pages = 1 }]\nboot-mode = \"default-settings\"\n");
  ASSERT_EQ(Defaults.Run().ExitCode, 0);
  ASSERT_EQ(Defaults.Run().ExitCode, 0);
  auto Again = MemoryRows(Defaults.DebugLog());
  ASSERT_EQ(Again.size(), 1u);
  EXPECT_EQ(Again[0][1], 1u);
}

}  // namespace
}  // namespace Emulator
