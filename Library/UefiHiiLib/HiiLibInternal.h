// Pieces shared by the sources of the HII support library.
#pragma once
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>

// How HiiExportPackageList treats a failure of the export itself (after the size query).
enum class HiiExportFailure { Assert, Return };

// Exports one package list into a new pool buffer: size query (which must answer
// EFI_BUFFER_TOO_SMALL; an error is returned, and a success, which would leave nothing to read,
// becomes EFI_NOT_FOUND), allocation (EFI_OUT_OF_RESOURCES), export (its failure asserted when
// OnFailure says so, and returned). A reported size below the list header, or an export that
// claims more bytes than it was given room for, gives EFI_VOLUME_CORRUPTED. The buffer has Room
// bytes more than the list, for a caller that edits the list in place.
EFI_STATUS HiiExportPackageList(EFI_HII_HANDLE HiiHandle, HiiExportFailure OnFailure, UINTN Room, PoolPtr<UINT8> &List,
                                UINTN &ListSize);
