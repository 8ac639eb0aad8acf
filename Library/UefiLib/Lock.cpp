// The TPL lock: mutual exclusion against notifications on the one processor.
#include <Library/DebugLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>

EFI_LOCK *EfiInitializeLock(EFI_LOCK *Lock, EFI_TPL Priority) {
  ASSERT(Lock != NULL);
  ASSERT(Priority <= TPL_HIGH_LEVEL);
  Lock->Tpl = Priority;
  Lock->OwnerTpl = TPL_APPLICATION;
  Lock->Lock = EfiLockReleased;
  return Lock;
}

VOID EfiAcquireLock(EFI_LOCK *Lock) {
  ASSERT(Lock != NULL);
  ASSERT(Lock->Lock == EfiLockReleased);
  Lock->OwnerTpl = gBS->RaiseTPL(Lock->Tpl);
  Lock->Lock = EfiLockAcquired;
}

VOID EfiReleaseLock(EFI_LOCK *Lock) {
  ASSERT(Lock != NULL);
  ASSERT(Lock->Lock == EfiLockAcquired);
  // Mark it free before lowering the TPL: a notification that runs on the way down may take it.
  EFI_TPL Tpl = Lock->OwnerTpl;
  Lock->Lock = EfiLockReleased;
  gBS->RestoreTPL(Tpl);
}
