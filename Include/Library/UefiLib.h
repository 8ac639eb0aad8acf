// UEFI glue used by both images: binding the firmware tables, whole-variable reads, language
// choice, the TPL lock and console printing.
#pragma once
#include <Uefi.h>

// ---- Binding the firmware tables ------------------------------------------------------------
// Each image calls these at the start of its entry point, in its own order. Every table pointer
// is asserted non-null ("gImageHandle != ((void *) 0)" and so on). They and
// EfiGetSystemConfigurationTable live in UefiServicesTableLib, beside the pointers they set.

// Records gImageHandle, gST and gBS.
VOID UefiBootServicesTableBind(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
// Records gRT from the system table that UefiBootServicesTableBind recorded.
VOID UefiRuntimeServicesTableBind();
// Finds the DXE services table in the configuration table and records gDS (status assertion
// and "gDS != ((void *) 0)").
VOID DxeServicesTableBind();

// The configuration-table entry of the given GUID: EFI_SUCCESS with *Table set, or
// EFI_NOT_FOUND with *Table null.
EFI_STATUS EfiGetSystemConfigurationTable(CONST EFI_GUID *TableGuid, VOID **Table);

// ---- Whole variables ------------------------------------------------------------------------

// Reads a whole variable into a new pool buffer that the caller frees. On failure *Value is
// null and *Size (when given) is 0: EFI_NOT_FOUND for an absent variable, EFI_OUT_OF_RESOURCES
// when the buffer cannot be allocated, otherwise GetVariable's own status.
EFI_STATUS GetVariable2(CONST CHAR16 *Name, CONST EFI_GUID *Guid, VOID **Value, UINTN *Size OPTIONAL);
// GetVariable2 in the UEFI global variable namespace.
EFI_STATUS GetEfiGlobalVariable2(CONST CHAR16 *Name, VOID **Value, UINTN *Size OPTIONAL);

// ---- Language choice ------------------------------------------------------------------------

// The entry of SupportedLanguages that best matches the first possible candidate, as a new pool
// string, or null. The candidates follow as CONST CHAR8 * arguments ended by a null pointer.
// Iso639Language TRUE: SupportedLanguages is a run of 3-character ISO 639-2 codes ("engfra").
// FALSE: a ";"-separated list of RFC 4646 tags ("en-US;fr-FR"); a candidate that matches no
// entry is shortened subtag by subtag ("fr-CA" then "fr") and tried again. A match is the
// candidate (or what is left of it) as a plain prefix of an entry: "fr" matches "fr-FR" and
// also "fra". The copy is the whole supported entry.
CHAR8 *EFIAPI GetBestLanguage(CONST CHAR8 *SupportedLanguages, BOOLEAN Iso639Language, ...);

// ---- TPL lock -------------------------------------------------------------------------------

enum EFI_LOCK_STATE : UINT32 { EfiLockUninitialized = 0, EfiLockReleased = 1, EfiLockAcquired = 2 };

// A lock that raises the TPL to Tpl while held, so notifications at or below it cannot run.
struct EFI_LOCK {
  EFI_TPL Tpl;       // raised to on acquisition
  EFI_TPL OwnerTpl;  // the TPL saved at acquisition, restored on release
  EFI_LOCK_STATE Lock;
};

// A released lock for a static initializer: constinit EFI_LOCK mLock = EFI_INITIALIZE_LOCK_VARIABLE (TPL_NOTIFY);
#define EFI_INITIALIZE_LOCK_VARIABLE(Priority) \
  { (Priority), TPL_APPLICATION, EfiLockReleased }

EFI_LOCK *EfiInitializeLock(EFI_LOCK *Lock, EFI_TPL Priority);
// Acquiring a held lock, or releasing a free one, is an assertion.
VOID EfiAcquireLock(EFI_LOCK *Lock);
VOID EfiReleaseLock(EFI_LOCK *Lock);

// Holds a lock for the lifetime of a scope.
class EfiLockGuard {
 public:
  explicit EfiLockGuard(EFI_LOCK &Lock) : mLock(Lock) { EfiAcquireLock(&mLock); }
  ~EfiLockGuard() { EfiReleaseLock(&mLock); }
  EfiLockGuard(const EfiLockGuard &) = delete;
  EfiLockGuard &operator=(const EfiLockGuard &) = delete;

 private:
  EFI_LOCK &mLock;
};

// ---- Console --------------------------------------------------------------------------------

// Formats (UnicodeFormatV) into a 320-character pool buffer and writes it to the system table's
// console output. Returns the characters written, or 0 when the console write fails.
UINTN EFIAPI ConsoleFormatPrint(CONST CHAR16 *Format, ...);
