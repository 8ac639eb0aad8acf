// `emu boot` and its subcommands; see BootCommands.h.
#include "Cli/BootCommands.h"

#include "Cli/Cli.h"
#include "Core/Hex.h"
#include "Core/LittleEndian.h"
#include "Core/Platform.h"
#include "DebugConsole/DebugConsole.h"
#include "DevicePath/DevicePathProtocols.h"
#include "DevicePath/DevicePathText.h"
#include "Runtime/RuntimeServices.h"
#include "Runtime/StatusText.h"
#include "Storage/PartitionTable.h"

#include <Guid/GlobalVariable.h>
#include <InternalBm.h>
#include <Library/CpuAccessLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/UefiLib.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <sstream>

namespace Emulator::Cli {

namespace {

constexpr uint32_t NonVolatileAttributes = BmNonVolatileAttributes;
// The loader efibootmgr would be told with -l when the disk is removable media.
constexpr const char *DefaultLoader = "\\EFI\\BOOT\\BOOTX64.EFI";
// The block size of a disk image given to `create`.
constexpr uint32_t DiskBlockSize = 512;

// The two kinds of option the commands work on: boot options, or driver options with --driver.
struct OptionKind {
  BM_LOAD_OPTION_TYPE Type;
  const char16_t *Order;
};
constexpr OptionKind BootKind = {LoadOptionTypeBoot, u"BootOrder"};
constexpr OptionKind DriverKind = {LoadOptionTypeDriver, u"DriverOrder"};

std::string Hex4(unsigned Number) {
  char Text[8];
  std::snprintf(Text, sizeof Text, "%04X", Number & 0xFFFF);
  return Text;
}

// The variable name of an option, built by the library ("Boot000A").
std::u16string OptionName(BM_LOAD_OPTION_TYPE Type, uint16_t Number) {
  CHAR16 Name[BmOptionNameLength];
  BmBuildOptionName(Name, sizeof Name, Type, Number);
  return Name;
}

// An option number as efibootmgr takes it: one to four hexadecimal digits.
std::optional<uint16_t> ParseOptionNumber(const std::string &Text) {
  if (Text.empty() || Text.size() > 4) return std::nullopt;
  unsigned Number = 0;
  for (char Character : Text) {
    const int Digit = HexDigitValue(Character);
    if (Digit < 0) return std::nullopt;
    Number = Number * 16 + static_cast<unsigned>(Digit);
  }
  return static_cast<uint16_t>(Number);
}

std::vector<uint8_t> Word(uint16_t Value) { return {static_cast<uint8_t>(Value), static_cast<uint8_t>(Value >> 8)}; }

// The entries of an order variable; a stray odd byte at the end is not an entry.
std::vector<uint16_t> ReadOrder(const VariableStore &Store, std::u16string_view Name) {
  std::vector<uint16_t> Numbers;
  if (const Variable *Order = Store.Find(Name, VariableGlobalGuid)) {
    for (size_t Offset = 0; Offset + 1 < Order->Data.size(); Offset += 2) {
      Numbers.push_back(LittleEndian::Reader(Order->Data).U16(Offset));
    }
  }
  return Numbers;
}

std::vector<uint8_t> OrderBytes(const std::vector<uint16_t> &Numbers) {
  std::vector<uint8_t> Bytes;
  for (uint16_t Number : Numbers) {
    auto Entry = Word(Number);
    Bytes.insert(Bytes.end(), Entry.begin(), Entry.end());
  }
  return Bytes;
}

// ---- The boot manager library on a copy of the store -------------------------------------

// A scratch platform with runtime services over an in-memory copy of the store's variables,
// the device-path protocols and a debug console, and the library's table pointers bound to it.
// Commit writes the outcome to the store in one replacement, so a command makes every change it
// meant to or none.
class LoadOptionSession {
 public:
  explicit LoadOptionSession(const VariableStore &Store)
      : mRuntime(RuntimeServices::Install(mMachine, VariableStore::InMemory(Store.Limits(), Store.Variables()))) {
    DevicePathProtocols::Install(mMachine);
    DebugConsole::Install(mMachine);
  }

  // Runs Body with the library bound to this platform. False and Error when the run did not
  // come back (the library halted at a failed assertion or misused a service).
  bool Run(const std::function<void()> &Body, std::string &Error) {
    RunEnd End = mMachine.Run([&] {
      HostCpuAttach(mMachine.Ports().CpuBus());
      DebugPortProbe();
      UefiBootServicesTableBind(mMachine.CoreImageHandle(), &mMachine.SystemTable());
      UefiRuntimeServicesTableBind();
      DevicePathLibBind();
      Body();
    });
    HostCpuAttach(nullptr);
    if (End.Kind != RunEndKind::Returned) {
      Error = "the boot manager library stopped: " + End.Describe();
      return false;
    }
    return true;
  }

  VariableStore &Variables() { return mRuntime.Store(); }

 private:
  Platform mMachine;
  RuntimeServices &mRuntime;
};

// Runs Body in a session over Store and, when it reports success, writes the session's
// variables back. The exit code.
int WithSession(VariableStore &Store, const std::string &What,
                const std::function<EFI_STATUS(LoadOptionSession &Session)> &Body) {
  LoadOptionSession Session(Store);
  EFI_STATUS Status = EFI_SUCCESS;
  std::string Error;
  if (!Session.Run([&] { Status = Body(Session); }, Error)) {
    return Fail(What + ": " + Error, ExitHalted);
  }
  if (EFI_ERROR(Status)) {
    return Fail(What + ": " + EfiStatusText(Status), ExitRunFailed);
  }
  Status = Store.ReplaceAll(Session.Variables().Variables());
  if (EFI_ERROR(Status)) {
    return ReportSetFailure(Store, Status, What);
  }
  return ExitSuccess;
}

// ---- Device paths for `create` -----------------------------------------------------------

// The hard-drive node of partition Number of a disk image, from its GPT or MBR.
std::optional<std::vector<uint8_t>> PartitionNode(const std::string &Image, uint32_t Number, std::string &Error) {
  std::ifstream Disk(Image, std::ios::binary);
  std::error_code Code;
  const uint64_t Size = std::filesystem::file_size(Image, Code);
  if (!Disk || Code) {
    Error = "--disk: cannot read " + Image;
    return std::nullopt;
  }
  if (Size < 2 * DiskBlockSize) {
    Error = "--disk: " + Image + " is too small to hold a partition table (" + std::to_string(Size) + " bytes)";
    return std::nullopt;
  }
  auto Read = [&](uint64_t Lba, std::span<uint8_t> Bytes) -> EFI_STATUS {
    if (Lba > Size / DiskBlockSize || Bytes.size() > Size - Lba * DiskBlockSize) return EFI_DEVICE_ERROR;
    Disk.clear();
    Disk.seekg(static_cast<std::streamoff>(Lba * DiskBlockSize));
    Disk.read(reinterpret_cast<char *>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
    return Disk ? EFI_SUCCESS : EFI_DEVICE_ERROR;
  };
  std::vector<Storage::PartitionInfo> Partitions;
  EFI_STATUS Status = Storage::FindPartitions(Read, DiskBlockSize, Size / DiskBlockSize - 1, Partitions);
  if (Status == EFI_NOT_FOUND) {
    Error = "--disk: " + Image + " holds no GPT or MBR partition table";
    return std::nullopt;
  }
  if (EFI_ERROR(Status)) {
    Error = "--disk: the partition table of " + Image + " is unreadable (" + EfiStatusText(Status) + ")";
    return std::nullopt;
  }
  std::string Numbers;
  for (const Storage::PartitionInfo &Partition : Partitions) {
    if (Partition.Number == Number) return Storage::HardDriveNode(Partition);
    Numbers += (Numbers.empty() ? "" : ", ") + std::to_string(Partition.Number);
  }
  Error = "--partition: " + Image + " has no partition " + std::to_string(Number) + " (it has " + Numbers + ")";
  return std::nullopt;
}

// The loader as a file-path node: "/" separators become "\" and the path starts at the root.
std::optional<std::vector<uint8_t>> LoaderNode(const std::string &Loader, std::string &Error) {
  std::string Path = Loader;
  std::replace(Path.begin(), Path.end(), '/', '\\');
  if (Path.front() != '\\') Path.insert(Path.begin(), '\\');
  auto Name = NameFromUtf8(Path);
  if (!Name || Name->find(u'\0') != std::u16string::npos) {
    Error = "--loader: \"" + Loader + "\" is not a file name (UCS-2 text)";
    return std::nullopt;
  }
  // The node: type 4, sub-type 4, its length, then the name in UCS-2 with its terminator.
  const size_t Length = 4 + (Name->size() + 1) * 2;
  if (Length > 0xFFFF) {
    Error = "--loader: the file name is longer than a device-path node holds";
    return std::nullopt;
  }
  std::vector<uint8_t> Node = {MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, static_cast<uint8_t>(Length),
                               static_cast<uint8_t>(Length >> 8)};
  for (char16_t Unit : *Name) {
    Node.push_back(static_cast<uint8_t>(Unit));
    Node.push_back(static_cast<uint8_t>(Unit >> 8));
  }
  Node.insert(Node.end(), {0, 0});
  return Node;
}

// ---- Arguments -----------------------------------------------------------------------------

struct CreateArguments {
  std::string Disk;
  uint32_t Partition = 1;
  std::string Loader;
  std::string PathText;
  std::string Label = "Linux";
  std::string Data;
  std::string DataHex;
  std::string DataFile;
  std::string Number;
  bool Inactive = false;
};

struct Arguments {
  StoreArguments Store;
  bool Driver = false;
  CreateArguments Create;
  std::vector<std::string> Numbers;  // delete, order, next, active, inactive
  uint32_t Seconds = 0;
};

// The option numbers the command line names, each once; "0001,0002" and "0001 0002" alike.
std::optional<std::vector<uint16_t>> ParseNumbers(const std::vector<std::string> &Texts, std::string &Error) {
  std::vector<uint16_t> Numbers;
  for (const std::string &Text : Texts) {
    std::string Part;
    std::istringstream In(Text);
    while (std::getline(In, Part, ',')) {
      auto Number = ParseOptionNumber(Part);
      if (!Number) {
        Error = "\"" + Part + "\" is not an option number (1 to 4 hexadecimal digits, e.g. 0003)";
        return std::nullopt;
      }
      if (std::find(Numbers.begin(), Numbers.end(), *Number) != Numbers.end()) {
        Error = Hex4(*Number) + " is named twice";
        return std::nullopt;
      }
      Numbers.push_back(*Number);
    }
  }
  if (Numbers.empty()) {
    Error = "no option number given";
    return std::nullopt;
  }
  return Numbers;
}

// The optional data of a new option: UCS-2 text (--data, without terminator, as a kernel
// command line is stored), hex digit pairs or a file's bytes.
bool OptionalData(const CreateArguments &Create, uint64_t Limit, std::vector<uint8_t> &Data, std::string &Error) {
  if (!Create.Data.empty()) {
    auto Text = NameFromUtf8(Create.Data);
    if (!Text) {
      Error = "--data: not UCS-2 text";
      return false;
    }
    for (char16_t Unit : *Text) {
      Data.push_back(static_cast<uint8_t>(Unit));
      Data.push_back(static_cast<uint8_t>(Unit >> 8));
    }
  } else if (!Create.DataHex.empty()) {
    if (!ParseHexBytes(Create.DataHex, Data, Error)) {
      Error = "--data-hex: " + Error;
      return false;
    }
  } else if (!Create.DataFile.empty()) {
    std::error_code Code;
    const uint64_t Size = std::filesystem::file_size(Create.DataFile, Code);
    std::ifstream In(Create.DataFile, std::ios::binary);
    if (Code || !In) {
      Error = "--data-file: cannot read " + Create.DataFile;
      return false;
    }
    if (Size > Limit) {
      Error = "--data-file: " + Create.DataFile + " has " + std::to_string(Size) +
              " bytes, more than a variable of the store holds (" + std::to_string(Limit) + ")";
      return false;
    }
    Data.assign(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
  }
  return true;
}

// ---- The commands --------------------------------------------------------------------------

const OptionKind &KindOf(const Arguments &Args) { return Args.Driver ? DriverKind : BootKind; }

// `emu boot`: what `efibootmgr -v` shows (`efibootmgr -v -r` with --driver).
int List(const Arguments &Args) {
  std::filesystem::path File;
  auto Store = OpenStore(Args.Store, File);
  if (Store == nullptr) return ExitBadInput;
  const OptionKind &Kind = KindOf(Args);

  auto ShowWord = [&Store](std::u16string_view Name, const char *Label, bool Number) {
    const Variable *Entry = Store->Find(Name, VariableGlobalGuid);
    if (Entry == nullptr) return;
    std::cout << Label << ": ";
    if (Entry->Data.size() != 2) {
      std::cout << "malformed (" << Entry->Data.size() << " bytes, expected 2)\n";
      return;
    }
    const unsigned Value = LittleEndian::Reader(Entry->Data).U16(0);
    std::cout << (Number ? Hex4(Value) : std::to_string(Value) + " seconds") << "\n";
  };
  if (Kind.Type == LoadOptionTypeBoot) {
    ShowWord(u"BootNext", "BootNext", true);
    ShowWord(u"BootCurrent", "BootCurrent", true);
    ShowWord(u"Timeout", "Timeout", false);
  }
  const std::string OrderName = NameToUtf8(Kind.Order);
  const Variable *Order = Store->Find(Kind.Order, VariableGlobalGuid);
  if (Order == nullptr) {
    std::cout << "No " << OrderName << " is set"
              << (Kind.Type == LoadOptionTypeBoot ? "; firmware will attempt recovery" : "") << "\n";
  } else if (Order->Data.size() % 2 != 0) {
    std::cout << OrderName << ": malformed (" << Order->Data.size() << " bytes, not a list of 16-bit numbers)\n";
  } else {
    std::string Numbers;
    for (uint16_t Number : ReadOrder(*Store, Kind.Order)) Numbers += (Numbers.empty() ? "" : ",") + Hex4(Number);
    std::cout << OrderName << ": " << Numbers << "\n";
  }

  // Every option of the kind, by number; names the library does not take for options are
  // other variables.
  std::vector<std::pair<uint16_t, const Variable *>> Options;
  for (const Variable &Entry : Store->Variables()) {
    BM_LOAD_OPTION_TYPE Type;
    UINT16 Number;
    if (GuidEquals(Entry.Guid, VariableGlobalGuid) &&
        BmIsValidLoadOptionVariableName(Entry.Name.c_str(), &Type, &Number) && Type == Kind.Type) {
      Options.emplace_back(Number, &Entry);
    }
  }
  std::sort(Options.begin(), Options.end());
  for (const auto &[Number, Entry] : Options) std::cout << LoadOptionLine(Entry->Name, Entry->Data) << "\n";
  for (uint16_t Number : ReadOrder(*Store, Kind.Order)) {
    if (Store->Find(OptionName(Kind.Type, Number), VariableGlobalGuid) == nullptr) {
      std::cerr << "emu: " << OrderName << " names " << NameToUtf8(OptionName(Kind.Type, Number))
                << ", which does not exist\n";
    }
  }
  return ExitSuccess;
}

// `emu boot create`: a new option, numbered with the lowest number that neither an option
// variable, the order nor BootNext uses, and put first in the order (as efibootmgr -c does).
int Create(const Arguments &Args) {
  const CreateArguments &Create = Args.Create;
  const OptionKind &Kind = KindOf(Args);
  std::string Error;
  if (Create.Disk.empty() == Create.PathText.empty()) return Fail("boot create: give exactly one of --disk or --path");
  if (!Create.Disk.empty() && Create.Partition == 0) return Fail("--partition: partitions are numbered from 1");
  auto Label = NameFromUtf8(Create.Label);
  if (!Label || Label->empty() || Label->find(u'\0') != std::u16string::npos) {
    return Fail("--label: \"" + Create.Label + "\" is not a description (non-empty UCS-2 text)");
  }
  std::optional<uint16_t> Number;
  if (!Create.Number.empty() && !(Number = ParseOptionNumber(Create.Number))) {
    return Fail("--number: \"" + Create.Number + "\" is not an option number (1 to 4 hexadecimal digits)");
  }

  std::vector<uint8_t> Path;
  if (!Create.Disk.empty()) {
    auto Partition = PartitionNode(Create.Disk, Create.Partition, Error);
    auto Loader = Partition ? LoaderNode(Create.Loader.empty() ? DefaultLoader : Create.Loader, Error) : std::nullopt;
    if (!Loader) return Fail(Error);
    Path = *Partition;
    Path.insert(Path.end(), Loader->begin(), Loader->end());
    Path.insert(Path.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  } else {
    auto Parsed = DevicePathFromText(Create.PathText);
    if (!Parsed) return Fail("--path: \"" + Create.PathText + "\" is not a device path");
    Path = *Parsed;
  }

  std::filesystem::path File;
  auto Store = OpenStore(Args.Store, File);
  if (Store == nullptr) return ExitBadInput;
  std::vector<uint8_t> Data;
  if (!OptionalData(Create, Store->Limits().MaxVariableSize, Data, Error)) return Fail(Error);

  const std::vector<uint16_t> Order = ReadOrder(*Store, Kind.Order);
  std::optional<uint16_t> BootNext;
  if (const Variable *Next = Store->Find(u"BootNext", VariableGlobalGuid); Next && Next->Data.size() >= 2) {
    BootNext = LittleEndian::Reader(Next->Data).U16(0);
  }
  auto Taken = [&](unsigned Candidate) {
    return Store->Find(OptionName(Kind.Type, static_cast<uint16_t>(Candidate)), VariableGlobalGuid) != nullptr ||
           std::find(Order.begin(), Order.end(), Candidate) != Order.end() ||
           (Kind.Type == LoadOptionTypeBoot && BootNext == Candidate);
  };
  if (Number && Taken(*Number)) {
    return Fail(NameToUtf8(OptionName(Kind.Type, *Number)) + " is in use already; `emu boot delete " + Hex4(*Number) +
                    "` frees it",
                ExitRunFailed);
  }
  for (unsigned Candidate = 0; !Number && Candidate <= 0xFFFF; ++Candidate) {
    if (!Taken(Candidate)) Number = static_cast<uint16_t>(Candidate);
  }
  if (!Number) return Fail("every option number is in use", ExitRunFailed);

  const std::string Name = NameToUtf8(OptionName(Kind.Type, *Number));
  const int Exit = WithSession(*Store, "cannot create " + Name, [&](LoadOptionSession &Session) {
    BM_LOAD_OPTION Option;
    EFI_STATUS Status =
        BmInitializeLoadOption(&Option, *Number, Kind.Type, Create.Inactive ? 0 : LOAD_OPTION_ACTIVE, Label->c_str(),
                               reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Path.data()),
                               Data.empty() ? nullptr : Data.data(), static_cast<UINT32>(Data.size()));
    if (EFI_ERROR(Status)) return Status;
    Status = BmAddLoadOptionVariable(&Option);
    BmFreeLoadOption(&Option);
    if (EFI_ERROR(Status)) return Status;
    // The library appends a new option to the order; efibootmgr puts it first.
    std::vector<uint16_t> NewOrder = ReadOrder(Session.Variables(), Kind.Order);
    std::rotate(NewOrder.begin(), NewOrder.end() - 1, NewOrder.end());
    return Session.Variables().Set(Kind.Order, VariableGlobalGuid, NonVolatileAttributes, OrderBytes(NewOrder));
  });
  if (Exit == ExitSuccess) std::cerr << "emu: created " << Name << " \"" << Create.Label << "\"\n";
  return Exit;
}

// The store and the option numbers a command names. Open parses the numbers and opens the
// store, and checks that each number names an option of Type (or, with InOrder, at least an
// entry of its order); otherwise it prints why and returns the exit code.
struct NamedOptions {
  std::unique_ptr<VariableStore> Store;
  std::filesystem::path File;
  std::vector<uint16_t> Numbers;

  int Open(const Arguments &Args, const std::string &Command, const OptionKind &Kind, bool InOrder = false) {
    std::string Error;
    auto Parsed = ParseNumbers(Args.Numbers, Error);
    if (!Parsed) return Fail("boot " + Command + ": " + Error);
    Numbers = *Parsed;
    Store = OpenStore(Args.Store, File);
    if (Store == nullptr) return ExitBadInput;
    const std::vector<uint16_t> Order = ReadOrder(*Store, Kind.Order);
    for (uint16_t Number : Numbers) {
      const std::u16string Name = OptionName(Kind.Type, Number);
      if (Store->Find(Name, VariableGlobalGuid) == nullptr &&
          !(InOrder && std::find(Order.begin(), Order.end(), Number) != Order.end())) {
        return Fail("no " + NameToUtf8(Name) + " in " + File.string(), ExitRunFailed);
      }
    }
    return ExitSuccess;
  }
};

// `emu boot delete N...`: each option leaves its order and its variable is deleted; a number
// that only the order names leaves the order.
int Delete(const Arguments &Args) {
  const OptionKind &Kind = KindOf(Args);
  NamedOptions Named;
  if (int Exit = Named.Open(Args, "delete", Kind, true); Exit != ExitSuccess) return Exit;
  return WithSession(*Named.Store, "cannot delete", [&](LoadOptionSession &Session) {
    for (uint16_t Number : Named.Numbers) {
      const bool Exists = Session.Variables().Find(OptionName(Kind.Type, Number), VariableGlobalGuid) != nullptr;
      EFI_STATUS Status = BmDeleteLoadOptionVariable(Number, Kind.Type);
      // Without a variable the delete finds nothing to delete once the order entry is gone.
      if (Exists && EFI_ERROR(Status)) return Status;
    }
    return EFI_SUCCESS;
  });
}

// `emu boot active|inactive N...`: sets or clears LOAD_OPTION_ACTIVE. The option is read and
// written back by the library, which keeps the description, the path and the optional data.
int SetActive(const Arguments &Args, bool Active) {
  const OptionKind &Kind = KindOf(Args);
  NamedOptions Named;
  if (int Exit = Named.Open(Args, Active ? "active" : "inactive", Kind); Exit != ExitSuccess) return Exit;
  for (uint16_t Number : Named.Numbers) {
    const std::string Name = NameToUtf8(OptionName(Kind.Type, Number));
    const Variable *Entry = Named.Store->Find(OptionName(Kind.Type, Number), VariableGlobalGuid);
    BM_LOAD_OPTION_LAYOUT Layout;
    if (EFI_ERROR(BmParseLoadOptionBytes(Entry->Data.data(), Entry->Data.size(), &Layout))) {
      return Fail(Name + " is not a valid load option; `emu var get " + Name + "` shows its bytes", ExitRunFailed);
    }
    // The library keeps the first device path of the list; an option that holds more would
    // lose them when written back.
    if (Layout.FilePathListLength != Layout.FilePathSize) {
      return Fail(Name + " holds " + std::to_string(Layout.FilePathListLength - Layout.FilePathSize) +
                      " bytes of device paths after its first one, which writing it back would drop; not changed",
                  ExitRunFailed);
    }
  }
  return WithSession(*Named.Store, std::string("cannot make options ") + (Active ? "active" : "inactive"),
                     [&](LoadOptionSession &) {
                       for (uint16_t Number : Named.Numbers) {
                         const std::u16string Name = OptionName(Kind.Type, Number);
                         BM_LOAD_OPTION Option;
                         EFI_STATUS Status = BmVariableToLoadOption(Name.c_str(), &gEfiGlobalVariableGuid, &Option);
                         if (EFI_ERROR(Status)) return Status;
                         const UINT32 Attributes =
                             Active ? Option.Attributes | LOAD_OPTION_ACTIVE : Option.Attributes & ~LOAD_OPTION_ACTIVE;
                         if (Attributes != Option.Attributes) {
                           Option.Attributes = Attributes;
                           Status = BmLoadOptionToVariable(&Option);
                         }
                         BmFreeLoadOption(&Option);
                         if (EFI_ERROR(Status)) return Status;
                       }
                       return EFI_SUCCESS;
                     });
}

// `emu boot order N...`: the order variable becomes exactly these options.
int SetOrder(const Arguments &Args) {
  const OptionKind &Kind = KindOf(Args);
  NamedOptions Named;
  if (int Exit = Named.Open(Args, "order", Kind); Exit != ExitSuccess) return Exit;
  EFI_STATUS Status =
      Named.Store->Set(Kind.Order, VariableGlobalGuid, NonVolatileAttributes, OrderBytes(Named.Numbers));
  return EFI_ERROR(Status) ? ReportSetFailure(*Named.Store, Status, "cannot set " + NameToUtf8(Kind.Order))
                           : ExitSuccess;
}

// `emu boot next N`: BootNext names the option the next boot tries first.
int SetNext(const Arguments &Args) {
  if (Args.Driver) return Fail("boot next: BootNext names a boot option; --driver does not apply");
  NamedOptions Named;
  if (int Exit = Named.Open(Args, "next", BootKind); Exit != ExitSuccess) return Exit;
  EFI_STATUS Status =
      Named.Store->Set(u"BootNext", VariableGlobalGuid, NonVolatileAttributes, Word(Named.Numbers.front()));
  return EFI_ERROR(Status) ? ReportSetFailure(*Named.Store, Status, "cannot set BootNext") : ExitSuccess;
}

int SetTimeout(const Arguments &Args) {
  std::filesystem::path File;
  auto Store = OpenStore(Args.Store, File);
  if (Store == nullptr) return ExitBadInput;
  EFI_STATUS Status =
      Store->Set(u"Timeout", VariableGlobalGuid, NonVolatileAttributes, Word(static_cast<uint16_t>(Args.Seconds)));
  return EFI_ERROR(Status) ? ReportSetFailure(*Store, Status, "cannot set Timeout") : ExitSuccess;
}

// `emu boot delete-next` and `delete-timeout`.
int DeleteWord(const Arguments &Args, std::u16string_view Name) {
  std::filesystem::path File;
  auto Store = OpenStore(Args.Store, File);
  if (Store == nullptr) return ExitBadInput;
  EFI_STATUS Status = Store->Set(Name, VariableGlobalGuid, 0, {});
  if (Status == EFI_NOT_FOUND) return Fail(NameToUtf8(Name) + " is not set in " + File.string(), ExitRunFailed);
  return EFI_ERROR(Status) ? ReportSetFailure(*Store, Status, "cannot delete " + NameToUtf8(Name)) : ExitSuccess;
}

}  // namespace

// ---- The command line ------------------------------------------------------------------------

struct BootCommandLine::State {
  Arguments Args;
  CLI::App *Boot = nullptr;
  CLI::App *Create = nullptr;
  CLI::App *Delete = nullptr;
  CLI::App *Order = nullptr;
  CLI::App *Next = nullptr;
  CLI::App *DeleteNext = nullptr;
  CLI::App *Timeout = nullptr;
  CLI::App *DeleteTimeout = nullptr;
  CLI::App *Active = nullptr;
  CLI::App *Inactive = nullptr;
};

BootCommandLine::BootCommandLine(CLI::App &App) : mState(std::make_unique<State>()) {
  State &S = *mState;
  Arguments &Args = S.Args;
  S.Boot = App.add_subcommand("boot",
                              "list the boot options as efibootmgr -v does (BootNext, BootCurrent, Timeout, BootOrder, "
                              "Boot####), or change them with a subcommand");
  AddStoreOptions(S.Boot, Args.Store);
  S.Boot->add_flag("-r,--driver", Args.Driver, "driver options (Driver####, DriverOrder) instead of boot options");
  // Options of `boot` may follow its subcommand: `emu boot delete 3 --store FILE`.
  S.Boot->fallthrough();

  CreateArguments &Create = Args.Create;
  S.Create = S.Boot->add_subcommand("create", "add an option, first in the order");
  auto *Disk = S.Create->add_option("--disk", Create.Disk, "disk image whose partition holds the loader (GPT or MBR)")
                   ->type_name("FILE");
  S.Create->add_option("--partition", Create.Partition, "partition number on the disk (default 1)")
      ->type_name("N")
      ->needs(Disk);
  S.Create->add_option("--loader", Create.Loader, "loader file on the partition (default \\EFI\\BOOT\\BOOTX64.EFI)")
      ->type_name("PATH")
      ->needs(Disk);
  S.Create->add_option("--path", Create.PathText, "the whole device path as text, instead of --disk")
      ->type_name("DEVICE-PATH")
      ->excludes(Disk);
  S.Create->add_option("--label", Create.Label, "description (default Linux)")->type_name("TEXT");
  auto *Data = S.Create->add_option("--data", Create.Data, "optional data: UCS-2 text, e.g. a kernel command line")
                   ->type_name("TEXT");
  auto *DataHex = S.Create->add_option("--data-hex", Create.DataHex, "optional data as hex digit pairs")
                      ->type_name("HEX")
                      ->excludes(Data);
  S.Create->add_option("--data-file", Create.DataFile, "optional data from a file")
      ->type_name("FILE")
      ->excludes(Data, DataHex);
  S.Create->add_option("--number", Create.Number, "option number in hex (default: the lowest free one)")
      ->type_name("HEX");
  S.Create->add_flag("--inactive", Create.Inactive, "create the option inactive");

  S.Delete = S.Boot->add_subcommand("delete", "delete options and take them out of the order");
  S.Delete->add_option("number", Args.Numbers, "option numbers in hex (0003 or 3,4)")->required()->type_name("NUM");
  S.Order = S.Boot->add_subcommand("order", "set the order to these options");
  S.Order->add_option("number", Args.Numbers, "option numbers in hex, first to boot first (0003,0001)")
      ->required()
      ->type_name("NUM");
  S.Next = S.Boot->add_subcommand("next", "boot this option once at the next boot (BootNext)");
  S.Next->add_option("number", Args.Numbers, "boot option number in hex")->required()->expected(1)->type_name("NUM");
  S.DeleteNext = S.Boot->add_subcommand("delete-next", "delete BootNext");
  S.Timeout = S.Boot->add_subcommand("timeout", "set the boot manager's time-out (Timeout)");
  S.Timeout->add_option("seconds", Args.Seconds, "seconds, 0 to 65535")
      ->type_name("SECONDS")
      ->required()
      ->check(CLI::Range(0, 0xFFFF));
  S.DeleteTimeout = S.Boot->add_subcommand("delete-timeout", "delete Timeout");
  S.Active = S.Boot->add_subcommand("active", "mark options active");
  S.Active->add_option("number", Args.Numbers, "option numbers in hex")->required()->type_name("NUM");
  S.Inactive = S.Boot->add_subcommand("inactive", "mark options inactive");
  S.Inactive->add_option("number", Args.Numbers, "option numbers in hex")->required()->type_name("NUM");
}

BootCommandLine::~BootCommandLine() = default;

bool BootCommandLine::Parsed() const { return mState->Boot->parsed(); }

int BootCommandLine::Run() const {
  const State &S = *mState;
  const Arguments &Args = S.Args;
  if (S.Create->parsed()) return Create(Args);
  if (S.Delete->parsed()) return Delete(Args);
  if (S.Order->parsed()) return SetOrder(Args);
  if (S.Next->parsed()) return SetNext(Args);
  if (S.DeleteNext->parsed()) return DeleteWord(Args, u"BootNext");
  if (S.Timeout->parsed()) return SetTimeout(Args);
  if (S.DeleteTimeout->parsed()) return DeleteWord(Args, u"Timeout");
  if (S.Active->parsed()) return SetActive(Args, true);
  if (S.Inactive->parsed()) return SetActive(Args, false);
  return List(Args);
}

}  // namespace Emulator::Cli
