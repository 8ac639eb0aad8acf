// The store tools of emu: shared helpers and `emu var ...`.
#include "Cli/Cli.h"
#include "Cli/Commands.h"
#include "Core/Hex.h"
#include "Core/HostFile.h"

#include "Machine/MachineStartup.h"
#include "Runtime/EfiVarFs.h"
#include "Runtime/StatusText.h"
#include "Runtime/StoreLock.h"
#include "Runtime/VariableAttributes.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

namespace Emulator::Cli {

namespace {

// Carries out the commands that list, read, set, delete, export and import the variables of a
// store file, and holds helpers that other commands share. A command that takes a variable name
// turns it into a name and GUID with VariableKey, before the store is touched. OpenStore then
// finds the file, locks it, opens it and hands the lock to the store, so the lock lasts as long as
// the command holds the store. Listings and values go to standard output, while errors and
// summaries go to standard error.
constexpr uint32_t DefaultAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

}  // namespace

// Hands Code back so that a command can report and end in one return statement. Helpers that
// return a pointer or a bool ignore the value.
int Fail(const std::string &Message, int Code) {
  std::cerr << "emu: " << Message << "\n";
  return Code;
}

namespace {

// How long a store command waits for another one to finish with the store.
constexpr int StoreCommandWaitMs = 1000;

// "emu var set" and the like: the command this process runs, for the lock's holder line.
std::string CommandName() {
  // A fixed word rather than the program's path. It is also the whole result when the command line
  // cannot be read, since Arguments then stays empty.
  std::string Line = "emu";
  std::string Arguments;
  std::vector<uint8_t> Bytes;
  std::string Error;
  if (ReadHostFile("/proc/self/cmdline", 4096, Bytes, Error)) Arguments.assign(Bytes.begin(), Bytes.end());
  // The program, then up to two words that name the command (not its values).
  size_t Start = Arguments.find('\0');
  // The arguments are separated by NUL bytes, and Start stands on the NUL before the next word.
  // "emu", "var", "set", "Lang" gives "emu var set"; "emu", "var", "--guid" stops at the dash and
  // gives "emu var".
  for (int Word = 0; Word < 2 && Start != std::string::npos && Start + 1 < Arguments.size(); ++Word) {
    const size_t End = Arguments.find('\0', Start + 1);
    // When no further NUL follows, End is npos and the length is huge; substr cuts it to what is
    // left, and Start = npos then ends the loop.
    const std::string Part = Arguments.substr(Start + 1, End - Start - 1);
    if (Part.empty() || Part[0] == '-') break;
    Line += " " + Part;
    Start = End;
  }
  return Line;
}

}  // namespace

// The store a command works on, opened under the store's lock (which the store keeps until it
// is closed); nullptr after printing why not. Where the lock file cannot be made (a folder that
// does not exist or cannot be written) the store is opened without it: nothing can write there.
std::unique_ptr<VariableStore> OpenStore(const StoreArguments &Arguments, std::filesystem::path &File) {
  std::string Error;
  VariableLimits Limits;
  auto Resolved = ResolveStore(Arguments.StoreFile, Arguments.MachineFile, Limits, Error);
  if (!Resolved) {
    Fail(Error);
    return nullptr;
  }
  File = *Resolved;
  bool Unavailable = false;
  // Taken before the store is opened, so that its contents are read while no other holder of the
  // lock is changing them. A null Lock with Unavailable set is let through.
  auto Lock = StoreLock::Acquire(File, CommandName(), StoreCommandWaitMs, Error, Unavailable);
  if (Lock == nullptr && !Unavailable) {
    Fail(Error);
    return nullptr;
  }
  auto Store = VariableStore::Open(File, Limits, Error);
  if (Store == nullptr) {
    Fail(Error);
    return nullptr;
  }
  // Without this handover the lock object would be destroyed on return, before the caller has used
  // the store. Lock may be null here, when it was unavailable.
  Store->KeepLock(std::move(Lock));
  return Store;
}

namespace {

// NAME, or NAME-GUID as efivarfs names files, with --guid when given. A Name-GUID together
// with a --guid naming another GUID is refused: which of the two was meant cannot be told.
bool VariableKey(const std::string &Text, const std::string &GuidText, std::u16string &Name, EFI_GUID &Guid) {
  // Callers may use Name and Guid only after true is returned: Guid is already written when a
  // later check fails.
  std::string NamePart = Text;
  Guid = VariableGlobalGuid;
  std::optional<EFI_GUID> Suffix;
  // A GUID is 36 characters, 37 with its dash, and the name needs at least one more. "Boot0000-"
  // and a GUID make 45: the dash is at index 8 and the GUID starts at 9. If those 36 characters do
  // not parse as a GUID, the whole text stays the name.
  if (Text.size() > 37 && Text[Text.size() - 37] == '-')
    Suffix = GuidFromText(std::string_view(Text).substr(Text.size() - 36));
  if (Suffix) {
    Guid = *Suffix;
    NamePart = Text.substr(0, Text.size() - 37);
  }
  if (!GuidText.empty()) {
    auto Parsed = GuidFromText(GuidText);
    if (!Parsed) {
      Fail("--guid: \"" + GuidText + "\" is not a GUID (XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX)");
      return false;
    }
    // Giving the same GUID both ways is accepted; GuidEquals compares the values, not their
    // spelling.
    if (Suffix && !GuidEquals(*Suffix, *Parsed)) {
      Fail("\"" + Text + "\" names GUID " + GuidToText(*Suffix) + " and --guid gives " + GuidToText(*Parsed) +
           ": give the GUID once");
      return false;
    }
    Guid = *Parsed;
  }
  auto Name16 = NameFromUtf8(NamePart);
  if (!Name16 || Name16->empty()) {
    Fail("\"" + NamePart + "\" is not a variable name (non-empty UCS-2 text)");
    return false;
  }
  Name = *Name16;
  return true;
}

// Names come from the store and may hold control characters; Printable shows an escape character
// as \x1B instead of sending it to the terminal.
std::string Key(const Variable &Entry) { return Printable(NameToUtf8(Entry.Name)) + "-" + GuidToText(Entry.Guid); }

}  // namespace

int ReportSetFailure(const VariableStore &Store, EFI_STATUS Status, const std::string &What) {
  // A device error alone does not say what went wrong on the host, so the store's own text is
  // added for that status.
  std::string Detail = Status == EFI_DEVICE_ERROR ? ": " + Store.LastWriteError() : "";
  return Fail(What + ": " + EfiStatusText(Status) + Detail, ExitRunFailed);
}

namespace {}  // namespace

// ---- Shared helpers -------------------------------------------------------------------

std::filesystem::path ExecutableFolder() {
  // The link names the running program itself, so the result does not depend on the folder emu was
  // started in. The current folder stands in when the link cannot be read.
  std::error_code Code;
  auto Self = std::filesystem::read_symlink("/proc/self/exe", Code);
  return Code ? std::filesystem::current_path() : Self.parent_path();
}

std::optional<MachineDescription> LoadMachine(const std::string &MachineFile, std::string &Error) {
  DeviceKinds Kinds = MachineDeviceKinds();
  // The built-in machine has no file of its own, so the program's folder is passed along with its
  // text.
  if (MachineFile.empty()) {
    return ParseMachine(DefaultMachineText(), "<default machine>", ExecutableFolder(), Kinds, Error);
  }
  return LoadMachineFile(MachineFile, Kinds, Error);
}

std::optional<std::filesystem::path> ResolveStore(const std::string &StoreFile, const std::string &MachineFile,
                                                  VariableLimits &Limits, std::string &Error) {
  // No machine is loaded on this path, so Limits keeps the caller's values and a faulty machine
  // description cannot stop the command.
  if (!StoreFile.empty() && MachineFile.empty()) {
    return std::filesystem::path(StoreFile);
  }
  auto Machine = LoadMachine(MachineFile, Error);
  if (!Machine) {
    return std::nullopt;
  }
  // Set before the choice of file: with both a store and a machine given, the file is the user's
  // but the limits are the machine's.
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

// Error gets no option name, so callers put their own in front, as VarSet does with "--hex: ".
bool ParseHexBytes(const std::string &Text, std::vector<uint8_t> &Bytes, std::string &Error) {
  switch (AppendHexBytes(Text, " :", Bytes)) {
    case HexBytesError::None: return true;
    case HexBytesError::OddDigits: Error = "\"" + Text + "\" has an odd number of digits"; return false;
    default: Error = "\"" + Text + "\" is not hex digit pairs"; return false;
  }
}

void HexDump(std::ostream &Out, std::span<const uint8_t> Bytes, const std::string &Indent) {
  for (size_t Offset = 0; Offset < Bytes.size(); Offset += 16) {
    // Room enough: an offset of up to 16 digits and a space, then 16 times 3 characters, make 65
    // and the final NUL.
    char Line[96];
    int Length = std::snprintf(Line, sizeof Line, "%04zX ", Offset);
    std::string Ascii;
    for (size_t Index = 0; Index < 16; ++Index) {
      if (Offset + Index < Bytes.size()) {
        uint8_t Byte = Bytes[Offset + Index];
        Length += std::snprintf(Line + Length, sizeof Line - Length, " %02X", Byte);
        Ascii.push_back(Byte >= 0x20 && Byte < 0x7F ? static_cast<char>(Byte) : '.');
      } else {
        // As wide as a byte, so that the text column of a short last line stays aligned: 4 bytes
        // are followed by 36 spaces of padding.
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
  // Filter stays empty when no GUID was given, and the loop then lists every variable.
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
  auto Store = OpenStore(Arguments, File);
  if (Store == nullptr) {
    return ExitBadInput;
  }
  const Variable *Entry = Store->Find(Name, Guid);
  if (Entry == nullptr) {
    return Fail("no variable " + Printable(NameToUtf8(Name)) + "-" + GuidToText(Guid) + " in " + File.string(),
                ExitRunFailed);
  }
  if (Raw) {
    // Writes to the descriptor directly, past the buffer that escapes control characters in
    // std::cout, so bytes such as 0x00 or 0x1B arrive unchanged.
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
  // Checked for the default and for given attributes alike, before the store is opened.
  if ((Attributes & EFI_VARIABLE_NON_VOLATILE) == 0) {
    return Fail("--attributes: the store file holds non-volatile variables only (add NV)");
  }
  // Not part of the attributes the user names: it tells Set to add the data to what the variable
  // already holds.
  if (Set.Append) {
    Attributes |= EFI_VARIABLE_APPEND_WRITE;
  }
  std::vector<uint8_t> Data;
  // Each test adds 0 or 1, so --hex with --file makes 2 and is refused, as is 0. An option with an
  // empty value counts as not given.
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
    // Stored as UTF-16 with the low byte first and a two-byte terminator: "A" becomes 41 00 00 00.
    for (char16_t Unit : *Text) {
      Data.push_back(static_cast<uint8_t>(Unit));
      Data.push_back(static_cast<uint8_t>(Unit >> 8));
    }
    Data.push_back(0);
    Data.push_back(0);
  } else if (!Set.Ascii.empty()) {
    // ASCII strings such as PlatformLang: printable 7-bit characters and a NUL terminator.
    for (char Character : Set.Ascii) {
      // Bytes from 0x80 up are refused whether char is signed or not: they are then either
      // negative, so below 0x20, or above 0x7E.
      if (Character < 0x20 || Character > 0x7E) {
        return Fail("--ascii: \"" + Set.Ascii + "\" holds characters outside printable ASCII");
      }
      Data.push_back(static_cast<uint8_t>(Character));
    }
    Data.push_back(0);
  }
  std::filesystem::path File;
  // Opened after the checks above, so that a mistyped option does not take the lock. A file given
  // with --file is read later because its size limit comes from the store.
  auto Store = OpenStore(Arguments, File);
  if (Store == nullptr) {
    return ExitBadInput;
  }
  if (!Set.File.empty()) {
    // No file larger than the store's largest variable can be a variable's data.
    const VariableLimits &Limits = Store->Limits();
    std::string Error;
    if (!ReadHostFile(Set.File, std::max(Limits.MaxVariableSize, Limits.MaxHardwareErrorVariableSize), Data, Error)) {
      return Fail("--file: cannot read " + Set.File + ": " + Error);
    }
  }
  // An empty file gets this far. It must not reach Set, where a write without data means deletion.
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
  auto Store = OpenStore(Arguments, File);
  if (Store == nullptr) {
    return ExitBadInput;
  }
  // No attributes and no data is how a variable is deleted in UEFI. EFI_NOT_FOUND is handled apart
  // from other errors so that the message can name the store file.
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
  // Warnings do not make the import fail; the command still ends with ExitSuccess.
  for (const std::string &Warning : Report.Warnings) {
    std::cerr << "emu: " << Warning << "\n";
  }
  std::cerr << "emu: imported " << Report.Count << " variables into " << File.string();
  // The removed count is shown just for a replacing import, and it continues the line begun above.
  if (Replace) {
    std::cerr << ", removed " << Report.Removed << " that the folder does not hold";
  }
  std::cerr << "\n";
  return ExitSuccess;
}

}  // namespace Emulator::Cli
