// The boot services table: one EFIAPI thunk per member, each forwarding to the core state of
// the active platform (the table members receive no context of their own).
#include "CoreState.h"

#include <cstring>

namespace Emulator {

namespace {

// Hands back the level that was in force, which the caller must keep and pass to BsRestoreTpl.
// Nested raises are therefore undone in reverse order.
EFI_TPL EFIAPI BsRaiseTpl(EFI_TPL NewTpl) { return ActiveCore().RaiseTpl(NewTpl); }
VOID EFIAPI BsRestoreTpl(EFI_TPL OldTpl) { ActiveCore().RestoreTpl(OldTpl); }

EFI_STATUS EFIAPI BsAllocatePages(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                  EFI_PHYSICAL_ADDRESS *Memory) {
  // FailThisAllocation counts as well as tests, so it must run exactly once per call and before
  // the core looks at the arguments: a call with bad arguments also uses up a number. The check
  // sits in the thunk, so core code that calls AllocatePages directly is not counted here. A call
  // picked to fail leaves *Memory untouched.
  if (ActiveCore().FailThisAllocation()) return EFI_OUT_OF_RESOURCES;
  return ActiveCore().AllocatePages(Type, MemoryType, Pages, Memory);
}
EFI_STATUS EFIAPI BsFreePages(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages) {
  return ActiveCore().FreePages(Memory, Pages);
}
EFI_STATUS EFIAPI BsGetMemoryMap(UINTN *MemoryMapSize, EFI_MEMORY_DESCRIPTOR *MemoryMap, UINTN *MapKey,
                                 UINTN *DescriptorSize, UINT32 *DescriptorVersion) {
  // The key written to MapKey is the one BsExitBootServices takes. By the UEFI contract it goes
  // stale when the map changes, so a caller fetches the map last, just before that call.
  return ActiveCore().GetMemoryMap(MemoryMapSize, MemoryMap, MapKey, DescriptorSize, DescriptorVersion);
}
EFI_STATUS EFIAPI BsAllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer) {
  // Shares one counter with BsAllocatePages. With FailingAllocation at 3, the calls pool, pages,
  // pool fail at the second pool request. The counter is incremented before the comparison, so the
  // first call is number 1 and a setting of 0 never matches in practice.
  if (ActiveCore().FailThisAllocation()) return EFI_OUT_OF_RESOURCES;
  return ActiveCore().AllocatePool(PoolType, Size, Buffer);
}
EFI_STATUS EFIAPI BsFreePool(VOID *Buffer) { return ActiveCore().FreePool(Buffer); }

EFI_STATUS EFIAPI BsCreateEvent(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction, VOID *NotifyContext,
                                EFI_EVENT *Event) {
  // The null argument is the event group: an event made here belongs to none. BsCreateEventEx
  // reaches the same core function and passes the caller's group instead.
  return ActiveCore().CreateEvent(Type, NotifyTpl, NotifyFunction, NotifyContext, nullptr, Event);
}
EFI_STATUS EFIAPI BsSetTimer(EFI_EVENT Event, EFI_TIMER_DELAY Type, UINT64 TriggerTime) {
  return ActiveCore().SetTimer(Event, Type, TriggerTime);
}
EFI_STATUS EFIAPI BsWaitForEvent(UINTN NumberOfEvents, EFI_EVENT *Event, UINTN *Index) {
  return ActiveCore().WaitForEvent(NumberOfEvents, Event, Index);
}
EFI_STATUS EFIAPI BsSignalEvent(EFI_EVENT Event) { return ActiveCore().SignalEvent(Event); }
EFI_STATUS EFIAPI BsCloseEvent(EFI_EVENT Event) { return ActiveCore().CloseEvent(Event); }
EFI_STATUS EFIAPI BsCheckEvent(EFI_EVENT Event) { return ActiveCore().CheckEvent(Event); }

EFI_STATUS EFIAPI BsInstallProtocolInterface(EFI_HANDLE *Handle, EFI_GUID *Protocol, EFI_INTERFACE_TYPE InterfaceType,
                                             VOID *Interface) {
  return ActiveCore().InstallProtocolInterface(Handle, Protocol, InterfaceType, Interface);
}
EFI_STATUS EFIAPI BsReinstallProtocolInterface(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID *OldInterface,
                                               VOID *NewInterface) {
  return ActiveCore().ReinstallProtocolInterface(Handle, Protocol, OldInterface, NewInterface);
}
EFI_STATUS EFIAPI BsUninstallProtocolInterface(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID *Interface) {
  return ActiveCore().UninstallProtocolInterface(Handle, Protocol, Interface);
}
EFI_STATUS EFIAPI BsHandleProtocol(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Interface) {
  return ActiveCore().HandleProtocol(Handle, Protocol, Interface);
}
EFI_STATUS EFIAPI BsRegisterProtocolNotify(EFI_GUID *Protocol, EFI_EVENT Event, VOID **Registration) {
  return ActiveCore().RegisterProtocolNotify(Protocol, Event, Registration);
}
EFI_STATUS EFIAPI BsLocateHandle(EFI_LOCATE_SEARCH_TYPE SearchType, EFI_GUID *Protocol, VOID *SearchKey,
                                 UINTN *BufferSize, EFI_HANDLE *Buffer) {
  return ActiveCore().LocateHandle(SearchType, Protocol, SearchKey, BufferSize, Buffer);
}
EFI_STATUS EFIAPI BsLocateDevicePath(EFI_GUID *Protocol, EFI_DEVICE_PATH_PROTOCOL **DevicePath, EFI_HANDLE *Device) {
  return ActiveCore().LocateDevicePath(Protocol, DevicePath, Device);
}
EFI_STATUS EFIAPI BsInstallConfigurationTable(EFI_GUID *Guid, VOID *Table) {
  return ActiveCore().InstallConfigurationTable(Guid, Table);
}

EFI_STATUS EFIAPI BsLoadImage(BOOLEAN BootPolicy, EFI_HANDLE ParentImageHandle, EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                              VOID *SourceBuffer, UINTN SourceSize, EFI_HANDLE *ImageHandle) {
  // The core's LoadImage has one more parameter, Name, which firmware cannot supply; it takes its
  // default, an empty string.
  return ActiveCore().LoadImage(BootPolicy, ParentImageHandle, DevicePath, SourceBuffer, SourceSize, ImageHandle);
}
EFI_STATUS EFIAPI BsStartImage(EFI_HANDLE ImageHandle, UINTN *ExitDataSize, CHAR16 **ExitData) {
  return ActiveCore().StartImage(ImageHandle, ExitDataSize, ExitData);
}
EFI_STATUS EFIAPI BsExit(EFI_HANDLE ImageHandle, EFI_STATUS ExitStatus, UINTN ExitDataSize, CHAR16 *ExitData) {
  // Exit may leave through the jump buffer of the image's StartFrame and then does not come back
  // to this thunk. Keep locals that need a destructor out of it, since a jump would skip them.
  return ActiveCore().Exit(ImageHandle, ExitStatus, ExitDataSize, ExitData);
}
EFI_STATUS EFIAPI BsUnloadImage(EFI_HANDLE ImageHandle) { return ActiveCore().UnloadImage(ImageHandle); }
EFI_STATUS EFIAPI BsExitBootServices(EFI_HANDLE ImageHandle, UINTN MapKey) {
  return ActiveCore().ExitBootServices(ImageHandle, MapKey);
}

// GetNextMonotonicCount: increases by one per call; the upper half counts platform starts,
// which is always the first here.
EFI_STATUS EFIAPI BsGetNextMonotonicCount(UINT64 *Count) {
  // Tested before the increment, so a rejected call uses up no value. MonotonicCount starts at 0
  // and is incremented first, so the first successful call yields 1.
  if (Count == nullptr) return EFI_INVALID_PARAMETER;
  *Count = ++ActiveCore().MonotonicCount;
  return EFI_SUCCESS;
}
// Stall: the idle handlers get a stall turn (a key script may look at the screen), then the
// virtual clock moves on by the delay; timers that fall due fire on the way.
EFI_STATUS EFIAPI BsStall(UINTN Microseconds) {
  auto &Core = ActiveCore();
  // Three conditions guard the turn. InIdleTurn keeps a handler that itself stalls from entering
  // the handlers again, the TPL test keeps them from running inside a notification or a raised
  // section, and RunJump is set only when there is a run to return to. The result is ignored: the
  // clock advances whether or not a handler made progress.
  if (!Core.InIdleTurn && Core.Tpl == TPL_APPLICATION && Core.RunJump != nullptr)
    Core.IdleTurnOf(Platform::IdleTurn::Stall);
  // Converts microseconds to the nanoseconds AdvanceTime takes, so a stall of 50 advances 50,000.
  // The division tests for overflow before multiplying: 18,446,744,073,709,551 is the largest
  // delay that still fits in 64 bits, and anything above it becomes the fixed MAX_UINT64 / 2
  // instead of wrapping to a short delay.
  Core.AdvanceTime(Microseconds > MAX_UINT64 / 1000 ? MAX_UINT64 / 2 : Microseconds * 1000);
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI BsSetWatchdogTimer(UINTN Timeout, UINT64 WatchdogCode, UINTN DataSize, CHAR16 *WatchdogData) {
  return ActiveCore().SetWatchdogTimer(Timeout, WatchdogCode, DataSize, WatchdogData);
}

EFI_STATUS EFIAPI BsConnectController(EFI_HANDLE ControllerHandle, EFI_HANDLE *DriverImageHandle,
                                      EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath, BOOLEAN Recursive) {
  // BOOLEAN is a byte in which firmware may pass any nonzero value, hence the comparison with
  // FALSE. A driver may call this from within its Start; the core then works at the next
  // ConnectDepth with a separate set of lists, so the outer walk keeps its place.
  return ActiveCore().ConnectController(ControllerHandle, DriverImageHandle, RemainingDevicePath, Recursive != FALSE);
}
EFI_STATUS EFIAPI BsDisconnectController(EFI_HANDLE ControllerHandle, EFI_HANDLE DriverImageHandle,
                                         EFI_HANDLE ChildHandle) {
  return ActiveCore().DisconnectController(ControllerHandle, DriverImageHandle, ChildHandle);
}

EFI_STATUS EFIAPI BsOpenProtocol(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Interface, EFI_HANDLE AgentHandle,
                                 EFI_HANDLE ControllerHandle, UINT32 Attributes) {
  return ActiveCore().OpenProtocol(Handle, Protocol, Interface, AgentHandle, ControllerHandle, Attributes);
}
EFI_STATUS EFIAPI BsCloseProtocol(EFI_HANDLE Handle, EFI_GUID *Protocol, EFI_HANDLE AgentHandle,
                                  EFI_HANDLE ControllerHandle) {
  return ActiveCore().CloseProtocol(Handle, Protocol, AgentHandle, ControllerHandle);
}
EFI_STATUS EFIAPI BsOpenProtocolInformation(EFI_HANDLE Handle, EFI_GUID *Protocol,
                                            EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **EntryBuffer, UINTN *EntryCount) {
  return ActiveCore().OpenProtocolInformation(Handle, Protocol, EntryBuffer, EntryCount);
}

EFI_STATUS EFIAPI BsProtocolsPerHandle(EFI_HANDLE Handle, EFI_GUID ***ProtocolBuffer, UINTN *ProtocolBufferCount) {
  return ActiveCore().ProtocolsPerHandle(Handle, ProtocolBuffer, ProtocolBufferCount);
}
EFI_STATUS EFIAPI BsLocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE SearchType, EFI_GUID *Protocol, VOID *SearchKey,
                                       UINTN *NoHandles, EFI_HANDLE **Buffer) {
  return ActiveCore().LocateHandleBuffer(SearchType, Protocol, SearchKey, NoHandles, Buffer);
}
EFI_STATUS EFIAPI BsLocateProtocol(EFI_GUID *Protocol, VOID *Registration, VOID **Interface) {
  return ActiveCore().LocateProtocol(Protocol, Registration, Interface);
}

// The variadic members read GUID/interface pairs up to a null GUID. A list without its
// terminator cannot be detected; a generous bound stops a runaway read.
constexpr size_t MaximumPairs = 256;

using ProtocolPairs = std::vector<std::pair<const EFI_GUID *, void *>>;

// Reads the pairs that follow the handle argument; false when more than MaximumPairs come
// before the null GUID. EFIAPI because it reads an ms_abi argument list.
bool EFIAPI ReadProtocolPairs(VA_LIST &Arguments, ProtocolPairs &Pairs) {
  for (;;) {
    // The GUID has to be tested before the interface is fetched: nothing follows the terminator,
    // so reading a pair at a time would run one argument past the end.
    EFI_GUID *Guid = VA_ARG(Arguments, EFI_GUID *);
    if (Guid == nullptr) break;
    void *Interface = VA_ARG(Arguments, VOID *);
    // Only the pointers are kept, so the caller's GUIDs must outlive the use of Pairs. A null
    // interface is stored like any other value and does not end the list.
    Pairs.emplace_back(Guid, Interface);
    // Checked after the pair is added, so exactly 256 pairs followed by the null GUID are
    // accepted, while a 257th pair makes the read fail.
    if (Pairs.size() > MaximumPairs) return false;
  }
  return true;
}

EFI_STATUS EFIAPI BsInstallMultipleProtocolInterfaces(EFI_HANDLE *Handle, ...) {
  ProtocolPairs Pairs;
  VA_LIST Arguments;
  VA_START(Arguments, Handle);
  const bool Complete = ReadProtocolPairs(Arguments, Pairs);
  VA_END(Arguments);
  // The whole list is read before the core is called, so an overlong list is refused with no
  // protocol installed. VA_END has already run by then and covers both ways out.
  if (!Complete) return EFI_INVALID_PARAMETER;
  // A list that starts with the null GUID arrives here as an empty Pairs.
  return ActiveCore().InstallMultiple(Handle, Pairs);
}

// Takes the handle by value, unlike the install counterpart, whose pointer lets the core write
// back a handle. Handle is the last named parameter, which VA_START needs to find the first pair.
EFI_STATUS EFIAPI BsUninstallMultipleProtocolInterfaces(EFI_HANDLE Handle, ...) {
  ProtocolPairs Pairs;
  VA_LIST Arguments;
  VA_START(Arguments, Handle);
  const bool Complete = ReadProtocolPairs(Arguments, Pairs);
  VA_END(Arguments);
  if (!Complete) return EFI_INVALID_PARAMETER;
  return ActiveCore().UninstallMultiple(Handle, Pairs);
}

EFI_STATUS EFIAPI BsCalculateCrc32(VOID *Data, UINTN DataSize, UINT32 *Crc32Value) {
  // An empty range is an error here and does not yield the checksum of zero bytes. Crc32Value may
  // lie inside Data, as in a table header: the sum is finished before it is stored, so it covers
  // the field's old content.
  if (Data == nullptr || DataSize == 0 || Crc32Value == nullptr) return EFI_INVALID_PARAMETER;
  *Crc32Value = Crc32({static_cast<const uint8_t *>(Data), DataSize});
  return EFI_SUCCESS;
}

// CopyMem handles overlapping buffers.
VOID EFIAPI BsCopyMem(VOID *Destination, VOID *Source, UINTN Length) {
  // The C library requires valid pointers even for a length of zero, so the test lets firmware
  // pass null with nothing to copy.
  if (Length != 0) std::memmove(Destination, Source, Length);
}
VOID EFIAPI BsSetMem(VOID *Buffer, UINTN Size, UINT8 Value) {
  // Size and Value change places: the UEFI member takes the size first, memset the value first.
  if (Size != 0) std::memset(Buffer, Value, Size);
}

EFI_STATUS EFIAPI BsCreateEventEx(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                  CONST VOID *NotifyContext, CONST EFI_GUID *EventGroup, EFI_EVENT *Event) {
  return ActiveCore().CreateEvent(Type, NotifyTpl, NotifyFunction, NotifyContext, EventGroup, Event);
}

}  // namespace

// Sets the members after the header and leaves Table.Hdr as it is. The header's CRC covers these
// pointers, so it must be computed after this call and again whenever a member is replaced. A
// thunk added above is unreachable for firmware until it is assigned here, because the thunks have
// internal linkage.
void FillBootServices(EFI_BOOT_SERVICES &Table) {
  Table.RaiseTPL = BsRaiseTpl;
  Table.RestoreTPL = BsRestoreTpl;
  Table.AllocatePages = BsAllocatePages;
  Table.FreePages = BsFreePages;
  Table.GetMemoryMap = BsGetMemoryMap;
  Table.AllocatePool = BsAllocatePool;
  Table.FreePool = BsFreePool;
  Table.CreateEvent = BsCreateEvent;
  Table.SetTimer = BsSetTimer;
  Table.WaitForEvent = BsWaitForEvent;
  Table.SignalEvent = BsSignalEvent;
  Table.CloseEvent = BsCloseEvent;
  Table.CheckEvent = BsCheckEvent;
  Table.InstallProtocolInterface = BsInstallProtocolInterface;
  Table.ReinstallProtocolInterface = BsReinstallProtocolInterface;
  Table.UninstallProtocolInterface = BsUninstallProtocolInterface;
  Table.HandleProtocol = BsHandleProtocol;
  Table.Reserved = nullptr;
  Table.RegisterProtocolNotify = BsRegisterProtocolNotify;
  Table.LocateHandle = BsLocateHandle;
  Table.LocateDevicePath = BsLocateDevicePath;
  Table.InstallConfigurationTable = BsInstallConfigurationTable;
  Table.LoadImage = BsLoadImage;
  Table.StartImage = BsStartImage;
  Table.Exit = BsExit;
  Table.UnloadImage = BsUnloadImage;
  Table.ExitBootServices = BsExitBootServices;
  Table.GetNextMonotonicCount = BsGetNextMonotonicCount;
  Table.Stall = BsStall;
  Table.SetWatchdogTimer = BsSetWatchdogTimer;
  Table.ConnectController = BsConnectController;
  Table.DisconnectController = BsDisconnectController;
  Table.OpenProtocol = BsOpenProtocol;
  Table.CloseProtocol = BsCloseProtocol;
  Table.OpenProtocolInformation = BsOpenProtocolInformation;
  Table.ProtocolsPerHandle = BsProtocolsPerHandle;
  Table.LocateHandleBuffer = BsLocateHandleBuffer;
  Table.LocateProtocol = BsLocateProtocol;
  Table.InstallMultipleProtocolInterfaces = BsInstallMultipleProtocolInterfaces;
  Table.UninstallMultipleProtocolInterfaces = BsUninstallMultipleProtocolInterfaces;
  Table.CalculateCrc32 = BsCalculateCrc32;
  Table.CopyMem = BsCopyMem;
  Table.SetMem = BsSetMem;
  Table.CreateEventEx = BsCreateEventEx;
}

}  // namespace Emulator
