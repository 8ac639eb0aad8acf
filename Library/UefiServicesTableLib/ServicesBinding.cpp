// Binding of the per-image firmware table pointers at the start of an entry point.
#include <Guid/DxeServices.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DxeServicesTableLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

// Call this before the other two binders: UefiRuntimeServicesTableBind reads gST, and
// DxeServicesTableBind searches the configuration table through it.
VOID UefiBootServicesTableBind(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  gImageHandle = ImageHandle;
  ASSERT(gImageHandle != NULL);
  gST = SystemTable;
  ASSERT(gST != NULL);
  gBS = SystemTable != nullptr ? SystemTable->BootServices : nullptr;
  ASSERT(gBS != NULL);
}

VOID UefiRuntimeServicesTableBind() {
  gRT = gST != nullptr ? gST->RuntimeServices : nullptr;
  ASSERT(gRT != NULL);
}

// Walks the table in order and returns the first entry with this GUID. gST must already be bound;
// when no entry matches, *Table is left null.
EFI_STATUS EfiGetSystemConfigurationTable(CONST EFI_GUID *TableGuid, VOID **Table) {
  ASSERT(TableGuid != NULL);
  ASSERT(Table != NULL);
  *Table = nullptr;
  for (UINTN Index = 0; Index < gST->NumberOfTableEntries; Index++) {
    if (CompareGuid(TableGuid, &gST->ConfigurationTable[Index].VendorGuid)) {
      *Table = gST->ConfigurationTable[Index].VendorTable;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

// If the search fails and ASSERT is compiled out, Table is still null, so gDS becomes null.
VOID DxeServicesTableBind() {
  VOID *Table = nullptr;
  EFI_STATUS Status = EfiGetSystemConfigurationTable(&gEfiDxeServicesTableGuid, &Table);
  ASSERT_EFI_ERROR(Status);
  gDS = static_cast<EFI_DXE_SERVICES *>(Table);
  ASSERT(gDS != NULL);
}
