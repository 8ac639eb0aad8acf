// Readable form of load options for `emu boot`.
#include "Cli/Cli.h"

#include "DevicePath/DevicePathText.h"

#include <cstdio>
#include <sstream>

namespace Emulator::Cli {

namespace {

constexpr uint32_t LoadOptionActive = 0x00000001;
constexpr uint32_t LoadOptionForceReconnect = 0x00000002;
constexpr uint32_t LoadOptionHidden = 0x00000008;
constexpr uint32_t LoadOptionCategoryMask = 0x00001F00;
constexpr uint32_t LoadOptionCategoryApp = 0x00000100;

}  // namespace

std::string DescribeLoadOption(std::span<const uint8_t> Data) {
  std::ostringstream Out;
  // Attributes (4), FilePathListLength (2), then the description's CHAR16 up to its NUL.
  if (Data.size() < 6) {
    return "  malformed: " + std::to_string(Data.size()) + " bytes, shorter than the 6-byte header\n";
  }
  uint32_t Attributes = Data[0] | Data[1] << 8 | Data[2] << 16 | static_cast<uint32_t>(Data[3]) << 24;
  size_t PathLength = Data[4] | Data[5] << 8;
  size_t Offset = 6;
  std::u16string Description;
  bool Terminated = false;
  while (Data.size() - Offset >= 2) {
    char16_t Unit = static_cast<char16_t>(Data[Offset] | Data[Offset + 1] << 8);
    Offset += 2;
    if (Unit == u'\0') {
      Terminated = true;
      break;
    }
    Description.push_back(Unit);
  }
  if (!Terminated) {
    return "  malformed: the description has no terminator inside the variable\n";
  }
  if (PathLength > Data.size() - Offset) {
    return "  malformed: the device path list (" + std::to_string(PathLength) + " bytes) runs past the end\n";
  }
  char Flags[16];
  std::snprintf(Flags, sizeof Flags, "0x%08X", Attributes);
  Out << "  attributes: " << Flags;
  std::string Names;
  auto Add = [&Names](const char *Name) { Names += (Names.empty() ? "" : ", ") + std::string(Name); };
  if (Attributes & LoadOptionActive) Add("active");
  if (Attributes & LoadOptionForceReconnect) Add("force reconnect");
  if (Attributes & LoadOptionHidden) Add("hidden");
  if ((Attributes & LoadOptionCategoryMask) == LoadOptionCategoryApp) Add("application");
  Out << (Names.empty() ? "" : " (" + Names + ")") << "\n";
  Out << "  description: " << Printable(NameToUtf8(Description)) << "\n";
  auto Path = Data.subspan(Offset, PathLength);
  auto Text = DevicePathToText(Path);
  Out << "  path: " << (Text ? Printable(*Text) : "malformed device path (" + std::to_string(PathLength) + " bytes)")
      << "\n";
  auto Optional = Data.subspan(Offset + PathLength);
  if (!Optional.empty()) {
    Out << "  optional data: " << Optional.size() << " bytes\n";
    HexDump(Out, Optional, "    ");
  }
  return Out.str();
}

}  // namespace Emulator::Cli
