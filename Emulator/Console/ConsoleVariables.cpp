// Console variables and system table slots; see ConsoleVariables.h.
#include "Console/ConsoleVariables.h"

#include <Library/DevicePathReader.h>

#include <Guid/GlobalVariable.h>
#include <Protocol/DevicePath.h>

namespace Emulator {

namespace {

// Used for ConIn, ConOut and ErrOut, whose values must survive a restart; the device lists take
// the volatile set and are written anew.
constexpr uint32_t NonVolatileAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr uint32_t VolatileAttributes = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// The casts only fit the service's non-const signature. Data must not be empty here, because a
// size of zero deletes a variable.
EFI_STATUS SetVariable(Platform &Machine, const char16_t *Name, uint32_t Attributes, const DevicePathBytes &Data) {
  EFI_RUNTIME_SERVICES &Runtime = Machine.RuntimeServices();
  return Runtime.SetVariable(const_cast<CHAR16 *>(reinterpret_cast<const CHAR16 *>(Name)), &gEfiGlobalVariableGuid,
                             Attributes, Data.size(), const_cast<uint8_t *>(Data.data()));
}

// Asks with a zero-sized buffer, so a variable with content answers EFI_BUFFER_TOO_SMALL without
// being read. Any other failure counts as absent.
bool Exists(Platform &Machine, const char16_t *Name) {
  UINTN Size = 0;
  UINT32 Attributes = 0;
  const EFI_STATUS Status =
      Machine.RuntimeServices().GetVariable(const_cast<CHAR16 *>(reinterpret_cast<const CHAR16 *>(Name)),
                                            &gEfiGlobalVariableGuid, &Attributes, &Size, nullptr);
  return Status == EFI_BUFFER_TOO_SMALL || Status == EFI_SUCCESS;
}

}  // namespace

// Each instance must finish with its own four-byte end node; the last one stays as it is and
// closes the whole path.
DevicePathBytes JoinDevicePathInstances(const std::vector<DevicePathBytes> &Instances) {
  DevicePathBytes Joined;
  for (const DevicePathBytes &Instance : Instances) {
    // Anything shorter cannot hold an end node, and skipping it keeps the index below in range.
    if (Instance.size() < 4) continue;
    // The end node is type, subtype and two length bytes, so size - 3 is the subtype. Joining 20
    // and 24 bytes changes byte 17 and gives 44 bytes.
    if (!Joined.empty()) {
      // The previous instance's end node becomes an end-of-instance node.
      Joined[Joined.size() - 3] = END_INSTANCE_DEVICE_PATH_SUBTYPE;
    }
    Joined.insert(Joined.end(), Instance.begin(), Instance.end());
  }
  return Joined;
}

std::vector<DevicePathBytes> SplitDevicePathInstances(const DevicePathBytes &Path) {
  std::vector<DevicePathBytes> Out;
  DevicePathView View = DevicePathView::FromBuffer(Path.data(), Path.size(), DevicePathEndLength::AtLeastHeader);
  for (DevicePathInstance Instance : View.Instances()) Out.emplace_back(Instance.Bytes, Instance.Bytes + Instance.Size);
  return Out;
}

bool ConsoleVariableHolds(Platform &Machine, const char16_t *Name, const DevicePathBytes &Path) {
  EFI_RUNTIME_SERVICES &Runtime = Machine.RuntimeServices();
  if (Runtime.GetVariable == nullptr) return false;
  // A variable larger than this buffer makes the read fail and counts as not holding the path.
  DevicePathBytes Data(8192);
  UINTN Size = Data.size();
  UINT32 Attributes = 0;
  if (Runtime.GetVariable(const_cast<CHAR16 *>(reinterpret_cast<const CHAR16 *>(Name)), &gEfiGlobalVariableGuid,
                          &Attributes, &Size, Data.data()) != EFI_SUCCESS)
    return false;
  Data.resize(Size);
  // Both sides go through the same split, so their instances compare byte for byte in the same
  // form. Only the first instance of Path is looked for.
  const auto Wanted = SplitDevicePathInstances(Path);
  if (Wanted.empty()) return false;
  for (const DevicePathBytes &Instance : SplitDevicePathInstances(Data)) {
    if (Instance == Wanted[0]) return true;
  }
  return false;
}

// Without variable services there is nothing to write, which counts as success.
EFI_STATUS WriteConsoleVariables(Platform &Machine, const ConsoleDevicePaths &Paths) {
  if (Machine.RuntimeServices().SetVariable == nullptr || Machine.RuntimeServices().GetVariable == nullptr)
    return EFI_SUCCESS;
  PlatformScope Scope(Machine);
  const DevicePathBytes Input = JoinDevicePathInstances(Paths.Input);
  const DevicePathBytes Output = JoinDevicePathInstances(Paths.Output);
  struct Entry {
    const char16_t *Name;
    const DevicePathBytes &Data;
    bool Volatile;
  };
  const Entry Entries[] = {
      {u"ConInDev", Input, true}, {u"ConOutDev", Output, true}, {u"ErrOutDev", Output, true},
      {u"ConIn", Input, false},   {u"ConOut", Output, false},   {u"ErrOut", Output, false},
  };
  EFI_STATUS Result = EFI_SUCCESS;
  for (const Entry &Variable : Entries) {
    // An empty list is skipped, since writing it would delete the variable.
    if (Variable.Data.empty()) continue;
    // An existing ConIn, ConOut or ErrOut is the user's choice and is kept; the device lists are
    // rewritten on every call.
    if (!Variable.Volatile && Exists(Machine, Variable.Name)) continue;
    const EFI_STATUS Status = SetVariable(
        Machine, Variable.Name, Variable.Volatile ? VolatileAttributes : NonVolatileAttributes, Variable.Data);
    // A failed write does not stop the rest; the first error is what the caller gets.
    if (EFI_ERROR(Status) && !EFI_ERROR(Result)) Result = Status;
  }
  return Result;
}

void SetSystemTableConsoles(Platform &Machine, EFI_HANDLE InputHandle, EFI_SIMPLE_TEXT_INPUT_PROTOCOL *Input,
                            EFI_HANDLE OutputHandle, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Output, EFI_HANDLE ErrorHandle,
                            EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Error) {
  EFI_SYSTEM_TABLE &Table = Machine.SystemTable();
  Table.ConsoleInHandle = InputHandle;
  Table.ConIn = Input;
  Table.ConsoleOutHandle = OutputHandle;
  Table.ConOut = Output;
  Table.StandardErrorHandle = ErrorHandle;
  Table.StdErr = Error;
  // The table header's checksum covers the fields just stored, so it is refreshed after the last
  // of them.
  Machine.RefreshTableCrcs();
}

}  // namespace Emulator
