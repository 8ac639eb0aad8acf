// A firmware volume built by fvtool, listed by it, and booted: the configuration database
// driver packed with its database (PE32, user-interface and the raw sections of the database
// and its vital-product-data region) and Foyer as an application; the default machine naming
// that volume instead of its firmware files starts Almanac, which reads its database from the
// volume's raw section, and shows the front page at the setup resolution the database holds. A
// volume without Almanac's file stops Almanac at its first read. The default machine in PE mode
// starts from the volume the build packs, its drivers dispatched in the volume's file order.
#include "EmuProcess.h"

#include <Pi/PiDependency.h>
#include <Pi/PiFirmwareFile.h>
#include <Protocol/Pcd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace Emulator {
namespace {

constexpr char AlmanacFile[] = "80CF7257-87AB-47F9-A3FE-D50B76D89541";
constexpr char FoyerFile[] = "462CAA21-7614-4503-836E-8AB6F4662331";

bool Contains(const std::string &Text, const std::string &Part) { return Text.find(Part) != std::string::npos; }

std::string Replace(std::string Text, const std::string &From, const std::string &To) {
  for (size_t At = Text.find(From); At != std::string::npos; At = Text.find(From, At + To.size()))
    Text.replace(At, From.size(), To);
  return Text;
}

void WriteText(const std::filesystem::path &File, const std::string &Text) {
  WriteFile(File, std::vector<uint8_t>(Text.begin(), Text.end()));
}

class FirmwareVolumeBoot : public ::testing::Test {
 protected:
  // The host build runs Almanac's and Foyer's shared objects; the volume's PE32 sections hold
  // stand-in images (a DOS header) as a volume for the host build does.
  void SetUp() override {
    std::vector<uint8_t> StandIn(64, 0);
    StandIn[0] = 'M';
    StandIn[1] = 'Z';
    WriteFile(Scratch.Path() / "StandIn.efi", StandIn);
  }
  EmuResult Fvtool(std::vector<std::string> Arguments) {
    return RunProgram(Scratch, FVTOOL_BINARY, std::move(Arguments));
  }
  std::string Volume() const { return (Scratch.Path() / "Machine.fv").string(); }
  std::string StandIn() const { return (Scratch.Path() / "StandIn.efi").string(); }
  // The default machine with the volume in place of its firmware files.
  std::string WriteMachine() {
    std::ifstream In(DEFAULT_MACHINE_FILE);
    std::stringstream Text;
    Text << In.rdbuf();
    std::string Machine = Text.str();
    const size_t Start = Machine.find("[[firmware-file]]");
    const size_t End = Machine.find("[[hob]]");
    EXPECT_NE(Start, std::string::npos);
    Machine.replace(Start, End - Start, "[[firmware-volume]]\nfile = \"" + Volume() + "\"\n\n");
    Machine = Replace(Machine, "file = \"Database/", std::string("file = \"") + EMU_FOLDER + "/Database/");
    Machine = Replace(Machine, "file = \"Firmware/", std::string("file = \"") + EMU_FOLDER + "/Firmware/");
    Machine = Replace(Machine, "\"Disks/", std::string("\"") + EMU_FOLDER + "/Disks/");
    const auto File = Scratch.Path() / "machine.toml";
    WriteText(File, Machine);
    return File.string();
  }
  EmuResult Boot(const std::string &Keys) {
    WriteText(Scratch.Path() / "keys.txt", Keys);
    return RunEmu(Scratch,
                  {"run", "--headless", "--setup", "--machine", WriteMachine(), "--images", EMU_IMAGE_DIR, "--store",
                   (Scratch.Path() / "vars.bin").string(), "--keys", (Scratch.Path() / "keys.txt").string(),
                   "--screen-dir", (Scratch.Path() / "screens").string()});
  }
  TemporaryFolder Scratch;
};

TEST_F(FirmwareVolumeBoot, AlmanacReadsItsDatabaseFromTheVolume) {
  auto Built = Fvtool({"build", Volume(), "--file",
                       std::string("driver,") + AlmanacFile + ",pe32=" + StandIn() +
                           ",ui=Almanac,stream=" + EMU_FOLDER + "/Database/Almanac.sections.bin",
                       "--file", std::string("application,") + FoyerFile + ",pe32=" + StandIn() + ",ui=Foyer"});
  ASSERT_EQ(Built.ExitCode, 0) << Built.Err;

  auto Listed = Fvtool({"list", Volume()});
  ASSERT_EQ(Listed.ExitCode, 0) << Listed.Err;
  // Sizes and offsets depend on the database; the volume's shape does not.
  std::vector<std::string> Lines;
  std::stringstream In(Listed.Out);
  for (std::string Line; std::getline(In, Line);) {
    Lines.push_back(Line.substr(0, Line.find(',')));
  }
  ASSERT_GE(Lines.size(), 2u) << Listed.Out;
  EXPECT_EQ(Lines[0].substr(0, 9), "volume 0x") << Listed.Out;
  EXPECT_EQ(Lines[1].substr(0, 9), "  blocks ") << Listed.Out;
  EXPECT_EQ(std::vector<std::string>(Lines.begin() + 2, Lines.end()),
            (std::vector<std::string>{std::string("file ") + AlmanacFile + " driver", "  section PE32",
                                      "  section user interface", "  section raw", "  section raw",
                                      std::string("file ") + FoyerFile + " application", "  section PE32",
                                      "  section user interface"}))
      << Listed.Out;
  EXPECT_TRUE(Contains(Listed.Out, "  section user interface, 0x10 bytes \"Almanac\"\n")) << Listed.Out;

  auto Result = Boot("wait \"Continue\"\ncapture front png\nend\n");
  ASSERT_EQ(Result.ExitCode, 0) << Result.Err;
  EXPECT_TRUE(Contains(Result.Err, "Almanac EFI_SUCCESS")) << Result.Err;
  // The setup resolution, 1024x768, is the database's: the picture has its size.
  std::ifstream Png(Scratch.Path() / "screens" / "001-front.png", std::ios::binary);
  std::vector<uint8_t> Header(24);
  Png.read(reinterpret_cast<char *>(Header.data()), 24);
  const uint32_t Width = uint32_t(Header[16]) << 24 | Header[17] << 16 | Header[18] << 8 | Header[19];
  const uint32_t Height = uint32_t(Header[20]) << 24 | Header[21] << 16 | Header[22] << 8 | Header[23];
  EXPECT_EQ(Width, 1024u);
  EXPECT_EQ(Height, 768u);
}

TEST_F(FirmwareVolumeBoot, AVolumeWithoutAlmanacsFileStopsAlmanac) {
  auto Built = Fvtool({"build", Volume(), "--file", std::string("application,") + FoyerFile + ",pe32=" + StandIn()});
  ASSERT_EQ(Built.ExitCode, 0) << Built.Err;
  auto Result = Boot("wait \"Continue\"\nend\n");
  EXPECT_EQ(Result.ExitCode, 3) << Result.Err;
  EXPECT_TRUE(Contains(Result.Err, "ASSERT")) << Result.Err;
}

// The default machine in PE mode, from the volume the build packs (Firmware/Machine.fv beside
// emu) and nothing else: its images folder is empty, so every image that runs came from the
// volume. The dispatcher names each driver file in the debug log as it starts it.
class DefaultMachineVolume : public ::testing::Test {
 protected:
  // The default machine with its relative paths pointing into the build tree; Changes are
  // (from, to) replacements of its text.
  std::string WriteMachine(const std::vector<std::pair<std::string, std::string>> &Changes = {}) {
    std::ifstream In(DEFAULT_MACHINE_FILE);
    std::stringstream Text;
    Text << In.rdbuf();
    std::string Machine = Text.str();
    for (const char *Folder : {"Database/", "Firmware/"})
      Machine =
          Replace(Machine, std::string("file = \"") + Folder, std::string("file = \"") + EMU_FOLDER + "/" + Folder);
    Machine = Replace(Machine, "\"Disks/", std::string("\"") + EMU_FOLDER + "/Disks/");
    for (const auto &[From, To] : Changes) {
      EXPECT_TRUE(Contains(Machine, From)) << From;
      Machine = Replace(Machine, From, To);
    }
    const auto File = Scratch.Path() / "machine.toml";
    WriteText(File, Machine);
    return File.string();
  }
  // A headless run into setup up to the front page: in PE mode with an empty images folder, else
  // with the host build's images.
  EmuResult Run(const std::string &Machine, bool Pe = true) {
    const auto NoImages = Scratch.Path() / "no-images";
    std::filesystem::create_directories(NoImages);
    WriteText(Scratch.Path() / "keys.txt", "wait \"Continue\"\ncapture front\nend\n");
    std::vector<std::string> Arguments = {"run",
                                          "--headless",
                                          "--setup",
                                          "--machine",
                                          Machine,
                                          "--images",
                                          Pe ? NoImages.string() : std::string(EMU_IMAGE_DIR),
                                          "--store",
                                          (Scratch.Path() / "vars.bin").string(),
                                          "--keys",
                                          (Scratch.Path() / "keys.txt").string(),
                                          "--screen-dir",
                                          (Scratch.Path() / "screens").string()};
    if (Pe) Arguments.insert(Arguments.begin() + 1, "--pe");
    return RunProgram(Scratch, EMU_BINARY, Arguments);
  }
  // The debug log's lines of the dispatcher and the boot manager's loads from the volume.
  std::vector<std::string> Loads() const {
    std::vector<std::string> Out;
    std::stringstream In(ReadText(Scratch.Path() / "debug.log"));
    for (std::string Line; std::getline(In, Line);) {
      if (Line.starts_with("Loading ")) Out.push_back(Line);
    }
    return Out;
  }
  static std::string Load(const char *What, const char *Guid, const char *Name) {
    return std::string("Loading ") + What + " " + Guid + " (" + Name + ") from the firmware volume";
  }
  TemporaryFolder Scratch;
};

constexpr char PlatformSetupFile[] = "90CAF3A1-84AF-46FF-ACEC-CD695F4ECD40";
constexpr char DeviceSetupFile[] = "E0A9CC5E-DC41-4E15-8457-2A650CEBBD0D";
constexpr char PlatformBootFile[] = "050ECAFF-5A4F-43A5-93FA-BB0750BF69D9";

TEST_F(DefaultMachineVolume, TheBuiltVolumeHoldsTheMachinesImagesAndStartsIt) {
  auto Listed = RunProgram(Scratch, FVTOOL_BINARY, {"list", std::string(EMU_FOLDER) + "/Firmware/Machine.fv"});
  ASSERT_EQ(Listed.ExitCode, 0) << Listed.Err;
  std::vector<std::string> Shape;
  std::stringstream In(Listed.Out);
  for (std::string Line; std::getline(In, Line);) {
    if (Line.starts_with("volume") || Line.starts_with("  blocks")) continue;
    // Sizes and offsets follow the images; the files, their kinds, sections and names do not.
    const size_t Quote = Line.find('"');
    Shape.push_back(Line.substr(0, Line.find(',')) + (Quote == std::string::npos ? "" : " " + Line.substr(Quote)));
  }
  EXPECT_EQ(Shape, (std::vector<std::string>{
                       std::string("file ") + AlmanacFile + " driver", "  section PE32",
                       "  section user interface \"Almanac\"", "  section raw", "  section raw",
                       std::string("file ") + PlatformSetupFile + " driver", "  section PE32",
                       "  section user interface \"PlatformSetup\"", std::string("file ") + DeviceSetupFile + " driver",
                       "  section PE32", "  section user interface \"DeviceSetup\"",
                       std::string("file ") + PlatformBootFile + " application", "  section PE32",
                       "  section user interface \"PlatformBoot\"", std::string("file ") + FoyerFile + " application",
                       "  section PE32", "  section user interface \"Foyer\""}))
      << Listed.Out;

  auto Result = Run(WriteMachine());
  ASSERT_EQ(Result.ExitCode, 0) << Result.Err;
  EXPECT_TRUE(Contains(Result.Err,
                       "emu: boot 1: Almanac EFI_SUCCESS, PlatformSetup EFI_SUCCESS, DeviceSetup EFI_SUCCESS, "
                       "PlatformBoot (did not return), Foyer (did not return)\n"))
      << Result.Err;
  EXPECT_EQ(Loads(), (std::vector<std::string>{Load("driver", AlmanacFile, "Almanac"),
                                               Load("driver", PlatformSetupFile, "PlatformSetup"),
                                               Load("driver", DeviceSetupFile, "DeviceSetup"),
                                               Load("boot manager", PlatformBootFile, "PlatformBoot")}));
  const std::string Front = ReadText(Scratch.Path() / "screens" / "001-front.txt");
  EXPECT_TRUE(Contains(Front, "Front Page")) << Front;
  EXPECT_TRUE(Contains(Front, "Platform Configuration")) << Front;  // PlatformSetup's form set
}

// The dispatcher's order is the volume's file order, whatever the [[image]] entries' order; a
// driver file that no entry names runs too, named by its user-interface section.
TEST_F(DefaultMachineVolume, DriversStartInTheVolumesFileOrder) {
  const std::string Images = EMU_PE_IMAGE_DIR;
  const std::string Volume = (Scratch.Path() / "Reordered.fv").string();
  auto Built = RunProgram(
      Scratch, FVTOOL_BINARY,
      {"build", Volume, "--file",
       std::string("driver,") + DeviceSetupFile + ",pe32=" + Images + "/DeviceSetup.efi,ui=DeviceSetup", "--file",
       std::string("driver,") + AlmanacFile + ",pe32=" + Images + "/Almanac.efi,ui=Almanac,stream=" + EMU_FOLDER +
           "/Database/Almanac.sections.bin",
       "--file", "driver,3C1A58F6-51A4-4E62-9B1D-86E1A5D0C2B7,pe32=" + Images + "/CoreTestImage.efi,ui=Extra", "--file",
       std::string("driver,") + PlatformSetupFile + ",pe32=" + Images + "/PlatformSetup.efi", "--file",
       std::string("application,") + PlatformBootFile + ",pe32=" + Images + "/PlatformBoot.efi", "--file",
       std::string("application,") + FoyerFile + ",pe32=" + Images + "/Foyer.efi"});
  ASSERT_EQ(Built.ExitCode, 0) << Built.Err;
  auto Result = Run(WriteMachine({{std::string(EMU_FOLDER) + "/Firmware/Machine.fv", Volume}}));
  ASSERT_EQ(Result.ExitCode, 0) << Result.Err;
  // PlatformSetup's file has no user-interface section: its [[image]] entry names it.
  EXPECT_EQ(Loads(), (std::vector<std::string>{Load("driver", DeviceSetupFile, "DeviceSetup"),
                                               Load("driver", AlmanacFile, "Almanac"),
                                               Load("driver", "3C1A58F6-51A4-4E62-9B1D-86E1A5D0C2B7", "Extra"),
                                               Load("driver", PlatformSetupFile, "PlatformSetup"),
                                               Load("boot manager", PlatformBootFile, "PlatformBoot")}));
  EXPECT_TRUE(Contains(Result.Err, "emu: boot 1: DeviceSetup EFI_SUCCESS, Almanac EFI_SUCCESS, Extra ")) << Result.Err;
}

// Dependency expressions order the dispatch: a driver waits until the protocols it names are
// installed, one placed AFTER another starts right after it, and one whose expression never holds
// is not started, with a note.
TEST_F(DefaultMachineVolume, DependencyExpressionsOrderTheDispatch) {
  auto Expression = [&](const std::string &Name, uint8_t Opcode, const EFI_GUID &Guid) {
    std::vector<uint8_t> Bytes = {Opcode};
    const auto *Raw = reinterpret_cast<const uint8_t *>(&Guid);
    Bytes.insert(Bytes.end(), Raw, Raw + sizeof(Guid));
    Bytes.push_back(EFI_DEP_END);
    WriteFile(Scratch.Path() / Name, Bytes);
    return (Scratch.Path() / Name).string();
  };
  constexpr EFI_GUID Almanac = {0x80CF7257, 0x87AB, 0x47F9, {0xA3, 0xFE, 0xD5, 0x0B, 0x76, 0xD8, 0x95, 0x41}};
  constexpr EFI_GUID Nowhere = {0x6D1A2B3C, 0x4E5F, 0x4A6B, {0x8C, 0x7D, 0x9E, 0x0F, 0x1A, 0x2B, 0x3C, 0x4D}};
  const std::string Images = EMU_PE_IMAGE_DIR;
  const std::string Volume = (Scratch.Path() / "Ordered.fv").string();
  auto Built = RunProgram(
      Scratch, FVTOOL_BINARY,
      {"build", Volume, "--file",
       std::string("driver,") + PlatformSetupFile + ",pe32=" + Images +
           "/PlatformSetup.efi,ui=PlatformSetup,depex=" + Expression("needs-pcd.bin", EFI_DEP_PUSH, gPcdProtocolGuid),
       "--file",
       std::string("driver,") + DeviceSetupFile + ",pe32=" + Images +
           "/DeviceSetup.efi,ui=DeviceSetup,depex=" + Expression("after-almanac.bin", EFI_DEP_AFTER, Almanac),
       "--file",
       "driver,3C1A58F6-51A4-4E62-9B1D-86E1A5D0C2B7,pe32=" + Images +
           "/CoreTestImage.efi,ui=Extra,depex=" + Expression("never.bin", EFI_DEP_PUSH, Nowhere),
       "--file",
       std::string("driver,") + AlmanacFile + ",pe32=" + Images + "/Almanac.efi,ui=Almanac,stream=" + EMU_FOLDER +
           "/Database/Almanac.sections.bin",
       "--file", std::string("application,") + PlatformBootFile + ",pe32=" + Images + "/PlatformBoot.efi", "--file",
       std::string("application,") + FoyerFile + ",pe32=" + Images + "/Foyer.efi"});
  ASSERT_EQ(Built.ExitCode, 0) << Built.Err;
  auto Result = Run(WriteMachine({{std::string(EMU_FOLDER) + "/Firmware/Machine.fv", Volume}}));
  ASSERT_EQ(Result.ExitCode, 0) << Result.Err;
  EXPECT_EQ(Loads(), (std::vector<std::string>{Load("driver", AlmanacFile, "Almanac"),
                                               Load("driver", DeviceSetupFile, "DeviceSetup"),
                                               Load("driver", PlatformSetupFile, "PlatformSetup"),
                                               Load("boot manager", PlatformBootFile, "PlatformBoot")}));
  EXPECT_TRUE(Contains(Result.Err, "emu:   Extra was not started: its dependency expression never held\n"))
      << Result.Err;

  // A malformed expression is refused by fvtool, and by the machine when a section stream
  // brought it into a volume.
  WriteFile(Scratch.Path() / "bad.bin", {EFI_DEP_AND, EFI_DEP_END});
  auto Refused = RunProgram(Scratch, FVTOOL_BINARY,
                            {"build", Volume, "--file",
                             std::string("driver,") + AlmanacFile + ",pe32=" + Images +
                                 "/Almanac.efi,depex=" + (Scratch.Path() / "bad.bin").string()});
  EXPECT_EQ(Refused.ExitCode, 2);
  EXPECT_TRUE(Contains(Refused.Err, "AND has fewer than two operands")) << Refused.Err;
  WriteFile(Scratch.Path() / "bad-stream.bin", {6, 0, 0, EFI_SECTION_DXE_DEPEX, EFI_DEP_AND, EFI_DEP_END});
  Built = RunProgram(Scratch, FVTOOL_BINARY,
                     {"build", Volume, "--file",
                      std::string("driver,") + AlmanacFile + ",pe32=" + Images +
                          "/Almanac.efi,stream=" + (Scratch.Path() / "bad-stream.bin").string()});
  ASSERT_EQ(Built.ExitCode, 0) << Built.Err;
  Result = Run(WriteMachine({{std::string(EMU_FOLDER) + "/Firmware/Machine.fv", Volume}}));
  EXPECT_EQ(Result.ExitCode, 2);
  EXPECT_TRUE(Contains(Result.Err, std::string("firmware volume: file ") + AlmanacFile +
                                       ": dependency expression, offset 0: AND has fewer than two operands"))
      << Result.Err;
}

// A PE-mode machine whose volume is missing, or whose [[image]] entry calls an application file
// of the dispatched volume a driver, is refused before anything runs; the host mode needs no
// volume of the PE mode.
TEST_F(DefaultMachineVolume, ABadVolumeIsRefusedAndTheHostModeNeedsNone) {
  const std::string Missing = (Scratch.Path() / "missing.fv").string();
  const struct {
    std::pair<std::string, std::string> Change;
    bool Pe;
    int ExitCode;
    std::string Message;
  } Cases[] = {
      {{std::string(EMU_FOLDER) + "/Firmware/Machine.fv", Missing},
       true,
       2,
       "firmware-volume.file: cannot read " + Missing},
      {{std::string("firmware-file = \"") + PlatformSetupFile, std::string("firmware-file = \"") + FoyerFile},
       true,
       2,
       std::string("image PlatformSetup: the firmware volume's file ") + FoyerFile +
           " is no driver file with a PE32 section"},
      {{std::string(EMU_FOLDER) + "/Firmware/Machine.fv", Missing}, false, 0, "emu: boot 1: Almanac EFI_SUCCESS"},
  };
  for (const auto &Case : Cases) {
    auto Result = Run(WriteMachine({Case.Change}), Case.Pe);
    EXPECT_EQ(Result.ExitCode, Case.ExitCode) << Result.Err;
    EXPECT_TRUE(Contains(Result.Err, Case.Message)) << Result.Err;
  }
}

// Inputs that are no files (a device, a folder) are refused with the reason, before a byte is
// read from them.
TEST_F(FirmwareVolumeBoot, InputsThatAreNoFilesAreRefused) {
  const struct {
    std::vector<std::string> Arguments;
    std::string Message;
  } Cases[] = {
      {{"list", "/dev/zero"}, "fvtool: list: cannot read /dev/zero: not a regular file"},
      {{"list", Scratch.Path().string()}, "a folder, not a file"},
      {{"build", Volume(), "--file", std::string("application,") + FoyerFile + ",pe32=/dev/zero"},
       "cannot read /dev/zero: not a regular file"},
  };
  for (const auto &Case : Cases) {
    auto Result = Fvtool(Case.Arguments);
    EXPECT_NE(Result.ExitCode, 0) << Case.Message;
    EXPECT_TRUE(Contains(Result.Err, Case.Message)) << Result.Err;
  }
}

}  // namespace
}  // namespace Emulator
