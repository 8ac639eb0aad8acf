// The Platform object: construction of the tables, the active-platform scope, services, the
// port bus, configuration tables, table CRCs and runs.
#include "CoreState.h"
#include "Pe/PeLoader.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace Emulator {

namespace {
thread_local Platform *mActivePlatform = nullptr;

constexpr char16_t DefaultVendor[] = u"Foyer Emulator";
constexpr uint32_t DefaultFirmwareRevision = 0x00010000;

uint32_t HostBusRead(void *Context, UINT16 Port, UINT8 Width) {
  return static_cast<Platform *>(Context)->Ports().Read(Port, Width);
}
void HostBusWrite(void *Context, UINT16 Port, UINT8 Width, UINT32 Value) {
  static_cast<Platform *>(Context)->Ports().Write(Port, Width, Value);
}
// The processor halted (CpuDeadLoop after a failed assertion): the run ends with the line the
// image wrote last to the debug port, which is its assertion text.
void HostBusHalt(void *Context) {
  auto &Machine = *static_cast<Platform *>(Context);
  RunEnd End;
  End.Kind = RunEndKind::AssertHalt;
  End.Status = EFI_ABORTED;
  End.Message = Machine.LastDebugLine();
  Machine.EndRun(std::move(End));
}
}  // namespace

uint32_t Crc32(std::span<const uint8_t> Bytes) {
  static const auto Table = [] {
    std::array<uint32_t, 256> Entries{};
    for (uint32_t Index = 0; Index < 256; Index++) {
      uint32_t Value = Index;
      for (int Bit = 0; Bit < 8; Bit++) Value = (Value & 1) ? (Value >> 1) ^ 0xEDB88320U : Value >> 1;
      Entries[Index] = Value;
    }
    return Entries;
  }();
  uint32_t Crc = 0xFFFFFFFFU;
  for (uint8_t Byte : Bytes) Crc = Table[(Crc ^ Byte) & 0xFF] ^ (Crc >> 8);
  return Crc ^ 0xFFFFFFFFU;
}

// Paths reach the core from firmware, so end nodes of any length from 4 on are accepted, as
// the core always has.
std::optional<size_t> DevicePathInstanceSize(const void *Path) {
  DevicePathView View = DevicePathView::FromPointer(Path, DevicePathEndLength::AtLeastHeader);
  if (!View) return std::nullopt;
  return View.FirstInstanceSize();
}

std::optional<size_t> DevicePathTotalSize(const void *Path) {
  DevicePathView View = DevicePathView::FromPointer(Path, DevicePathEndLength::AtLeastHeader);
  if (!View) return std::nullopt;
  return View.Size();
}

std::string RunEnd::Describe() const {
  char StatusText[32];
  std::snprintf(StatusText, sizeof(StatusText), "0x%llX", static_cast<unsigned long long>(Status));
  switch (Kind) {
    case RunEndKind::Returned: return std::string("returned, status ") + StatusText;
    case RunEndKind::Reset: {
      const char *Names[] = {"cold", "warm", "shutdown", "platform specific"};
      const char *Name = ResetType < 4 ? Names[ResetType] : "unknown";
      return std::string("reset (") + Name + "), status " + StatusText;
    }
    case RunEndKind::AssertHalt: return "halted: " + Message;
    case RunEndKind::WatchdogExpired: {
      char Code[32];
      std::snprintf(Code, sizeof(Code), "0x%llX", static_cast<unsigned long long>(WatchdogCode));
      return std::string("watchdog expired, code ") + Code + (Message.empty() ? "" : ": " + Message);
    }
    case RunEndKind::Deadlock: return "deadlock: " + Message;
    case RunEndKind::Fault: return "fault: " + Message;
    case RunEndKind::OperatingSystem: return "the operating system took over (" + Message + ")";
  }
  return "unknown end";
}

// ---- Port bus -----------------------------------------------------------------------------

void PortBus::Register(uint16_t First, uint32_t Count, ReadHandler Read, WriteHandler Write) {
  Ranges.push_back(Range{First, Count, std::move(Read), std::move(Write)});
}

uint32_t PortBus::Read(uint16_t Port, uint8_t Width) {
  for (auto Range = Ranges.rbegin(); Range != Ranges.rend(); ++Range) {
    if (Port >= Range->First && uint32_t(Port - Range->First) < Range->Count) {
      if (Range->Read) return Range->Read(Port, Width);
      break;
    }
  }
  return Width >= 4 ? 0xFFFFFFFFU : (1U << (8 * Width)) - 1;
}

void PortBus::Write(uint16_t Port, uint8_t Width, uint32_t Value) {
  if (Snoop) Snoop(Port, Width, Value);
  for (auto Range = Ranges.rbegin(); Range != Ranges.rend(); ++Range) {
    if (Port >= Range->First && uint32_t(Port - Range->First) < Range->Count) {
      if (Range->Write) Range->Write(Port, Width, Value);
      return;
    }
  }
}

void Platform::CoreState::SnoopDebugPort(uint16_t Port, uint8_t Width, uint32_t Value) {
  if (Port != 0x402) return;
  for (uint8_t Index = 0; Index < Width; Index++) {
    const char Character = static_cast<char>((Value >> (8 * Index)) & 0xFF);
    if (Character == '\n') {
      if (!DebugLine.empty()) LastDebugLine = DebugLine;
      DebugLine.clear();
    } else if (Character != '\r') {
      DebugLine.push_back(Character);
    }
  }
}

// ---- Core state ---------------------------------------------------------------------------

Platform::CoreState::CoreState(Platform &Machine) : Owner(Machine) {
  ReserveRam();
  Ports.Bus.Context = &Machine;
  Ports.Bus.PortRead = HostBusRead;
  Ports.Bus.PortWrite = HostBusWrite;
  Ports.Bus.Halt = HostBusHalt;
  Ports.Snoop = [this](uint16_t Port, uint8_t Width, uint32_t Value) { SnoopDebugPort(Port, Width, Value); };

  FillBootServices(BootServices);
  BootServices.Hdr.Signature = EFI_BOOT_SERVICES_SIGNATURE;
  BootServices.Hdr.Revision = EFI_2_70_SYSTEM_TABLE_REVISION;
  BootServices.Hdr.HeaderSize = sizeof(EFI_BOOT_SERVICES);

  RuntimeServices.Hdr.Signature = EFI_RUNTIME_SERVICES_SIGNATURE;
  RuntimeServices.Hdr.Revision = EFI_2_70_SYSTEM_TABLE_REVISION;
  RuntimeServices.Hdr.HeaderSize = sizeof(EFI_RUNTIME_SERVICES);

  FirmwareVendor = DefaultVendor;
  SystemTable.Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
  SystemTable.Hdr.Revision = EFI_2_70_SYSTEM_TABLE_REVISION;
  SystemTable.Hdr.HeaderSize = sizeof(EFI_SYSTEM_TABLE);
  SystemTable.FirmwareVendor = FirmwareVendor.data();
  SystemTable.FirmwareRevision = DefaultFirmwareRevision;
  SystemTable.BootServices = &BootServices;
  SystemTable.RuntimeServices = &RuntimeServices;
}

Platform::CoreState::~CoreState() {
  for (StartFrame *Frame : StartStack) delete Frame;
  for (EventObject *Event : Events) delete Event;
  for (HandleObject *Handle : HandleList) delete Handle;
  for (auto &Image : Images) {
    if (Image->Code.Release) Retired.push_back(std::move(Image->Code.Release));
  }
  Images.clear();
  ReleaseAllMemory();
  // Image code goes last: nothing may call into it any more.
  for (auto &Release : Retired) Release();
}

void Platform::CoreState::Fault(const std::string &Message) {
  Faults.push_back(Message);
  std::fprintf(stderr, "emu: firmware fault: %s\n", Message.c_str());
}

void Platform::CoreState::RefreshCrcs() {
  auto Seal = [](EFI_TABLE_HEADER &Header) {
    Header.CRC32 = 0;
    Header.CRC32 = Crc32({reinterpret_cast<const uint8_t *>(&Header), Header.HeaderSize});
  };
  Seal(SystemTable.Hdr);
  Seal(BootServices.Hdr);
  Seal(RuntimeServices.Hdr);
  if (Dxe) {
    // The DXE services table starts with its header as well.
    Seal(*reinterpret_cast<EFI_TABLE_HEADER *>(&Owner.DxeServices()));
  }
}

void Platform::CoreState::PublishConfigurationTables() {
  // The system table points to a pool copy of the entries, so firmware that reads past what it
  // may reads pool memory, and the host vector can grow freely.
  EFI_CONFIGURATION_TABLE *Old = ConfigurationArray;
  ConfigurationArray = nullptr;
  if (!ConfigurationTables.empty()) {
    void *Buffer = nullptr;
    if (AllocatePool(EfiRuntimeServicesData, ConfigurationTables.size() * sizeof(EFI_CONFIGURATION_TABLE), &Buffer) ==
        EFI_SUCCESS) {
      ConfigurationArray = static_cast<EFI_CONFIGURATION_TABLE *>(Buffer);
      std::copy(ConfigurationTables.begin(), ConfigurationTables.end(), ConfigurationArray);
    }
  }
  if (Old != nullptr) FreePool(Old);
  SystemTable.NumberOfTableEntries = ConfigurationArray != nullptr ? ConfigurationTables.size() : 0;
  SystemTable.ConfigurationTable = ConfigurationArray;
  RefreshCrcs();
}

// InstallConfigurationTable: adds, replaces or (Table null) removes the entry of Guid.
// EFI_NOT_FOUND when removing an entry that is not there. Signals the event group of Guid.
EFI_STATUS Platform::CoreState::InstallConfigurationTable(const EFI_GUID *Guid, void *Table) {
  if (Guid == nullptr) return EFI_INVALID_PARAMETER;
  auto Entry = std::find_if(ConfigurationTables.begin(), ConfigurationTables.end(),
                            [&](const EFI_CONFIGURATION_TABLE &Item) { return SameGuid(Item.VendorGuid, *Guid); });
  if (Entry != ConfigurationTables.end()) {
    if (Table == nullptr) {
      ConfigurationTables.erase(Entry);
    } else {
      Entry->VendorTable = Table;
    }
  } else {
    if (Table == nullptr) return EFI_NOT_FOUND;
    ConfigurationTables.push_back(EFI_CONFIGURATION_TABLE{*Guid, Table});
  }
  PublishConfigurationTables();
  SignalGroup(*Guid);
  return EFI_SUCCESS;
}

Platform::CoreState &ActiveCore() {
  Platform *Machine = Platform::Active();
  if (Machine == nullptr) {
    std::fprintf(stderr, "emu: a firmware service was called with no active platform\n");
    std::abort();
  }
  return Machine->Core();
}

// ---- Platform -----------------------------------------------------------------------------

Platform::Platform() : State(std::make_unique<CoreState>(*this)) {
  PlatformScope Scope(*this);
  SetUpDxeServices(*State);
  SetUpCoreImage(*State);
  State->Loaders.push_back(MakeSharedObjectLoader());
  State->Loaders.push_back(MakePeLoader());
  State->PublishHobs();
  State->RefreshCrcs();
}

Platform::~Platform() {
  PlatformScope Scope(*this);
  // Services go first, newest first: they may still use the core (close events, free pool).
  while (!Services.empty()) Services.pop_back();
  State.reset();
}

Platform *Platform::Active() { return mActivePlatform; }

PlatformScope::PlatformScope(Platform &Machine) : Previous(mActivePlatform) { mActivePlatform = &Machine; }
PlatformScope::~PlatformScope() { mActivePlatform = Previous; }

EFI_SYSTEM_TABLE &Platform::SystemTable() { return State->SystemTable; }
EFI_BOOT_SERVICES &Platform::BootServices() { return State->BootServices; }
EFI_RUNTIME_SERVICES &Platform::RuntimeServices() { return State->RuntimeServices; }

void Platform::SetFirmwareVendor(std::u16string_view Vendor, uint32_t Revision) {
  State->FirmwareVendor = std::u16string(Vendor);
  State->SystemTable.FirmwareVendor = State->FirmwareVendor.data();
  State->SystemTable.FirmwareRevision = Revision;
  State->RefreshCrcs();
}

void Platform::RefreshTableCrcs() { State->RefreshCrcs(); }

EFI_STATUS Platform::AddConfigurationTable(const EFI_GUID &Guid, void *Table) {
  PlatformScope Scope(*this);
  return State->InstallConfigurationTable(&Guid, Table);
}

void *Platform::FindConfigurationTable(const EFI_GUID &Guid) const {
  for (const auto &Entry : State->ConfigurationTables) {
    if (SameGuid(Entry.VendorGuid, Guid)) return Entry.VendorTable;
  }
  return nullptr;
}

PortBus &Platform::Ports() { return State->Ports; }

std::string Platform::LastDebugLine() const {
  return State->DebugLine.empty() ? State->LastDebugLine : State->DebugLine;
}

const std::vector<std::string> &Platform::Faults() const { return State->Faults; }
const std::vector<ImageRunRecord> &Platform::ImageRuns() const { return State->ImageRuns; }

RunEnd Platform::Run(const std::function<void()> &Body) {
  PlatformScope Scope(*this);
  if (State->RunJump != nullptr) {
    // Nested run: the outermost one receives the end.
    Body();
    return RunEnd{};
  }
  jmp_buf Jump;
  Platform *Saved = mActivePlatform;
  State->RunJump = &Jump;
  State->PendingEnd = RunEnd{};
  if (setjmp(Jump) == 0) {
    Body();
    // Every registration made below has been taken off again on the way out.
    State->CheckUnwindsAt(0, "the run returned");
    // The run's status is that of the last image the platform itself started: an image started
    // from inside another reports to its parent, which may well recover from its failure.
    RunEnd End;
    for (auto Record = State->ImageRuns.rbegin(); Record != State->ImageRuns.rend(); ++Record) {
      if (Record->Finished && !Record->Nested) {
        End.Status = Record->Status;
        break;
      }
    }
    State->PendingEnd = std::move(End);
  }
  // Whatever was unwound past: the active platform, the host state registered for release,
  // the TPL, the connect depth and the images being started.
  mActivePlatform = Saved;
  State->RunJump = nullptr;
  {
    PlatformScope Scope(*this);
    State->ReleaseUnwinds(0);
  }
  for (StartFrame *Frame : State->StartStack) delete Frame;
  State->StartStack.clear();
  State->Tpl = TPL_APPLICATION;
  State->ConnectDepth = 0;
  State->InIdleTurn = false;
  State->InputReadDepth = 0;
  return std::move(State->PendingEnd);
}

void Platform::EndRun(RunEnd End) {
  if (State->RunJump == nullptr) {
    std::fprintf(stderr, "emu: the run ended outside Platform::Run: %s\n", End.Describe().c_str());
    std::abort();
  }
  State->PendingEnd = std::move(End);
  // The RunEnd parameter is moved from; nothing else on this frame needs destruction.
  std::longjmp(*State->RunJump, 1);
}

bool Platform::Running() const { return State->RunJump != nullptr; }

void Platform::PushUnwind(UnwindRelease Release, void *Context) { State->Unwinds.push_back({Release, Context}); }

void Platform::PopUnwind() {
  if (State->Unwinds.empty()) {
    std::fprintf(stderr, "emu: PopUnwind without a registration\n");
    std::abort();
  }
  State->Unwinds.pop_back();
}

// A registration left behind is a bug of the host code that made it (a path out of it that
// misses its PopUnwind), not of the firmware: the emulator stops at once.
void Platform::CoreState::CheckUnwindsAt(size_t Mark, const char *Where) const {
  if (Unwinds.size() == Mark) return;
  std::fprintf(stderr, "emu: %zu host unwind registrations left when %s\n", Unwinds.size() - Mark, Where);
  std::abort();
}

void Platform::CoreState::ReleaseUnwinds(size_t Mark) {
  while (Unwinds.size() > Mark) {
    const UnwindEntry Entry = Unwinds.back();
    Unwinds.pop_back();
    Entry.Release(Entry.Context);
  }
}

}  // namespace Emulator
