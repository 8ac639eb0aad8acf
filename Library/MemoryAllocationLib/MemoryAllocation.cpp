// Pool and page allocation through the boot services of the running image.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

namespace {
// Wraps the boot-services allocators so that a failed allocation reaches the caller as a null
// pointer instead of a status. The pool helpers build on one another: zeroing and copying start
// from AllocatePool, and reallocation starts from the zeroing variant. Both page allocators share
// one helper and differ in memory type alone. Pool buffers go back through FreePool, page ranges
// through FreePages with a page count.
VOID *AllocatePagesOfType(EFI_MEMORY_TYPE MemoryType, UINTN Pages) {
  if (Pages == 0) return nullptr;
  EFI_PHYSICAL_ADDRESS Memory = 0;
  EFI_STATUS Status = gBS->AllocatePages(AllocateAnyPages, MemoryType, Pages, &Memory);
  if (EFI_ERROR(Status)) return nullptr;
  // Boot-services memory is identity-mapped: the physical address is the pointer.
  return (VOID *)(UINTN)Memory;
}
}  // namespace

VOID *AllocatePool(UINTN AllocationSize) {
  VOID *Buffer = nullptr;
  EFI_STATUS Status = gBS->AllocatePool(EfiBootServicesData, AllocationSize, &Buffer);
  if (EFI_ERROR(Status)) return nullptr;
  return Buffer;
}

VOID *AllocateZeroPool(UINTN AllocationSize) {
  VOID *Buffer = AllocatePool(AllocationSize);
  if (Buffer != nullptr) ZeroMem(Buffer, AllocationSize);
  return Buffer;
}

VOID *AllocateCopyPool(UINTN AllocationSize, CONST VOID *Buffer) {
  ASSERT(Buffer != NULL);
  // clang-format off
  ASSERT(AllocationSize <= (0xFFFFFFFFFFFFFFFFULL - (UINTN) Buffer + 1));
  // clang-format on
  VOID *Memory = AllocatePool(AllocationSize);
  if (Memory != nullptr) CopyMem(Memory, Buffer, AllocationSize);
  return Memory;
}

VOID *ReallocatePool(UINTN OldSize, UINTN NewSize, VOID *OldBuffer) {
  VOID *NewBuffer = AllocateZeroPool(NewSize);
  // On failure the old buffer stays with the caller, unchanged.
  if (NewBuffer != nullptr && OldBuffer != nullptr) {
    // The smaller size bounds the copy: growing from 16 to 64 bytes copies 16 and leaves 48 zero
    // bytes, while shrinking from 64 to 16 copies 16.
    CopyMem(NewBuffer, OldBuffer, OldSize < NewSize ? OldSize : NewSize);
    // Freed after the copy has read it; once the result is non-null, the caller's old pointer is
    // dead.
    FreePool(OldBuffer);
  }
  return NewBuffer;
}

VOID FreePool(VOID *Buffer) {
  EFI_STATUS Status = gBS->FreePool(Buffer);
  ASSERT_EFI_ERROR(Status);
}

VOID *AllocatePages(UINTN Pages) { return AllocatePagesOfType(EfiBootServicesData, Pages); }

VOID *AllocateReservedPages(UINTN Pages) { return AllocatePagesOfType(EfiReservedMemoryType, Pages); }

VOID FreePages(VOID *Buffer, UINTN Pages) {
  ASSERT(Pages != 0);
  EFI_STATUS Status = gBS->FreePages((EFI_PHYSICAL_ADDRESS)(UINTN)Buffer, Pages);
  ASSERT_EFI_ERROR(Status);
}
