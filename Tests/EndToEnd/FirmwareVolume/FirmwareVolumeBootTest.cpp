// A firmware volume built by fvtool, listed by it, and booted: the configuration database
// driver packed with its database (PE32, user-interface and the raw sections of the database
// and its vital-product-data region) and Foyer as an application; the default machine naming
// that volume instead of its firmware files starts Almanac, which reads its database from the
// volume's raw section, and shows the front page at the setup resolution the database holds. A
// volume without Almanac's file stops Almanac at its first read.
#include "EmuProcess.h"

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
