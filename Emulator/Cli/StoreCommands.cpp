// The store tools of emu: shared helpers, `emu var ...` and `emu boot`.
#include "Cli/Cli.h"
#include "Cli/Commands.h"
#include "Core/Hex.h"
#include "Core/HostFile.h"

#include "Machine/MachineStartup.h"
#include "Runtime/EfiVarFs.h"
#include "Runtime/StatusText.h"
#include "Runtime/StoreLock.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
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

int Fail(const std::string &Message, int Code = ExitBadInput) {
  std::cerr << "emu: " << Message << "\n";
  return Code;
}

// How long a store command waits for another one to finish with the store.
constexpr int StoreCommandWaitMs = 1000;

// The store a command works on, opened under the store's lock (held in Lock until the command
// ends); nullptr after printing why not. A command that only reads may go on without the lock
// where the lock file cannot be made (a folder it may not write, or one that does not exist).
std::unique_ptr<VariableStore> OpenStore(const StoreArguments &Arguments, const char *Command, bool Writes,
                                         std::filesystem::path &File, std::unique_ptr<StoreLock> &Lock, int &Exit) {
  Exit = ExitBadInput;
  std::string Error;
  VariableLimits Limits;
  auto Resolved = ResolveStore(Arguments.StoreFile, Arguments.MachineFile, Limits, Error);
  if (!Resolved) {
    Fail(Error);
    return nullptr;
  }
  File = *Resolved;
  bool Unavailable = false;
  Lock = StoreLock::Acquire(File, std::string("emu ") + Command, StoreCommandWaitMs, Error, Unavailable);
  if (Lock == nullptr && (Writes || !Unavailable)) {
    Exit = Fail(Error, ExitRunFailed);
    return nullptr;
  }
  auto Store = VariableStore::Open(File, Limits, Error);
  if (Store == nullptr) {
    Fail(Error);
  }
  return Store;
}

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

std::string Key(const Variable &Entry) { return Printable(NameToUtf8(Entry.Name)) + "-" + GuidToText(Entry.Guid); }

int ReportSetFailure(const VariableStore &Store, EFI_STATUS Status, const std::string &What) {
  std::string Detail = Status == EFI_DEVICE_ERROR ? ": " + Store.LastWriteError() : "";
  return Fail(What + ": " + EfiStatusText(Status) + Detail, ExitRunFailed);
}

std::optional<uint16_t> Word(const VariableStore &Store, std::u16string_view Name, std::string &Shown) {
  const Variable *Entry = Store.Find(Name, VariableGlobalGuid);
  if (Entry == nullptr) {
    Shown = "not set";
    return std::nullopt;
  }
  if (Entry->Data.size() != 2) {
    Shown = "malformed (" + std::to_string(Entry->Data.size()) + " bytes, expected 2)";
    return std::nullopt;
  }
  uint16_t Value = static_cast<uint16_t>(Entry->Data[0] | Entry->Data[1] << 8);
  Shown = std::to_string(Value);
  return Value;
}

std::string Hex4(unsigned Value) {
  char Text[8];
  std::snprintf(Text, sizeof Text, "%04X", Value & 0xFFFF);
  return Text;
}

// A load option's number when Name is Prefix followed by four hexadecimal digits.
std::optional<unsigned> OptionNumber(std::u16string_view Name, std::u16string_view Prefix) {
  if (Name.size() != Prefix.size() + 4 || Name.substr(0, Prefix.size()) != Prefix) {
    return std::nullopt;
  }
  unsigned Number = 0;
  for (char16_t Digit : Name.substr(Prefix.size())) {
    int Value = Digit >= u'0' && Digit <= u'9' ? Digit - u'0' : Digit >= u'A' && Digit <= u'F' ? Digit - u'A' + 10 : -1;
    if (Value < 0) {
      return std::nullopt;
    }
    Number = Number * 16 + static_cast<unsigned>(Value);
  }
  return Number;
}

}  // namespace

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
  std::unique_ptr<StoreLock> Lock;
  int Exit = ExitSuccess;
  auto Store = OpenStore(Arguments, "var list", false, File, Lock, Exit);
  if (Store == nullptr) {
    return Exit;
  }
  std::optional<EFI_GUID> Filter;
  if (!GuidFilter.empty() && !(Filter = GuidFromText(GuidFilter))) {
    return Fail("--guid: \"" + GuidFilter + "\" is not a GUID");
  }
  for (const Variable &Entry : Store->Variables()) {
    if (Filter && !GuidEquals(*Filter, Entry.Guid)) {
      continue;
    }
    std::cout << GuidToText(Entry.Guid) << "  " << Printable(NameToUtf8(Entry.Name)) << "  "
              << AttributesText(Entry.Attributes) << "  " << Entry.Data.size() << " bytes\n";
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
  std::unique_ptr<StoreLock> Lock;
  int Exit = ExitSuccess;
  auto Store = OpenStore(Arguments, "var get", false, File, Lock, Exit);
  if (Store == nullptr) {
    return Exit;
  }
  const Variable *Entry = Store->Find(Name, Guid);
  if (Entry == nullptr) {
    return Fail("no variable " + Printable(NameToUtf8(Name)) + "-" + GuidToText(Guid) + " in " + File.string(),
                ExitRunFailed);
  }
  if (Raw) {
    WriteRawStandardOutput(Entry->Data);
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
  int Sources = !Set.Hex.empty() + !Set.Text.empty() + !Set.File.empty();
  if (Sources != 1) {
    return Fail("var set: give exactly one of --hex, --text or --file");
  }
  if (!Set.Hex.empty()) {
    int High = -1;
    for (char Character : Set.Hex) {
      if (Character == ' ' || Character == ':') {
        continue;
      }
      int Nibble = HexDigitValue(Character);
      if (Nibble < 0) {
        return Fail("--hex: \"" + Set.Hex + "\" is not hex digit pairs");
      }
      if (High < 0) {
        High = Nibble;
      } else {
        Data.push_back(static_cast<uint8_t>(High << 4 | Nibble));
        High = -1;
      }
    }
    if (High >= 0) {
      return Fail("--hex: \"" + Set.Hex + "\" has an odd number of digits");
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
  }
  std::filesystem::path File;
  std::unique_ptr<StoreLock> Lock;
  int Exit = ExitSuccess;
  auto Store = OpenStore(Arguments, "var set", true, File, Lock, Exit);
  if (Store == nullptr) {
    return Exit;
  }
  if (!Set.File.empty()) {
    // No file larger than the store's largest variable can be a variable's data.
    const VariableLimits &Limits = Store->Limits();
    std::string Error;
    if (!ReadHostFile(Set.File, std::max(Limits.MaxVariableSize, Limits.MaxHardwareErrorVariableSize), Data, Error)) {
      return Fail("--file: cannot read " + Set.File + ": " + Error);
    }
  }
  if (Data.empty()) {
    return Fail("var set: no data (use `emu var delete` to delete a variable)");
  }
  EFI_STATUS Status = Store->Set(Name, Guid, Attributes, Data);
  if (EFI_ERROR(Status)) {
    return ReportSetFailure(*Store, Status, "cannot set " + Printable(NameToUtf8(Name)) + "-" + GuidToText(Guid));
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
  std::unique_ptr<StoreLock> Lock;
  int Exit = ExitSuccess;
  auto Store = OpenStore(Arguments, "var delete", true, File, Lock, Exit);
  if (Store == nullptr) {
    return Exit;
  }
  EFI_STATUS Status = Store->Set(Name, Guid, 0, {});
  if (Status == EFI_NOT_FOUND) {
    return Fail("no variable " + Printable(NameToUtf8(Name)) + "-" + GuidToText(Guid) + " in " + File.string(),
                ExitRunFailed);
  }
  if (EFI_ERROR(Status)) {
    return ReportSetFailure(*Store, Status, "cannot delete " + Printable(NameToUtf8(Name)) + "-" + GuidToText(Guid));
  }
  return ExitSuccess;
}

int VarExport(const StoreArguments &Arguments, const std::string &Folder) {
  std::filesystem::path File;
  std::unique_ptr<StoreLock> Lock;
  int Exit = ExitSuccess;
  auto Store = OpenStore(Arguments, "var export", false, File, Lock, Exit);
  if (Store == nullptr) {
    return Exit;
  }
  EfiVarFsReport Report;
  std::string Error;
  if (!ExportEfiVarFs(*Store, Folder, Report, Error)) {
    return Fail(Error, ExitRunFailed);
  }
  std::cerr << "emu: exported " << Report.Count << " variables to " << Folder << "\n";
  return ExitSuccess;
}

int VarImport(const StoreArguments &Arguments, const std::string &Folder) {
  std::filesystem::path File;
  std::unique_ptr<StoreLock> Lock;
  int Exit = ExitSuccess;
  auto Store = OpenStore(Arguments, "var import", true, File, Lock, Exit);
  if (Store == nullptr) {
    return Exit;
  }
  EfiVarFsReport Report;
  std::string Error;
  if (!ImportEfiVarFs(*Store, Folder, Report, Error)) {
    return Fail(Error);
  }
  for (const std::string &Warning : Report.Warnings) {
    std::cerr << "emu: " << Warning << "\n";
  }
  std::cerr << "emu: imported " << Report.Count << " variables into " << File.string() << "\n";
  return ExitSuccess;
}

// ---- emu boot -------------------------------------------------------------------------

int BootShow(const StoreArguments &Arguments) {
  std::filesystem::path File;
  std::unique_ptr<StoreLock> Lock;
  int Exit = ExitSuccess;
  auto Store = OpenStore(Arguments, "boot", false, File, Lock, Exit);
  if (Store == nullptr) {
    return Exit;
  }
  struct OptionKind {
    const char16_t *Prefix;
    const char16_t *Order;  // nullptr: the kind has no order variable
  };
  const OptionKind Kinds[] = {{u"Boot", u"BootOrder"},
                              {u"Driver", u"DriverOrder"},
                              {u"SysPrep", u"SysPrepOrder"},
                              {u"PlatformRecovery", nullptr}};

  for (const OptionKind &Kind : Kinds) {
    if (Kind.Order == nullptr) {
      continue;
    }
    const Variable *Order = Store->Find(Kind.Order, VariableGlobalGuid);
    if (Order == nullptr && std::u16string_view(Kind.Order) != u"BootOrder") {
      continue;
    }
    std::cout << NameToUtf8(Kind.Order) << ": ";
    if (Order == nullptr) {
      std::cout << "not set\n";
    } else if (Order->Data.size() % 2 != 0) {
      std::cout << "malformed (" << Order->Data.size() << " bytes, not a list of 16-bit numbers)\n";
    } else {
      for (size_t Index = 0; Index < Order->Data.size(); Index += 2) {
        std::cout << (Index ? " " : "") << Hex4(Order->Data[Index] | Order->Data[Index + 1] << 8);
      }
      std::cout << (Order->Data.empty() ? "empty\n" : "\n");
    }
  }
  std::string Shown;
  if (auto Next = Word(*Store, u"BootNext", Shown)) {
    Shown = Hex4(*Next);
  }
  std::cout << "BootNext: " << Shown << "\n";
  if (auto Current = Word(*Store, u"BootCurrent", Shown)) {
    Shown = Hex4(*Current);
  }
  std::cout << "BootCurrent: " << Shown << "\n";
  if (Word(*Store, u"Timeout", Shown)) {
    Shown += " seconds";
  }
  std::cout << "Timeout: " << Shown << "\n";

  for (const OptionKind &Kind : Kinds) {
    std::map<unsigned, const Variable *> Options;
    for (const Variable &Entry : Store->Variables()) {
      if (GuidEquals(Entry.Guid, VariableGlobalGuid)) {
        if (auto Number = OptionNumber(Entry.Name, Kind.Prefix)) {
          Options[*Number] = &Entry;
        }
      }
    }
    for (auto &[Number, Entry] : Options) {
      std::cout << Printable(NameToUtf8(Entry->Name)) << ":\n" << DescribeLoadOption(Entry->Data);
    }
    // Numbers the order lists without an option behind them.
    if (Kind.Order != nullptr) {
      if (const Variable *Order = Store->Find(Kind.Order, VariableGlobalGuid); Order && Order->Data.size() % 2 == 0) {
        for (size_t Index = 0; Index < Order->Data.size(); Index += 2) {
          unsigned Number = Order->Data[Index] | Order->Data[Index + 1] << 8;
          if (Options.count(Number) == 0) {
            std::cout << NameToUtf8(Kind.Prefix) << Hex4(Number) << ": listed in " << NameToUtf8(Kind.Order)
                      << " but missing\n";
          }
        }
      }
    }
  }
  return ExitSuccess;
}

}  // namespace Emulator::Cli
