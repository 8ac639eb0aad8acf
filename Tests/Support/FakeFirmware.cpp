/*
 * Builds a small firmware environment on top of the memory services of mBoot, adding lookups, TPL
 * tracking, variables and console output that answer from maps and fields a test fills in. The
 * service functions have no context argument and find the active object through mCurrent. The
 * constructor wires the tables together before it publishes them in the globals, and the
 * destructor puts the earlier globals back. GUIDs become map keys through KeyOf, both when a test
 * registers something and when a service looks it up.
 */
#include "FakeFirmware.h"

#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/SimpleTextOut.h>

#include <cstring>

// mBoot is constructed before this body runs, so gBS already points to its table. The image handle
// is merely the address of a member, which makes it non-null and distinct for each live object.
FakeFirmware::FakeFirmware() : mImageHandle(&mImageHandleStorage) {
  EFI_BOOT_SERVICES &Table = mBoot.Table();
  Table.LocateProtocol = LocateProtocolService;
  Table.HandleProtocol = HandleProtocolService;
  Table.RaiseTPL = RaiseTplService;
  Table.RestoreTPL = RestoreTplService;

  mRuntime.Hdr.Signature = EFI_RUNTIME_SERVICES_SIGNATURE;
  mRuntime.Hdr.HeaderSize = sizeof(EFI_RUNTIME_SERVICES);
  mRuntime.GetVariable = GetVariableService;

  mSystemTable.Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
  mSystemTable.Hdr.HeaderSize = sizeof(EFI_SYSTEM_TABLE);
  mSystemTable.BootServices = &Table;
  mSystemTable.RuntimeServices = &mRuntime;

  // gBS is not saved here because mBoot saves and restores it itself.
  mPrevious = mCurrent;
  mPreviousImageHandle = gImageHandle;
  mPreviousSystemTable = gST;
  mPreviousRuntime = gRT;
  mCurrent = this;
  gImageHandle = mImageHandle;
  gST = &mSystemTable;
  gRT = &mRuntime;
}

// mBoot is destroyed after this body, so gBS is restored last, when leaked blocks are freed too.
FakeFirmware::~FakeFirmware() {
  gImageHandle = mPreviousImageHandle;
  gST = mPreviousSystemTable;
  gRT = mPreviousRuntime;
  mCurrent = mPrevious;
}

FakeFirmware::GuidKey FakeFirmware::KeyOf(const EFI_GUID &Guid) {
  // The length is passed explicitly because a GUID may contain zero bytes, which would otherwise
  // cut the key short.
  return GuidKey(reinterpret_cast<const char *>(&Guid), sizeof(EFI_GUID));
}

void FakeFirmware::InstallProtocol(const EFI_GUID &Guid, void *Interface) {
  if (Interface == nullptr) {
    mProtocols.erase(KeyOf(Guid));
  } else {
    mProtocols[KeyOf(Guid)] = Interface;
  }
}

void FakeFirmware::InstallHandleProtocol(EFI_HANDLE Handle, const EFI_GUID &Guid, void *Interface) {
  // Unlike InstallProtocol, a null interface is stored here, and HandleProtocol then succeeds and
  // returns null.
  mHandleProtocols[{Handle, KeyOf(Guid)}] = Interface;
}

unsigned FakeFirmware::LocateProtocolCalls(const EFI_GUID &Guid) const {
  auto Found = mLocateCalls.find(KeyOf(Guid));
  return Found == mLocateCalls.end() ? 0 : Found->second;
}

void FakeFirmware::AddConfigurationTable(const EFI_GUID &Guid, void *Table) {
  mConfigurationTable.push_back({Guid, Table});
  // Growing the vector can move its entries, so count and pointer are refreshed after each
  // addition; a table pointer read earlier may no longer be valid.
  mSystemTable.NumberOfTableEntries = mConfigurationTable.size();
  mSystemTable.ConfigurationTable = mConfigurationTable.data();
}

void FakeFirmware::SetVariable(const std::u16string &Name, const EFI_GUID &Guid, std::vector<uint8_t> Data) {
  // A second call with the same name and GUID replaces the value; empty data stays a variable of
  // size 0 and does not delete it.
  mVariables[{Name, KeyOf(Guid)}] = std::move(Data);
}

void FakeFirmware::AttachConsole() {
  mConsole = std::make_unique<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL>();
  std::memset(mConsole.get(), 0, sizeof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL));
  mConsole->OutputString = OutputStringService;
  mSystemTable.ConOut = mConsole.get();
}

EFI_STATUS EFIAPI FakeFirmware::LocateProtocolService(EFI_GUID *Protocol, VOID *, VOID **Interface) {
  FakeFirmware *Self = mCurrent;
  if (Protocol == nullptr || Interface == nullptr) return EFI_INVALID_PARAMETER;
  // Lookups that find nothing are counted too, but calls with null arguments are not.
  Self->mLocateCalls[KeyOf(*Protocol)]++;
  auto Found = Self->mProtocols.find(KeyOf(*Protocol));
  if (Found == Self->mProtocols.end()) {
    *Interface = nullptr;
    return EFI_NOT_FOUND;
  }
  *Interface = Found->second;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeFirmware::HandleProtocolService(EFI_HANDLE Handle, EFI_GUID *Protocol, VOID **Interface) {
  FakeFirmware *Self = mCurrent;
  if (Handle == nullptr || Protocol == nullptr || Interface == nullptr) return EFI_INVALID_PARAMETER;
  auto Found = Self->mHandleProtocols.find({Handle, KeyOf(*Protocol)});
  if (Found == Self->mHandleProtocols.end()) {
    *Interface = nullptr;
    return EFI_UNSUPPORTED;
  }
  *Interface = Found->second;
  return EFI_SUCCESS;
}

EFI_TPL EFIAPI FakeFirmware::RaiseTplService(EFI_TPL NewTpl) {
  FakeFirmware *Self = mCurrent;
  EFI_TPL Old = Self->mTpl;
  // The level is recorded and adopted as given, without comparing it with the current one. From
  // TPL 4, raising to 8 returns 4 and records {'R', 8}.
  Self->mTplCalls.push_back({'R', NewTpl});
  Self->mTpl = NewTpl;
  return Old;
}

VOID EFIAPI FakeFirmware::RestoreTplService(EFI_TPL OldTpl) {
  FakeFirmware *Self = mCurrent;
  Self->mTplCalls.push_back({'L', OldTpl});
  Self->mTpl = OldTpl;
}

EFI_STATUS EFIAPI FakeFirmware::GetVariableService(CHAR16 *VariableName, EFI_GUID *VendorGuid, UINT32 *Attributes,
                                                   UINTN *DataSize, VOID *Data) {
  FakeFirmware *Self = mCurrent;
  Self->mGetVariableCalls++;
  if (VariableName == nullptr || VendorGuid == nullptr || DataSize == nullptr) return EFI_INVALID_PARAMETER;
  auto Found = Self->mVariables.find({std::u16string(VariableName), KeyOf(*VendorGuid)});
  if (Found == Self->mVariables.end()) return EFI_NOT_FOUND;
  const std::vector<uint8_t> &Value = Found->second;
  // This check comes before the one for Data, so a caller can ask for the size with a null buffer:
  // a 2-byte value with *DataSize 0 sets it to 2 and returns EFI_BUFFER_TOO_SMALL.
  if (*DataSize < Value.size()) {
    *DataSize = Value.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Data == nullptr) return EFI_INVALID_PARAMETER;
  std::memcpy(Data, Value.data(), Value.size());
  *DataSize = Value.size();
  // SetVariable stores no attributes, so every variable reports the same pair.
  if (Attributes != nullptr) *Attributes = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeFirmware::OutputStringService(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, CHAR16 *String) {
  FakeFirmware *Self = mCurrent;
  // A forced failure returns before the append, so the recorded text holds only output that
  // succeeded.
  if (Self->ConsoleFailStatus != EFI_SUCCESS) return Self->ConsoleFailStatus;
  Self->mConsoleText += std::u16string(String);
  return EFI_SUCCESS;
}
