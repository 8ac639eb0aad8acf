// mkdisk: makes a disk image for the emulated machine from nothing but its arguments, so the
// build never downloads or checks in an image.
//
//   mkdisk --out FILE [--scheme none|gpt|mbr] [--esp] [--size BYTES] [--fat 12|16|32]
//          [--label LABEL] [--folder PATH]... [--file DEST=SOURCE]... [--text DEST=TEXT]...
//
// The disk holds one FAT file system of --size bytes: the whole disk ("none", a removable
// stick), or its single partition in a GPT or MBR table; --esp makes that partition the EFI
// system partition. DEST names use "\" or "/" and missing folders are made. The image is
// written to a temporary file beside FILE and renamed into place, so a half-made image never
// stays behind.
#include "Storage/DiskImageMaker.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

using namespace Emulator::Storage;
using Emulator::Utf8ToUcs2;

namespace {

int Usage(const std::string &Problem) {
  std::cerr << "mkdisk: " << Problem << "\n"
            << "usage: mkdisk --out FILE [--scheme none|gpt|mbr] [--esp] [--size BYTES] [--fat 12|16|32]\n"
            << "              [--label LABEL] [--folder PATH]... [--file DEST=SOURCE]... [--text DEST=TEXT]...\n";
  return 2;
}

bool SplitAssignment(const std::string &Text, std::string &Left, std::string &Right) {
  size_t Equals = Text.find('=');
  if (Equals == std::string::npos || Equals == 0) return false;
  Left = Text.substr(0, Equals);
  Right = Text.substr(Equals + 1);
  return true;
}

}  // namespace

int main(int Argc, char **Argv) {
  std::filesystem::path Out;
  std::string Scheme = "none";
  bool Esp = false;
  FatImageSpec Fat;
  Fat.Size = 8u << 20;
  for (int Index = 1; Index < Argc; ++Index) {
    std::string Argument = Argv[Index];
    auto Value = [&]() -> const char * { return Index + 1 < Argc ? Argv[++Index] : nullptr; };
    if (Argument == "--esp") {
      Esp = true;
      continue;
    }
    const char *Text = Value();
    if (Text == nullptr) return Usage(Argument + " needs a value");
    std::string Left, Right;
    if (Argument == "--out") {
      Out = Text;
    } else if (Argument == "--scheme") {
      Scheme = Text;
      if (Scheme != "none" && Scheme != "gpt" && Scheme != "mbr") return Usage("unknown scheme " + Scheme);
    } else if (Argument == "--size") {
      char *End = nullptr;
      Fat.Size = std::strtoull(Text, &End, 0);
      if (End == Text || *End != 0 || Fat.Size == 0) return Usage("bad size " + std::string(Text));
    } else if (Argument == "--fat") {
      std::string Type = Text;
      if (Type == "12")
        Fat.Type = FatType::Fat12;
      else if (Type == "16")
        Fat.Type = FatType::Fat16;
      else if (Type == "32")
        Fat.Type = FatType::Fat32;
      else
        return Usage("unknown FAT type " + Type);
    } else if (Argument == "--label") {
      Fat.Label = Text;
    } else if (Argument == "--folder") {
      auto Folder = Utf8ToUcs2(Text);
      if (!Folder) return Usage(std::string("--folder ") + Text + " is not UTF-8 text of the basic plane");
      Fat.Folders.push_back(*Folder);
    } else if (Argument == "--file" && SplitAssignment(Text, Left, Right)) {
      std::ifstream In(Right, std::ios::binary);
      if (!In) return Usage("cannot read " + Right);
      auto Name = Utf8ToUcs2(Left);
      if (!Name) return Usage("--file " + Left + " is not UTF-8 text of the basic plane");
      Fat.Files.push_back({*Name, std::vector<uint8_t>(std::istreambuf_iterator<char>(In), {})});
    } else if (Argument == "--text" && SplitAssignment(Text, Left, Right)) {
      auto Name = Utf8ToUcs2(Left);
      if (!Name) return Usage("--text " + Left + " is not UTF-8 text of the basic plane");
      Fat.Files.push_back({*Name, std::vector<uint8_t>(Right.begin(), Right.end())});
    } else {
      return Usage("unknown argument " + Argument);
    }
  }
  if (Out.empty()) return Usage("--out is required");

  std::vector<uint8_t> Image;
  std::string Error;
  if (!MakeFatImage(Fat, Image, Error)) {
    std::cerr << "mkdisk: " << Error << "\n";
    return 1;
  }
  if (Scheme != "none") {
    DiskSpec Disk;
    Disk.Scheme = Scheme == "gpt" ? PartitionScheme::Gpt : PartitionScheme::Mbr;
    PartitionSpec Part;
    Part.Content = std::move(Image);
    Part.SystemPartition = Esp;
    Part.MbrType = Fat.Type == FatType::Fat12 ? 0x01 : Fat.Type == FatType::Fat16 ? 0x06 : 0x0C;
    // The label was checked when the volume was made.
    Part.Name = Esp ? u"EFI system partition" : Utf8ToUcs2(Fat.Label).value_or(std::u16string());
    Disk.Partitions = {std::move(Part)};
    Disk.Seed = std::hash<std::string>{}(Out.filename().string());
    if (!MakePartitionedImage(Disk, Image, Error)) {
      std::cerr << "mkdisk: " << Error << "\n";
      return 1;
    }
  }
  std::error_code Code;
  if (Out.has_parent_path()) std::filesystem::create_directories(Out.parent_path(), Code);
  std::filesystem::path Temporary = Out;
  Temporary += ".partial";
  {
    std::ofstream File(Temporary, std::ios::binary | std::ios::trunc);
    File.write(reinterpret_cast<const char *>(Image.data()), std::streamsize(Image.size()));
    if (!File.flush()) {
      std::cerr << "mkdisk: cannot write " << Temporary << "\n";
      return 1;
    }
  }
  std::filesystem::rename(Temporary, Out, Code);
  if (Code) {
    std::cerr << "mkdisk: cannot rename into " << Out << ": " << Code.message() << "\n";
    return 1;
  }
  return 0;
}
