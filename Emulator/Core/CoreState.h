// Internal state of the firmware core behind a Platform: the handle and protocol database,
// events and timers, memory records, images and tables. Only the core's own sources include
// this header; everything else uses Platform.h.
#pragma once

#include "Platform.h"
#include "Guid.h"

#include <Guid/MemoryTypeInformation.h>
#include <Library/DevicePathReader.h>
#include <Pi/PiDxeCis.h>
#include <Protocol/DriverBinding.h>
#include <Protocol/LoadedImage.h>

#include <array>
#include <csetjmp>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace Emulator {

// Device-path reading for the core's own needs (LocateDevicePath, the device-path rule of
// InstallMultipleProtocolInterfaces, loaded-image paths), through the shared DevicePathView:
// every node at least 4 bytes long, an end-of-entire-path node within DevicePathMaxSize bytes.
// Bytes before the first end node (of an instance or of the whole path), or nullopt when the
// path is malformed.
std::optional<size_t> DevicePathInstanceSize(const void *Path);
// Bytes of the whole path including its end-of-entire-path node, or nullopt when malformed.
std::optional<size_t> DevicePathTotalSize(const void *Path);

// One record of an open of a protocol interface (OpenProtocol).
struct OpenEntry {
  EFI_HANDLE Agent;
  EFI_HANDLE Controller;
  UINT32 Attributes;
  UINT32 OpenCount;
};

struct ProtocolInterface {
  const EFI_GUID *Guid;  // interned: stays valid for the platform's lifetime
  void *Interface;
  std::vector<OpenEntry> Opens;
};

inline constexpr uint64_t HandleSignature = 0x454C444E4148ULL;  // "HANDLE"
struct HandleObject {
  uint64_t Signature = HandleSignature;
  uint64_t Order = 0;
  std::vector<ProtocolInterface> Protocols;
  // Where the handle's device path sits in the core's device-path index: the hash and size of
  // the path's first instance when it was installed (or reinstalled). Unset while the handle
  // carries no well-formed device path.
  struct IndexedPath {
    uint64_t Hash;
    size_t Size;
  };
  std::optional<IndexedPath> Path;

  ProtocolInterface *Find(const EFI_GUID &Guid) {
    for (auto &Protocol : Protocols) {
      if (SameGuid(*Protocol.Guid, Guid)) return &Protocol;
    }
    return nullptr;
  }
};

// RegisterProtocolNotify: handles that gained the protocol since registration, not yet
// returned by LocateHandle(ByRegisterNotify) or LocateProtocol.
struct NotifyRegistration {
  EFI_GUID Guid;
  EFI_EVENT Event;
  std::deque<EFI_HANDLE> Pending;
};

inline constexpr uint64_t EventSignature = 0x544E455645ULL;  // "EVENT"
struct EventObject {
  uint64_t Signature = EventSignature;
  UINT32 Type = 0;
  EFI_TPL NotifyTpl = 0;
  EFI_EVENT_NOTIFY NotifyFunction = nullptr;
  void *NotifyContext = nullptr;
  bool HasGroup = false;
  EFI_GUID Group{};
  bool Signaled = false;
  bool Queued = false;
  // Timer state (EVT_TIMER).
  bool TimerArmed = false;
  uint64_t Due = 0;
  uint64_t Period = 0;  // 0: one-shot
  uint64_t Order = 0;   // creation order: breaks ties between timers due at the same time
};

struct PoolRecord {
  EFI_MEMORY_TYPE Type;
  size_t Size;
};

struct PageRecord {
  EFI_MEMORY_TYPE Type;
  uint64_t Pages;
};

inline constexpr uint64_t ImageSignature = 0x45474D49ULL;  // "IMGE"
struct ImageRecord {
  uint64_t Signature = ImageSignature;
  EFI_HANDLE Handle = nullptr;
  std::string Name;
  LoadedCode Code;
  EFI_LOADED_IMAGE_PROTOCOL LoadedImage{};
  void *DevicePath = nullptr;        // pool copy: the loaded-image device path protocol's interface
  void *OwnedLoadOptions = nullptr;  // pool copy made by SetLoadOptions
  bool Started = false;
  EFI_STATUS ExitStatus = EFI_SUCCESS;
  UINTN ExitDataSize = 0;
  CHAR16 *ExitData = nullptr;
};

// Bookkeeping of the image being started (StartImage) so that Exit can unwind to it, and what
// an Exit restores there: the unwind registrations and the connect depth of the caller.
struct StartFrame {
  ImageRecord *Image;
  jmp_buf ExitJump;
  EFI_TPL Tpl;
  size_t UnwindMark;
  unsigned ConnectDepth;
};

// A release registered with Platform::PushUnwind.
struct UnwindEntry {
  Platform::UnwindRelease Release;
  void *Context;
};

// The lists a ConnectController or DisconnectController works through while it calls drivers,
// one set per nesting depth. The core owns them rather than the stack: a driver may end the run
// or exit from inside Supported, Start or Stop (see Platform::Run).
struct DriverCandidate {
  EFI_HANDLE Handle;
  EFI_DRIVER_BINDING_PROTOCOL *Protocol;
};
struct ConnectLists {
  std::vector<EFI_DRIVER_BINDING_PROTOCOL *> Tried;
  std::vector<DriverCandidate> Candidates;  // in the order the drivers are offered the controller
  std::vector<EFI_HANDLE> Drivers, Children;
};

struct CoreDxeTables {
  EFI_DXE_SERVICES Table{};
};

struct Platform::CoreState {
  explicit CoreState(Platform &Machine);
  ~CoreState();

  Platform &Owner;

  // ---- Tables ---------------------------------------------------------------------------
  EFI_SYSTEM_TABLE SystemTable{};
  EFI_BOOT_SERVICES BootServices{};
  EFI_RUNTIME_SERVICES RuntimeServices{};
  std::unique_ptr<CoreDxeTables> Dxe;
  std::u16string FirmwareVendor;
  std::vector<EFI_CONFIGURATION_TABLE> ConfigurationTables;
  EFI_CONFIGURATION_TABLE *ConfigurationArray = nullptr;  // pool copy the system table points to
  void PublishConfigurationTables();
  void RefreshCrcs();
  EFI_STATUS InstallConfigurationTable(const EFI_GUID *Guid, void *Table);

  // ---- Faults and log -------------------------------------------------------------------
  std::vector<std::string> Faults;
  void Fault(const std::string &Message);

  // ---- Runs -----------------------------------------------------------------------------
  jmp_buf *RunJump = nullptr;
  RunEnd PendingEnd;
  std::vector<UnwindEntry> Unwinds;  // innermost last
  // Runs and drops the registrations above Mark, innermost first.
  void ReleaseUnwinds(size_t Mark);
  // Stops the emulator when registrations above Mark remain where none may.
  void CheckUnwindsAt(size_t Mark, const char *Where) const;
  std::vector<ImageRunRecord> ImageRuns;
  bool BootServicesEnded = false;

  // ---- Ports and the debug line ---------------------------------------------------------
  PortBus Ports;
  std::string DebugLine;      // being written
  std::string LastDebugLine;  // last complete line
  void SnoopDebugPort(uint16_t Port, uint8_t Width, uint32_t Value);

  // ---- Handle database ------------------------------------------------------------------
  std::vector<HandleObject *> HandleList;  // creation order
  // The handles that carry a driver binding (or did: each user checks), in creation order, so
  // that ConnectController looks at the drivers only, not at every device handle.
  std::vector<HandleObject *> DriverBindingHandles;
  // Bumped whenever a driver binding is installed, reinstalled or uninstalled, so that the
  // order ConnectController offers a controller to the drivers is sorted again only then.
  uint64_t DriverBindingGeneration = 0;
  // The handles with a well-formed device path, by the hash of its first instance's bytes, so
  // that LocateDevicePath looks up each node boundary of the path it is given instead of
  // comparing every handle's path. A device path is read-only while it is installed (a driver
  // that changes one reinstalls it), so the bytes hashed at install stay the handle's key; a
  // lookup still compares the bytes themselves, so a hash collision never gives a wrong match.
  std::unordered_map<uint64_t, std::vector<HandleObject *>> DevicePathIndex;
  std::unordered_set<const void *> LiveHandles;
  uint64_t NextHandleOrder = 1;
  std::deque<EFI_GUID> GuidPool;
  std::vector<std::unique_ptr<NotifyRegistration>> Registrations;
  EFI_HANDLE CoreImage = nullptr;

  const EFI_GUID *Intern(const EFI_GUID &Guid);
  HandleObject *ToHandle(EFI_HANDLE Handle) const;
  HandleObject *NewHandle();
  // Enter and remove a handle's device path (the interface installed for it) in DevicePathIndex.
  void IndexDevicePath(HandleObject *Handle, const void *Path);
  void UnindexDevicePath(HandleObject *Handle);
  void FreeHandleIfEmpty(HandleObject *Handle);
  NotifyRegistration *ToRegistration(const void *Key) const;

  EFI_STATUS InstallProtocolInterface(EFI_HANDLE *Handle, const EFI_GUID *Protocol, EFI_INTERFACE_TYPE Type,
                                      void *Interface);
  EFI_STATUS UninstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID *Protocol, void *Interface);
  EFI_STATUS ReinstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID *Protocol, void *OldInterface,
                                        void *NewInterface);
  EFI_STATUS InstallMultiple(EFI_HANDLE *Handle, const std::vector<std::pair<const EFI_GUID *, void *>> &Pairs);
  EFI_STATUS UninstallMultiple(EFI_HANDLE Handle, const std::vector<std::pair<const EFI_GUID *, void *>> &Pairs);
  EFI_STATUS HandleProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, void **Interface);
  EFI_STATUS RegisterProtocolNotify(const EFI_GUID *Protocol, EFI_EVENT Event, void **Registration);
  EFI_STATUS LocateHandle(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol, void *SearchKey,
                          UINTN *BufferSize, EFI_HANDLE *Buffer);
  EFI_STATUS LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol, void *SearchKey,
                                UINTN *NoHandles, EFI_HANDLE **Buffer);
  EFI_STATUS LocateProtocol(const EFI_GUID *Protocol, void *Registration, void **Interface);
  EFI_STATUS LocateDevicePath(const EFI_GUID *Protocol, EFI_DEVICE_PATH_PROTOCOL **DevicePath, EFI_HANDLE *Device);
  EFI_STATUS OpenProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, void **Interface, EFI_HANDLE Agent,
                          EFI_HANDLE Controller, UINT32 Attributes);
  EFI_STATUS CloseProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, EFI_HANDLE Agent, EFI_HANDLE Controller);
  EFI_STATUS OpenProtocolInformation(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                     EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **EntryBuffer, UINTN *EntryCount);
  EFI_STATUS ProtocolsPerHandle(EFI_HANDLE Handle, EFI_GUID ***ProtocolBuffer, UINTN *ProtocolBufferCount);
  // Handles matching a search, in creation order (ByRegisterNotify yields at most one and,
  // when Consume is set, takes it off the registration's list).
  std::vector<EFI_HANDLE> Search(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol, void *SearchKey,
                                 bool Consume, EFI_STATUS &Status);
  void NotifyInstalled(HandleObject *Handle, const EFI_GUID &Protocol);
  // Closes the GET/TEST/BY_HANDLE opens of an interface and, through DisconnectController, the
  // drivers that hold it. False when an open is left (the interface is still in use).
  bool ReleaseOpens(HandleObject *Handle, const EFI_GUID &Protocol);
  // Drops every open recorded for an agent (an image being unloaded).
  void CloseOpensOfAgent(EFI_HANDLE Agent);

  // ---- Driver binding -------------------------------------------------------------------
  unsigned ConnectDepth = 0;
  // The driver bindings by descending Version, in handle order among equals, as of
  // DriverOrderGeneration. A driver publishes a new Version by reinstalling its binding.
  std::vector<DriverCandidate> DriverOrder;
  std::optional<uint64_t> DriverOrderGeneration;
  const std::vector<DriverCandidate> &DriversByVersion();
  std::vector<std::unique_ptr<ConnectLists>> ConnectFrames;  // [depth]
  ConnectLists &ListsAt(unsigned Depth);
  EFI_STATUS ConnectController(EFI_HANDLE Controller, EFI_HANDLE *DriverImageHandles,
                               EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath, bool Recursive);
  EFI_STATUS DisconnectController(EFI_HANDLE Controller, EFI_HANDLE DriverImageHandle, EFI_HANDLE ChildHandle);
  std::vector<EFI_HANDLE> ChildrenOf(EFI_HANDLE Controller, EFI_HANDLE Agent);

  // ---- Events, timers, TPL --------------------------------------------------------------
  EFI_TPL Tpl = TPL_APPLICATION;
  uint64_t Clock = 0;
  uint64_t NextEventOrder = 1;
  std::unordered_set<const void *> LiveEvents;
  std::vector<EventObject *> Events;  // creation order
  std::array<std::deque<EventObject *>, TPL_HIGH_LEVEL + 1> NotifyQueues;
  std::vector<std::function<bool(IdleTurn)>> IdleHandlers;
  bool InIdleTurn = false;      // idle handlers are running: their own reads are no polls
  unsigned EmptyPolls = 0;      // reads of input that found none since the last wait or input
  unsigned InputReadDepth = 0;  // open Platform::InputReadScopes
  // Gives every idle handler a turn until one makes progress; true if one did.
  bool IdleTurnOf(IdleTurn Turn);
  void NoteInputPoll(bool Found);
  uint64_t MonotonicCount = 0;
  // Watchdog: armed when WatchdogDue is set.
  std::optional<uint64_t> WatchdogDue;
  uint64_t WatchdogCode = 0;
  std::u16string WatchdogData;

  EventObject *ToEvent(EFI_EVENT Event) const;
  EFI_TPL RaiseTpl(EFI_TPL NewTpl);
  void RestoreTpl(EFI_TPL OldTpl);
  void DispatchNotifications(EFI_TPL Level);
  EFI_STATUS CreateEvent(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction, const void *NotifyContext,
                         const EFI_GUID *EventGroup, EFI_EVENT *Event);
  EFI_STATUS SignalEvent(EFI_EVENT Event);
  void SignalGroup(const EFI_GUID &Group);
  void QueueSignal(EventObject *Event);
  EFI_STATUS CheckEvent(EFI_EVENT Event);
  EFI_STATUS CheckWithoutPoll(EFI_EVENT Event);
  EFI_STATUS WaitForEvent(UINTN NumberOfEvents, EFI_EVENT *Events, UINTN *Index);
  EFI_STATUS CloseEvent(EFI_EVENT Event);
  EFI_STATUS SetTimer(EFI_EVENT Event, EFI_TIMER_DELAY Type, UINT64 TriggerTime);
  void AdvanceTime(uint64_t Nanoseconds);
  std::optional<uint64_t> NextDue() const;
  void FireDue();
  EFI_STATUS SetWatchdogTimer(UINTN Timeout, UINT64 WatchdogCode, UINTN DataSize, CHAR16 *WatchdogData);

  // ---- Memory ---------------------------------------------------------------------------
  std::map<const void *, PoolRecord> Pools;
  std::map<uint64_t, PageRecord> PageAllocations;
  // The machine's RAM, reserved in the host address space at RamBase; its free ranges (start,
  // pages), the rest being PageAllocations.
  uint64_t RamBase = 0;
  std::map<uint64_t, uint64_t> FreeRam;
  std::array<MemoryTypeUsage, EfiMaxMemoryType + 1> Usage{};  // last slot: OEM/OS types
  UINTN MapKey = 1;
  // Allocation-failure injection (Platform::FailAllocation): boot-service allocation calls so
  // far, and the one that fails (0: none). True for the call that is to fail.
  uint64_t AllocationCalls = 0;
  uint64_t FailingAllocation = 0;
  bool FailThisAllocation() { return ++AllocationCalls == FailingAllocation; }

  MemoryTypeUsage &UsageOf(EFI_MEMORY_TYPE Type);
  // Memory-type information (MemoryTypeInformation.cpp): the most pages of each type in use at
  // once so far, and the published table of the types it lists (sized once, when published,
  // so the address firmware holds stays valid). NoteMemoryUse follows an allocation of Type.
  std::array<uint64_t, EfiMaxMemoryType + 1> PeakPages{};
  std::vector<EFI_MEMORY_TYPE_INFORMATION> MemoryTypeTable;
  void NoteMemoryUse(EFI_MEMORY_TYPE Type);
  EFI_STATUS AllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, void **Buffer);
  EFI_STATUS FreePool(void *Buffer);
  EFI_STATUS AllocatePages(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                           EFI_PHYSICAL_ADDRESS *Memory);
  EFI_STATUS FreePages(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages);
  void ReserveRam();
  std::optional<uint64_t> FindFreePages(uint64_t Pages, uint64_t Limit) const;
  bool TakeFreePages(uint64_t Address, uint64_t Pages);
  void ReturnFreePages(uint64_t Address, uint64_t Pages);
  EFI_STATUS GetMemoryMap(UINTN *MemoryMapSize, EFI_MEMORY_DESCRIPTOR *MemoryMap, UINTN *MapKey, UINTN *DescriptorSize,
                          UINT32 *DescriptorVersion);
  void ReleaseAllMemory();

  // ---- Images ---------------------------------------------------------------------------
  std::vector<std::unique_ptr<ImageLoader>> Loaders;
  std::vector<ImageSource> Sources;
  std::filesystem::path ImageDirectory;
  std::string ImageSuffix = ".so";
  std::vector<std::unique_ptr<ImageRecord>> Images;
  // Code of unloaded images stays mapped until the platform goes away: firmware may still hold
  // pointers into it (an interface it forgot to uninstall), and a call through one must not
  // jump into unmapped memory.
  std::vector<std::function<void()>> Retired;
  std::vector<StartFrame *> StartStack;  // images being started, innermost last
  std::vector<EFI_HANDLE> DriverQueue;
  bool Dispatching = false;

  ImageRecord *ToImage(EFI_HANDLE Handle) const;
  EFI_STATUS LoadImage(BOOLEAN BootPolicy, EFI_HANDLE Parent, const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                       const void *SourceBuffer, UINTN SourceSize, EFI_HANDLE *ImageHandle,
                       const std::string &Name = {});
  EFI_STATUS StartImage(EFI_HANDLE ImageHandle, UINTN *ExitDataSize, CHAR16 **ExitData);
  [[noreturn]] void ExitToStart(StartFrame *Frame);
  EFI_STATUS Exit(EFI_HANDLE ImageHandle, EFI_STATUS ExitStatus, UINTN ExitDataSize, CHAR16 *ExitData);
  EFI_STATUS UnloadImage(EFI_HANDLE ImageHandle);
  void FreeImage(ImageRecord *Image);
  EFI_STATUS Dispatch();
  EFI_STATUS ExitBootServices(EFI_HANDLE ImageHandle, UINTN MapKey);

  // ---- HOBs -----------------------------------------------------------------------------
  uint32_t BootMode = 0;
  std::vector<std::pair<EFI_GUID, std::vector<uint8_t>>> GuidHobs;
  std::vector<uint64_t> HobStorage;  // 8-byte aligned HOB list bytes
  void PublishHobs();
};

// The core state of the running firmware's platform; aborts with a message when firmware calls
// a service outside any PlatformScope (that would be a platform bug, not a firmware one).
Platform::CoreState &ActiveCore();

// Fills the boot services table with the EFIAPI thunks.
void FillBootServices(EFI_BOOT_SERVICES &Table);
// Creates the DXE services table and the core's image handle.
void SetUpDxeServices(Platform::CoreState &Core);
void SetUpCoreImage(Platform::CoreState &Core);
// The loader of host shared-object images.
std::unique_ptr<ImageLoader> MakeSharedObjectLoader();

}  // namespace Emulator
