// The store tools of emu: shared helpers and `emu var ...`.
#include "Cli/Cli.h"
#include "Cli/Commands.h"
#include "Core/Hex.h"

#include "Machine/MachineStartup.h"
#include "Runtime/EfiVarFs.h"
#include "Runtime/StatusText.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

namespace Emulator::Cli {

namespace {

constexpr uint32_t DefaultAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

const std::pair<const char *, uint32_t> AttributeNames[] = {
    {"NV", EFI_VARIABLE_NON_VOLATILE},
    {"BS", EFI_VARIABLE_BOOTSERVICE_ACCESS},
    {"RT", EFI_VARIABLE_RUNTIME_ACCESS},
    {"HR", EFI_VARIABLE_HARDWARE_ERROR_RECORD},
    {"AW", EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS},
    {"AT", EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS},
    {"AP", EFI_VARIABLE_APPEND_WRITE},
    {"EA", EFI_VARIABLE_ENHANCED_AUTHENTICATED_ACCESS},
};

}  // namespace

int Fail(const std::string &Message, int Code) {
  std::cerr << "emu: " << Message << "\n";
  return Code;
}

// The store a command works on, opened; nullptr after printing why not.
std::unique_ptr<VariableStore> OpenStore(const StoreArguments &Arguments, std::filesystem::path &File) {
  std::string Error;
  VariableLimits Limits;
  auto Resolved = ResolveStore(Arguments.StoreFile, Arguments.MachineFile, Limits, Error);
  if (!Resolved) {
    Fail(Error);
    return nullptr;
  }
  File = *Resolved;
  auto Store = VariableStore::Open(File, Limits, Error);
  if (Store == nullptr) {
    Fail(Error);
  }
  return Store;
}

namespace {

// NAME, or NAME-GUID as efivarfs names files, with --guid when given.
bool VariableKey(const std::string &Text, const std::string &GuidText, std::u16string &Name, EFI_GUID &Guid) {
  std::string NamePart = Text;
  Guid = VariableGlobalGuid;
  if (!GuidText.empty()) {
    auto Parsed = GuidFromText(GuidText);
    if (!Parsed) {
      Fail("--guid: \"" + GuidText + "\" is not a GUID (XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX)");
      return false;
    }
    Guid = *Parsed;
  } else if (Text.size() > 37 && Text[Text.size() - 37] == '-') {
    if (auto Parsed = GuidFromText(std::string_view(Text).substr(Text.size() - 36))) {
      Guid = *Parsed;
      NamePart = Text.substr(0, Text.size() - 37);
    }
  }
  auto Name16 = NameFromUtf8(NamePart);
  if (!Name16 || Name16->empty()) {
    Fail("\"" + NamePart + "\" is not a variable name (non-empty UCS-2 text)");
    return false;
  }
  Name = *Name16;
  return true;
}

std::string Key(const Variable &Entry) { return NameToUtf8(Entry.Name) + "-" + GuidToText(Entry.Guid); }

}  // namespace

int ReportSetFailure(const VariableStore &Store, EFI_STATUS Status, const std::string &What) {
  std::string Detail = Status == EFI_DEVICE_ERROR ? ": " + Store.LastWriteError() : "";
  return Fail(What + ": " + EfiStatusText(Status) + Detail, ExitRunFailed);
}

namespace {}  // namespace

// ---- Shared helpers -------------------------------------------------------------------

std::filesystem::path ExecutableFolder() {
  std::error_code Code;
  auto Self = std::filesystem::read_symlink("/proc/self/exe", Code);
  return Code ? std::filesystem::current_path() : Self.parent_path();
}

std::optional<MachineDescription> LoadMachine(const std::string &MachineFile, std::string &Error) {
  DeviceKinds Kinds = MachineDeviceKinds();
  if (MachineFile.empty()) {
    return ParseMachine(DefaultMachineText(), "<default machine>", ExecutableFolder(), Kinds, Error);
  }
  return LoadMachineFile(MachineFile, Kinds, Error);
}

std::optional<std::filesystem::path> ResolveStore(const std::string &StoreFile, const std::string &MachineFile,
                                                  VariableLimits &Limits, std::string &Error) {
  if (!StoreFile.empty() && MachineFile.empty()) {
    return std::filesystem::path(StoreFile);
  }
  auto Machine = LoadMachine(MachineFile, Error);
  if (!Machine) {
    return std::nullopt;
  }
  Limits = Machine->Settings.Limits;
  if (!StoreFile.empty()) {
    return std::filesystem::path(StoreFile);
  }
  if (Machine->Settings.StoreFile.empty()) {
    Error = Machine->Source + ": the machine has no store file (machine.store)";
    return std::nullopt;
  }
  return Machine->Settings.StoreFile;
}

std::string AttributesText(uint32_t Attributes) {
  std::string Text;
  for (auto &[Name, Bit] : AttributeNames) {
    if (Attributes & Bit) {
      Text += (Text.empty() ? "" : "|") + std::string(Name);
      Attributes &= ~Bit;
    }
  }
  if (Attributes != 0) {
    char Rest[16];
    std::snprintf(Rest, sizeof Rest, "0x%X", Attributes);
    Text += (Text.empty() ? "" : "|") + std::string(Rest);
  }
  return Text.empty() ? "none" : Text;
}

std::optional<uint32_t> ParseAttributes(const std::string &Text) {
  if (Text.empty()) {
    return std::nullopt;
  }
  if (std::isdigit(static_cast<unsigned char>(Text[0]))) {
    size_t Used = 0;
    unsigned long Value = 0;
    try {
      Value = std::stoul(Text, &Used, 0);
    } catch (...) {
      return std::nullopt;
    }
    if (Used != Text.size() || Value > 0xFFFFFFFFul) {
      return std::nullopt;
    }
    return static_cast<uint32_t>(Value);
  }
  uint32_t Attributes = 0;
  std::string Name;
  std::istringstream In(Text);
  while (std::getline(In, Name, Text.find('|') != std::string::npos ? '|' : ',')) {
    auto Found = std::find_if(std::begin(AttributeNames), std::end(AttributeNames),
                              [&Name](const auto &Entry) { return Name == Entry.first; });
    if (Found == std::end(AttributeNames)) {
      return std::nullopt;
    }
    Attributes |= Found->second;
  }
  return Attributes;
}

bool ParseHexBytes(const std::string &Text, std::vector<uint8_t> &Bytes, std::string &Error) {
  switch (AppendHexBytes(Text, " :", Bytes)) {
    case HexBytesError::None: return true;
    case HexBytesError::OddDigits: Error = "\"" + Text + "\" has an odd number of digits"; return false;
    default: Error = "\"" + Text + "\" is not hex digit pairs"; return false;
  }
}

void HexDump(std::ostream &Out, std::span<const uint8_t> Bytes, const std::string &Indent) {
  for (size_t Offset = 0; Offset < Bytes.size(); Offset += 16) {
    char Line[96];
    int Length = std::snprintf(Line, sizeof Line, "%04zX ", Offset);
    std::string Ascii;
    for (size_t Index = 0; Index < 16; ++Index) {
      if (Offset + Index < Bytes.size()) {
        uint8_t Byte = Bytes[Offset + Index];
        Length += std::snprintf(Line + Length, sizeof Line - Length, " %02X", Byte);
        Ascii.push_back(Byte >= 0x20 && Byte < 0x7F ? static_cast<char>(Byte) : '.');
      } else {
        Length += std::snprintf(Line + Length, sizeof Line - Length, "   ");
      }
    }
    Out << Indent << Line << "  " << Ascii << "\n";
  }
}

// ---- emu var ----------------------------------------------------------------------------

int VarList(const StoreArguments &Arguments, const std::string &GuidFilter) {
  std::filesystem::path File;
  auto Store = OpenStore(Arguments, File);
  if (Store == nullptr) {
    return ExitBadInput;
  }
  std::optional<EFI_GUID> Filter;
  if (!GuidFilter.empty() && !(Filter = GuidFromText(GuidFilter))) {
    return Fail("--guid: \"" + GuidFilter + "\" is not a GUID");
  }
  for (const Variable &Entry : Store->Variables()) {
    if (Filter && !GuidEquals(*Filter, Entry.Guid)) {
      continue;
    }
    std::cout << GuidToText(Entry.Guid) << "  " << NameToUtf8(Entry.Name) << "  " << AttributesText(Entry.Attributes)
              << "  " << Entry.Data.size() << " bytes\n";
  }
  return ExitSuccess;
}

int VarGet(const StoreArguments &Arguments, const std::string &NameText, const std::string &GuidText, bool Raw) {
  std::u16string Name;
  EFI_GUID Guid;
  if (!VariableKey(NameText, GuidText, Name, Guid)) {
    return ExitBadInput;
  }
  std::filesystem::path File;
  auto Store = OpenStore(Arguments, File);
  if (Store == nullptr) {
    return ExitBadInput;
  }
  const Variable *Entry = Store->Find(Name, Guid);
  if (Entry == nullptr) {
    return Fail("no variable " + NameToUtf8(Name) + "-" + GuidToText(Guid) + " in " + File.string(), ExitRunFailed);
  }
  if (Raw) {
    std::cout.write(reinterpret_cast<const char *>(Entry->Data.data()),
                    static_cast<std::streamsize>(Entry->Data.size()));
    return ExitSuccess;
  }
  char Flags[16];
  std::snprintf(Flags, sizeof Flags, "0x%08X", Entry->Attributes);
  std::cout << Key(*Entry) << "\n  attributes: " << Flags << " (" << AttributesText(Entry->Attributes)
            << ")\n  size: " << Entry->Data.size() << " bytes\n";
  HexDump(std::cout, Entry->Data);
  return ExitSuccess;
}

int VarSet(const StoreArguments &Arguments, const VarSetArguments &Set) {
  std::u16string Name;
  EFI_GUID Guid;
  if (!VariableKey(Set.Name, Set.Guid, Name, Guid)) {
    return ExitBadInput;
  }
  uint32_t Attributes = DefaultAttributes;
  if (!Set.Attributes.empty()) {
    auto Parsed = ParseAttributes(Set.Attributes);
    if (!Parsed) {
      return Fail("--attributes: \"" + Set.Attributes + "\" is neither a number nor names like NV|BS|RT");
    }
    Attributes = *Parsed;
  }
  if ((Attributes & EFI_VARIABLE_NON_VOLATILE) == 0) {
    return Fail("--attributes: the store file holds non-volatile variables only (add NV)");
  }
  if (Set.Append) {
    Attributes |= EFI_VARIABLE_APPEND_WRITE;
  }
  std::vector<uint8_t> Data;
  int Sources = !Set.Hex.empty() + !Set.Text.empty() + !Set.Ascii.empty() + !Set.File.empty();
  if (Sources != 1) {
    return Fail("var set: give exactly one of --hex, --text, --ascii or --file");
  }
  if (!Set.Hex.empty()) {
    std::string Error;
    if (!ParseHexBytes(Set.Hex, Data, Error)) {
      return Fail("--hex: " + Error);
    }
  } else if (!Set.Text.empty()) {
    auto Text = NameFromUtf8(Set.Text);
    if (!Text) {
      return Fail("--text: not UCS-2 text");
    }
    for (char16_t Unit : *Text) {
      Data.push_back(static_cast<uint8_t>(Unit));
      Data.push_back(static_cast<uint8_t>(Unit >> 8));
    }
    Data.push_back(0);
    Data.push_back(0);
  } else if (!Set.Ascii.empty()) {
    // ASCII strings such as PlatformLang: printable 7-bit characters and a NUL terminator.
    for (char Character : Set.Ascii) {
      if (Character < 0x20 || Character > 0x7E) {
        return Fail("--ascii: \"" + Set.Ascii + "\" holds characters outside printable ASCII");
      }
      Data.push_back(static_cast<uint8_t>(Character));
    }
    Data.push_back(0);
  } else {
    std::ifstream In(Set.File, std::ios::binary);
    if (!In) {
      return Fail("--file: cannot read " + Set.File);
    }
    Data.assign(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
  }
  if (Data.empty()) {
    return Fail("var set: no data (use `emu var delete` to delete a variable)");
  }
  std::filesystem::path File;
  auto Store = OpenStore(Arguments, File);
  if (Store == nullptr) {
    return ExitBadInput;
  }
  EFI_STATUS Status = Store->Set(Name, Guid, Attributes, Data);
  if (EFI_ERROR(Status)) {
    return ReportSetFailure(*Store, Status, "cannot set " + NameToUtf8(Name) + "-" + GuidToText(Guid));
  }
  return ExitSuccess;
}

int VarDelete(const StoreArguments &Arguments, const std::string &NameText, const std::string &GuidText) {
  std::u16string Name;
  EFI_GUID Guid;
  if (!VariableKey(NameText, GuidText, Name, Guid)) {
    return ExitBadInput;
  }
  std::filesystem::path File;
  auto Store = OpenStore(Arguments, File);
  if (Store == nullptr) {
    return ExitBadInput;
  }
  EFI_STATUS Status = Store->Set(Name, Guid, 0, {});
  if (Status == EFI_NOT_FOUND) {
    return Fail("no variable " + NameToUtf8(Name) + "-" + GuidToText(Guid) + " in " + File.string(), ExitRunFailed);
  }
  if (EFI_ERROR(Status)) {
    return ReportSetFailure(*Store, Status, "cannot delete " + NameToUtf8(Name) + "-" + GuidToText(Guid));
  }
  return ExitSuccess;
}

int VarExport(const StoreArguments &Arguments, const std::string &Folder) {
  std::filesystem::path File;
  auto Store = OpenStore(Arguments, File);
  if (Store == nullptr) {
    return ExitBadInput;
  }
  EfiVarFsReport Report;
  std::string Error;
  if (!ExportEfiVarFs(*Store, Folder, Report, Error)) {
    return Fail(Error, ExitRunFailed);
  }
  std::cerr << "emu: exported " << Report.Count << " variables to " << Folder << "\n";
  return ExitSuccess;
}

int VarImport(const StoreArguments &Arguments, const std::string &Folder, bool Replace) {
  std::filesystem::path File;
  auto Store = OpenStore(Arguments, File);
  if (Store == nullptr) {
    return ExitBadInput;
  }
  EfiVarFsReport Report;
  std::string Error;
  if (!ImportEfiVarFs(*Store, Folder, Replace, Report, Error)) {
    return Fail(Error);
  }
  for (const std::string &Warning : Report.Warnings) {
    std::cerr << "emu: " << Warning << "\n";
  }
  std::cerr << "emu: imported " << Report.Count << " variables into " << File.string();
  if (Replace) {
    std::cerr << ", removed " << Report.Removed << " that the folder does not hold";
  }
  std::cerr << "\n";
  return ExitSuccess;
}

}  // namespace Emulator::Cli
