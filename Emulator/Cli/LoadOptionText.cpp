// Load options as `emu boot` lists them, in the layout of `efibootmgr -v`. The bytes are
// validated by the boot manager library's own parser, so the listing accepts exactly the
// options the firmware accepts.
#include "Cli/Cli.h"
#include "Core/LittleEndian.h"

#include "DevicePath/DevicePathText.h"

#include <InternalBm.h>

#include <cstdio>

namespace Emulator::Cli {

namespace {

// Optional data that is UCS-2 text of printable ASCII characters (a single NUL may end it) is
// shown as quoted text, the way a kernel command line is stored; anything else as hex digits.
std::string OptionalDataText(std::span<const uint8_t> Data) {
  bool Text = Data.size() >= 2 && Data.size() % 2 == 0;
  std::string Quoted = "\"";
  for (size_t Offset = 0; Text && Offset < Data.size(); Offset += 2) {
    const char16_t Unit = static_cast<char16_t>(LittleEndian::Reader(Data).U16(Offset));
    const bool Last = Offset + 2 == Data.size();
    if (Unit == u'\0' && Last && Offset != 0) {
      Quoted += "\\0";
    } else if (Unit >= 0x20 && Unit <= 0x7E) {
      if (Unit == u'"' || Unit == u'\\') Quoted += '\\';
      Quoted += static_cast<char>(Unit);
    } else {
      Text = false;
    }
  }
  if (Text) return Quoted + "\"";
  std::string Hex;
  for (uint8_t Byte : Data) {
    char Digits[3];
    std::snprintf(Digits, sizeof Digits, "%02X", Byte);
    Hex += Digits;
  }
  return Hex;
}

}  // namespace

std::string LoadOptionLine(std::u16string_view Name, std::span<const uint8_t> Data) {
  BM_LOAD_OPTION_LAYOUT Layout;
  if (EFI_ERROR(BmParseLoadOptionBytes(Data.data(), Data.size(), &Layout))) {
    return NameToUtf8(Name) + "? malformed load option (" + std::to_string(Data.size()) + " bytes)";
  }
  // The description holds DescriptionSize bytes, its NUL included, and the path follows it.
  std::u16string Description;
  for (size_t Offset = Layout.FilePathOffset - Layout.DescriptionSize; Offset + 2 < Layout.FilePathOffset;
       Offset += 2) {
    Description.push_back(static_cast<char16_t>(LittleEndian::Reader(Data).U16(Offset)));
  }
  std::string Line =
      NameToUtf8(Name) + ((Layout.Attributes & LOAD_OPTION_ACTIVE) ? "* " : "  ") + NameToUtf8(Description) + "\t";
  auto Path = DevicePathToText(Data.subspan(Layout.FilePathOffset, Layout.FilePathSize));
  // The parser checked every node, so the path has a text; a node the text forms cannot show
  // is written as Path(type,subtype,hex).
  Line += Path ? *Path : "(no text for the device path)";
  if (Layout.FilePathListLength > Layout.FilePathSize) {
    Line += " (+" + std::to_string(Layout.FilePathListLength - Layout.FilePathSize) + " bytes of further paths)";
  }
  if (Layout.OptionalDataSize != 0) {
    Line += "\t" + OptionalDataText(Data.subspan(Layout.OptionalDataOffset, Layout.OptionalDataSize));
  }
  return Line;
}

}  // namespace Emulator::Cli
