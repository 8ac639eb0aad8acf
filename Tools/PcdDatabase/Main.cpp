// pcdgen: builds configuration database images from a description, and decodes images back
// into a description.
//
//   pcdgen build DESCRIPTION.toml OUTDIR [NAME]
//       writes NAME.dxe.bin (the DXE raw section), NAME.vpd.bin (the vital-product-data region)
//       and, when the database has a PEI part, NAME.pei.bin and NAME.pei-full.bin (the data of
//       the first and second hand-off blocks). NAME.sections.bin is the driver's firmware file
//       contents: a section stream of two raw sections, the DXE image then the VPD region.
//       NAME defaults to "Almanac".
//   pcdgen decode DXE.bin [--pei PEI.bin --pei-full PEIFULL.bin] [--vpd VPD.bin]
//       prints the description of the images.
#include "PcdDatabase.h"

#include "Core/HostFile.h"

#include <filesystem>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

using namespace PcdDatabase;

namespace {

// Database images and descriptions are small: nothing larger than this is one, and a device or
// a huge file is refused before it is read.
constexpr uint64_t InputFileLimit = 16 * Emulator::MiB;

// Reads a whole input file; false after printing what is wrong with it.
bool ReadFile(const std::string &Path, Bytes &Out) {
  std::string Error;
  if (!Emulator::ReadHostFile(Path, InputFileLimit, Out, Error)) {
    std::cerr << Path << ": cannot be read: " << Error << "\n";
    return false;
  }
  return true;
}

// Writes beside Path and renames over it: a run of the emulator that reads the images while
// the build makes them again sees the old file or the new one, never a torn one.
bool WriteFile(const std::string &Path, const Bytes &Data) {
  const std::string Temporary = Path + ".partial";
  {
    std::ofstream File(Temporary, std::ios::binary | std::ios::trunc);
    File.write(reinterpret_cast<const char *>(Data.data()), static_cast<std::streamsize>(Data.size()));
    if (!File) {
      std::remove(Temporary.c_str());
      return false;
    }
  }
  if (std::rename(Temporary.c_str(), Path.c_str()) != 0) {
    std::remove(Temporary.c_str());
    return false;
  }
  return true;
}

// A raw section: 24-bit length (header included) and type 0x19, then the data, 4-byte aligned.
void AppendRawSection(Bytes &Stream, const Bytes &Data) {
  Stream.resize((Stream.size() + 3) & ~size_t{3}, 0);
  size_t Size = Data.size() + 4;
  Stream.push_back(static_cast<uint8_t>(Size));
  Stream.push_back(static_cast<uint8_t>(Size >> 8));
  Stream.push_back(static_cast<uint8_t>(Size >> 16));
  Stream.push_back(0x19);
  Stream.insert(Stream.end(), Data.begin(), Data.end());
}

int Usage() {
  std::cerr << "usage: pcdgen build DESCRIPTION.toml OUTDIR [NAME]\n"
               "       pcdgen decode DXE.bin [--pei PEI.bin --pei-full PEIFULL.bin] [--vpd VPD.bin]\n";
  return 2;
}

int Build(const std::string &DescriptionPath, const std::string &OutDir, const std::string &Name) {
  Bytes Text;
  if (!ReadFile(DescriptionPath, Text)) return 1;
  Description Input;
  if (std::string Error = ParseDescription(std::string(Text.begin(), Text.end()), DescriptionPath, Input);
      !Error.empty()) {
    std::cerr << Error << "\n";
    return 1;
  }
  Encoded Output;
  if (std::string Error = Encode(Input, Output); !Error.empty()) {
    std::cerr << DescriptionPath << ": " << Error << "\n";
    return 1;
  }
  std::string Base = OutDir + "/" + Name;
  // The output folder is made when it does not exist yet.
  std::error_code DirectoryError;
  std::filesystem::create_directories(OutDir, DirectoryError);
  if (DirectoryError) {
    std::cerr << OutDir << ": the output folder cannot be made: " << DirectoryError.message() << "\n";
    return 1;
  }
  if (Output.Output.Dxe.size() + 4 > 0xFFFFFF || Output.Output.Vpd.size() + 4 > 0xFFFFFF) {
    std::cerr << DescriptionPath << ": the images are too large for a section\n";
    return 1;
  }
  Bytes Sections;
  AppendRawSection(Sections, Output.Output.Dxe);
  AppendRawSection(Sections, Output.Output.Vpd);
  bool Written = WriteFile(Base + ".dxe.bin", Output.Output.Dxe) && WriteFile(Base + ".vpd.bin", Output.Output.Vpd) &&
                 WriteFile(Base + ".sections.bin", Sections);
  if (Output.Output.HasPei) {
    Written = Written && WriteFile(Base + ".pei.bin", Output.Output.PeiWorking) &&
              WriteFile(Base + ".pei-full.bin", Output.Output.PeiFull);
  }
  if (!Written) {
    std::cerr << Base << ": images cannot be written\n";
    return 1;
  }
  return 0;
}

int DecodeImages(int Count, char **Arguments) {
  Images Input;
  if (!ReadFile(Arguments[0], Input.Dxe)) return 1;
  for (int Index = 1; Index + 1 < Count; Index += 2) {
    std::string Option = Arguments[Index];
    Bytes *Target = Option == "--pei"        ? &Input.PeiWorking
                    : Option == "--pei-full" ? &Input.PeiFull
                    : Option == "--vpd"      ? &Input.Vpd
                                             : nullptr;
    if (Target == nullptr) return Usage();
    if (!ReadFile(Arguments[Index + 1], *Target)) return 1;
    if (Option == "--pei") Input.HasPei = true;
  }
  Description Output;
  if (std::string Error = Decode(Input, Output); !Error.empty()) {
    std::cerr << Arguments[0] << ": " << Error << "\n";
    return 1;
  }
  std::string Text;
  if (std::string Error = WriteDescription(Output, Text); !Error.empty()) {
    std::cerr << Error << "\n";
    return 1;
  }
  std::cout << Text;
  return 0;
}

}  // namespace

int main(int Count, char **Arguments) {
  if (Count >= 4 && std::string(Arguments[1]) == "build") {
    return Build(Arguments[2], Arguments[3], Count >= 5 ? Arguments[4] : "Almanac");
  }
  if (Count >= 3 && std::string(Arguments[1]) == "decode") return DecodeImages(Count - 2, Arguments + 2);
  return Usage();
}
