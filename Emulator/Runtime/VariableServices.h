// The variable services of the runtime services table on raw firmware arguments: pointer and
// size checks, the size-query protocol of GetVariable and GetNextVariableName, and the bounded
// reading of NUL-terminated names. The EFIAPI thunks forward here with their platform's store.
#pragma once

#include "Runtime/VariableStore.h"

namespace Emulator {

// GetVariable. EFI_INVALID_PARAMETER for a null name, GUID or size, or a null Data with a
// large-enough size; EFI_NOT_FOUND; EFI_BUFFER_TOO_SMALL with *DataSize set to the size needed
// (and *Attributes, when given, set as well).
EFI_STATUS VariableServiceGet(const VariableStore &Store, const CHAR16 *VariableName, const EFI_GUID *VendorGuid,
                              UINT32 *Attributes, UINTN *DataSize, VOID *Data);

// GetNextVariableName. The caller's name must be NUL-terminated within *VariableNameSize bytes.
// EFI_BUFFER_TOO_SMALL sets *VariableNameSize to the size the next name needs and leaves the
// name and GUID as they were.
EFI_STATUS VariableServiceGetNextName(const VariableStore &Store, UINTN *VariableNameSize, CHAR16 *VariableName,
                                      EFI_GUID *VendorGuid);

// SetVariable. EFI_INVALID_PARAMETER for a null or empty name, a null GUID, a null Data with a
// non-zero size or a name with no terminator within the largest variable size; otherwise the
// store's rules.
EFI_STATUS VariableServiceSet(VariableStore &Store, const CHAR16 *VariableName, const EFI_GUID *VendorGuid,
                              UINT32 Attributes, UINTN DataSize, const VOID *Data);

// QueryVariableInfo. EFI_INVALID_PARAMETER for a null output.
EFI_STATUS VariableServiceQueryInfo(const VariableStore &Store, UINT32 Attributes, UINT64 *MaximumStorageSize,
                                    UINT64 *RemainingStorageSize, UINT64 *MaximumVariableSize);

}  // namespace Emulator
