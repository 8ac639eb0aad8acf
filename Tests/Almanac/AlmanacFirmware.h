// A small firmware for driving Almanac directly in a unit test: boot services (pool with
// accounting, TPL, protocols with install notifications, events), runtime variable services
// with failure injection, the HOB list with the database hand-off blocks, and a firmware volume
// that serves the driver's raw sections. One instance is active at a time.
#pragma once
#include <Uefi.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct AlmanacVariable {
  uint32_t Attributes = 0;
  std::vector<uint8_t> Data;
};

class AlmanacFirmware {
 public:
  AlmanacFirmware();
  ~AlmanacFirmware();
  AlmanacFirmware(const AlmanacFirmware &) = delete;
  AlmanacFirmware &operator=(const AlmanacFirmware &) = delete;

  // What the driver finds: raw sections 0 (DXE image) and 1 (VPD region) of its file, and the
  // GUID-extension HOBs of the database (data of the first and, optionally, the second block).
  std::vector<std::vector<uint8_t>> Sections;
  void AddDatabaseHob(const std::vector<uint8_t> &Data);
  // A HOB whose length field says Length, for damaged lists.
  void AddRawDatabaseHob(const std::vector<uint8_t> &Data, uint16_t Length);

  // Runs the driver's entry point on this firmware.
  EFI_STATUS StartDriver();

  EFI_SYSTEM_TABLE *SystemTable() { return &mSystemTable; }
  EFI_HANDLE ImageHandle() { return mHandles[0].get(); }

  // Protocol database: interface of a GUID on any handle, or null.
  void *Find(const EFI_GUID &Guid) const;
  EFI_HANDLE HandleOf(const EFI_GUID &Guid) const;
  size_t HandleCount() const { return mHandles.size(); }
  // Installs an interface on a new handle and signals the events registered for its GUID.
  void Install(const EFI_GUID &Guid, void *Interface);

  // Variables.
  std::map<std::pair<std::u16string, std::string>, AlmanacVariable> Variables;
  static std::string Key(const EFI_GUID &Guid);
  AlmanacVariable *Variable(const std::u16string &Name, const EFI_GUID &Guid);
  void PutVariable(const std::u16string &Name, const EFI_GUID &Guid, uint32_t Attributes, std::vector<uint8_t> Data);
  EFI_STATUS GetVariableFailure = EFI_SUCCESS;  // returned by GetVariable when not success
  EFI_STATUS SetVariableFailure = EFI_SUCCESS;
  unsigned SetVariableCalls = 0;

  // Pool accounting.
  size_t LivePoolBlocks() const { return mPool.size(); }

  EFI_TPL Tpl = TPL_APPLICATION;
  EFI_TPL HighestTpl = TPL_APPLICATION;

  static AlmanacFirmware *Current() { return mCurrent; }

 private:
  struct Handle {
    std::vector<std::pair<std::string, void *>> Protocols;
  };
  struct Event {
    EFI_EVENT_NOTIFY Notify;
    void *Context;
    std::string WatchedGuid;
  };

  void BuildHobList();

  static EFI_TPL EFIAPI RaiseTpl(EFI_TPL NewTpl);
  static VOID EFIAPI RestoreTpl(EFI_TPL OldTpl);
  static EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer);
  static EFI_STATUS EFIAPI FreePool(VOID *Buffer);
  static EFI_STATUS EFIAPI CreateEvent(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY Notify, VOID *Context,
                                       EFI_EVENT *Event);
  static EFI_STATUS EFIAPI SignalEvent(EFI_EVENT Event);
  static EFI_STATUS EFIAPI HandleProtocol(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Interface);
  static EFI_STATUS EFIAPI RegisterProtocolNotify(EFI_GUID *Protocol, EFI_EVENT Event, VOID **Registration);
  static EFI_STATUS EFIAPI LocateProtocol(EFI_GUID *Protocol, VOID *Registration, VOID **Interface);
  static EFI_STATUS EFIAPI InstallMultiple(EFI_HANDLE *Handle, ...);
  static EFI_STATUS EFIAPI GetVariable(CHAR16 *Name, EFI_GUID *Guid, UINT32 *Attributes, UINTN *DataSize, VOID *Data);
  static EFI_STATUS EFIAPI SetVariable(CHAR16 *Name, EFI_GUID *Guid, UINT32 Attributes, UINTN DataSize, VOID *Data);

  EFI_BOOT_SERVICES mBoot{};
  EFI_RUNTIME_SERVICES mRuntime{};
  EFI_SYSTEM_TABLE mSystemTable{};
  EFI_CONFIGURATION_TABLE mConfiguration{};
  std::vector<uint64_t> mHobList;           // 8-byte aligned storage
  std::vector<std::vector<uint8_t>> mHobs;  // raw HOBs in order
  std::map<void *, size_t> mPool;
  std::vector<std::unique_ptr<Handle>> mHandles;
  std::vector<std::unique_ptr<Event>> mEvents;
  static AlmanacFirmware *mCurrent;
};
