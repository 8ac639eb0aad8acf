// A small firmware around the boot-services test double: protocols found by LocateProtocol and
// HandleProtocol, a TPL that RaiseTPL/RestoreTPL track, a runtime services table whose
// GetVariable serves an in-memory variable set, a system table with a configuration table and
// an optional console output that records its text. Installs gImageHandle, gST, gBS and gRT;
// the destructor restores the previous values.
//
//   FakeFirmware Firmware;
//   Firmware.InstallProtocol(gPcdProtocolGuid, &MyPcd);
//   Firmware.SetVariable(u"Timeout", gEfiGlobalVariableGuid, {5, 0});
//
// One instance is active at a time.
#pragma once
#include <FakeBootServices.h>
#include <Uefi.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL;

class FakeFirmware {
 public:
  FakeFirmware();
  ~FakeFirmware();
  FakeFirmware(const FakeFirmware &) = delete;
  FakeFirmware &operator=(const FakeFirmware &) = delete;

  FakeBootServices &Boot() { return mBoot; }
  EFI_SYSTEM_TABLE &SystemTable() { return mSystemTable; }
  EFI_RUNTIME_SERVICES &RuntimeServices() { return mRuntime; }
  EFI_HANDLE ImageHandle() const { return mImageHandle; }

  // A single-instance protocol for LocateProtocol; a null interface removes it.
  void InstallProtocol(const EFI_GUID &Guid, void *Interface);
  // A protocol on a handle for HandleProtocol.
  void InstallHandleProtocol(EFI_HANDLE Handle, const EFI_GUID &Guid, void *Interface);
  unsigned LocateProtocolCalls(const EFI_GUID &Guid) const;

  // An entry of the system configuration table.
  void AddConfigurationTable(const EFI_GUID &Guid, void *Table);

  // Variables served by GetVariable.
  void SetVariable(const std::u16string &Name, const EFI_GUID &Guid, std::vector<uint8_t> Data);
  unsigned GetVariableCalls() const { return mGetVariableCalls; }

  // The TPL: starts at TPL_APPLICATION; every RaiseTPL and RestoreTPL is recorded.
  EFI_TPL CurrentTpl() const { return mTpl; }
  void SetCurrentTpl(EFI_TPL Tpl) { mTpl = Tpl; }
  const std::vector<std::pair<char, EFI_TPL>> &TplCalls() const { return mTplCalls; }  // 'R' raise, 'L' restore

  // A console output whose OutputString appends to ConsoleText (or fails with FailStatus when set).
  void AttachConsole();
  const std::u16string &ConsoleText() const { return mConsoleText; }
  EFI_STATUS ConsoleFailStatus = EFI_SUCCESS;

  static FakeFirmware *Current() { return mCurrent; }

 private:
  static EFI_STATUS EFIAPI LocateProtocolService(EFI_GUID *Protocol, VOID *Registration, VOID **Interface);
  static EFI_STATUS EFIAPI HandleProtocolService(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Interface);
  static EFI_TPL EFIAPI RaiseTplService(EFI_TPL NewTpl);
  static VOID EFIAPI RestoreTplService(EFI_TPL OldTpl);
  static EFI_STATUS EFIAPI GetVariableService(CHAR16 *VariableName, EFI_GUID *VendorGuid, UINT32 *Attributes,
                                              UINTN *DataSize, VOID *Data);
  static EFI_STATUS EFIAPI OutputStringService(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CHAR16 *String);

  using GuidKey = std::string;  // the 16 GUID bytes
  static GuidKey KeyOf(const EFI_GUID &Guid);

  static inline FakeFirmware *mCurrent = nullptr;
  FakeFirmware *mPrevious = nullptr;
  EFI_HANDLE mPreviousImageHandle = nullptr;
  EFI_SYSTEM_TABLE *mPreviousSystemTable = nullptr;
  EFI_RUNTIME_SERVICES *mPreviousRuntime = nullptr;

  FakeBootServices mBoot;
  EFI_RUNTIME_SERVICES mRuntime{};
  EFI_SYSTEM_TABLE mSystemTable{};
  std::vector<EFI_CONFIGURATION_TABLE> mConfigurationTable;
  EFI_HANDLE mImageHandle;
  int mImageHandleStorage = 0;

  std::map<GuidKey, void *> mProtocols;
  std::map<std::pair<EFI_HANDLE, GuidKey>, void *> mHandleProtocols;
  std::map<GuidKey, unsigned> mLocateCalls;
  std::map<std::pair<std::u16string, GuidKey>, std::vector<uint8_t>> mVariables;
  unsigned mGetVariableCalls = 0;
  EFI_TPL mTpl = TPL_APPLICATION;
  std::vector<std::pair<char, EFI_TPL>> mTplCalls;

  std::unique_ptr<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL> mConsole;
  std::u16string mConsoleText;
};
