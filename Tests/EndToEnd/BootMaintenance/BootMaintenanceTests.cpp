// End-to-end runs of the boot maintenance manager in `emu run --headless`: each kind of setting
// changed through the screens, then the variables read back byte for byte with
// `emu var get --raw`. The machine is the default one without its disks and network ports, so
// the boot options are those a test stores; runs that pick a file add a host folder holding
// one application.
#include "EmuProcess.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <regex>
#include <sstream>

namespace Emulator {
namespace {

using Bytes = std::vector<uint8_t>;

bool Contains(const std::string &Text, const std::string &Part) { return Text.find(Part) != std::string::npos; }

std::string Replace(std::string Text, const std::string &From, const std::string &To) {
  for (size_t At = Text.find(From); At != std::string::npos; At = Text.find(From, At + To.size())) {
    Text.replace(At, From.size(), To);
  }
  return Text;
}

std::string Hex(const Bytes &Data) {
  static const char Digits[] = "0123456789abcdef";
  std::string Out;
  for (uint8_t Byte : Data) {
    Out += Digits[Byte >> 4];
    Out += Digits[Byte & 0xF];
  }
  return Out;
}

Bytes Ucs2(std::u16string_view Text, bool Terminated = true) {
  Bytes Out;
  for (char16_t Character : Text) Out.insert(Out.end(), {uint8_t(Character), uint8_t(Character >> 8)});
  if (Terminated) Out.insert(Out.end(), {0, 0});
  return Out;
}

Bytes Le16(std::initializer_list<uint16_t> Numbers) {
  Bytes Out;
  for (uint16_t Number : Numbers) Out.insert(Out.end(), {uint8_t(Number), uint8_t(Number >> 8)});
  return Out;
}

// The device path every stored option of these runs names: a file on the (absent) SATA disk.
Bytes DiskFilePath(std::u16string_view File) {
  Bytes Path = {0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x0A, 0x00, 0x00, 0x00, 0x00,  // PciRoot(0x0)
                0x01, 0x01, 0x06, 0x00, 0x00, 0x01,                                      // Pci(0x1,0x0)
                0x03, 0x12, 0x0A, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00};             // Sata(0x0,0xFFFF,0x0)
  Bytes Name = Ucs2(File);
  const size_t Length = 4 + Name.size();
  Path.insert(Path.end(), {0x04, 0x04, uint8_t(Length), uint8_t(Length >> 8)});
  Path.insert(Path.end(), Name.begin(), Name.end());
  Path.insert(Path.end(), {0x7F, 0xFF, 0x04, 0x00});
  return Path;
}

// An option variable in the EFI_LOAD_OPTION layout.
Bytes LoadOption(uint32_t Attributes, std::u16string_view Description, const Bytes &Path, const Bytes &Optional = {}) {
  Bytes Data = {uint8_t(Attributes),       uint8_t(Attributes >> 8), uint8_t(Attributes >> 16),
                uint8_t(Attributes >> 24), uint8_t(Path.size()),     uint8_t(Path.size() >> 8)};
  Bytes Text = Ucs2(Description);
  Data.insert(Data.end(), Text.begin(), Text.end());
  Data.insert(Data.end(), Path.begin(), Path.end());
  Data.insert(Data.end(), Optional.begin(), Optional.end());
  return Data;
}

std::string OptionName(const std::string &Prefix, unsigned Number) {
  char Name[16];
  std::snprintf(Name, sizeof Name, "%s%04X", Prefix.c_str(), Number);
  return Name;
}

// The texts the key scripts wait for, in each language of the form set.
struct Language {
  const char *Code;
  const char *Continue;
  const char *BootOptions;  // the main page's first entry
  const char *AddBootOption;
  const char *DeleteBootOption;
  const char *ChangeBootOrder;
  const char *ChangeOrder;
  const char *Commit;
  const char *AddDriverOption;
  const char *ChangeDriverOrder;
  const char *OptionalData;
  const char *Saved;  // the browser's own status line
  const char *None;   // the last choice of the next boot
  const char *ConsoleOptions;
  const char *ConsoleInput;
  const char *ConsoleOutput;
  const char *ComSetupPage;
  const char *ComBaudRate;
};
const Language English = {"en-US",
                          "Continue",
                          "Boot Options",
                          "Add Boot Option",
                          "Delete Boot Option",
                          "Change Boot Order",
                          "Change the order",
                          "Commit Changes",
                          "Add Driver Option",
                          "Change Driver Order",
                          "Input Optional Data",
                          "Changes saved.",
                          "<NONE>",
                          "Console Options",
                          "Console Input Device Select",
                          "Console Output Device Select",
                          "COM Attribute Setup Page",
                          "Set COM Baud Rate"};
const Language French = {"fr-FR",
                         "Continuer",
                         "Options de d\xc3\xa9marrage",
                         "Ajouter une option de d\xc3\xa9marrage",
                         "Supprimer une option de d\xc3\xa9marrage",
                         "Changer l'ordre de d\xc3\xa9marrage",
                         "Changer l'ordre",
                         "Valider et quitter",
                         "Ajouter une option de pilote",
                         "Changer l'ordre des pilotes",
                         "Donn\xc3\xa9"
                         "es facultatives",
                         "Changes saved.",
                         "<AUCUN>",
                         "Options de console",
                         "Entr\xc3\xa9"
                         "e de la console",
                         "Sortie de la console",
                         "Attributs des ports COM",
                         "D\xc3\xa9"
                         "bit en bauds"};

// A run of the reduced default machine in a scratch folder of its own.
class MaintenanceRun {
 public:
  // WithFolder: a host folder volume holding \APP.EFI (the file the add and boot runs pick):
  // the geometry probe, an application that reports the console geometry it finds.
  // LockBootNext: a driver before Foyer has BootNext locked, so every write of it fails.
  explicit MaintenanceRun(const Language &Texts = English, bool WithFolder = false, bool LockBootNext = false)
      : Texts(Texts) {
    std::ifstream In(DEFAULT_MACHINE_FILE);
    std::stringstream Text;
    Text << In.rdbuf();
    std::string Machine = Text.str();
    Machine = Replace(Machine, "file = \"Database/", std::string("file = \"") + EMU_FOLDER + "/Database/");
    Machine = Replace(Machine, "file = \"Firmware/", std::string("file = \"") + EMU_FOLDER + "/Firmware/");
    Machine = Replace(Machine, "\"Disks/", std::string("\"") + EMU_FOLDER + "/Disks/");
    Machine = Replace(Machine, "debug-log = \"debug.log\"",
                      "debug-log = \"" + (Scratch.Path() / "debug.log").string() + "\"");
    // Without its disks and network ports the machine makes no boot options of its own.
    std::string Reduced;
    std::stringstream Blocks(Machine);
    std::string Block, Line;
    auto Flush = [&]() {
      static const std::regex Dropped("kind = \"(ahci|nvme|usb|network|hostdir)\"");
      if (!std::regex_search(Block, Dropped)) Reduced += Block;
      Block.clear();
    };
    while (std::getline(Blocks, Line)) {
      if (Line.rfind("[[", 0) == 0) Flush();
      Block += Line + "\n";
    }
    Flush();
    if (WithFolder) {
      const auto Folder = Scratch.Path() / "volume";
      std::filesystem::create_directories(Folder);
      std::filesystem::copy_file(std::filesystem::path(EMU_PE_IMAGE_DIR) / "GeometryProbe.efi", Folder / "APP.EFI");
      Reduced += "\n[[device]]\nkind = \"hostdir\"\npath = \"" + Folder.string() + "\"\nlabel = \"APPS\"\n";
    }
    if (LockBootNext) {
      Reduced = Replace(Reduced, "[[image]]\nname = \"Foyer\"",
                        "[[image]]\nname = \"LockBootNext\"\ntype = \"driver\"\n\n[[image]]\nname = \"Foyer\"");
    }
    WriteFile(MachineFile(), Bytes(Reduced.begin(), Reduced.end()));
    if (&Texts != &English) SetAscii("PlatformLang", Texts.Code);
  }

  const Language &Texts;

  std::filesystem::path MachineFile() const { return Scratch.Path() / "machine.toml"; }
  std::filesystem::path Store() const { return Scratch.Path() / "vars.bin"; }
  std::filesystem::path Screens() const { return Scratch.Path() / "screens"; }

  // A store command on this run's store.
  EmuResult Emu(std::vector<std::string> Arguments) {
    Arguments.push_back("--store");
    Arguments.push_back(Store().string());
    return RunEmu(Scratch, Arguments);
  }
  void Set(const std::string &Name, const Bytes &Data) {
    auto Result = Emu({"var", "set", Name, "--hex", Hex(Data)});
    ASSERT_EQ(Result.ExitCode, 0) << Result.Err;
  }
  void SetAscii(const std::string &Name, const std::string &Text) {
    auto Result = Emu({"var", "set", Name, "--ascii", Text});
    ASSERT_EQ(Result.ExitCode, 0) << Result.Err;
  }
  void StoreBoot(unsigned Number, std::u16string_view Description, uint32_t Attributes = 1) {
    Set(OptionName("Boot", Number), LoadOption(Attributes, Description, DiskFilePath(u"\\BOOT.EFI")));
  }
  void StoreDriver(unsigned Number, std::u16string_view Description) {
    Set(OptionName("Driver", Number), LoadOption(1, Description, DiskFilePath(u"\\DRIVER.EFI")));
  }
  // `emu var get NAME --raw`: the variable's bytes, or nullopt when it does not exist.
  std::optional<Bytes> Raw(const std::string &Name) {
    auto Result = Emu({"var", "get", Name, "--raw"});
    if (Result.ExitCode != 0) return std::nullopt;
    return Bytes(Result.Out.begin(), Result.Out.end());
  }

  // Runs the machine with a key script that starts on the maintenance manager's main page.
  EmuResult Run(const std::string &Keys) {
    const std::string Script =
        std::string("wait \"") + Texts.Continue + "\"\nkey Down*4 Enter\nwait \"" + Texts.BootOptions + "\"\n" + Keys;
    WriteFile(Scratch.Path() / "keys.txt", Bytes(Script.begin(), Script.end()));
    std::filesystem::remove_all(Screens());
    return RunEmu(Scratch, {"run", "--headless", "--setup", "--machine", MachineFile().string(), "--images",
                            EMU_IMAGE_DIR, "--store", Store().string(), "--keys",
                            (Scratch.Path() / "keys.txt").string(), "--screen-dir", Screens().string()});
  }
  std::string Capture(const std::string &Name) const { return ReadCapture(Screens(), Name); }
  std::string DebugLog() const { return ReadText(Scratch.Path() / "debug.log"); }

 private:
  TemporaryFolder Scratch;
};

#define ASSERT_RAN(Result) ASSERT_EQ((Result).ExitCode, 0) << (Result).Err

// The main page: Boot Options, Driver Options, Console Options, Boot From File, then the next
// boot and the time-out.
constexpr const char *ToBootNext = "key Down*4 Enter\n";
constexpr const char *ToTimeout = "key Down*5 Enter\n";
constexpr const char *Save = "key F10\nwait \"Changes saved.\"\n";

// The runs below go through the pages in English and in French.
class BootMaintenanceIn : public ::testing::TestWithParam<const Language *> {};

std::string Wait(const char *Text) { return std::string("wait \"") + Text + "\"\n"; }

TEST_P(BootMaintenanceIn, BootNextIsSetAndCleared) {
  MaintenanceRun Run(*GetParam());
  Run.StoreBoot(1, u"Alpha");
  Run.StoreBoot(2, u"Beta");
  Run.Set("BootOrder", Le16({1, 2}));
  // Beta is the option above NONE, where the list opens.
  auto Result = Run.Run(std::string(ToBootNext) + "key Up Enter\n" + Save + "capture set\n");
  ASSERT_RAN(Result);
  EXPECT_TRUE(Contains(Run.Capture("set"), "<Beta>")) << Run.Capture("set");
  EXPECT_EQ(Run.Raw("BootNext"), Le16({2}));

  Result = Run.Run(std::string(ToBootNext) + "key Down Enter\n" + Save + "capture cleared\n");
  ASSERT_RAN(Result);
  EXPECT_TRUE(Contains(Run.Capture("cleared"), Run.Texts.None)) << Run.Capture("cleared");
  EXPECT_EQ(Run.Raw("BootNext"), std::nullopt);
}

TEST(BootMaintenance, TheTimeoutIsWrittenAsTwoBytes) {
  MaintenanceRun Run;
  auto Result = Run.Run(std::string(ToTimeout) + "type \"12\"\nkey Enter\n" + Save + "capture timeout\n");
  ASSERT_RAN(Result);
  EXPECT_TRUE(Contains(Run.Capture("timeout"), "[12]")) << Run.Capture("timeout");
  EXPECT_EQ(Run.Raw("Timeout"), Le16({12}));
}

// A BootNext that cannot be written: the save fails, the commit names the field at offset 4,
// and the variable stays as it was.
TEST(BootMaintenance, AFailedBootNextWriteIsReportedAtItsOffset) {
  MaintenanceRun Run(English, /*WithFolder=*/false, /*LockBootNext=*/true);
  Run.StoreBoot(1, u"Alpha");
  Run.StoreBoot(2, u"Beta");
  Run.Set("BootOrder", Le16({1, 2}));
  Run.Set("BootNext", Le16({1}));
  auto Result = Run.Run(std::string(ToBootNext) + "key Down Enter\nkey F10\nwait \"Saving the changes failed.\"\n" +
                        "capture failed\n");
  ASSERT_RAN(Result);
  EXPECT_TRUE(Contains(Run.DebugLog(), "[LockBootNext] Success")) << Run.DebugLog();
  EXPECT_TRUE(Contains(Run.DebugLog(), "[Bmm] commit failed at offset 0x4: Write Protected")) << Run.DebugLog();
  EXPECT_EQ(Run.Raw("BootNext"), Le16({1}));
}

// Positions 1 and 2 of four; one of them was the next boot.
TEST_P(BootMaintenanceIn, TwoOfFourOptionsAreDeleted) {
  MaintenanceRun Run(*GetParam());
  const Language &T = Run.Texts;
  for (unsigned Number : {1, 2, 3, 4}) Run.StoreBoot(Number, u"Option");
  Run.Set("BootOrder", Le16({1, 2, 3, 4}));
  Run.Set("BootNext", Le16({3}));
  // Boot Options, then Delete Boot Option: Go Back, Add, Delete.
  auto Result = Run.Run("key Enter\n" + Wait(T.DeleteBootOption) + "key Down*2 Enter\n" + Wait(T.Commit) +
                        "key Down Enter Down Enter\ncapture ticked\nkey Down*2 Enter\n" + Wait(T.AddBootOption));
  ASSERT_RAN(Result);
  EXPECT_EQ(Run.Raw("BootOrder"), Le16({1, 4}));
  EXPECT_EQ(Run.Raw("Boot0002"), std::nullopt);
  EXPECT_EQ(Run.Raw("Boot0003"), std::nullopt);
  EXPECT_EQ(Run.Raw("Boot0001"), LoadOption(1, u"Option", DiskFilePath(u"\\BOOT.EFI")));
  EXPECT_EQ(Run.Raw("BootNext"), std::nullopt);
}

// After a deletion the next-boot list on the main page follows the menu: the option above NONE
// is the last one left, not the one that held its place before.
TEST(BootMaintenance, TheNextBootListFollowsADeletion) {
  MaintenanceRun Run;
  for (unsigned Number : {1, 2, 3}) Run.StoreBoot(Number, Number == 1 ? u"One" : Number == 2 ? u"Two" : u"Three");
  Run.Set("BootOrder", Le16({1, 2, 3}));
  auto Result = Run.Run(
      "key Enter\nwait \"Delete Boot Option\"\nkey Down*2 Enter\nwait \"Commit Changes\"\n"
      "key Enter Down*3 Enter\nwait \"Add Boot Option\"\nkey Esc\nwait \"Boot Next Value\"\n" +
      std::string(ToBootNext) + "capture list\nkey Up Enter\n" + Save + "capture chosen\n");
  ASSERT_RAN(Result);
  EXPECT_FALSE(Contains(Run.Capture("list"), "One")) << Run.Capture("list");
  EXPECT_TRUE(Contains(Run.Capture("chosen"), "<Three>")) << Run.Capture("chosen");
  EXPECT_EQ(Run.Raw("BootOrder"), Le16({2, 3}));
  EXPECT_EQ(Run.Raw("BootNext"), Le16({3}));
}

// BootOrder {1, 2, 8, 3} with option 8 hidden: the page shows 1, 2, 3; moved to 3, 1, 2, the
// hidden option stays after the shown ones.
TEST_P(BootMaintenanceIn, TheBootOrderKeepsAHiddenOptionAfterTheShownOnes) {
  MaintenanceRun Run(*GetParam());
  const Language &T = Run.Texts;
  for (unsigned Number : {1, 2, 3}) Run.StoreBoot(Number, u"Shown");
  Run.StoreBoot(8, u"Hidden", 1 | 8);
  Run.Set("BootOrder", Le16({1, 2, 8, 3}));
  // Change Boot Order: the list opens on its first entry; the third moves up twice.
  auto Result =
      Run.Run("key Enter\n" + Wait(T.ChangeBootOrder) + "key Down*3 Enter\n" + Wait(T.ChangeOrder) +
              "key Enter Down*2 \"+\" \"+\" Enter\ncapture reordered\nkey Down Enter\n" + Wait(T.AddBootOption));
  ASSERT_RAN(Result);
  EXPECT_EQ(Run.Raw("BootOrder"), Le16({3, 1, 2, 8}));
}

// Reordered and then discarded: the variable is untouched and the page shows the saved order
// again.
TEST(BootMaintenance, DiscardRestoresTheSavedOrder) {
  MaintenanceRun Run;
  Run.StoreBoot(1, u"First");
  Run.StoreBoot(2, u"Second");
  Run.Set("BootOrder", Le16({1, 2}));
  auto Result = Run.Run(
      "key Enter\nwait \"Change Boot Order\"\nkey Down*3 Enter\nwait \"Change the order\"\n"
      "key Enter Down \"+\" Enter\ncapture pending\nkey Down*2 Enter\nwait \"Add Boot Option\"\n"
      "key Down*3 Enter\nwait \"Change the order\"\ncapture again\n");
  ASSERT_RAN(Result);
  EXPECT_EQ(Run.Raw("BootOrder"), Le16({1, 2}));
  const std::string Again = Run.Capture("again");
  EXPECT_LT(Again.find("First"), Again.find("Second")) << Again;
  const std::string Pending = Run.Capture("pending");
  EXPECT_GT(Pending.find("First"), Pending.find("Second")) << Pending;
}

// DriverOrder {4, 5, 6} with Driver0005 missing: the page shows 4 and 6; swapped, the order
// holds only the options that exist.
TEST_P(BootMaintenanceIn, TheDriverOrderNamesOnlyOptionsThatExist) {
  MaintenanceRun Run(*GetParam());
  const Language &T = Run.Texts;
  Run.StoreDriver(4, u"Four");
  Run.StoreDriver(6, u"Six");
  Run.Set("DriverOrder", Le16({4, 5, 6}));
  // Driver Options, then Change Driver Order (Go Back, Add, Delete, Change).
  auto Result = Run.Run("key Down Enter\n" + Wait(T.ChangeDriverOrder) + "key Down*3 Enter\n" + Wait(T.ChangeOrder) +
                        "key Enter Down \"+\" Enter\ncapture swapped\nkey Down Enter\n" + Wait(T.AddDriverOption));
  ASSERT_RAN(Result);
  EXPECT_EQ(Run.Raw("DriverOrder"), Le16({6, 4}));
}

// The console output mode: 100 x 31 chosen and committed is the setup text size from then on
// (the page offers it as the current mode), writes no variable, and needs a reset, which the
// application asks for when the user leaves.
TEST(BootMaintenance, TheConsoleOutputModeAsksForAReset) {
  MaintenanceRun Run;
  auto Result = Run.Run(
      "key Down*2 Enter\nwait \"Console Output Mode Select\"\nkey Down*4 Enter\nwait \"Set Console Output Mode\"\n"
      // Back on Console Options the highlight is on the link that was used.
      "key Enter Down Enter Down Enter\nwait \"Console Output Mode Select\"\nkey Enter\n"
      "wait \"Set Console Output Mode\"\ncapture chosen\nkey Esc\nwait \"Console Options\"\nkey Esc\n"
      "wait \"Boot Options\"\nkey Esc\nwait \"Continue\"\nkey PgDn Up Enter\nwait \"Press ENTER to reset\"\n"
      "capture reminder\nkey Enter\n");
  ASSERT_RAN(Result);
  EXPECT_TRUE(Contains(Run.Capture("chosen"), "<100 x 31>")) << Run.Capture("chosen");
  EXPECT_TRUE(Contains(Run.Capture("reminder"), "Configuration changed. Reset to apply it Now."));
  EXPECT_TRUE(Contains(Result.Err, "reset (cold)")) << Result.Err;
}

// The position just after the ISA serial node of COM port Uid in Path (its UART node follows),
// or npos.
size_t AfterIsaSerialNode(const Bytes &Path, uint32_t Uid) {
  const Bytes Node = {0x02,
                      0x01,
                      0x0C,
                      0x00,
                      0xD0,
                      0x41,
                      0x01,
                      0x05,
                      uint8_t(Uid),
                      uint8_t(Uid >> 8),
                      uint8_t(Uid >> 16),
                      uint8_t(Uid >> 24)};
  auto Found = std::search(Path.begin(), Path.end(), Node.begin(), Node.end());
  return Found == Path.end() ? std::string::npos : size_t(Found - Path.begin()) + Node.size();
}

// COM port 0's baud rate and terminal type set on its attribute page, then the port chosen as a
// console output, in one run (the attributes live in the console variables only): ConOut's
// instance of the port carries the UART values and the terminal node.
TEST_P(BootMaintenanceIn, ComAttributesAndTerminalTypeGoIntoConOut) {
  MaintenanceRun Run(*GetParam());
  const Language &T = Run.Texts;
  const std::string ToOutputs = "key Down*2 Enter\n" + Wait(T.ConsoleOutput) + "key Down*2 Enter\n" + Wait(T.Commit);
  // Where the port's box is: after the console devices (the prompt is cut at the column edge;
  // the port of UID 0 sits at PCI device 9).
  auto Result = Run.Run(ToOutputs + "capture outputs\n");
  ASSERT_RAN(Result);
  std::stringstream Lines(Run.Capture("outputs"));
  std::string Line;
  size_t Boxes = 0, PortBox = std::string::npos;
  while (std::getline(Lines, Line)) {
    if (!Contains(Line, "[X]") && !Contains(Line, "[ ]")) continue;
    if (PortBox == std::string::npos && Contains(Line, "Pci(0x9,0x0")) PortBox = Boxes;
    Boxes++;
  }
  ASSERT_NE(PortBox, std::string::npos) << Run.Capture("outputs");
  // COM Attribute Setup Page, the first port (UID 0). On its page the baud rate list opens on
  // 115200 (row 0), 19200 is row 3; the terminal type (fifth question) opens on PC_ANSI, VT_UTF8
  // is row 3; Commit Changes and Exit. Then Console Output Device Select: the port's box ticked,
  // Commit Changes and Exit.
  Result = Run.Run("key Down*2 Enter\n" + Wait(T.ComSetupPage) + "key Down*5 Enter\n" + Wait(T.Commit) +
                   "capture ports\nkey Enter\n" + Wait(T.ComBaudRate) +
                   "key Enter Down*3 Enter\n"
                   "key Down*4 Enter Down*3 Enter\ncapture attributes\nkey Down*2 Enter\n" +
                   Wait(T.ComSetupPage) + "key Esc\n" + Wait(T.ConsoleOutput) + "key Up*3 Enter\n" + Wait(T.Commit) +
                   "key Down*" + std::to_string(PortBox) + " Enter\nkey Down*" + std::to_string(Boxes - PortBox) +
                   " Enter\n" + Wait(T.ConsoleOptions));
  ASSERT_RAN(Result);
  const std::string Ports = Run.Capture("ports");
  EXPECT_TRUE(Contains(Ports, "/Serial(0x0)/Uart(115200")) << Ports;
  const std::string Attributes = Run.Capture("attributes");
  EXPECT_TRUE(Contains(Attributes, "<19200>")) << Attributes;
  EXPECT_TRUE(Contains(Attributes, "<VT_UTF8>")) << Attributes;
  auto ConOut = Run.Raw("ConOut");
  ASSERT_TRUE(ConOut);
  const size_t Uart = AfterIsaSerialNode(*ConOut, 0);
  ASSERT_NE(Uart, std::string::npos) << Hex(*ConOut) << Run.DebugLog();
  ASSERT_LE(Uart + 19 + 20, ConOut->size());
  // UART node: type 3, sub-type 0x0E, length 19, reserved, baud (64-bit), data bits, parity,
  // stop bits; then the VT-UTF8 vendor node.
  EXPECT_EQ(Bytes(ConOut->begin() + Uart, ConOut->begin() + Uart + 4), (Bytes{0x03, 0x0E, 19, 0}));
  EXPECT_EQ(Bytes(ConOut->begin() + Uart + 8, ConOut->begin() + Uart + 16), (Bytes{0x00, 0x4B, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Bytes(ConOut->begin() + Uart + 19, ConOut->begin() + Uart + 39),
            (Bytes{0x03, 0x0A, 20,   0,    0xD6, 0xA0, 0x15, 0xAD, 0xEC, 0x8B,
                   0xCF, 0x4A, 0xA0, 0x73, 0xD0, 0x1D, 0xE7, 0x7E, 0x2D, 0x88}));
}

// Every console input turned off: ConIn goes.
TEST_P(BootMaintenanceIn, EveryConsoleInputTurnedOffDeletesConIn) {
  MaintenanceRun Run(*GetParam());
  const Language &T = Run.Texts;
  // First a start that makes the console variables.
  auto Result = Run.Run("capture main\n");
  ASSERT_RAN(Result);
  ASSERT_TRUE(Run.Raw("ConIn"));
  // Console Options, Console Input Device Select; each box is turned off.
  Result =
      Run.Run("key Down*2 Enter\n" + Wait(T.ConsoleInput) + "key Down Enter\n" + Wait(T.Commit) + "capture inputs\n");
  ASSERT_RAN(Result);
  const std::string Inputs = Run.Capture("inputs");
  std::string Keys = "key Down*2 Enter\n" + Wait(T.ConsoleInput) + "key Down Enter\n" + Wait(T.Commit);
  size_t Boxes = 0;
  for (size_t At = Inputs.find("[X]"); At != std::string::npos; At = Inputs.find("[X]", At + 1)) Boxes++;
  ASSERT_GT(Boxes, 0u) << Inputs;
  // The boxes come first; the highlight starts on the first. Each ticked box is turned off.
  std::stringstream Lines(Inputs);
  std::string Line;
  std::vector<bool> Ticked;
  while (std::getline(Lines, Line)) {
    if (Contains(Line, "[X]")) Ticked.push_back(true);
    if (Contains(Line, "[ ]")) Ticked.push_back(false);
  }
  for (size_t Index = 0; Index < Ticked.size(); Index++) {
    if (Ticked[Index]) Keys += "key Enter\n";
    Keys += "key Down\n";
  }
  Keys += "key Enter\n" + Wait(T.ConsoleOutput);
  Result = Run.Run(Keys);
  ASSERT_RAN(Result);
  EXPECT_EQ(Run.Raw("ConIn"), std::nullopt);
}

// A new boot option from \APP.EFI of the host folder, with optional data and no description.
// BootOrder {0, 1}, an orphan Boot0002 and the option the machine made for the folder (Boot0003,
// appended to the order at start): the new option is Boot0004, named after itself.
TEST_P(BootMaintenanceIn, ANewBootOptionWithoutDescriptionIsNamedAfterItsVariable) {
  MaintenanceRun Run(*GetParam(), /*WithFolder=*/true);
  const Language &T = Run.Texts;
  Run.StoreBoot(0, u"Zero");
  Run.StoreBoot(1, u"One");
  Run.Set("BootOrder", Le16({0, 1}));
  Run.StoreBoot(2, u"Orphan");
  // Add Boot Option opens the file explorer: the volume, then APP.EFI; on the new page the
  // optional data (second question) is typed, then Commit Changes and Exit.
  auto Result =
      Run.Run("key Enter\n" + Wait(T.AddBootOption) +
              "key Down Enter\nwait \"APPS\"\nkey Enter\nwait \"APP.EFI\"\nkey Down*2 Enter\n" + Wait(T.OptionalData) +
              "capture new\nkey Down Enter\ntype \"quiet\"\nkey Enter\nkey Down Enter\n" + Wait(T.AddBootOption));
  ASSERT_RAN(Result);
  EXPECT_TRUE(Contains(Run.Capture("new"), "APP.EFI")) << Run.Capture("new");
  ASSERT_EQ(Run.Raw("BootOrder"), Le16({0, 1, 3, 4}));
  auto Stored = Run.Raw("Boot0004");
  ASSERT_TRUE(Stored);
  // The description is the name; the optional data the UCS-2 text with its terminator.
  const Bytes Head = LoadOption(1, u"Boot0004", {});
  ASSERT_GE(Stored->size(), Head.size());
  EXPECT_EQ(Bytes(Stored->begin(), Stored->begin() + 4), Bytes(Head.begin(), Head.begin() + 4));
  EXPECT_EQ(Bytes(Stored->begin() + 6, Stored->begin() + 6 + 18), Ucs2(u"Boot0004"));
  const Bytes Data = Ucs2(u"quiet");
  EXPECT_EQ(Bytes(Stored->end() - Data.size(), Stored->end()), Data);
  EXPECT_EQ(Run.Raw("Boot0002"), LoadOption(1, u"Orphan", DiskFilePath(u"\\BOOT.EFI")));
}

// A new driver option from \APP.EFI with a description and reconnect left ticked.
TEST(BootMaintenance, ANewDriverOptionWithReconnect) {
  MaintenanceRun Run(English, /*WithFolder=*/true);
  // Driver Options, Add Driver Option, Add Driver Option Using File.
  auto Result = Run.Run(
      "key Down Enter\nwait \"Add Driver Option\"\nkey Down Enter\nwait \"Add Driver Option Using File\"\n"
      "key Down Enter\nwait \"APPS\"\nkey Enter\nwait \"APP.EFI\"\nkey Down*2 Enter\n"
      "wait \"Load Option Reconnect\"\nkey Enter\ntype \"Network driver\"\nkey Enter\ncapture typed\n"
      "key Down*3 Enter\nwait \"Driver Options\"\n");
  ASSERT_RAN(Result);
  auto Stored = Run.Raw("Driver0000");
  ASSERT_TRUE(Stored) << Run.Capture("typed");
  EXPECT_EQ(Bytes(Stored->begin(), Stored->begin() + 4), (Bytes{3, 0, 0, 0}));
  EXPECT_EQ(Bytes(Stored->begin() + 6, Stored->begin() + 6 + 30), Ucs2(u"Network driver"));
  EXPECT_EQ(Run.Raw("DriverOrder"), Le16({0}));
}

// Boot From File: the chosen application is started, with the console in its boot geometry,
// and the explorer is shown again when it returns.
TEST(BootMaintenance, BootFromFileStartsTheChosenApplication) {
  MaintenanceRun Run(English, /*WithFolder=*/true);
  auto Result = Run.Run(
      "key Down*3 Enter\nwait \"APPS\"\nkey Enter\nwait \"APP.EFI\"\nkey Down*2 Enter\nwait \"APP.EFI\"\n"
      "capture back\n");
  ASSERT_RAN(Result);
  EXPECT_TRUE(Contains(Run.DebugLog(), "[Probe] video")) << Run.DebugLog();
}

INSTANTIATE_TEST_SUITE_P(Languages, BootMaintenanceIn, ::testing::Values(&English, &French),
                         [](const auto &Info) { return std::string(Info.param == &English ? "English" : "French"); });

}  // namespace
}  // namespace Emulator
