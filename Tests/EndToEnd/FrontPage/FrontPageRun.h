// The end-to-end runs of the real Foyer on the default machine (or a variant of it) in a scratch
// folder: the machine file, the store, the key script and the captures, and readers of what a
// run leaves.
#pragma once

#include "EmuProcess.h"

#include <Guid/GlobalVariable.h>

#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

namespace Emulator::FrontPageRuns {

inline bool Contains(const std::string &Text, const std::string &Part) { return Text.find(Part) != std::string::npos; }

inline std::string Replace(std::string Text, const std::string &From, const std::string &To) {
  for (size_t At = Text.find(From); At != std::string::npos; At = Text.find(From, At + To.size())) {
    Text.replace(At, From.size(), To);
  }
  return Text;
}

// A run of emu on a variant of the default machine in a scratch folder of its own.
class FrontPageRun {
 public:
  // Extra: TOML appended to the machine; SmbiosLines replace the sample SMBIOS source.
  // TextOnly: the machine without its graphics outputs (a text console of 80x25).
  explicit FrontPageRun(const std::string &SmbiosLines = "source = \"sample\"", bool TestKey = false,
                        bool Probe = false, bool TextOnly = false) {
    std::ifstream In(DEFAULT_MACHINE_FILE);
    std::stringstream Text;
    Text << In.rdbuf();
    std::string Machine = Text.str();
    // The database files and disk images stay where the build put them; logs and the store go
    // to the scratch folder.
    Machine = Replace(Machine, "file = \"Database/", std::string("file = \"") + EMU_FOLDER + "/Database/");
    Machine = Replace(Machine, "\"Disks/", std::string("\"") + EMU_FOLDER + "/Disks/");
    Machine = Replace(Machine, "source = \"sample\"", SmbiosLines);
    if (TestKey) {
      Machine = Replace(Machine, "name = \"PlatformSetup\"\ntype = \"driver\"\n",
                        "name = \"PlatformSetup\"\ntype = \"driver\"\nload-options = \"test-key\"\n");
    }
    if (Probe) {
      Machine = Replace(Machine, "name = \"Foyer\"\ntype = \"application\"\n",
                        "name = \"Foyer\"\ntype = \"application\"\n\n[[image]]\nname = \"GeometryProbe\"\n"
                        "type = \"application\"\n");
    }
    if (TextOnly) WithoutDevices(Machine, "graphics");
    WriteText(MachineFile(), Machine);
  }

  // Takes every device of Kind out of the machine.
  void RemoveDevices(const std::string &Kind) {
    std::ifstream In(MachineFile());
    std::stringstream Text;
    Text << In.rdbuf();
    std::string Machine = Text.str();
    WithoutDevices(Machine, Kind);
    WriteText(MachineFile(), Machine);
  }

  std::filesystem::path MachineFile() const { return Scratch.Path() / "machine.toml"; }
  std::filesystem::path Store() const { return Scratch.Path() / "vars.bin"; }
  std::filesystem::path Screens() const { return Scratch.Path() / "screens"; }
  const TemporaryFolder &Folder() const { return Scratch; }

  // Runs the machine with a key script; the result and the text of each capture, in order.
  EmuResult Run(const std::string &Keys) {
    WriteText(Scratch.Path() / "keys.txt", Keys);
    std::filesystem::remove_all(Screens());
    return RunEmu(Scratch, {"run", "--headless", "--machine", MachineFile().string(), "--images", EMU_IMAGE_DIR,
                            "--store", Store().string(), "--keys", (Scratch.Path() / "keys.txt").string(),
                            "--screen-dir", Screens().string()});
  }
  std::string Capture(const std::string &Name) const {
    for (unsigned Number = 1; Number < 100; Number++) {
      char Prefix[8];
      std::snprintf(Prefix, sizeof(Prefix), "%03u-", Number);
      auto File = Screens() / (Prefix + Name + ".txt");
      if (std::filesystem::exists(File)) return ReadText(File);
    }
    return "<no capture " + Name + ">";
  }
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

 private:
  // Machine without its [[device]] sections of Kind (each runs to the next [[device]]).
  static void WithoutDevices(std::string &Machine, const std::string &Kind) {
    for (size_t Found = Machine.find("kind = \"" + Kind + "\""); Found != std::string::npos;
         Found = Machine.find("kind = \"" + Kind + "\"")) {
      const size_t Start = Machine.rfind("[[device]]", Found);
      const size_t End = Machine.find("[[device]]", Found);
      if (Start == std::string::npos || End == std::string::npos) return;
      Machine.erase(Start, End - Start);
    }
  }
  static void WriteText(const std::filesystem::path &File, const std::string &Text) {
    WriteFile(File, std::vector<uint8_t>(Text.begin(), Text.end()));
  }
  TemporaryFolder Scratch;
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

}  // namespace Emulator::FrontPageRuns
