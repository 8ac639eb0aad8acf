// fvtool: builds firmware volume images and lists what any volume holds.
//
//   fvtool build OUTPUT [--block-size N] [--name GUID] --file SPEC [--file SPEC ...]
//       SPEC is KIND,GUID followed by the file's contents, comma-separated:
//         KIND      driver, application or freeform (a file of sections), or raw (its data as is)
//         pe32=FILE   a PE32 section holding the image FILE
//         raw=FILE    a raw section holding FILE
//         ui=TEXT     a user-interface section naming the file (ASCII text)
//         stream=FILE the sections of FILE, a section stream (e.g. pcdgen's NAME.sections.bin)
//         depex=FILE  a DXE dependency section holding the dependency expression in FILE (checked)
//         data=FILE   the whole data of a raw file
//       Example, the configuration database driver with its database:
//         fvtool build Machine.fv --file driver,80CF7257-87AB-47F9-A3FE-D50B76D89541,pe32=Almanac.efi,
//           ui=Almanac,stream=Almanac.sections.bin --file application,GUID,pe32=Foyer.efi,ui=Foyer
//   fvtool list IMAGE
//       prints the volume's header, then each file with its sections.
//
// Exit codes: 0 success, 1 a file cannot be read or written, 2 a bad command line or a
// malformed volume.
#include "FirmwareVolume/DependencyExpression.h"
#include "FirmwareVolume/FirmwareVolumeImage.h"
#include "Core/Guid.h"
#include "Core/HostFile.h"
#include "Runtime/VariableStore.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

using namespace Emulator;

namespace {

constexpr int ExitFailed = 1;
constexpr int ExitBadInput = 2;

// Section and volume files are read whole; nothing larger than this goes into a volume, and a
// device or a huge file is refused before it is read.
constexpr uint64_t InputFileLimit = 256 * Emulator::MiB;

// Reads a whole input file; false and Error (the problem, with the limit when it is too large).
bool ReadBytes(const std::string &Path, std::vector<uint8_t> &Out, std::string &Error) {
  return Emulator::ReadHostFile(Path, InputFileLimit, Out, Error);
}

std::string Hex(uint64_t Value) {
  char Text[24];
  std::snprintf(Text, sizeof(Text), "0x%llX", static_cast<unsigned long long>(Value));
  return Text;
}

std::vector<std::string> Split(const std::string &Text, char Separator) {
  std::vector<std::string> Parts;
  std::stringstream In(Text);
  for (std::string Part; std::getline(In, Part, Separator);) Parts.push_back(Part);
  return Parts;
}

// One --file SPEC as a volume file; false and Error (naming the part) when it is malformed or a
// file it names cannot be read (Unreadable set).
bool ParseFileSpec(const std::string &Spec, VolumeFile &File, bool &Unreadable, std::string &Error) {
  const std::vector<std::string> Parts = Split(Spec, ',');
  if (Parts.size() < 2) {
    Error = "--file " + Spec + ": give KIND,GUID and the contents";
    return false;
  }
  static const std::pair<const char *, EFI_FV_FILETYPE> Kinds[] = {{"driver", EFI_FV_FILETYPE_DRIVER},
                                                                   {"application", EFI_FV_FILETYPE_APPLICATION},
                                                                   {"freeform", EFI_FV_FILETYPE_FREEFORM},
                                                                   {"raw", EFI_FV_FILETYPE_RAW}};
  bool Known = false;
  for (const auto &[Name, Type] : Kinds) {
    if (Parts[0] == Name) {
      File.Type = Type;
      Known = true;
    }
  }
  if (!Known) {
    Error = "--file " + Spec + ": kind \"" + Parts[0] + "\" is none of driver, application, freeform, raw";
    return false;
  }
  auto Guid = GuidFromText(Parts[1]);
  if (!Guid) {
    Error = "--file " + Spec + ": \"" + Parts[1] + "\" is not a GUID";
    return false;
  }
  File.Name = *Guid;
  std::vector<std::pair<EFI_SECTION_TYPE, std::vector<uint8_t>>> Sections;
  for (size_t Index = 2; Index < Parts.size(); Index++) {
    const size_t Equals = Parts[Index].find('=');
    const std::string Key = Parts[Index].substr(0, Equals);
    const std::string Value = Equals == std::string::npos ? "" : Parts[Index].substr(Equals + 1);
    const bool Raw = File.Type == EFI_FV_FILETYPE_RAW;
    if (Equals == std::string::npos || (Raw != (Key == "data")) ||
        (Key != "pe32" && Key != "raw" && Key != "ui" && Key != "stream" && Key != "depex" && Key != "data")) {
      Error = "--file " + Spec + ": \"" + Parts[Index] + "\" is not " +
              (Raw ? "data=FILE (a raw file holds its data as is)"
                   : "pe32=FILE, raw=FILE, ui=TEXT, stream=FILE or depex=FILE");
      return false;
    }
    if (Key == "ui") {
      std::vector<uint8_t> Text;
      for (char Character : Value) {
        if (static_cast<unsigned char>(Character) < 0x20 || static_cast<unsigned char>(Character) > 0x7E) {
          Error = "--file " + Spec + ": ui= takes printable ASCII text";
          return false;
        }
        Text.push_back(uint8_t(Character));
        Text.push_back(0);
      }
      Text.insert(Text.end(), {0, 0});
      Sections.emplace_back(EFI_SECTION_USER_INTERFACE, std::move(Text));
      continue;
    }
    std::vector<uint8_t> Bytes;
    if (std::string Problem; !ReadBytes(Value, Bytes, Problem)) {
      Error = "--file " + Spec + ": cannot read " + Value + ": " + Problem;
      Unreadable = true;
      return false;
    }
    if (Key == "data") {
      File.Data.insert(File.Data.end(), Bytes.begin(), Bytes.end());
    } else if (Key == "stream") {
      // The stream's sections are checked, then carried over one by one.
      std::vector<FirmwareSection> Found;
      std::string Problem;
      if (!ParseSections(Bytes, Found, Problem)) {
        Error = "--file " + Spec + ": " + Value + ": " + Problem;
        return false;
      }
      for (const FirmwareSection &Section : Found)
        Sections.emplace_back(Section.Type,
                              std::vector<uint8_t>(Bytes.begin() + std::ptrdiff_t(Section.Offset),
                                                   Bytes.begin() + std::ptrdiff_t(Section.Offset + Section.Size)));
    } else if (Key == "depex") {
      DependencyExpression Expression;
      std::string Problem;
      if (!ParseDependencyExpression(Bytes, Expression, Problem)) {
        Error = "--file " + Spec + ": " + Value + ": " + Problem;
        return false;
      }
      Sections.emplace_back(EFI_SECTION_DXE_DEPEX, std::move(Bytes));
    } else {
      Sections.emplace_back(Key == "pe32" ? EFI_SECTION_PE32 : EFI_SECTION_RAW, std::move(Bytes));
    }
  }
  if (File.Type != EFI_FV_FILETYPE_RAW) File.Data = BuildSectionStream(Sections);
  return true;
}

int Build(const std::vector<std::string> &Arguments) {
  if (Arguments.empty()) {
    std::cerr << "fvtool: build: give the output file\n";
    return ExitBadInput;
  }
  uint32_t BlockSize = 0x1000;
  std::optional<EFI_GUID> Name;
  std::vector<VolumeFile> Files;
  for (size_t Index = 1; Index < Arguments.size(); Index++) {
    const std::string &Option = Arguments[Index];
    if (Index + 1 >= Arguments.size() || (Option != "--file" && Option != "--block-size" && Option != "--name")) {
      std::cerr << "fvtool: build: unexpected \"" << Option << "\" (--file SPEC, --block-size N, --name GUID)\n";
      return ExitBadInput;
    }
    const std::string &Value = Arguments[++Index];
    if (Option == "--block-size") {
      char *End = nullptr;
      const unsigned long long Number = std::strtoull(Value.c_str(), &End, 0);
      if (Value.empty() || *End != '\0' || Number > 0xFFFFFFFF) {
        std::cerr << "fvtool: build: --block-size " << Value << " is not a number\n";
        return ExitBadInput;
      }
      BlockSize = uint32_t(Number);
    } else if (Option == "--name") {
      Name = GuidFromText(Value);
      if (!Name) {
        std::cerr << "fvtool: build: --name " << Value << " is not a GUID\n";
        return ExitBadInput;
      }
    } else {
      VolumeFile File;
      std::string Error;
      bool Unreadable = false;
      if (!ParseFileSpec(Value, File, Unreadable, Error)) {
        std::cerr << "fvtool: build: " << Error << "\n";
        return Unreadable ? ExitFailed : ExitBadInput;
      }
      Files.push_back(std::move(File));
    }
  }
  std::vector<uint8_t> Volume;
  std::string Error;
  if (!BuildVolume(Files, BlockSize, Name, Volume, Error)) {
    std::cerr << "fvtool: build: " << Error << "\n";
    return ExitBadInput;
  }
  // A volume that fails its own reading is never written.
  VolumeImage Check;
  if (!ReadVolume(Volume, Check, Error)) {
    std::cerr << "fvtool: build: the volume does not read back: " << Error << "\n";
    return ExitBadInput;
  }
  const std::string Temporary = Arguments[0] + ".partial";
  {
    std::ofstream Out(Temporary, std::ios::binary | std::ios::trunc);
    Out.write(reinterpret_cast<const char *>(Volume.data()), std::streamsize(Volume.size()));
    if (!Out) {
      std::cerr << "fvtool: build: cannot write " << Arguments[0] << "\n";
      std::remove(Temporary.c_str());
      return ExitFailed;
    }
  }
  if (std::rename(Temporary.c_str(), Arguments[0].c_str()) != 0) {
    std::cerr << "fvtool: build: cannot write " << Arguments[0] << "\n";
    std::remove(Temporary.c_str());
    return ExitFailed;
  }
  return 0;
}

int List(const std::vector<std::string> &Arguments) {
  if (Arguments.size() != 1) {
    std::cerr << "fvtool: list: give one volume file\n";
    return ExitBadInput;
  }
  std::vector<uint8_t> Bytes;
  if (std::string Problem; !ReadBytes(Arguments[0], Bytes, Problem)) {
    std::cerr << "fvtool: list: cannot read " << Arguments[0] << ": " << Problem << "\n";
    return ExitFailed;
  }
  VolumeImage Volume;
  std::string Error;
  if (!ReadVolume(Bytes, Volume, Error)) {
    std::cerr << "fvtool: list: " << Arguments[0] << ": " << Error << "\n";
    return ExitBadInput;
  }
  std::cout << "volume " << Hex(Volume.Length) << " bytes, file system " << GuidText(Volume.FileSystem)
            << ", attributes " << Hex(Volume.Attributes);
  if (Volume.Name) std::cout << ", name " << GuidText(*Volume.Name);
  std::cout << "\n";
  for (const EFI_FV_BLOCK_MAP_ENTRY &Entry : Volume.BlockMap)
    std::cout << "  blocks " << Entry.NumBlocks << " x " << Hex(Entry.Length) << "\n";
  for (const VolumeFile &File : Volume.Files) {
    std::cout << "file " << GuidText(File.Name) << " " << FileTypeName(File.Type) << ", " << Hex(File.Data.size())
              << " bytes at " << Hex(File.Offset) << (File.Present ? "" : " (deleted or incomplete)") << "\n";
    if (!File.Present || !HasSections(File.Type)) continue;
    std::vector<FirmwareSection> Sections;
    ParseSections(File.Data, Sections, Error);  // checked by ReadVolume
    for (const FirmwareSection &Section : Sections) {
      std::cout << "  section " << SectionTypeName(Section.Type) << ", " << Hex(Section.Size) << " bytes";
      if (Section.Type == EFI_SECTION_USER_INTERFACE)
        std::cout << " \"" << InterfaceText(std::span<const uint8_t>(File.Data).subspan(Section.Offset, Section.Size))
                  << "\"";
      std::cout << "\n";
    }
  }
  return 0;
}

}  // namespace

int main(int Count, char **Values) {
  std::vector<std::string> Arguments(Values + 1, Values + Count);
  if (!Arguments.empty() && Arguments[0] == "build") return Build({Arguments.begin() + 1, Arguments.end()});
  if (!Arguments.empty() && Arguments[0] == "list") return List({Arguments.begin() + 1, Arguments.end()});
  std::cerr << "usage: fvtool build OUTPUT [--block-size N] [--name GUID] --file KIND,GUID[,pe32=FILE|raw=FILE|"
               "ui=TEXT|stream=FILE|depex=FILE|data=FILE]... ...\n"
               "       fvtool list IMAGE\n";
  return ExitBadInput;
}
