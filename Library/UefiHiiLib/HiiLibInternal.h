// Pieces shared by the sources of the HII support library.
#pragma once
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>

// Exports one package list into a new pool buffer: size query (which must answer
// EFI_BUFFER_TOO_SMALL; any other answer is returned, EFI_SUCCESS for an empty answer becoming
// EFI_NOT_FOUND), allocation (EFI_OUT_OF_RESOURCES), export (asserted and returned).
EFI_STATUS HiiExportPackageList(EFI_HII_HANDLE HiiHandle, PoolPtr<UINT8> &List, UINTN &ListSize);
