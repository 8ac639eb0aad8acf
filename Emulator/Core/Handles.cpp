// The handle and protocol database: install, reinstall and uninstall of protocol interfaces
// (single and multiple), HandleProtocol, OpenProtocol/CloseProtocol with their attribute
// rules and open counts, OpenProtocolInformation, ProtocolsPerHandle, LocateHandle,
// LocateHandleBuffer, LocateProtocol, LocateDevicePath and RegisterProtocolNotify.
#include "CoreState.h"

#include <Protocol/DevicePath.h>
#include <Protocol/DriverBinding.h>

#include <algorithm>
#include <cstring>

namespace Emulator {

namespace {

// FNV-1a, fed node by node: the device-path index keys a path by the hash of its bytes, and
// one walk over a path gives the hash of each of its node-boundary prefixes.
constexpr uint64_t PathHashStart = 0xCBF29CE484222325ULL;
uint64_t PathHashAdd(uint64_t Hash, const uint8_t *Bytes, size_t Size) {
  for (size_t Index = 0; Index < Size; Index++) Hash = (Hash ^ Bytes[Index]) * 0x100000001B3ULL;
  return Hash;
}

}  // namespace

const EFI_GUID *Platform::CoreState::Intern(const EFI_GUID &Guid) {
  for (const auto &Known : GuidPool) {
    if (SameGuid(Known, Guid)) return &Known;
  }
  GuidPool.push_back(Guid);
  return &GuidPool.back();
}

// Only pointers recorded as live handles are ever dereferenced.
HandleObject *Platform::CoreState::ToHandle(EFI_HANDLE Handle) const {
  if (Handle == nullptr || LiveHandles.count(Handle) == 0) return nullptr;
  return static_cast<HandleObject *>(Handle);
}

HandleObject *Platform::CoreState::NewHandle() {
  auto *Object = new HandleObject;
  Object->Order = NextHandleOrder++;
  HandleList.push_back(Object);
  LiveHandles.insert(Object);
  return Object;
}

// A handle lives while it carries a protocol. When its last one goes, every record that names
// it (open entries as agent or controller, pending notifications) goes too, so a later handle
// at the same address is never mistaken for it.
void Platform::CoreState::FreeHandleIfEmpty(HandleObject *Handle) {
  if (!Handle->Protocols.empty()) return;
  std::erase(HandleList, Handle);
  std::erase(DriverBindingHandles, Handle);
  LiveHandles.erase(Handle);
  for (HandleObject *Other : HandleList) {
    for (auto &Protocol : Other->Protocols) {
      std::erase_if(Protocol.Opens, [&](const OpenEntry &Open) {
        return Open.Agent == static_cast<EFI_HANDLE>(Handle) || Open.Controller == static_cast<EFI_HANDLE>(Handle);
      });
    }
  }
  for (auto &Registration : Registrations) std::erase(Registration->Pending, static_cast<EFI_HANDLE>(Handle));
  delete Handle;
}

// A null or malformed path is not entered: LocateDevicePath never matches such a handle.
void Platform::CoreState::IndexDevicePath(HandleObject *Handle, const void *Path) {
  UnindexDevicePath(Handle);
  if (Path == nullptr) return;
  const std::optional<size_t> Size = DevicePathInstanceSize(Path);
  if (!Size) return;
  const uint64_t Hash = PathHashAdd(PathHashStart, static_cast<const uint8_t *>(Path), *Size);
  DevicePathIndex[Hash].push_back(Handle);
  Handle->Path = HandleObject::IndexedPath{Hash, *Size};
}

void Platform::CoreState::UnindexDevicePath(HandleObject *Handle) {
  if (!Handle->Path) return;
  auto Bucket = DevicePathIndex.find(Handle->Path->Hash);
  if (Bucket != DevicePathIndex.end()) {
    std::erase(Bucket->second, Handle);
    if (Bucket->second.empty()) DevicePathIndex.erase(Bucket);
  }
  Handle->Path.reset();
}

NotifyRegistration *Platform::CoreState::ToRegistration(const void *Key) const {
  for (const auto &Registration : Registrations) {
    if (Registration.get() == Key) return Registration.get();
  }
  return nullptr;
}

void Platform::CoreState::NotifyInstalled(HandleObject *Handle, const EFI_GUID &Protocol) {
  std::vector<EFI_EVENT> ToSignal;
  for (auto &Registration : Registrations) {
    if (SameGuid(Registration->Guid, Protocol)) {
      Registration->Pending.push_back(Handle);
      ToSignal.push_back(Registration->Event);
    }
  }
  for (EFI_EVENT Event : ToSignal) SignalEvent(Event);
}

// InstallProtocolInterface. A null *Handle gets a new handle. EFI_INVALID_PARAMETER for null
// arguments, a non-native interface type, an unknown handle or a protocol the handle already
// carries.
EFI_STATUS Platform::CoreState::InstallProtocolInterface(EFI_HANDLE *Handle, const EFI_GUID *Protocol,
                                                         EFI_INTERFACE_TYPE Type, void *Interface) {
  if (Handle == nullptr || Protocol == nullptr || Type != EFI_NATIVE_INTERFACE) return EFI_INVALID_PARAMETER;
  HandleObject *Object;
  if (*Handle != nullptr) {
    Object = ToHandle(*Handle);
    if (Object == nullptr || Object->Find(*Protocol) != nullptr) return EFI_INVALID_PARAMETER;
  } else {
    Object = NewHandle();
    *Handle = Object;
  }
  Object->Protocols.push_back(ProtocolInterface{Intern(*Protocol), Interface, {}});
  if (SameGuid(*Protocol, gEfiDriverBindingProtocolGuid)) {
    auto Place = std::lower_bound(
        DriverBindingHandles.begin(), DriverBindingHandles.end(), Object,
        [](const HandleObject *Left, const HandleObject *Right) { return Left->Order < Right->Order; });
    if (Place == DriverBindingHandles.end() || *Place != Object) DriverBindingHandles.insert(Place, Object);
    DriverBindingGeneration++;
  }
  if (SameGuid(*Protocol, gEfiDevicePathProtocolGuid)) IndexDevicePath(Object, Interface);
  NotifyInstalled(Object, *Protocol);
  return EFI_SUCCESS;
}

bool Platform::CoreState::ReleaseOpens(HandleObject *Handle, const EFI_GUID &Protocol) {
  const EFI_HANDLE Key = Handle;
  std::vector<EFI_HANDLE> Tried;
  for (;;) {
    HandleObject *Object = ToHandle(Key);
    if (Object == nullptr) return true;
    ProtocolInterface *Entry = Object->Find(Protocol);
    if (Entry == nullptr) return true;
    EFI_HANDLE Agent = nullptr;
    for (const auto &Open : Entry->Opens) {
      if ((Open.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) &&
          std::find(Tried.begin(), Tried.end(), Open.Agent) == Tried.end()) {
        Agent = Open.Agent;
        break;
      }
    }
    if (Agent == nullptr) break;
    Tried.push_back(Agent);
    DisconnectController(Key, Agent, nullptr);
  }
  HandleObject *Object = ToHandle(Key);
  if (Object == nullptr) return true;
  ProtocolInterface *Entry = Object->Find(Protocol);
  if (Entry == nullptr) return true;
  std::erase_if(Entry->Opens, [](const OpenEntry &Open) {
    return (Open.Attributes & (EFI_OPEN_PROTOCOL_GET_PROTOCOL | EFI_OPEN_PROTOCOL_TEST_PROTOCOL |
                               EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL)) != 0;
  });
  return Entry->Opens.empty();
}

// UninstallProtocolInterface. Drivers that opened the interface BY_DRIVER are disconnected
// first; if an open remains (an exclusive user that will not let go, a child controller) the
// drivers are reconnected and the result is EFI_ACCESS_DENIED. EFI_NOT_FOUND when the handle
// does not carry this interface.
EFI_STATUS Platform::CoreState::UninstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                                           void *Interface) {
  HandleObject *Object = ToHandle(Handle);
  if (Object == nullptr || Protocol == nullptr) return EFI_INVALID_PARAMETER;
  ProtocolInterface *Entry = Object->Find(*Protocol);
  if (Entry == nullptr || Entry->Interface != Interface) return EFI_NOT_FOUND;
  if (!ReleaseOpens(Object, *Protocol)) {
    ConnectController(Handle, nullptr, nullptr, true);
    return EFI_ACCESS_DENIED;
  }
  Object = ToHandle(Handle);
  if (Object == nullptr) return EFI_NOT_FOUND;
  Entry = Object->Find(*Protocol);
  if (Entry == nullptr || Entry->Interface != Interface) return EFI_NOT_FOUND;
  if (SameGuid(*Protocol, gEfiDevicePathProtocolGuid)) UnindexDevicePath(Object);
  if (SameGuid(*Protocol, gEfiDriverBindingProtocolGuid)) DriverBindingGeneration++;
  Object->Protocols.erase(Object->Protocols.begin() + (Entry - Object->Protocols.data()));
  FreeHandleIfEmpty(Object);
  return EFI_SUCCESS;
}

// ReinstallProtocolInterface: disconnects the drivers that use the old interface, swaps in the
// new one, notifies the registrations and connects the controller again. EFI_ACCESS_DENIED
// (drivers reconnected, old interface kept) when a driver does not let go.
EFI_STATUS Platform::CoreState::ReinstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                                           void *OldInterface, void *NewInterface) {
  HandleObject *Object = ToHandle(Handle);
  if (Object == nullptr || Protocol == nullptr) return EFI_INVALID_PARAMETER;
  ProtocolInterface *Entry = Object->Find(*Protocol);
  if (Entry == nullptr || Entry->Interface != OldInterface) return EFI_NOT_FOUND;
  std::vector<EFI_HANDLE> Agents;
  for (const auto &Open : Entry->Opens) {
    if ((Open.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) &&
        std::find(Agents.begin(), Agents.end(), Open.Agent) == Agents.end())
      Agents.push_back(Open.Agent);
  }
  for (EFI_HANDLE Agent : Agents) DisconnectController(Handle, Agent, nullptr);
  Object = ToHandle(Handle);
  Entry = Object != nullptr ? Object->Find(*Protocol) : nullptr;
  if (Entry == nullptr || Entry->Interface != OldInterface) return EFI_NOT_FOUND;
  const bool StillDriven = std::any_of(Entry->Opens.begin(), Entry->Opens.end(), [](const OpenEntry &Open) {
    return (Open.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0;
  });
  if (StillDriven) {
    ConnectController(Handle, nullptr, nullptr, true);
    return EFI_ACCESS_DENIED;
  }
  Entry->Interface = NewInterface;
  // The new path may be another buffer or the same one with new bytes: key it afresh.
  if (SameGuid(*Protocol, gEfiDevicePathProtocolGuid)) IndexDevicePath(Object, NewInterface);
  if (SameGuid(*Protocol, gEfiDriverBindingProtocolGuid)) DriverBindingGeneration++;
  NotifyInstalled(Object, *Protocol);
  ConnectController(Handle, nullptr, nullptr, true);
  return EFI_SUCCESS;
}

// InstallMultipleProtocolInterfaces: all pairs or none. A device path that some handle already
// carries may not be installed again: EFI_ALREADY_STARTED. On any failure the interfaces this
// call installed are removed again and a handle it created is gone (*Handle back to null).
EFI_STATUS Platform::CoreState::InstallMultiple(EFI_HANDLE *Handle,
                                                const std::vector<std::pair<const EFI_GUID *, void *>> &Pairs) {
  if (Handle == nullptr) return EFI_INVALID_PARAMETER;
  // Notifications wait until every interface is in place.
  const EFI_TPL Old = RaiseTpl(std::max(Tpl, TPL_NOTIFY));
  for (const auto &[Guid, Interface] : Pairs) {
    if (!SameGuid(*Guid, gEfiDevicePathProtocolGuid) || Interface == nullptr) continue;
    auto *Remaining = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(Interface);
    EFI_HANDLE Owner = nullptr;
    if (LocateDevicePath(&gEfiDevicePathProtocolGuid, &Remaining, &Owner) == EFI_SUCCESS &&
        DevicePathInstanceSize(Remaining) == std::optional<size_t>(0)) {
      RestoreTpl(Old);
      return EFI_ALREADY_STARTED;
    }
  }
  const EFI_HANDLE Original = *Handle;
  EFI_STATUS Status = EFI_SUCCESS;
  size_t Installed = 0;
  for (; Installed < Pairs.size(); Installed++) {
    Status = InstallProtocolInterface(Handle, Pairs[Installed].first, EFI_NATIVE_INTERFACE, Pairs[Installed].second);
    if (EFI_ERROR(Status)) break;
  }
  if (EFI_ERROR(Status)) {
    while (Installed-- > 0) UninstallProtocolInterface(*Handle, Pairs[Installed].first, Pairs[Installed].second);
    *Handle = Original;
  }
  RestoreTpl(Old);
  return Status;
}

// UninstallMultipleProtocolInterfaces: all pairs or none; on a failure the removed interfaces
// are installed again and the result is EFI_INVALID_PARAMETER.
EFI_STATUS Platform::CoreState::UninstallMultiple(EFI_HANDLE Handle,
                                                  const std::vector<std::pair<const EFI_GUID *, void *>> &Pairs) {
  const EFI_TPL Old = RaiseTpl(std::max(Tpl, TPL_NOTIFY));
  EFI_STATUS Status = EFI_SUCCESS;
  size_t Removed = 0;
  for (; Removed < Pairs.size(); Removed++) {
    Status = UninstallProtocolInterface(Handle, Pairs[Removed].first, Pairs[Removed].second);
    if (EFI_ERROR(Status)) break;
  }
  if (EFI_ERROR(Status)) {
    EFI_HANDLE Target = Handle;
    // If the whole handle went away it comes back as a new handle; there is no way to revive
    // the old pointer.
    if (ToHandle(Target) == nullptr) Target = nullptr;
    while (Removed-- > 0)
      InstallProtocolInterface(&Target, Pairs[Removed].first, EFI_NATIVE_INTERFACE, Pairs[Removed].second);
    Status = EFI_INVALID_PARAMETER;
  }
  RestoreTpl(Old);
  return Status;
}

EFI_STATUS Platform::CoreState::HandleProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, void **Interface) {
  return OpenProtocol(Handle, Protocol, Interface, CoreImage, nullptr, EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL);
}

// RegisterProtocolNotify: the event is signalled each time an interface of Protocol is
// installed or reinstalled; *Registration is the key for LocateHandle and LocateProtocol.
EFI_STATUS Platform::CoreState::RegisterProtocolNotify(const EFI_GUID *Protocol, EFI_EVENT Event, void **Registration) {
  if (Protocol == nullptr || Registration == nullptr || ToEvent(Event) == nullptr) return EFI_INVALID_PARAMETER;
  auto Entry = std::make_unique<NotifyRegistration>();
  Entry->Guid = *Protocol;
  Entry->Event = Event;
  *Registration = Entry.get();
  Registrations.push_back(std::move(Entry));
  return EFI_SUCCESS;
}

std::vector<EFI_HANDLE> Platform::CoreState::Search(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol,
                                                    void *SearchKey, bool Consume, EFI_STATUS &Status) {
  std::vector<EFI_HANDLE> Found;
  Status = EFI_SUCCESS;
  switch (SearchType) {
    case AllHandles: Found.assign(HandleList.begin(), HandleList.end()); break;
    case ByProtocol:
      if (Protocol == nullptr) {
        Status = EFI_INVALID_PARAMETER;
        break;
      }
      for (HandleObject *Handle : HandleList) {
        if (Handle->Find(*Protocol) != nullptr) Found.push_back(Handle);
      }
      break;
    case ByRegisterNotify: {
      NotifyRegistration *Registration = ToRegistration(SearchKey);
      if (Registration == nullptr) {
        Status = EFI_INVALID_PARAMETER;
        break;
      }
      while (!Registration->Pending.empty()) {
        EFI_HANDLE Next = Registration->Pending.front();
        HandleObject *Object = ToHandle(Next);
        if (Object != nullptr && Object->Find(Registration->Guid) != nullptr) {
          Found.push_back(Next);
          if (Consume) Registration->Pending.pop_front();
          break;
        }
        Registration->Pending.pop_front();
      }
      break;
    }
    default: Status = EFI_INVALID_PARAMETER; break;
  }
  return Found;
}

// LocateHandle. EFI_BUFFER_TOO_SMALL with *BufferSize set to the size needed; EFI_NOT_FOUND
// when nothing matches. ByRegisterNotify returns one handle per call.
EFI_STATUS Platform::CoreState::LocateHandle(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol,
                                             void *SearchKey, UINTN *BufferSize, EFI_HANDLE *Buffer) {
  if (BufferSize == nullptr || (*BufferSize > 0 && Buffer == nullptr)) return EFI_INVALID_PARAMETER;
  EFI_STATUS Status;
  std::vector<EFI_HANDLE> Found = Search(SearchType, Protocol, SearchKey, false, Status);
  if (EFI_ERROR(Status)) return Status;
  if (Found.empty()) return EFI_NOT_FOUND;
  const UINTN Needed = Found.size() * sizeof(EFI_HANDLE);
  if (*BufferSize < Needed) {
    *BufferSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Buffer, Found.data(), Needed);
  *BufferSize = Needed;
  if (SearchType == ByRegisterNotify) Search(SearchType, Protocol, SearchKey, true, Status);
  return EFI_SUCCESS;
}

// LocateHandleBuffer: as LocateHandle into a pool array the caller frees.
EFI_STATUS Platform::CoreState::LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol,
                                                   void *SearchKey, UINTN *NoHandles, EFI_HANDLE **Buffer) {
  if (NoHandles == nullptr || Buffer == nullptr) return EFI_INVALID_PARAMETER;
  *NoHandles = 0;
  *Buffer = nullptr;
  EFI_STATUS Status;
  std::vector<EFI_HANDLE> Found = Search(SearchType, Protocol, SearchKey, true, Status);
  if (EFI_ERROR(Status)) return Status;
  if (Found.empty()) return EFI_NOT_FOUND;
  void *Array = nullptr;
  Status = AllocatePool(EfiBootServicesData, Found.size() * sizeof(EFI_HANDLE), &Array);
  if (EFI_ERROR(Status)) return EFI_OUT_OF_RESOURCES;
  std::memcpy(Array, Found.data(), Found.size() * sizeof(EFI_HANDLE));
  *Buffer = static_cast<EFI_HANDLE *>(Array);
  *NoHandles = Found.size();
  return EFI_SUCCESS;
}

// LocateProtocol: the first interface in handle order, or with a registration the next one
// installed since the last call. EFI_NOT_FOUND (and *Interface null) when there is none.
EFI_STATUS Platform::CoreState::LocateProtocol(const EFI_GUID *Protocol, void *Registration, void **Interface) {
  if (Interface == nullptr) return EFI_INVALID_PARAMETER;
  *Interface = nullptr;
  if (Protocol == nullptr) return EFI_INVALID_PARAMETER;
  if (Registration != nullptr) {
    EFI_STATUS Status;
    std::vector<EFI_HANDLE> Next = Search(ByRegisterNotify, Protocol, Registration, true, Status);
    if (EFI_ERROR(Status) || Next.empty()) return EFI_NOT_FOUND;
    *Interface = ToHandle(Next.front())->Find(*Protocol)->Interface;
    return EFI_SUCCESS;
  }
  for (HandleObject *Handle : HandleList) {
    if (ProtocolInterface *Entry = Handle->Find(*Protocol)) {
      *Interface = Entry->Interface;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

// LocateDevicePath: of the handles that carry Protocol and a device path that is a whole-node
// prefix of the first instance of *DevicePath, the one with the longest path wins (the first
// in handle order on a tie). *DevicePath is advanced past the matched part; on failure it is
// left untouched. The candidates come from DevicePathIndex, one look-up per node boundary of
// the source, longest first, so the cost follows the length of the path, not the number of
// handles.
EFI_STATUS Platform::CoreState::LocateDevicePath(const EFI_GUID *Protocol, EFI_DEVICE_PATH_PROTOCOL **DevicePath,
                                                 EFI_HANDLE *Device) {
  if (Protocol == nullptr || DevicePath == nullptr || *DevicePath == nullptr || Device == nullptr)
    return EFI_INVALID_PARAMETER;
  const auto *Source = reinterpret_cast<const uint8_t *>(*DevicePath);
  const std::optional<size_t> SourceSize = DevicePathInstanceSize(Source);
  if (!SourceSize) return EFI_INVALID_PARAMETER;
  // The size and hash of each node-boundary prefix of the source instance, the empty one first:
  // a match must end on one of them.
  struct Prefix {
    size_t Size;
    uint64_t Hash;
  };
  std::vector<Prefix> Prefixes{{0, PathHashStart}};
  for (DevicePathNode Node : DevicePathNodeRange(Source, *SourceSize)) {
    Prefixes.push_back(
        {size_t(Node.Bytes - Source) + Node.Length, PathHashAdd(Prefixes.back().Hash, Node.Bytes, Node.Length)});
  }
  for (auto Candidate = Prefixes.rbegin(); Candidate != Prefixes.rend(); ++Candidate) {
    auto Bucket = DevicePathIndex.find(Candidate->Hash);
    if (Bucket == DevicePathIndex.end()) continue;
    HandleObject *Best = nullptr;
    for (HandleObject *Handle : Bucket->second) {
      if (Handle->Path->Size != Candidate->Size || (Best != nullptr && Handle->Order > Best->Order)) continue;
      if (Handle->Find(*Protocol) == nullptr) continue;
      const ProtocolInterface *PathEntry = Handle->Find(gEfiDevicePathProtocolGuid);
      if (PathEntry == nullptr || std::memcmp(PathEntry->Interface, Source, Candidate->Size) != 0) continue;
      Best = Handle;
    }
    if (Best == nullptr) continue;
    *Device = Best;
    *DevicePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(const_cast<uint8_t *>(Source) + Candidate->Size);
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

// OpenProtocol with the attribute rules of the driver model:
//  - BY_HANDLE_PROTOCOL, GET_PROTOCOL, TEST_PROTOCOL always succeed when the protocol is there;
//  - BY_CHILD_CONTROLLER needs a valid agent and a controller other than Handle;
//  - BY_DRIVER fails with EFI_ALREADY_STARTED when the same agent holds it BY_DRIVER, with
//    EFI_ACCESS_DENIED when another driver does or someone holds it EXCLUSIVE;
//  - EXCLUSIVE (with or without BY_DRIVER) disconnects the drivers holding it BY_DRIVER and
//    fails with EFI_ACCESS_DENIED when one does not let go or another agent holds it
//    EXCLUSIVE (EFI_ALREADY_STARTED when it is the same agent).
// Every successful open but TEST_PROTOCOL is recorded; the same agent, controller and
// attributes again raise the open count. EFI_UNSUPPORTED when Handle lacks the protocol.
EFI_STATUS Platform::CoreState::OpenProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, void **Interface,
                                             EFI_HANDLE Agent, EFI_HANDLE Controller, UINT32 Attributes) {
  if (Protocol == nullptr) return EFI_INVALID_PARAMETER;
  if (Attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL && Interface == nullptr) return EFI_INVALID_PARAMETER;
  HandleObject *Object = ToHandle(Handle);
  if (Object == nullptr) return EFI_INVALID_PARAMETER;
  switch (Attributes) {
    case EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER:
      if (ToHandle(Agent) == nullptr || ToHandle(Controller) == nullptr || Handle == Controller)
        return EFI_INVALID_PARAMETER;
      break;
    case EFI_OPEN_PROTOCOL_BY_DRIVER:
    case EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE:
      if (ToHandle(Agent) == nullptr || ToHandle(Controller) == nullptr) return EFI_INVALID_PARAMETER;
      break;
    case EFI_OPEN_PROTOCOL_EXCLUSIVE:
      if (ToHandle(Agent) == nullptr) return EFI_INVALID_PARAMETER;
      break;
    case EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL:
    case EFI_OPEN_PROTOCOL_GET_PROTOCOL:
    case EFI_OPEN_PROTOCOL_TEST_PROTOCOL: break;
    default: return EFI_INVALID_PARAMETER;
  }
  ProtocolInterface *Entry = Object->Find(*Protocol);
  if (Entry == nullptr) {
    if (Interface != nullptr && Attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL) *Interface = nullptr;
    return EFI_UNSUPPORTED;
  }
  if (Attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL) *Interface = Entry->Interface;

  const bool WantsDriver = (Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0;
  const bool WantsExclusive = (Attributes & EFI_OPEN_PROTOCOL_EXCLUSIVE) != 0;
  if (WantsDriver || WantsExclusive) {
    bool SameAgentDriver = false, SameAgentExclusive = false, OtherExclusive = false, OtherDriver = false;
    for (const auto &Open : Entry->Opens) {
      const bool Same = Open.Agent == Agent;
      if (Open.Attributes & EFI_OPEN_PROTOCOL_EXCLUSIVE) (Same ? SameAgentExclusive : OtherExclusive) = true;
      if (Open.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) (Same ? SameAgentDriver : OtherDriver) = true;
    }
    if (!WantsExclusive) {
      if (SameAgentDriver) return EFI_ALREADY_STARTED;
      if (OtherDriver || OtherExclusive || SameAgentExclusive) return EFI_ACCESS_DENIED;
    } else {
      if (SameAgentExclusive) return EFI_ALREADY_STARTED;
      if (OtherExclusive) return EFI_ACCESS_DENIED;
      if (WantsDriver && SameAgentDriver) return EFI_ALREADY_STARTED;
      if (OtherDriver) {
        std::vector<EFI_HANDLE> Drivers;
        for (const auto &Open : Entry->Opens) {
          if ((Open.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) && Open.Agent != Agent &&
              std::find(Drivers.begin(), Drivers.end(), Open.Agent) == Drivers.end())
            Drivers.push_back(Open.Agent);
        }
        for (EFI_HANDLE Driver : Drivers) DisconnectController(Handle, Driver, nullptr);
        Object = ToHandle(Handle);
        Entry = Object != nullptr ? Object->Find(*Protocol) : nullptr;
        if (Entry == nullptr) return EFI_UNSUPPORTED;
        for (const auto &Open : Entry->Opens) {
          if ((Open.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) && Open.Agent != Agent) return EFI_ACCESS_DENIED;
        }
      }
    }
  }
  if (Attributes == EFI_OPEN_PROTOCOL_TEST_PROTOCOL) return EFI_SUCCESS;
  for (auto &Open : Entry->Opens) {
    if (Open.Agent == Agent && Open.Controller == Controller && Open.Attributes == Attributes) {
      Open.OpenCount++;
      return EFI_SUCCESS;
    }
  }
  Entry->Opens.push_back(OpenEntry{Agent, Controller, Attributes, 1});
  return EFI_SUCCESS;
}

// CloseProtocol: removes every open of the interface by Agent for Controller. EFI_NOT_FOUND
// when there is none (or the handle lacks the protocol).
EFI_STATUS Platform::CoreState::CloseProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, EFI_HANDLE Agent,
                                              EFI_HANDLE Controller) {
  HandleObject *Object = ToHandle(Handle);
  if (Object == nullptr || Protocol == nullptr || ToHandle(Agent) == nullptr) return EFI_INVALID_PARAMETER;
  if (Controller != nullptr && ToHandle(Controller) == nullptr) return EFI_INVALID_PARAMETER;
  ProtocolInterface *Entry = Object->Find(*Protocol);
  if (Entry == nullptr) return EFI_NOT_FOUND;
  const size_t Removed = std::erase_if(
      Entry->Opens, [&](const OpenEntry &Open) { return Open.Agent == Agent && Open.Controller == Controller; });
  return Removed != 0 ? EFI_SUCCESS : EFI_NOT_FOUND;
}

void Platform::CoreState::CloseOpensOfAgent(EFI_HANDLE Agent) {
  for (HandleObject *Handle : HandleList) {
    for (auto &Protocol : Handle->Protocols) {
      std::erase_if(Protocol.Opens, [&](const OpenEntry &Open) { return Open.Agent == Agent; });
    }
  }
}

// OpenProtocolInformation: the open records of one interface, in a pool array the caller frees.
EFI_STATUS Platform::CoreState::OpenProtocolInformation(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                                        EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **EntryBuffer,
                                                        UINTN *EntryCount) {
  if (Protocol == nullptr || EntryBuffer == nullptr || EntryCount == nullptr) return EFI_INVALID_PARAMETER;
  *EntryBuffer = nullptr;
  *EntryCount = 0;
  HandleObject *Object = ToHandle(Handle);
  ProtocolInterface *Entry = Object != nullptr ? Object->Find(*Protocol) : nullptr;
  if (Entry == nullptr) return EFI_NOT_FOUND;
  void *Array = nullptr;
  if (EFI_ERROR(
          AllocatePool(EfiBootServicesData, Entry->Opens.size() * sizeof(EFI_OPEN_PROTOCOL_INFORMATION_ENTRY), &Array)))
    return EFI_OUT_OF_RESOURCES;
  auto *Entries = static_cast<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *>(Array);
  for (size_t Index = 0; Index < Entry->Opens.size(); Index++) {
    const OpenEntry &Open = Entry->Opens[Index];
    Entries[Index] = EFI_OPEN_PROTOCOL_INFORMATION_ENTRY{Open.Agent, Open.Controller, Open.Attributes, Open.OpenCount};
  }
  *EntryBuffer = Entries;
  *EntryCount = Entry->Opens.size();
  return EFI_SUCCESS;
}

// ProtocolsPerHandle: the GUIDs on a handle, in installation order, in a pool array of
// pointers the caller frees (the GUIDs themselves belong to the core).
EFI_STATUS Platform::CoreState::ProtocolsPerHandle(EFI_HANDLE Handle, EFI_GUID ***ProtocolBuffer,
                                                   UINTN *ProtocolBufferCount) {
  HandleObject *Object = ToHandle(Handle);
  if (Object == nullptr || ProtocolBuffer == nullptr || ProtocolBufferCount == nullptr) return EFI_INVALID_PARAMETER;
  void *Array = nullptr;
  if (EFI_ERROR(AllocatePool(EfiBootServicesData, Object->Protocols.size() * sizeof(EFI_GUID *), &Array)))
    return EFI_OUT_OF_RESOURCES;
  auto *Guids = static_cast<EFI_GUID **>(Array);
  for (size_t Index = 0; Index < Object->Protocols.size(); Index++)
    Guids[Index] = const_cast<EFI_GUID *>(Object->Protocols[Index].Guid);
  *ProtocolBuffer = Guids;
  *ProtocolBufferCount = Object->Protocols.size();
  return EFI_SUCCESS;
}

// ---- Host-side helpers --------------------------------------------------------------------

EFI_STATUS Platform::InstallProtocol(EFI_HANDLE &Handle, const EFI_GUID &Guid, void *Interface) {
  PlatformScope Scope(*this);
  return State->InstallProtocolInterface(&Handle, &Guid, EFI_NATIVE_INTERFACE, Interface);
}

EFI_STATUS Platform::UninstallProtocol(EFI_HANDLE Handle, const EFI_GUID &Guid, void *Interface) {
  PlatformScope Scope(*this);
  return State->UninstallProtocolInterface(Handle, &Guid, Interface);
}

EFI_STATUS Platform::HandleProtocol(EFI_HANDLE Handle, const EFI_GUID &Guid, void **Interface) {
  PlatformScope Scope(*this);
  return State->HandleProtocol(Handle, &Guid, Interface);
}

void *Platform::LocateProtocol(const EFI_GUID &Guid) {
  void *Interface = nullptr;
  State->LocateProtocol(&Guid, nullptr, &Interface);
  return Interface;
}

std::vector<EFI_HANDLE> Platform::Handles() const { return {State->HandleList.begin(), State->HandleList.end()}; }

std::vector<EFI_HANDLE> Platform::HandlesWith(const EFI_GUID &Guid) const {
  std::vector<EFI_HANDLE> Found;
  for (HandleObject *Handle : State->HandleList) {
    if (Handle->Find(Guid) != nullptr) Found.push_back(Handle);
  }
  return Found;
}

bool Platform::IsHandle(EFI_HANDLE Handle) const { return State->ToHandle(Handle) != nullptr; }

EFI_HANDLE Platform::CoreImageHandle() const { return State->CoreImage; }

}  // namespace Emulator
