// The emulated machine: one Platform object owns everything the firmware core provides to the
// images running on it — the system table, the boot, runtime and DXE services tables, the
// configuration tables, the handle and protocol database, events and the virtual clock, pool
// and page memory with per-type accounting, loaded images, the HOB list and the port bus.
//
// There are no mutable globals: a test may build as many platforms as it likes. The UEFI tables
// pass no context to their members, so the EFIAPI thunks behind the tables find their platform
// through one thread-local "active platform" pointer, set by a PlatformScope guard while
// firmware code runs on that platform. Everything else reaches the Platform by reference.
//
// Other subsystems (variable store, consoles, HII, devices) plug in as PlatformService objects
// owned by the Platform and found by type.
#pragma once

#include <Library/CpuAccessLib.h>
#include <Uefi.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct EFI_DXE_SERVICES;

namespace Emulator {

class Platform;

// Base of every subsystem a Platform owns. Services are destroyed in reverse order of adding,
// before the core state (handles, events, memory) goes away.
class PlatformService {
 public:
  virtual ~PlatformService() = default;
};

// The largest image file the platform loads: image files are read whole.
inline constexpr uint64_t MaxImageFileSize = 1ULL << 30;

// How a run (Platform::Run) ended.
enum class RunEndKind {
  Returned,         // the run's body returned; Status is the status of the last top-level image
  Reset,            // ResetSystem: ResetType, Status (ResetStatus) and ResetData are set
  AssertHalt,       // an image halted the processor (failed assertion); Message is its last debug line
  WatchdogExpired,  // the watchdog timer ran out on the virtual clock; WatchdogCode and Message set
  Deadlock,         // WaitForEvent waited for events that nothing can ever signal
  Fault,            // the platform stopped the run after firmware misused a service; Message says how
  OperatingSystem,  // after ExitBootServices the program left the firmware (returned, or ran privileged
                    // code an emulator cannot follow): the operating system took over; Message says how
};

struct RunEnd {
  RunEndKind Kind = RunEndKind::Returned;
  EFI_STATUS Status = EFI_SUCCESS;
  EFI_RESET_TYPE ResetType = EfiResetCold;
  std::vector<uint8_t> ResetData;
  uint64_t WatchdogCode = 0;
  std::string Message;

  // One line for reports, e.g. "reset (cold), status Success" or "halted: ASSERT ...".
  std::string Describe() const;
};

// The stride of the memory map's descriptors: larger than EFI_MEMORY_DESCRIPTOR, as firmware
// makes it, so that a caller that steps by sizeof instead of the size it is given is caught.
inline constexpr size_t MemoryMapDescriptorSize = 48;

// Bytes and number of outstanding allocations of one kind.
struct MemoryUsage {
  uint64_t Bytes = 0;
  uint64_t Count = 0;
  bool operator==(const MemoryUsage &) const = default;
};

// Outstanding pool and page allocations of one EFI_MEMORY_TYPE.
struct MemoryTypeUsage {
  MemoryUsage Pool;
  MemoryUsage Pages;  // Bytes counts whole pages
  bool operator==(const MemoryTypeUsage &) const = default;
};

// One image started by StartImage, in start order (for the report of what ran).
struct ImageRunRecord {
  std::string Name;  // file name of the image (the last file of its device path), or "<buffer>"
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status = EFI_SUCCESS;
  bool Finished = false;  // false while it runs, or when the run ended inside it
  bool Nested = false;    // started by another image rather than by the platform
};

// The I/O port bus of the machine. Devices register handlers for port ranges; a read of a port
// nobody handles returns all ones, a write to it is dropped. Its HOST_CPU_BUS is attached to
// every image the platform starts, so the images' port I/O lands here.
class PortBus {
 public:
  using ReadHandler = std::function<uint32_t(uint16_t Port, uint8_t Width)>;
  using WriteHandler = std::function<void(uint16_t Port, uint8_t Width, uint32_t Value)>;

  // Handles ports [First, First + Count). A later registration wins where ranges overlap.
  // Either handler may be empty (reads then return all ones, writes are dropped).
  void Register(uint16_t First, uint32_t Count, ReadHandler Read, WriteHandler Write);
  uint32_t Read(uint16_t Port, uint8_t Width);
  void Write(uint16_t Port, uint8_t Width, uint32_t Value);

  const HOST_CPU_BUS *CpuBus() const { return &Bus; }

 private:
  friend class Platform;
  struct Range {
    uint16_t First;
    uint32_t Count;
    ReadHandler Read;
    WriteHandler Write;
  };
  std::vector<Range> Ranges;
  HOST_CPU_BUS Bus{};
  std::function<void(uint16_t, uint8_t, uint32_t)> Snoop;  // the platform's debug-line tap
};

// Executable code of one loaded image, as an ImageLoader produced it.
struct LoadedCode {
  EFI_IMAGE_ENTRY_POINT EntryPoint = nullptr;
  void (*Attach)(const HOST_CPU_BUS *Bus) = nullptr;  // may be null (a PE image has no port bus)
  void *ImageBase = nullptr;
  uint64_t ImageSize = 0;
  EFI_MEMORY_TYPE CodeType = EfiBootServicesCode;
  EFI_MEMORY_TYPE DataType = EfiBootServicesData;
  // 10 = application (unloaded when it returns), 11/12 = driver (stays resident on success),
  // 0 = unknown (treated as a driver).
  uint16_t Subsystem = 0;
  std::function<void()> Release;  // frees the code when the platform goes away
  std::function<void()> Unload;   // runs when the image is unloaded (a PE image gives back its pages)
  // Sections of a PE image (name, RVA, size), for naming where in the image a fault happened;
  // empty for host shared objects, whose instructions are never trapped.
  struct Section {
    std::string Name;
    uint32_t Rva = 0;
    uint32_t Size = 0;
  };
  std::vector<Section> Sections;
  // Symbols of a PE image from the map file its build left beside it, by RVA; empty without one.
  struct Symbol {
    uint32_t Rva = 0;
    std::string Name;
  };
  std::vector<Symbol> Symbols;
};

// Turns image file bytes into runnable code: every platform has the loaders of host shared
// objects and of PE32+ images. Loaders are asked in the order they were added.
class ImageLoader {
 public:
  virtual ~ImageLoader() = default;
  // True if the bytes look like an image this loader can load.
  virtual bool Recognizes(std::span<const uint8_t> Bytes) const = 0;
  // EFI_SUCCESS and Code filled, or EFI_LOAD_ERROR / EFI_UNSUPPORTED with Error set.
  virtual EFI_STATUS Load(std::span<const uint8_t> Bytes, const std::string &Name, LoadedCode &Code,
                          std::string &Error) = 0;
};

// The file an image source found: its bytes and the name the image goes by in reports (empty:
// the name the file path gives). A source that keeps the file's bytes for the platform's
// lifetime (a firmware volume's section) hands them over as View instead, uncopied.
struct ImageSourceFile {
  std::vector<uint8_t> Bytes;
  std::string Name;
  std::span<const uint8_t> View;
};
// Supplies the file a device path names (LoadImage without a source buffer). Returns nothing
// when this source does not know the path.
using ImageSource = std::function<std::optional<ImageSourceFile>(const EFI_DEVICE_PATH_PROTOCOL *FilePath)>;

class Platform {
 public:
  Platform();
  ~Platform();
  Platform(const Platform &) = delete;
  Platform &operator=(const Platform &) = delete;

  // ---- Active platform ------------------------------------------------------------------
  // The platform whose firmware code runs on this thread, or nullptr outside any scope.
  static Platform *Active();

  // ---- Services -------------------------------------------------------------------------
  template <class T>
  T &AddService(std::unique_ptr<T> Service) {
    T &Reference = *Service;
    Services.push_back(std::move(Service));
    return Reference;
  }
  template <class T>
  T *FindService() {
    for (auto &Service : Services) {
      if (auto *Found = dynamic_cast<T *>(Service.get())) return Found;
    }
    return nullptr;
  }

  // ---- Tables ---------------------------------------------------------------------------
  EFI_SYSTEM_TABLE &SystemTable();
  EFI_BOOT_SERVICES &BootServices();
  EFI_RUNTIME_SERVICES &RuntimeServices();  // slots filled by the runtime services
  EFI_DXE_SERVICES &DxeServices();
  // Vendor text and revision in the system table.
  void SetFirmwareVendor(std::u16string_view Vendor, uint32_t Revision);
  // Recomputes the header CRCs of the system, boot, runtime and DXE services tables; call it
  // after changing table slots from host code.
  void RefreshTableCrcs();

  // Adds, replaces (Table non-null) or removes (Table null) a configuration table entry, as
  // InstallConfigurationTable does.
  EFI_STATUS AddConfigurationTable(const EFI_GUID &Guid, void *Table);
  void *FindConfigurationTable(const EFI_GUID &Guid) const;

  // ---- Handles and protocols (host side) ------------------------------------------------
  // Handle may be null: a new handle is created and stored in it. Protocol notifications run.
  EFI_STATUS InstallProtocol(EFI_HANDLE &Handle, const EFI_GUID &Guid, void *Interface);
  EFI_STATUS UninstallProtocol(EFI_HANDLE Handle, const EFI_GUID &Guid, void *Interface);
  EFI_STATUS HandleProtocol(EFI_HANDLE Handle, const EFI_GUID &Guid, void **Interface);
  template <class T>
  T *HandleProtocol(EFI_HANDLE Handle, const EFI_GUID &Guid) {
    void *Interface = nullptr;
    return HandleProtocol(Handle, Guid, &Interface) == EFI_SUCCESS ? static_cast<T *>(Interface) : nullptr;
  }
  // The interface on the first handle (creation order) that carries Guid, or nullptr.
  void *LocateProtocol(const EFI_GUID &Guid);
  template <class T>
  T *LocateProtocol(const EFI_GUID &Guid) {
    return static_cast<T *>(LocateProtocol(Guid));
  }
  // Every live handle, in creation order; or those that carry Guid.
  std::vector<EFI_HANDLE> Handles() const;
  std::vector<EFI_HANDLE> HandlesWith(const EFI_GUID &Guid) const;
  bool IsHandle(EFI_HANDLE Handle) const;
  // The handle of the firmware core itself (an image handle with a loaded-image protocol);
  // host code uses it as the agent of its own protocol opens.
  EFI_HANDLE CoreImageHandle() const;

  // ---- Port bus -------------------------------------------------------------------------
  PortBus &Ports();
  // The last complete line written to the debug port (0x402), and the line being written.
  std::string LastDebugLine() const;

  // ---- Virtual clock, events and TPL ----------------------------------------------------
  // Nanoseconds since the machine started. Only AdvanceTime, Stall and waits move it.
  uint64_t Now() const;
  // Moves the clock forward, firing every timer that falls due on the way, in time order, with
  // notifications dispatched as the current TPL allows. A watchdog that expires on the way ends
  // the run, so an armed watchdog needs the clock moved inside Run.
  void AdvanceTime(uint64_t Nanoseconds);
  EFI_TPL CurrentTpl() const;
  // Signals every event of a group (as SignalEvent on a member would, but needs no member).
  void SignalEventGroup(const EFI_GUID &Group);
  // Idle handlers get a turn when the firmware waits: a handler returns true if it did
  // something that may signal an event (e.g. fed a scripted key). A handler without a parameter
  // gets every turn; one that takes the IdleTurn learns why the firmware is idle:
  //   Wait   WaitForEvent finds nothing signalled (before the clock jumps to the next timer;
  //          when no handler makes progress and no timer is pending, the run ends as a deadlock)
  //   Poll   the firmware polls for input in a loop instead of waiting (ReadKeyStroke, or
  //          CheckEvent on a wait event, finding nothing a second time in a row); a turn without
  //          progress moves the clock on by PollStep, the time such a loop takes
  //   Stall  Stall: time passes while the screen shows what the firmware drew before it
  enum class IdleTurn { Wait, Poll, Stall };
  static constexpr uint64_t PollStep = 1'000'000;  // 1 ms
  void AddIdleHandler(std::function<bool()> Handler);
  void AddIdleHandler(std::function<bool(IdleTurn Turn)> Handler);
  // Input devices report each read firmware makes of them: Found false when there was no input.
  void NoteInputPoll(bool Found);
  // Marks reads of input devices that are parts of one read (a console splitter reading its
  // members), which its maker reports itself: the reads inside report nothing.
  class InputReadScope {
   public:
    explicit InputReadScope(Platform &Machine);
    ~InputReadScope();
    InputReadScope(const InputReadScope &) = delete;
    InputReadScope &operator=(const InputReadScope &) = delete;

   private:
    Platform &mMachine;
  };

  // ---- Memory ---------------------------------------------------------------------------
  MemoryTypeUsage MemoryInUse(EFI_MEMORY_TYPE Type) const;
  MemoryTypeUsage TotalMemoryInUse() const;
  // Misuse of services the platform caught and refused (bad FreePool, TPL order, ...).
  const std::vector<std::string> &Faults() const;
  // Boot-services pool memory for host code that hands buffers to firmware.
  void *AllocatePool(EFI_MEMORY_TYPE Type, size_t Size);
  void FreePool(void *Buffer);
  // Page memory for host code that places tables for firmware (ACPI, SMBIOS), as AllocatePages
  // and FreePages give it, without counting as a firmware allocation.
  EFI_STATUS AllocatePages(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                           EFI_PHYSICAL_ADDRESS &Memory);
  EFI_STATUS FreePages(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages);
  // Copies for firmware to free with FreePool: Bytes, or Text with its terminating NUL, in
  // boot-services data; nullptr when the pool has no room.
  void *PoolCopy(std::span<const uint8_t> Bytes);
  CHAR16 *PoolString(std::u16string_view Text);
  // Publishes the memory-type information configuration table: an entry for each of Types, in
  // that order, then the terminating entry. Each entry's page count is the most pages of its
  // type that were in use at once since the platform started (pool buffers counted as the
  // whole pages they take), and it grows as allocations do. Publishing again replaces the table.
  void PublishMemoryTypeInformation(std::span<const uint32_t> Types);
  // The most pages of Type in use at once so far, counted as the table counts them.
  uint64_t PeakPagesInUse(EFI_MEMORY_TYPE Type) const;
  // Allocation-failure injection, for tests of the firmware's error paths: the Number-th call
  // (from 1) of AllocatePool or AllocatePages through the boot services fails with
  // EFI_OUT_OF_RESOURCES; 0 fails none. AllocationCalls counts those calls so far.
  void FailAllocation(uint64_t Number);
  uint64_t AllocationCalls() const;

  // ---- Images ---------------------------------------------------------------------------
  void AddImageLoader(std::unique_ptr<ImageLoader> Loader);
  void AddImageSource(ImageSource Source);
  // Folder where images are looked up by name and suffix (Foyer -> <folder>/Foyer.so; with the
  // suffix ".efi", the efi build's PE32+ images: <folder>/Foyer.efi).
  void SetImageDirectory(const std::filesystem::path &Directory, std::string_view Suffix = ".so");
  std::optional<std::filesystem::path> FindImage(std::string_view Name) const;
  // Loads an image file (at most MaxImageFileSize bytes) as LoadImage does. Parent null means
  // the core image. FilePath, when given, is recorded in the loaded-image protocol.
  EFI_STATUS LoadImageFile(const std::filesystem::path &File, EFI_HANDLE &ImageHandle, EFI_HANDLE Parent = nullptr,
                           const EFI_DEVICE_PATH_PROTOCOL *FilePath = nullptr);
  // Starts an image as StartImage does; ExitData, when given, receives the image's exit text.
  EFI_STATUS StartImage(EFI_HANDLE ImageHandle, std::u16string *ExitData = nullptr);
  // Sets the load options of a loaded, not yet started image (copied into pool memory).
  EFI_STATUS SetLoadOptions(EFI_HANDLE ImageHandle, std::span<const uint8_t> Options);
  const std::vector<ImageRunRecord> &ImageRuns() const;
  // Drivers the DXE services' Dispatch starts: loaded images queued in order.
  void QueueDriver(EFI_HANDLE ImageHandle);

  // ---- HOB list -------------------------------------------------------------------------
  // The phase hand-off HOB's boot mode and the GUID extension HOBs; the list is rebuilt and
  // republished in the configuration table after each change.
  void SetBootMode(uint32_t BootMode);
  void AddGuidHob(const EFI_GUID &Name, std::span<const uint8_t> Data);
  const void *HobList() const;

  // ---- Runs -----------------------------------------------------------------------------
  // Runs Body with this platform active. EndRun anywhere below (in firmware or host code)
  // unwinds to the outermost Run, which returns how the run ended.
  //
  // Firmware may end the run (ResetSystem, a halt, a watchdog) or leave its image (Exit) from
  // inside any call the platform makes into it: an entry point, a notification, a driver
  // binding member, a form browser callback, a key wait. Both unwind with longjmp, through
  // firmware frames that carry no unwind tables (PE32+ images called through ms_abi) and past
  // the host frames between them, without running destructors. So host code keeps no owning
  // object on the stack across a call into firmware: what it needs there lives in objects the
  // platform or one of its services owns, and the platform frees them when it goes away.
  // State that belongs to one call (a SendForm's screens and sessions) is registered with
  // PushUnwind before the call into firmware and taken off with PopUnwind after it; an Exit
  // that unwinds past it, or the end of the run, releases it instead, innermost first.
  RunEnd Run(const std::function<void()> &Body);
  // Ends the current run; never returns. Callers hold no objects that need destruction.
  [[noreturn]] void EndRun(RunEnd End);
  bool Running() const;
  // Registers Release(Context) to run if an Exit or the end of the run unwinds past the caller;
  // PopUnwind takes the innermost registration off again on the normal way out. Release must
  // not call firmware.
  using UnwindRelease = void (*)(void *Context);
  void PushUnwind(UnwindRelease Release, void *Context);
  void PopUnwind();

  // ---- Console output -------------------------------------------------------------------
  // Counts the calls that changed what a console shows: text written, a screen cleared, a text
  // or video mode set, a console device started, pixels drawn. The form browser compares it
  // with the count after its own last drawing to tell that someone else drew on the screen.
  void NoteConsoleChange() { ++ConsoleChangeCount; }
  uint64_t ConsoleChanges() const { return ConsoleChangeCount; }

  // Internal state of the core; defined in the core's own sources.
  struct CoreState;
  CoreState &Core() { return *State; }

 private:
  std::unique_ptr<CoreState> State;
  std::vector<std::unique_ptr<PlatformService>> Services;
  uint64_t ConsoleChangeCount = 0;
};

// Makes a platform the active one for the lifetime of the guard; restores the previous one.
// Scopes nest. Every host entry point that may run firmware code sets one.
class PlatformScope {
 public:
  explicit PlatformScope(Platform &Machine);
  ~PlatformScope();
  PlatformScope(const PlatformScope &) = delete;
  PlatformScope &operator=(const PlatformScope &) = delete;

 private:
  Platform *Previous;
};

// CRC-32 (IEEE 802.3, reflected, as CalculateCrc32 computes it).
uint32_t Crc32(std::span<const uint8_t> Bytes);

}  // namespace Emulator
