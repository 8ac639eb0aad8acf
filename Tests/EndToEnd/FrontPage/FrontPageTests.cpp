// End-to-end runs of the real Foyer in `emu run --headless --setup` on the default machine, or
// on the default machine with another SMBIOS table set, a test-key platform or a geometry probe
// as its first boot option: the banner, the language choice and its persistence, the link to a form set Foyer did
// not register, Continue, Reset, and the reset reminder after a change that needs a reset.
#include "DefaultMachineRun.h"

#include "Console/BuiltInFont.h"
#include "Console/FrameBufferText.h"
#include "Smbios/Smbios.h"

#include <Guid/GlobalVariable.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

namespace Emulator {
namespace {

// The fixture's earlier name, kept for the front-page tests that still use it.
using FrontPageRun = DefaultMachineRun;

// The known table set of the banner test: the system's product name index points past its
// strings, the first processor socket is empty, two are populated, and memory is mapped by a
// 32-bit record (8 GiB) and an extended record (4 GiB).
std::vector<uint8_t> KnownTable() {
  const std::vector<SmbiosRecord> Parts = {
      SmbiosRecordBuilder(0, 0x18, 0).Put8(4, 1).Put8(5, 2).Finish({"Known Vendor", "KNOWN-BIOS 4.2"}),
      SmbiosRecordBuilder(1, 0x1B, 1).Put8(4, 1).Put8(5, 7).Finish({"Known Maker", "Known Family"}),
      SmbiosRecordBuilder(4, 0x2A, 2).Put8(0x10, 1).Put16(0x16, 1000).Put8(0x18, 0x00).Finish({"Ghost CPU"}),
      SmbiosRecordBuilder(4, 0x2A, 3).Put8(0x10, 1).Put16(0x16, 3005).Put8(0x18, 0x41).Finish({"Known CPU Model"}),
      SmbiosRecordBuilder(4, 0x2A, 4).Put8(0x10, 1).Put16(0x16, 2000).Put8(0x18, 0x41).Finish({"Second CPU"}),
      SmbiosRecordBuilder(19, 0x1F, 5).Put32(4, 0).Put32(8, 0x7FFFFF).Finish({}),
      SmbiosRecordBuilder(19, 0x1F, 6)
          .Put32(4, 0xFFFFFFFF)
          .Put32(8, 0xFFFFFFFF)
          .Put64(0x0F, 0x100000000ULL)
          .Put64(0x17, 0x1FFFFFFFFULL)
          .Finish({}),
      SmbiosRecordBuilder(127, 4, 7).Finish({}),
  };
  return JoinSmbiosRecords(Parts);
}

TEST(FrontPage, BannerFromAKnownSmbiosDumpAndTheTestKey) {
  DefaultMachineRun Run("source = \"dump\"\nfile = \"known.dump\"", /*TestKey=*/true);
  SmbiosTables Tables = ParseSmbiosTable(KnownTable());
  ASSERT_TRUE(Tables.Problems.empty());
  Run.WriteBytes("known.dump", WriteSmbiosDump(Tables));
  auto Result = Run.Run("wait \"Continue\"\ncapture front\nend\n");
  ASSERT_EQ(Result.ExitCode, 0) << Result.Err;
  const std::string Screen = Run.Capture("front");
  const auto Rows = Lines(Screen);
  ASSERT_GE(Rows.size(), 6u) << Screen;
  // Line 1: the product name's index is past the string set.
  EXPECT_EQ(Rows[1], " Missing String") << Screen;
  // Line 2: the first populated socket's version and speed (3005 MHz).
  EXPECT_TRUE(Contains(Rows[2], " Known CPU Model")) << Screen;
  EXPECT_TRUE(Rows[2].ends_with("3.00 GHz")) << Screen;
  EXPECT_FALSE(Contains(Screen, "Second CPU"));
  EXPECT_FALSE(Contains(Screen, "Ghost CPU"));
  // Line 3: the BIOS version, and 8192 + 4096 MiB from the two mapped-address records.
  EXPECT_TRUE(Contains(Rows[3], " KNOWN-BIOS 4.2")) << Screen;
  EXPECT_TRUE(Rows[3].ends_with("12288 MB RAM")) << Screen;
  // Line 5 left: the test-key warning.
  EXPECT_NE(LineWith(Screen, "WARNING: Test key detected."), "") << Screen;
}

TEST(FrontPage, DefaultMachineShowsTheSampleTablesAndNoWarning) {
  DefaultMachineRun Run;
  auto Result = Run.Run("wait \"Continue\"\ncapture front\nend\n");
  ASSERT_EQ(Result.ExitCode, 0) << Result.Err;
  const std::string Screen = Run.Capture("front");
  EXPECT_TRUE(Contains(Screen, " Foyer Emulated Machine\n")) << Screen;
  EXPECT_TRUE(Contains(LineWith(Screen, "Emulated x86-64 Processor"), "2.40 GHz")) << Screen;
  EXPECT_TRUE(Contains(LineWith(Screen, "FOYER.0.1.0"), "8192 MB RAM")) << Screen;
  EXPECT_FALSE(Contains(Screen, "WARNING")) << Screen;
}

TEST(FrontPage, TheMenuListsAFormSetThatAnotherDriverRegistered) {
  DefaultMachineRun Run;
  auto Result =
      Run.Run("wait \"Continue\"\ncapture front\nkey Down Enter\nwait \"Fast boot\"\ncapture platform\nend\n");
  ASSERT_EQ(Result.ExitCode, 0) << Result.Err;
  // From top to bottom: the language choice, an empty line, the link, an empty line, Continue
  // and Reset.
  std::vector<std::string> Menu;
  for (const std::string &Line : Lines(Run.Capture("front"))) {
    const std::string Left = Line.substr(0, std::min<size_t>(Line.size(), 53));
    if (Contains(Left, "Select Language") || Contains(Left, "Platform Configuration") || Contains(Left, "Continue") ||
        Contains(Left, "Device Manager") || Contains(Left, "Reset")) {
      Menu.push_back(Left.substr(0, Left.find_last_not_of(' ') + 1));
    }
  }
  EXPECT_EQ(Menu, (std::vector<std::string>{"  Select Language          <English>", "  ►Platform Configuration",
                                            "  ►Device Manager", "  Continue", "  Reset"}))
      << Run.Capture("front");
  EXPECT_TRUE(Contains(Run.Capture("platform"), "Platform Configuration")) << Run.Capture("platform");
}

TEST(FrontPage, LanguageChoiceWritesPlatformLangThatLastsAcrossRuns) {
  DefaultMachineRun Run;
  // The machine's PlatformLangCodes "en-US;fr-FR": the second entry is "fr-FR", named in French.
  auto Result = Run.Run("wait \"Select Language\"\nkey Enter Down Enter\nwait \"Choisir la Langue\"\nend\n");
  ASSERT_EQ(Result.ExitCode, 0) << Result.Err;
  auto Lang = Run.GlobalVariable(u"PlatformLang");
  ASSERT_TRUE(Lang.has_value());
  EXPECT_EQ(Lang->Data, (std::vector<uint8_t>{'f', 'r', '-', 'F', 'R', 0}));
  EXPECT_EQ(Lang->Attributes, 7u);

  // The next start reads it back: French texts, and "Français" marked as the current choice.
  Result = Run.Run("wait \"Continuer\"\ncapture again\nend\n");
  ASSERT_EQ(Result.ExitCode, 0) << Result.Err;
  const std::string Screen = Run.Capture("again");
  EXPECT_TRUE(Contains(LineWith(Screen, "Choisir la Langue"), "<Français>")) << Screen;
}

// Continue goes on booting: the first boot option, the probe, finds the boot geometry.
TEST(FrontPage, ContinueReturnsSuccessWithTheBootGeometryRestored) {
  DefaultMachineRun Run("source = \"sample\"", false, /*Probe=*/true);
  auto Result = Run.Run("wait \"Continue\"\nkey PgDn Up Enter\n");
  ASSERT_EQ(Result.ExitCode, 0) << Result.Err;
  EXPECT_TRUE(Contains(Result.Err, "Foyer EFI_SUCCESS, GeometryProbe.efi EFI_SUCCESS")) << Result.Err;
  EXPECT_TRUE(Contains(Result.Err, "boot 1 ended: returned EFI_SUCCESS (key script ended)\n")) << Result.Err;
  // The machine starts at 800x600; setup runs at 1024x768 (configuration values 28 and 21).
  EXPECT_TRUE(Contains(Run.DebugLog(), "[Probe] video 800x600 text 80x25")) << Run.DebugLog();
}

TEST(FrontPage, AConsoleWithoutGraphicsStillShowsTheFrontPage) {
  DefaultMachineRun Run("source = \"sample\"", false, /*Probe=*/true, /*TextOnly=*/true);
  auto Result = Run.Run("wait \"Continue\"\ncapture front\nkey PgDn Up Enter\n");
  ASSERT_EQ(Result.ExitCode, 0) << Result.Err;
  EXPECT_TRUE(Contains(Run.Capture("front"), "Foyer Emulated Machine")) << Run.Capture("front");
  EXPECT_TRUE(Contains(Result.Err, "Foyer EFI_SUCCESS, GeometryProbe.efi EFI_SUCCESS")) << Result.Err;
  EXPECT_TRUE(Contains(Run.DebugLog(), "[Probe] video 0x0 text 80x25")) << Run.DebugLog();
}

TEST(FrontPage, ResetResetsTheMachineCold) {
  DefaultMachineRun Run;
  auto Result = Run.Run("wait \"Continue\"\nkey PgDn Enter\n");
  EXPECT_EQ(Result.ExitCode, 0) << Result.Err;
  EXPECT_TRUE(Contains(Result.Err, "boot 1 ended: reset (cold), status EFI_SUCCESS\n")) << Result.Err;
}

TEST(FrontPage, AChangeThatNeedsAResetShowsTheReminderUntilEnter) {
  DefaultMachineRun Run;
  // Toggle the platform's fast-boot setting (it asks for a reset), save, go back, Continue.
  auto Result = Run.Run(
      "wait \"Continue\"\nkey Down Enter\nwait \"Fast boot\"\nkey Enter F10 Esc\nwait \"Continue\"\n"
      "key PgDn Up Enter\nwait \"Press ENTER to reset\"\ncapture first\nkey \"a\" Esc\n"
      "wait \"Press ENTER to reset\"\ncapture again\nkey Enter\n");
  EXPECT_EQ(Result.ExitCode, 0) << Result.Err;
  EXPECT_TRUE(Contains(Result.Err, "boot 1 ended: reset (cold), status EFI_SUCCESS\n")) << Result.Err;
  for (const char *Name : {"first", "again"}) {
    const std::string Screen = Run.Capture(Name);
    const auto Rows = Lines(Screen);
    ASSERT_GE(Rows.size(), 14u) << Screen;
    EXPECT_EQ(
        Rows[10], std::string(16, ' ') + "┌" +
                      [] {
                        std::string Edge;
                        for (int Index = 0; Index < 45; Index++) Edge += "─";
                        return Edge;
                      }() +
                      "┐")
        << Screen;
    EXPECT_EQ(Rows[11], std::string(16, ' ') + "│Configuration changed. Reset to apply it Now.│") << Screen;
    EXPECT_EQ(Rows[12], std::string(16, ' ') + "│            Press ENTER to reset             │") << Screen;
  }
}

// Esc back from a menu puts the highlight on the link that opened it; the key hints offer F9
// and F10 only on forms whose questions hold values.
TEST(FrontPage, EscBackHighlightsTheLinkUsedAndHintsFitTheForm) {
  DefaultMachineRun Run;
  auto Result = Run.Run(
      "wait \"Continue\"\ncapture front\nkey Down Down Enter\nwait \"Devices List\"\ncapture devices\n"
      "key Esc\nwait \"Continue\"\ncapture back attributes\nend\n");
  ASSERT_EQ(Result.ExitCode, 0) << Result.Err;
  EXPECT_TRUE(Contains(Run.Capture("front"), "F9=Reset to Defaults  F10=Save")) << Run.Capture("front");
  const std::string Devices = Run.Capture("devices");
  EXPECT_TRUE(Contains(Devices, "Esc=Exit")) << Devices;
  EXPECT_FALSE(Contains(Devices, "F10=Save")) << "the device manager lists links only\n" << Devices;
  const auto Text = Lines(Run.Capture("back"));
  const auto Attributes = Lines(Run.Capture("back.attributes"));
  for (size_t Row = 0; Row < Text.size() && Row < Attributes.size(); ++Row) {
    const size_t Column = Text[Row].find("Device Manager");
    if (Column == std::string::npos || Text[Row].find("Platform") != std::string::npos) continue;
    // The text capture is UTF-8 (the link mark is three bytes); the attribute row has two digits a cell.
    const size_t Cell = Utf8ToUcs2(Text[Row].substr(0, Column)).value_or(std::u16string()).size();
    EXPECT_EQ(Attributes[Row].substr(2 * Cell, 2), "30") << "highlighted (black on cyan)\n" << Run.Capture("back");
    return;
  }
  ADD_FAILURE() << "no Device Manager row\n" << Run.Capture("back");
}

// The picture of the front page shows its text as a monitor would: at setup resolution, the
// 80x25 text area in the middle, each known glyph pixel for pixel in the colours of its cell.
TEST(FrontPage, APictureCaptureShowsTheFrontPageInTheFrameBuffer) {
  DefaultMachineRun Run;
  auto Result = Run.Run("wait \"Continue\"\ncapture front attributes png\nend\n");
  ASSERT_EQ(Result.ExitCode, 0) << Result.Err;
  const DecodedPicture Picture = DecodePng(Run.Folder().Path() / "screens" / "001-front.png");
  ASSERT_EQ(Picture.Width, 1024u);
  ASSERT_EQ(Picture.Height, 768u);
  const auto Text = Lines(Run.Capture("front"));
  const auto Attributes = Lines(Run.Capture("front.attributes"));
  ASSERT_GE(Attributes.size(), 25u);
  const uint32_t Left = (1024 - 80 * 8) / 2, Top = (768 - 25 * 19) / 2;
  EXPECT_EQ(Picture.At(0, 0), 0u);
  EXPECT_EQ(Picture.At(Left - 1, Top + 5), 0u);
  // Each word's cells, found in the text capture: the glyph's set bits in the foreground
  // colour of its attribute, the others in its background colour.
  struct Known {
    std::u16string Word;
    uint32_t Background;  // the colour the test expects, not derived from the capture
  };
  const Known Words[] = {{u"Front Page", 0x0000AA},
                         {u"Continue", 0x000000},
                         {u"Reset", 0x000000},
                         {u"►Platform Configuration", 0x000000},
                         {u"<English>", 0x00AAAA}};
  for (const Known &Word : Words) {
    SCOPED_TRACE(ShownUtf8(Word.Word));
    uint32_t Row = 0, Column = 0;
    bool Found = false;
    for (; Row < Text.size() && !Found; Row++) {
      const std::u16string Line = Utf8ToUcs2(Text[Row]).value_or(std::u16string());
      if (size_t At = Line.find(Word.Word); At != std::u16string::npos) {
        Column = uint32_t(At);
        Found = true;
        break;
      }
    }
    ASSERT_TRUE(Found);
    for (uint32_t Index = 0; Index < Word.Word.size(); Index++) {
      const uint8_t Attribute = uint8_t(std::stoul(Attributes[Row].substr(2 * (Column + Index), 2), nullptr, 16));
      const uint32_t Foreground = AttributeColour(Attribute & 0x0F);
      const uint32_t Background = AttributeColour(Attribute >> 4);
      EXPECT_EQ(Background, Word.Background);
      const uint8_t *Glyph = BuiltInGlyph(Word.Word[Index]);
      ASSERT_NE(Glyph, nullptr);
      for (uint32_t Y = 0; Y < GlyphCellHeight; Y++) {
        for (uint32_t X = 0; X < GlyphCellWidth; X++) {
          const uint32_t Expected = (Glyph[Y] & (0x80 >> X)) ? Foreground : Background;
          ASSERT_EQ(Picture.At(Left + (Column + Index) * 8 + X, Top + Row * 19 + Y), Expected)
              << "character " << Index << ", pixel " << X << "," << Y;
        }
      }
    }
  }
}

}  // namespace
}  // namespace Emulator

namespace Emulator {
namespace {

// The form title and the entries of a capture: the lines of the left column that begin with
// "►", without the marker and the trailing blanks.
std::vector<std::string> Entries(const std::string &Screen) {
  std::vector<std::string> Out;
  for (const std::string &Line : Lines(Screen)) {
    const size_t At = Line.find("►");
    if (At == std::string::npos || At > 4) continue;
    std::string Left = Line.substr(At + std::strlen("►"));
    Left = Left.substr(0, Left.find("│"));
    Out.push_back(Left.substr(0, Left.find_last_not_of(' ') + 1));
  }
  return Out;
}

// The network stacks' form sets of the default machine keep their setting in NetStack0..3.
constexpr EFI_GUID NetworkSetupGuid = {0x7A2F4D18, 0x6C3B, 0x4F90, {0x8B, 0x52, 0x1E, 0x4D, 0x9C, 0x36, 0x57, 0xF2}};

// From the front page: the device manager lists the SATA controller's form set and one network
// entry; the network list has one entry per MAC text (the VLAN port with its suffix); each MAC
// page lists the form sets of every stack with that MAC; a value saved on a stack's page reaches
// that stack's store.
TEST(DeviceManager, ListsDeviceFormSetsAndGroupsNetworkStacksByMac) {
  DefaultMachineRun Run;
  auto Result = Run.Run(
      "wait \"Continue\"\nkey Down Down Enter\nwait \"Devices List\"\ncapture main\n"
      "key Down Enter\nwait \"MAC:\"\ncapture list\n"
      "key Enter\nwait \"HTTP Boot\"\ncapture first\nkey Esc\nwait \"MAC:\"\n"
      "key Down Enter\nwait \"IPv6 Network\"\ncapture vlan\n"
      "key Enter\nwait \"Use DHCPv6\"\nkey Enter F10\nwait \"[X]\"\nend\n");
  ASSERT_EQ(Result.ExitCode, 0) << Result.Err;
  EXPECT_EQ(Entries(Run.Capture("main")), (std::vector<std::string>{"SATA Controller", "Network Device List"}))
      << Run.Capture("main");
  EXPECT_EQ(Entries(Run.Capture("list")),
            (std::vector<std::string>{"MAC:52:54:00:12:34:56", "MAC:52:54:00:65:43:21\\0064"}))
      << Run.Capture("list");
  EXPECT_TRUE(Contains(Run.Capture("first"), "Network Device MAC:52:54:00:12:34:56")) << Run.Capture("first");
  EXPECT_EQ(Entries(Run.Capture("first")),
            (std::vector<std::string>{"IPv4 Network Configuration", "HTTP Boot Configuration"}))
      << Run.Capture("first");
  EXPECT_TRUE(Contains(Run.Capture("vlan"), "Network Device MAC:52:54:00:65:43:21\\0064")) << Run.Capture("vlan");
  EXPECT_EQ(Entries(Run.Capture("vlan")), (std::vector<std::string>{"IPv6 Network Configuration"}))
      << Run.Capture("vlan");

  // Exactly one stack's store holds the saved check box: the IPv6 stack's.
  std::vector<std::u16string> Set;
  for (const std::u16string Name : {u"NetStack0", u"NetStack1", u"NetStack2", u"NetStack3"}) {
    auto Stored = Run.StoredVariable(Name, NetworkSetupGuid);
    if (Stored && Stored->Data == std::vector<uint8_t>{1}) Set.push_back(Name);
  }
  EXPECT_EQ(Set.size(), 1u);
}

// The NVMe driver's form set, of the driver-list class, keeps its setting in NvmeDriver.
constexpr EFI_GUID NvmeDriverGuid = {0x3E6C1A95, 0x4B2D, 0x4C7E, {0xA1, 0x38, 0x5F, 0x92, 0x0B, 0x6D, 0xE4, 0x27}};

// From the front page: the maintenance manager's main page lists the form sets of the
// driver-list class after its own four links; the NVMe driver's entry opens that driver's form
// set, and a value saved there reaches the driver's store.
TEST(BootMaintenance, TheMainPageListsTheDriversFormSets) {
  DefaultMachineRun Run;
  auto Result = Run.Run(
      "wait \"Continue\"\nkey Down*4 Enter\nwait \"Boot From File\"\ncapture main\n"
      "key Down*4\ncapture entry\nkey Enter\nwait \"Power saving\"\ncapture driver\n"
      "key Enter F10\nwait \"[X]\"\nend\n");
  ASSERT_EQ(Result.ExitCode, 0) << Result.Err;
  EXPECT_EQ(Entries(Run.Capture("main")), (std::vector<std::string>{"Boot Options", "Driver Options", "Console Options",
                                                                    "Boot From File", "NVMe Driver Options"}))
      << Run.Capture("main");
  EXPECT_TRUE(Contains(Run.Capture("entry"), "Settings of the NVMe")) << Run.Capture("entry");
  EXPECT_TRUE(Contains(Lines(Run.Capture("driver")).at(0), "NVMe Driver Options")) << Run.Capture("driver");
  const auto Stored = Run.StoredVariable(u"NvmeDriver", NvmeDriverGuid);
  ASSERT_TRUE(Stored.has_value());
  EXPECT_EQ(Stored->Data, std::vector<uint8_t>{1});
}

// The device manager in French: its main form is built at set-up, so the start after the
// language choice shows the drivers' French titles; the device manager's texts without French
// wording show the English text.
TEST(DeviceManager, FrenchScreen) {
  DefaultMachineRun Run;
  auto Result = Run.Run("wait \"Select Language\"\nkey Enter Down Enter\nwait \"Choisir la Langue\"\nend\n");
  ASSERT_EQ(Result.ExitCode, 0) << Result.Err;
  Result = Run.Run("wait \"Continuer\"\nkey Down Down Enter\nwait \"Devices List\"\ncapture french\nend\n");
  ASSERT_EQ(Result.ExitCode, 0) << Result.Err;
  const std::string Screen = Run.Capture("french");
  EXPECT_TRUE(Contains(Screen, "Device Manager")) << Screen;
  EXPECT_EQ(Entries(Screen), (std::vector<std::string>{"Contrôleur SATA", "Network Device List"})) << Screen;
  EXPECT_TRUE(Contains(Screen, "Press ESC to exit.")) << Screen;
}

}  // namespace
}  // namespace Emulator
