// End-to-end runs of the boot manager menu in `emu run --headless` on the default machine, with
// boot options added to its store by `emu boot` and `emu var`: the active, visible options with
// the legacy ones gathered under their device type, the help text with the device path, the
// French screen, booting an option and coming back to the menu, a failed boot's key prompt in
// the setup geometry, and the reset reminder before a boot.
#include "DefaultMachineRun.h"

#include <gtest/gtest.h>

#include <cstring>

namespace Emulator {
namespace {

// From the front page (language, platform configuration, device manager, boot manager) into
// the boot manager menu.
constexpr const char *ToBootManager = "wait \"Continue\"\nkey Down*3 Enter\nwait \"Boot Manager Menu\"\n";

// The rows of the form area (between the title rule and the bottom rule): the left column,
// trailing blanks dropped, empty rows left out.
std::vector<std::string> MenuRows(const std::string &Screen) {
  std::vector<std::string> Rows;
  int Rules = 0;
  for (const std::string &Line : Lines(Screen)) {
    if (Contains(Line, "───")) {
      if (++Rules == 2) break;
      continue;
    }
    if (Rules != 1) continue;
    std::string Left = Line.substr(0, Line.find("│"));
    Left.erase(Left.find_last_not_of(' ') + 1);
    if (!Left.empty()) Rows.push_back(Left);
  }
  return Rows;
}

// The help column of the form area as one text, without its blanks (the panel wraps it).
std::string HelpText(const std::string &Screen) {
  std::string Text;
  for (const std::string &Line : Lines(Screen)) {
    const size_t Bar = Line.find("│");
    if (Bar == std::string::npos) continue;
    for (char Character : Line.substr(Bar + std::strlen("│"))) {
      if (Character != ' ') Text.push_back(Character);
    }
  }
  return Text;
}

// The default machine without its network ports, so that every option fits the menu's page:
// its devices' options are Boot0000 (USB stick), Boot0001 (SATA disk), Boot0002 (NVMe) and
// Boot0003 (the host folder).
class BootMenuRun : public DefaultMachineRun {
 public:
  BootMenuRun() {
    RemoveDevices("network");
    const EmuResult First = Run("wait \"Continue\"\nend\n");
    EXPECT_EQ(First.ExitCode, 0) << First.Err;
  }
  // `emu ARGUMENTS` on the run's store; the command must succeed.
  void Command(std::vector<std::string> Arguments) {
    Arguments.insert(Arguments.end(), {"--store", Store().string()});
    const EmuResult Result = RunEmu(Folder(), Arguments);
    EXPECT_EQ(Result.ExitCode, 0) << Result.Err;
  }
  std::vector<uint16_t> BootOrder() const {
    std::vector<uint16_t> Order;
    if (auto Stored = GlobalVariable(u"BootOrder")) {
      for (size_t At = 0; At + 1 < Stored->Data.size(); At += 2)
        Order.push_back(uint16_t(Stored->Data[At] | Stored->Data[At + 1] << 8));
    }
    return Order;
  }
  std::pair<uint32_t, uint32_t> PictureSize(const std::string &Name) const {
    for (const auto &Entry : std::filesystem::directory_iterator(Screens())) {
      const std::string File = Entry.path().filename().string();
      if (File.size() > 4 && File.substr(4) == Name + ".png") {
        const DecodedPicture Picture = DecodePng(Entry.path());
        return {Picture.Width, Picture.Height};
      }
    }
    return {0, 0};
  }
};

// Boot000C: active and hidden, with a vendor path of its own.
const char *HiddenOptionHex =
    "09000000"                      // active, hidden
    "1800"                          // path list length
    "480069006400640065006e000000"  // "Hidden"
    "01041400"
    "112233445566778899AABBCCDDEEFF0C"  // VenHw(44332211-...)
    "7FFF0400";

// Legacy hard-drive options at positions 0, 2 and 4 of BootOrder end up at 0, 1 and 2 under one
// subtitle; the CD option gets a subtitle of its own; the inactive and the hidden option have
// no entry. Each entry's help names its device path.
TEST(BootManager, ListsActiveVisibleOptionsWithLegacyGroups) {
  BootMenuRun Run;
  Run.Command({"boot", "create", "--path", "BBS(HD,One)", "--label", "Legacy One", "--number", "7"});
  Run.Command({"boot", "create", "--path", "BBS(HD,Two)", "--label", "Legacy Two", "--number", "8"});
  Run.Command({"boot", "create", "--path", "BBS(HD,Three)", "--label", "Legacy Three", "--number", "9"});
  Run.Command({"boot", "create", "--path", "BBS(CDROM,Disc)", "--label", "Legacy Disc", "--number", "A"});
  Run.Command({"boot", "create", "--path", "VenHw(44332211-6655-8877-99AA-BBCCDDEEFF0B)", "--label", "Switched Off",
               "--number", "B", "--inactive"});
  Run.Command({"var", "set", "Boot000C", "--hex", HiddenOptionHex});
  Run.Command({"boot", "order", "7,1,8,B,9,A,C,0,2,3"});
  auto Result = Run.Run(std::string(ToBootManager) + "capture menu\nkey Down*3\ncapture sata\nend\n");
  ASSERT_EQ(Result.ExitCode, 0) << Result.Err;
  EXPECT_EQ(Run.BootOrder(), (std::vector<uint16_t>{7, 8, 9, 1, 0xB, 0xA, 0xC, 0, 2, 3}));
  EXPECT_EQ(MenuRows(Run.Capture("menu")), (std::vector<std::string>{
                                               " Boot Manager Menu",
                                               " Legacy Hard Drive",
                                               "    Legacy One",
                                               "    Legacy Two",
                                               "    Legacy Three",
                                               "  UEFI Foyer Emulated SATA Disk FOYER-SATA-0001",
                                               " Legacy CD ROM",
                                               "    Legacy Disc",
                                               "  UEFI Foyer USB Stick 0000001",
                                               "  UEFI Foyer Emulated NVMe FOYER-NVME-0001 1",
                                               "  UEFI Non-Block Boot Device",
                                               " Use the <↑> and <↓> keys to choose a boot option, t",
                                           }))
      << Run.Capture("menu");
  EXPECT_TRUE(Contains(HelpText(Run.Capture("menu")), "DevicePath:BBS(HD,One")) << Run.Capture("menu");
  EXPECT_TRUE(Contains(HelpText(Run.Capture("sata")), "DevicePath:PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)"))
      << Run.Capture("sata");
  // The grouping reports each legacy option it finds by its position in BootOrder.
  for (const char *Position : {"0x0", "0x2", "0x4", "0x5"}) {
    EXPECT_TRUE(
        Contains(Run.DebugLog(), std::string("[Wayfinder] ==== Find Legacy Boot Option  ") + Position + "! ===="))
        << Position << "\n"
        << Run.DebugLog();
  }
}

// An entry boots the option at its position in the option array, counting the options that
// have no entry: the USB stick's entry, after an inactive and a hidden option, boots the USB
// stick. Its boot file writes a line and returns; the menu comes back whole, as it was before,
// in the setup geometry.
TEST(BootManager, BootingAnOptionReturnsToTheMenu) {
  BootMenuRun Run;
  Run.Command({"boot", "create", "--path", "VenHw(44332211-6655-8877-99AA-BBCCDDEEFF0B)", "--label", "Switched Off",
               "--number", "B", "--inactive"});
  Run.Command({"var", "set", "Boot000C", "--hex", HiddenOptionHex});
  Run.Command({"boot", "order", "1,B,C,0,2,3"});
  auto Result = Run.Run(std::string(ToBootManager) +
                        "key Down\ncapture before\nkey Enter\nwait \"Boot Manager Menu\"\ncapture after png\nend\n");
  ASSERT_EQ(Result.ExitCode, 0) << Result.Err;
  EXPECT_EQ(Run.Capture("after"), Run.Capture("before"));
  EXPECT_TRUE(Contains(Run.Capture("before"), "UEFI Foyer USB Stick")) << Run.Capture("before");
  EXPECT_EQ(Run.PictureSize("after"), std::make_pair(1024u, 768u));
  const std::string Log = Run.DebugLog();
  EXPECT_TRUE(Contains(Log, "[Bds]Booting UEFI Foyer USB Stick 0000001\r\n")) << Log;
  EXPECT_TRUE(Contains(Log, "Image Return Status = Success")) << Log;
}

// The boot itself runs in the boot geometry, the one the machine started in (800x600, text
// 80x25), which the menu captured at its set-up: the geometry probe, booted from the menu,
// reports what it finds. The menu then comes back in the setup geometry.
TEST(BootManager, TheBootRunsInTheBootGeometry) {
  BootMenuRun Run;
  Run.PutOnHostVolume("GeometryProbe.efi", std::filesystem::path(EMU_PE_IMAGE_DIR) / "GeometryProbe.efi");
  ASSERT_EQ(Run.CreateBootOption("Geometry Probe", "GeometryProbe.efi").ExitCode, 0);
  auto Result = Run.Run(std::string(ToBootManager) +
                        "capture before\nkey Enter\nwait \"Boot Manager Menu\"\ncapture after png\nend\n");
  ASSERT_EQ(Result.ExitCode, 0) << Result.Err;
  EXPECT_EQ(MenuRows(Run.Capture("before")).at(1), "  Geometry Probe") << Run.Capture("before");
  const std::string Log = Run.DebugLog();
  EXPECT_TRUE(Contains(Log, "[Bds]Booting Geometry Probe")) << Log;
  EXPECT_TRUE(Contains(Log, "[Probe] video 800x600 text 80x25")) << Log;
  EXPECT_EQ(Run.PictureSize("after"), std::make_pair(1024u, 768u));
}

// A boot that fails (the test image ends with EFI_NOT_FOUND) shows the key prompt once the
// console is back in the setup geometry; a key brings the menu back whole.
TEST(BootManager, AFailedBootShowsTheKeyPromptInTheSetupGeometry) {
  BootMenuRun Run;
  Run.Command({"boot", "create", "--disk", std::string(EMU_FOLDER) + "/Disks/sata0.img", "--loader",
               "\\EFI\\Tests\\OptionsEcho.efi", "--label", "Echo Failure", "--data", "14 failed"});
  auto Result = Run.Run(std::string(ToBootManager) +
                        "capture before\nkey Enter\nwait \"Press any key\"\ncapture prompt png\nkey Space\n"
                        "wait \"Boot Manager Menu\"\ncapture after\nend\n");
  ASSERT_EQ(Result.ExitCode, 0) << Result.Err;
  EXPECT_TRUE(Contains(Run.Capture("before"), "  Echo Failure")) << Run.Capture("before");
  const std::string Prompt = Run.Capture("prompt");
  EXPECT_EQ(Lines(Prompt).at(0), "Press any key to continue...") << Prompt;
  EXPECT_EQ(Run.PictureSize("prompt"), std::make_pair(1024u, 768u));
  EXPECT_EQ(Run.Capture("after"), Run.Capture("before"));
  EXPECT_TRUE(Contains(Run.DebugLog(), "[Bds]Booting Echo Failure")) << Run.DebugLog();
}

// A change that asks for a reset, saved before a boot is chosen: the reminder comes first and
// Enter resets the machine; nothing is booted. (Back on the front page the highlight is on the
// platform's link, two above the boot manager's.)
TEST(BootManager, AChangeThatNeedsAResetIsAppliedBeforeTheBoot) {
  BootMenuRun Run;
  auto Result = Run.Run(
      "wait \"Continue\"\nkey Down Enter\nwait \"Fast boot\"\nkey Enter F10 Esc\nwait \"Continue\"\n"
      "key Down*2 Enter\nwait \"Boot Manager Menu\"\nkey Enter\nwait \"Press ENTER to reset\"\n"
      "capture reminder\nkey Enter\n");
  EXPECT_EQ(Result.ExitCode, 0) << Result.Err;
  EXPECT_TRUE(Contains(Result.Err, "boot 1 ended: reset (cold), status EFI_SUCCESS\n")) << Result.Err;
  EXPECT_TRUE(Contains(Run.Capture("reminder"), "Configuration changed. Reset to apply it Now."))
      << Run.Capture("reminder");
  EXPECT_FALSE(Contains(Run.DebugLog(), "[Bds]Booting")) << Run.DebugLog();
}

// The menu in French: its title, banner and key help in the language chosen on the front page.
TEST(BootManager, FrenchScreen) {
  BootMenuRun Run;
  auto Result = Run.Run("wait \"Select Language\"\nkey Enter Down Enter\nwait \"Choisir la Langue\"\nend\n");
  ASSERT_EQ(Result.ExitCode, 0) << Result.Err;
  Result = Run.Run("wait \"Continuer\"\nkey Down*3 Enter\nwait \"le Menu d'Option de Botte\"\ncapture french\nend\n");
  ASSERT_EQ(Result.ExitCode, 0) << Result.Err;
  const std::string Screen = Run.Capture("french");
  EXPECT_TRUE(Contains(Lines(Screen).at(0), "Boot Manager")) << Screen;
  const auto Rows = MenuRows(Screen);
  ASSERT_FALSE(Rows.empty()) << Screen;
  EXPECT_EQ(Rows.front(), " le Menu d'Option de Botte") << Screen;
  EXPECT_EQ(Rows.back(), " <↑> pour <↓> changer l'option, <ENTRER> choisir une") << Screen;
}

}  // namespace
}  // namespace Emulator
