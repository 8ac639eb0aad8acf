/*
 * Emulates boot, runtime and protocol services in host memory, so that a driver's entry point runs
 * as ordinary code inside a test. The constructor fills the service tables with static functions,
 * which receive no object and reach the instance through mCurrent. Sections and HOBs belong in
 * place before StartDriver, which hands the image handle and system table to ImageEntryPoint.
 * Protocols sit in lists on handles under the raw bytes of their GUID, and installing one signals
 * the events that watch it. Pool blocks stay on record until freed, and the destructor releases
 * the rest.
 */
#include "AlmanacFirmware.h"

#include <Guid/HobList.h>
#include <Guid/PcdDataBaseSignatureGuid.h>
#include <Pi/PiHob.h>
#include <Protocol/DevicePathUtilities.h>
#include <Protocol/FirmwareVolume2.h>
#include <Protocol/LoadedImage.h>

#include <cstdlib>
#include <cstring>

extern "C" EFI_STATUS EFIAPI ImageEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Set by the constructor and cleared by the destructor, so lifetimes must not overlap: destroying
// one of two instances would leave the other's services without an object.
AlmanacFirmware *AlmanacFirmware::mCurrent = nullptr;

namespace {

// Shared by successive instances; each constructor points DeviceHandle at its own volume handle.
EFI_LOADED_IMAGE_PROTOCOL gLoadedImage{};
// Its function pointers are all null: the protocol can be located, but its functions must not be
// called.
EFI_DEVICE_PATH_UTILITIES_PROTOCOL gDevicePathUtilities{};

EFI_STATUS EFIAPI ReadSection(CONST EFI_FIRMWARE_VOLUME2_PROTOCOL *, CONST EFI_GUID *NameGuid,
                              EFI_SECTION_TYPE SectionType, UINTN SectionInstance, VOID **Buffer, UINTN *BufferSize,
                              UINT32 *AuthenticationStatus) {
  AlmanacFirmware *Firmware = AlmanacFirmware::Current();
  // SectionInstance is used directly as the index into Sections, so their order there is the order
  // the driver sees.
  if (std::memcmp(NameGuid, &gPcdDxeFileGuid, sizeof(EFI_GUID)) != 0 || SectionType != EFI_SECTION_RAW ||
      SectionInstance >= Firmware->Sections.size()) {
    return EFI_NOT_FOUND;
  }
  const auto &Section = Firmware->Sections[SectionInstance];
  // Serves just the form in which the callee allocates; the caller then owns the block and returns
  // it with FreePool.
  if (*Buffer != nullptr) return EFI_INVALID_PARAMETER;
  // The spare byte is not counted in *BufferSize. Allocating through the service table puts the
  // block in mPool, so LivePoolBlocks counts it until it is freed.
  if (EFI_ERROR(Firmware->SystemTable()->BootServices->AllocatePool(EfiBootServicesData, Section.size() + 1, Buffer))) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (!Section.empty()) std::memcpy(*Buffer, Section.data(), Section.size());
  *BufferSize = Section.size();
  *AuthenticationStatus = 0;
  return EFI_SUCCESS;
}

EFI_FIRMWARE_VOLUME2_PROTOCOL MakeVolume() {
  EFI_FIRMWARE_VOLUME2_PROTOCOL Volume{};
  Volume.ReadSection = ReadSection;
  return Volume;
}
EFI_FIRMWARE_VOLUME2_PROTOCOL gVolume = MakeVolume();

}  // namespace

std::string AlmanacFirmware::Key(const EFI_GUID &Guid) {
  // The length is explicit because a GUID may contain zero bytes, which would otherwise end the
  // string.
  return std::string(reinterpret_cast<const char *>(&Guid), 16);
}

AlmanacFirmware::AlmanacFirmware() {
  mCurrent = this;
  // Services not assigned below stay null, so a driver that needs another one must have it added
  // here.
  mBoot.RaiseTPL = RaiseTpl;
  mBoot.RestoreTPL = RestoreTpl;
  mBoot.AllocatePool = AllocatePool;
  mBoot.FreePool = FreePool;
  mBoot.CreateEvent = CreateEvent;
  mBoot.SignalEvent = SignalEvent;
  mBoot.HandleProtocol = HandleProtocol;
  mBoot.RegisterProtocolNotify = RegisterProtocolNotify;
  mBoot.LocateProtocol = LocateProtocol;
  mBoot.InstallMultipleProtocolInterfaces = InstallMultiple;
  mRuntime.GetVariable = GetVariable;
  mRuntime.SetVariable = SetVariable;
  mSystemTable.BootServices = &mBoot;
  mSystemTable.RuntimeServices = &mRuntime;
  mSystemTable.NumberOfTableEntries = 1;
  mSystemTable.ConfigurationTable = &mConfiguration;

  // Handle 0: the driver's image, loaded from the volume on handle 1.
  mHandles.push_back(std::make_unique<Handle>());
  mHandles.push_back(std::make_unique<Handle>());
  gLoadedImage.DeviceHandle = mHandles[1].get();
  mHandles[0]->Protocols.push_back({Key(gEfiLoadedImageProtocolGuid), &gLoadedImage});
  mHandles[1]->Protocols.push_back({Key(gEfiFirmwareVolume2ProtocolGuid), &gVolume});
  Install(gEfiDevicePathUtilitiesProtocolGuid, &gDevicePathUtilities);
  BuildHobList();
}

AlmanacFirmware::~AlmanacFirmware() {
  for (auto &[Block, Size] : mPool) std::free(Block);
  mCurrent = nullptr;
}

// Ten data bytes give 10 + 24 + 7 = 41, rounded down to 40: the header, the data and 6 bytes of
// padding. Data may hold at most 65504 bytes, or the 16-bit length wraps.
void AlmanacFirmware::AddDatabaseHob(const std::vector<uint8_t> &Data) {
  // HOB lengths are multiples of 8; the data is padded to match.
  AddRawDatabaseHob(Data, static_cast<uint16_t>((Data.size() + sizeof(EFI_HOB_GUID_TYPE) + 7) / 8 * 8));
}

// Length goes into the header unchecked, while the stored block is sized by Data alone. If they
// differ, a reader that steps by HobLength does not land on the next HOB.
void AlmanacFirmware::AddRawDatabaseHob(const std::vector<uint8_t> &Data, uint16_t Length) {
  std::vector<uint8_t> Hob(sizeof(EFI_HOB_GUID_TYPE));
  EFI_HOB_GUID_TYPE Header{};
  Header.Header.HobType = EFI_HOB_TYPE_GUID_EXTENSION;
  Header.Header.HobLength = Length;
  Header.Name = gPcdDataBaseHobGuid;
  std::memcpy(Hob.data(), &Header, sizeof(Header));
  Hob.insert(Hob.end(), Data.begin(), Data.end());
  Hob.resize((Hob.size() + 7) / 8 * 8, 0);
  mHobs.push_back(Hob);
  BuildHobList();
}

// Rebuilds the whole list from mHobs and the end marker. The storage may move, so VendorTable is
// set again each time and pointers into the earlier list become invalid.
void AlmanacFirmware::BuildHobList() {
  std::vector<uint8_t> Bytes;
  for (const auto &Hob : mHobs) Bytes.insert(Bytes.end(), Hob.begin(), Hob.end());
  EFI_HOB_GENERIC_HEADER End{};
  End.HobType = EFI_HOB_TYPE_END_OF_HOB_LIST;
  End.HobLength = sizeof(End);
  const uint8_t *EndBytes = reinterpret_cast<const uint8_t *>(&End);
  Bytes.insert(Bytes.end(), EndBytes, EndBytes + sizeof(End));
  mHobList.assign((Bytes.size() + 7) / 8, 0);
  std::memcpy(mHobList.data(), Bytes.data(), Bytes.size());
  mConfiguration.VendorGuid = gEfiHobListGuid;
  mConfiguration.VendorTable = mHobList.data();
}

EFI_STATUS AlmanacFirmware::StartDriver() { return ImageEntryPoint(ImageHandle(), &mSystemTable); }

void *AlmanacFirmware::Find(const EFI_GUID &Guid) const {
  for (const auto &Handle : mHandles) {
    for (const auto &[Name, Interface] : Handle->Protocols) {
      if (Name == Key(Guid)) return Interface;
    }
  }
  return nullptr;
}

// Searches in the same order as Find, so it yields the handle that carries the interface Find
// returns.
EFI_HANDLE AlmanacFirmware::HandleOf(const EFI_GUID &Guid) const {
  for (const auto &Handle : mHandles) {
    for (const auto &[Name, Interface] : Handle->Protocols) {
      if (Name == Key(Guid)) return Handle.get();
    }
  }
  return nullptr;
}

void AlmanacFirmware::Install(const EFI_GUID &Guid, void *Interface) {
  mHandles.push_back(std::make_unique<Handle>());
  mHandles.back()->Protocols.push_back({Key(Guid), Interface});
  // The interface is already in place, so a notification can locate it. The loop uses an index
  // because a notification may create events and grow mEvents, which would invalidate iterators.
  for (size_t Index = 0; Index < mEvents.size(); Index++) {
    if (mEvents[Index]->WatchedGuid == Key(Guid)) SignalEvent(mEvents[Index].get());
  }
}

// The pointer refers to the map's own entry and stays valid while that entry exists, even when
// PutVariable replaces its contents.
AlmanacVariable *AlmanacFirmware::Variable(const std::u16string &Name, const EFI_GUID &Guid) {
  auto Found = Variables.find({Name, Key(Guid)});
  return Found == Variables.end() ? nullptr : &Found->second;
}

void AlmanacFirmware::PutVariable(const std::u16string &Name, const EFI_GUID &Guid, uint32_t Attributes,
                                  std::vector<uint8_t> Data) {
  Variables[{Name, Key(Guid)}] = {Attributes, std::move(Data)};
}

EFI_TPL EFIAPI AlmanacFirmware::RaiseTpl(EFI_TPL NewTpl) {
  EFI_TPL Old = mCurrent->Tpl;
  mCurrent->Tpl = NewTpl;
  // HighestTpl keeps the peak and is not lowered by RestoreTpl; SignalEvent changes Tpl directly
  // and leaves it alone.
  if (NewTpl > mCurrent->HighestTpl) mCurrent->HighestTpl = NewTpl;
  return Old;
}

VOID EFIAPI AlmanacFirmware::RestoreTpl(EFI_TPL OldTpl) { mCurrent->Tpl = OldTpl; }

EFI_STATUS EFIAPI AlmanacFirmware::AllocatePool(EFI_MEMORY_TYPE, UINTN Size, VOID **Buffer) {
  // malloc(0) may return null, which would look like exhausted memory, so an empty request takes
  // one byte.
  void *Block = std::malloc(Size == 0 ? 1 : Size);
  if (Block == nullptr) return EFI_OUT_OF_RESOURCES;
  mCurrent->mPool[Block] = Size;
  *Buffer = Block;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI AlmanacFirmware::FreePool(VOID *Buffer) {
  auto Found = mCurrent->mPool.find(Buffer);
  // A block that is unknown or already freed is reported as an error and does not reach std::free.
  if (Found == mCurrent->mPool.end()) return EFI_INVALID_PARAMETER;
  std::free(Buffer);
  mCurrent->mPool.erase(Found);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI AlmanacFirmware::CreateEvent(UINT32, EFI_TPL, EFI_EVENT_NOTIFY Notify, VOID *Context,
                                               EFI_EVENT *Event) {
  // WatchedGuid starts empty and so matches no 16-byte key until RegisterProtocolNotify fills it.
  mCurrent->mEvents.push_back(std::make_unique<AlmanacFirmware::Event>(AlmanacFirmware::Event{Notify, Context, {}}));
  *Event = mCurrent->mEvents.back().get();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI AlmanacFirmware::SignalEvent(EFI_EVENT Event) {
  auto *Record = static_cast<AlmanacFirmware::Event *>(Event);
  // Notifications run at once, at their TPL.
  EFI_TPL Saved = mCurrent->Tpl;
  // This level applies whatever TPL CreateEvent was given; the saved one returns after the
  // notification.
  mCurrent->Tpl = TPL_CALLBACK;
  if (Record->Notify != nullptr) Record->Notify(Event, Record->Context);
  mCurrent->Tpl = Saved;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI AlmanacFirmware::HandleProtocol(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Interface) {
  for (const auto &Candidate : mCurrent->mHandles) {
    // The handle is compared by address and not dereferenced, so an unknown one just ends in
    // EFI_UNSUPPORTED.
    if (Candidate.get() != Handle) continue;
    for (const auto &[Name, Found] : Candidate->Protocols) {
      if (Name == Key(*Protocol)) {
        *Interface = Found;
        return EFI_SUCCESS;
      }
    }
  }
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI AlmanacFirmware::RegisterProtocolNotify(EFI_GUID *Protocol, EFI_EVENT Event, VOID **Registration) {
  // An event watches one GUID, and registering it again replaces the earlier one. Interfaces
  // already installed do not signal it.
  static_cast<AlmanacFirmware::Event *>(Event)->WatchedGuid = Key(*Protocol);
  *Registration = Event;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI AlmanacFirmware::LocateProtocol(EFI_GUID *Protocol, VOID *, VOID **Interface) {
  void *Found = mCurrent->Find(*Protocol);
  if (Found == nullptr) return EFI_NOT_FOUND;
  *Interface = Found;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI AlmanacFirmware::InstallMultiple(EFI_HANDLE *Handle, ...) {
  AlmanacFirmware::Handle *Target = nullptr;
  for (const auto &Candidate : mCurrent->mHandles) {
    if (Candidate.get() == *Handle) Target = Candidate.get();
  }
  if (Target == nullptr) {
    // An unknown non-null handle is refused before anything is installed; a null one asks for a
    // new handle.
    if (*Handle != nullptr) return EFI_INVALID_PARAMETER;
    mCurrent->mHandles.push_back(std::make_unique<AlmanacFirmware::Handle>());
    Target = mCurrent->mHandles.back().get();
    *Handle = Target;
  }
  VA_LIST Marker;
  VA_START(Marker, Handle);
  std::vector<std::string> Installed;
  for (;;) {
    EFI_GUID *Guid = VA_ARG(Marker, EFI_GUID *);
    // The arguments are pairs of GUID and interface, and a lone null GUID ends them, so the GUID
    // is tested before its interface is read.
    if (Guid == nullptr) break;
    VOID *Interface = VA_ARG(Marker, VOID *);
    Target->Protocols.push_back({Key(*Guid), Interface});
    Installed.push_back(Key(*Guid));
  }
  VA_END(Marker);
  // Signalling waits until the whole set is installed, so a notification for one protocol can
  // already find the others.
  for (size_t Index = 0; Index < mCurrent->mEvents.size(); Index++) {
    for (const auto &Guid : Installed) {
      if (mCurrent->mEvents[Index]->WatchedGuid == Guid) SignalEvent(mCurrent->mEvents[Index].get());
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI AlmanacFirmware::GetVariable(CHAR16 *Name, EFI_GUID *Guid, UINT32 *Attributes, UINTN *DataSize,
                                               VOID *Data) {
  if (mCurrent->GetVariableFailure != EFI_SUCCESS) return mCurrent->GetVariableFailure;
  AlmanacVariable *Found = mCurrent->Variable(std::u16string(Name), *Guid);
  if (Found == nullptr) return EFI_NOT_FOUND;
  // With 2 bytes stored, a first call with size 0 sets *DataSize to 2 and fails; a second call
  // with that size gets the data.
  if (*DataSize < Found->Data.size()) {
    *DataSize = Found->Data.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  *DataSize = Found->Data.size();
  if (Attributes != nullptr) *Attributes = Found->Attributes;
  if (!Found->Data.empty()) std::memcpy(Data, Found->Data.data(), Found->Data.size());
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI AlmanacFirmware::SetVariable(CHAR16 *Name, EFI_GUID *Guid, UINT32 Attributes, UINTN DataSize,
                                               VOID *Data) {
  // Counted before the injected failure is tested, so failed calls count too.
  mCurrent->SetVariableCalls++;
  if (mCurrent->SetVariableFailure != EFI_SUCCESS) return mCurrent->SetVariableFailure;
  const uint8_t *Bytes = static_cast<const uint8_t *>(Data);
  mCurrent->PutVariable(std::u16string(Name), *Guid, Attributes, std::vector<uint8_t>(Bytes, Bytes + DataSize));
  return EFI_SUCCESS;
}
