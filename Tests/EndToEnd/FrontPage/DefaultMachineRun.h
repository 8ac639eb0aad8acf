// A run of emu on a variant of the default machine, in a scratch folder of its own: the
// fixture of the front-page and power-on end-to-end tests.
#pragma once

#include "EmuProcess.h"

#include <Guid/GlobalVariable.h>

#include <png.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace Emulator {

inline bool Contains(const std::string &Text, const std::string &Part) { return Text.find(Part) != std::string::npos; }

inline std::string Replace(std::string Text, const std::string &From, const std::string &To) {
  for (size_t At = Text.find(From); At != std::string::npos; At = Text.find(From, At + To.size())) {
    Text.replace(At, From.size(), To);
  }
  return Text;
}

class DefaultMachineRun {
 public:
  // SmbiosLines replace the sample SMBIOS source. TestKey: the platform reports a test key.
  // Probe: the first boot option is the geometry probe, on the machine's host volume.
  // TextOnly: the machine without its graphics outputs (a text console of 80x25).
  explicit DefaultMachineRun(const std::string &SmbiosLines = "source = \"sample\"", bool TestKey = false,
                             bool Probe = false, bool TextOnly = false) {
    std::ifstream In(DEFAULT_MACHINE_FILE);
    std::stringstream Text;
    Text << In.rdbuf();
    mMachine = Text.str();
    // The database files and disk images stay where the build put them; logs and the store go
    // to the scratch folder.
    mMachine = Replace(mMachine, "file = \"Database/", std::string("file = \"") + EMU_FOLDER + "/Database/");
    mMachine = Replace(mMachine, "file = \"Firmware/", std::string("file = \"") + EMU_FOLDER + "/Firmware/");
    mMachine = Replace(mMachine, "\"Disks/", std::string("\"") + EMU_FOLDER + "/Disks/");
    mMachine = Replace(mMachine, "source = \"sample\"", SmbiosLines);
    if (TestKey) {
      mMachine = Replace(mMachine, "name = \"PlatformSetup\"\ntype = \"driver\"\n",
                         "name = \"PlatformSetup\"\ntype = \"driver\"\nload-options = \"test-key\"\n");
    }
    if (TextOnly) RemoveDevices("graphics");
    WriteMachine();
    if (Probe) {
      PutOnHostVolume("GeometryProbe.efi", std::filesystem::path(EMU_PE_IMAGE_DIR) / "GeometryProbe.efi");
      CreateBootOption("Probe", "GeometryProbe.efi");
    }
  }

  std::filesystem::path MachineFile() const { return Scratch.Path() / "machine.toml"; }
  std::filesystem::path Store() const { return Scratch.Path() / "vars.bin"; }
  std::filesystem::path Screens() const { return Scratch.Path() / "screens"; }
  const TemporaryFolder &Folder() const { return Scratch; }

  // Changes the machine: every From in its text becomes To.
  void Change(const std::string &From, const std::string &To) {
    mMachine = Replace(mMachine, From, To);
    WriteMachine();
  }
  // Removes the machine's [[device]] entries of Kind.
  void RemoveDevices(const std::string &Kind) {
    for (size_t Found = mMachine.find("kind = \"" + Kind + "\""); Found != std::string::npos;
         Found = mMachine.find("kind = \"" + Kind + "\"")) {
      const size_t Start = mMachine.rfind("[[device]]", Found);
      size_t End = mMachine.find("[[device]]", Found);
      if (Start == std::string::npos) return;
      mMachine.erase(Start, (End == std::string::npos ? mMachine.size() : End) - Start);
    }
    WriteMachine();
  }
  // The machine's host volume becomes a folder of the scratch folder, holding File as Name.
  void PutOnHostVolume(const std::string &Name, const std::filesystem::path &File) {
    const auto Volume = Scratch.Path() / "volume";
    std::filesystem::create_directories(Volume);
    std::filesystem::copy_file(File, Volume / Name, std::filesystem::copy_options::overwrite_existing);
    Change(std::string(EMU_FOLDER) + "/Disks/HostVolume", Volume.string());
  }
  // A boot option for a file of the host volume, first in BootOrder (emu boot create).
  EmuResult CreateBootOption(const std::string &Label, const std::string &File, const std::string &Data = "") {
    std::vector<std::string> Arguments = {"boot",    "create", "--path", std::string(HostVolumePath) + "/\\" + File,
                                          "--label", Label};
    if (!Data.empty()) Arguments.insert(Arguments.end(), {"--data", Data});
    return Emu(Arguments);
  }
  // An emu command on the machine's store.
  EmuResult Emu(std::vector<std::string> Arguments) {
    Arguments.insert(Arguments.end(), {"--store", Store().string()});
    return RunEmu(Scratch, Arguments);
  }

  // Runs the machine with a key script; the result and the text of each capture, in order.
  // The run enters setup at power-on unless Flags say otherwise.
  EmuResult Run(const std::string &Keys, const std::vector<std::string> &Flags = {"--setup"}) {
    WriteText(Scratch.Path() / "keys.txt", Keys);
    std::filesystem::remove_all(Screens());
    std::vector<std::string> Arguments = {"run",          "--headless",
                                          "--machine",    MachineFile().string(),
                                          "--images",     EMU_IMAGE_DIR,
                                          "--store",      Store().string(),
                                          "--keys",       (Scratch.Path() / "keys.txt").string(),
                                          "--screen-dir", Screens().string()};
    Arguments.insert(Arguments.end(), Flags.begin(), Flags.end());
    return RunEmu(Scratch, Arguments);
  }
  std::string Capture(const std::string &Name) const { return ReadCapture(Screens(), Name); }
  std::string DebugLog() const { return ReadText(Scratch.Path() / "debug.log"); }
  std::optional<Variable> StoredVariable(const std::u16string &Name, const EFI_GUID &Guid) const {
    std::string Error;
    auto Opened = VariableStore::Open(Store(), {}, Error);
    const Variable *Found = Opened ? Opened->Find(Name, Guid) : nullptr;
    return Found ? std::optional<Variable>(*Found) : std::nullopt;
  }
  std::optional<Variable> GlobalVariable(const std::u16string &Name) const {
    return StoredVariable(Name, gEfiGlobalVariableGuid);
  }
  void WriteBytes(const std::string &Name, const std::vector<uint8_t> &Bytes) {
    WriteFile(Scratch.Path() / Name, Bytes);
  }

  // The device path of the default machine's host volume.
  static constexpr const char *HostVolumePath = "VenHw(0C95A928-A006-11D4-BCFA-0080C73C8881,00000000)";

 private:
  static void WriteText(const std::filesystem::path &File, const std::string &Text) {
    WriteFile(File, std::vector<uint8_t>(Text.begin(), Text.end()));
  }
  void WriteMachine() { WriteText(MachineFile(), mMachine); }
  TemporaryFolder Scratch;
  std::string mMachine;
};

// Lines of a capture.
inline std::vector<std::string> Lines(const std::string &Screen) {
  std::vector<std::string> Out;
  std::stringstream In(Screen);
  for (std::string Line; std::getline(In, Line);) Out.push_back(Line);
  return Out;
}

// The screen's line that contains Part, or "".
inline std::string LineWith(const std::string &Screen, const std::string &Part) {
  for (const std::string &Line : Lines(Screen)) {
    if (Contains(Line, Part)) return Line;
  }
  return "";
}

// A PNG file decoded into 0x00RRGGBB pixels; Width 0 when it cannot be read.
struct DecodedPicture {
  uint32_t Width = 0;
  uint32_t Height = 0;
  std::vector<uint32_t> Pixels;
  uint32_t At(uint32_t X, uint32_t Y) const { return Pixels[size_t(Y) * Width + X]; }
};
inline DecodedPicture DecodePng(const std::filesystem::path &File) {
  png_image Image{};
  Image.version = PNG_IMAGE_VERSION;
  DecodedPicture Out;
  if (png_image_begin_read_from_file(&Image, File.string().c_str()) == 0) return Out;
  Image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> Rgb(PNG_IMAGE_SIZE(Image));
  if (png_image_finish_read(&Image, nullptr, Rgb.data(), 0, nullptr) == 0) return Out;
  Out.Width = Image.width;
  Out.Height = Image.height;
  for (size_t Index = 0; Index + 2 < Rgb.size(); Index += 3)
    Out.Pixels.push_back(uint32_t(Rgb[Index]) << 16 | uint32_t(Rgb[Index + 1]) << 8 | Rgb[Index + 2]);
  return Out;
}

}  // namespace Emulator
