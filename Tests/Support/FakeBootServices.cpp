/*
 * Serves the pool and page calls of gBS from the C heap and records each live block, so a test can
 * count leaks and make chosen allocations fail. The table's entries are static functions without a
 * context argument, so they reach their state through mCurrent, which the constructor sets
 * together with gBS and the destructor puts back. An allocation checks its arguments, consults
 * TakeFailure, then takes memory, fills it with FreshPoolByte and records it. A free looks the
 * address up in the same map and refuses what it does not find.
 */
#include "FakeBootServices.h"

#include <cstdlib>
#include <cstring>

namespace {
// Memory types a caller may ask for: the defined ones below EfiMaxMemoryType and the OEM and
// operating-system ranges above 0x6FFFFFFF.
bool IsValidMemoryType(EFI_MEMORY_TYPE Type) {
  // Three defined types are refused although they lie below EfiMaxMemoryType, as are the values
  // from EfiMaxMemoryType up to 0x6FFFFFFF.
  return (Type < EfiMaxMemoryType && Type != EfiConventionalMemory && Type != EfiPersistentMemory &&
          Type != EfiUnacceptedMemoryType) ||
         Type >= 0x70000000U;
}
}  // namespace

FakeBootServices::FakeBootServices() {
  mTable.Hdr.Signature = EFI_BOOT_SERVICES_SIGNATURE;
  mTable.Hdr.HeaderSize = sizeof(EFI_BOOT_SERVICES);
  mTable.AllocatePool = AllocatePoolService;
  mTable.FreePool = FreePoolService;
  mTable.AllocatePages = AllocatePagesService;
  mTable.FreePages = FreePagesService;
  // The old values are saved before they are overwritten; nested instances must therefore end in
  // reverse order of their creation.
  mPrevious = mCurrent;
  mPreviousBootServices = gBS;
  mCurrent = this;
  gBS = &mTable;
}

FakeBootServices::~FakeBootServices() {
  for (auto &[Buffer, Record] : mPools) std::free(Buffer);
  for (auto &[Buffer, Record] : mPages) std::free(Buffer);
  gBS = mPreviousBootServices;
  mCurrent = mPrevious;
}

size_t FakeBootServices::LivePoolBytes() const {
  size_t Total = 0;
  for (auto &[Buffer, Record] : mPools) Total += Record.Size;
  return Total;
}

size_t FakeBootServices::LivePageCount() const {
  size_t Total = 0;
  // Size counts pages here, so live blocks of 2 and 3 pages give 5, not 2.
  for (auto &[Buffer, Record] : mPages) Total += Record.Size;
  return Total;
}

size_t FakeBootServices::PoolSize(const void *Buffer) const {
  auto Found = mPools.find(const_cast<void *>(Buffer));
  return Found == mPools.end() ? 0 : Found->second.Size;
}

EFI_MEMORY_TYPE FakeBootServices::PoolType(const void *Buffer) const {
  auto Found = mPools.find(const_cast<void *>(Buffer));
  return Found == mPools.end() ? EfiMaxMemoryType : Found->second.Type;
}

EFI_MEMORY_TYPE FakeBootServices::PageType(const void *Buffer) const {
  auto Found = mPages.find(const_cast<void *>(Buffer));
  return Found == mPages.end() ? EfiMaxMemoryType : Found->second.Type;
}

bool FakeBootServices::TakeFailure(size_t &Skip, size_t &Count) {
  if (Count == 0) return false;
  // Skip runs down only while a failure is pending: with Skip 2 and Count 1, four calls give
  // false, false, true, false.
  if (Skip > 0) {
    Skip--;
    return false;
  }
  Count--;
  return true;
}

EFI_STATUS EFIAPI FakeBootServices::AllocatePoolService(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer) {
  FakeBootServices *Self = mCurrent;
  Self->mPoolAllocationCalls++;
  if (Buffer == nullptr || !IsValidMemoryType(PoolType)) return EFI_INVALID_PARAMETER;
  if (TakeFailure(Self->mPoolFailSkip, Self->mPoolFailCount)) return EFI_OUT_OF_RESOURCES;
  // A size no machine has fails as the real service would, before the heap is asked.
  if (Size > (size_t{1} << 40)) return EFI_OUT_OF_RESOURCES;
  // malloc(0) may return null, which would pass for exhaustion; one byte gives an empty request
  // its own address, while the record keeps size 0.
  void *Memory = std::malloc(Size == 0 ? 1 : Size);
  if (Memory == nullptr) return EFI_OUT_OF_RESOURCES;
  std::memset(Memory, FreshPoolByte, Size);
  Self->mPools[Memory] = Allocation{Size, PoolType};
  *Buffer = Memory;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeBootServices::FreePoolService(VOID *Buffer) {
  FakeBootServices *Self = mCurrent;
  Self->mFreePoolCalls++;
  auto Found = Self->mPools.find(Buffer);
  // Null, a pointer the pool never returned, or one freed already.
  if (Found == Self->mPools.end()) return EFI_INVALID_PARAMETER;
  std::free(Buffer);
  Self->mPools.erase(Found);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeBootServices::AllocatePagesService(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType,
                                                         UINTN Pages, EFI_PHYSICAL_ADDRESS *Memory) {
  FakeBootServices *Self = mCurrent;
  if (Memory == nullptr || !IsValidMemoryType(MemoryType)) return EFI_INVALID_PARAMETER;
  // Only "any address" is served: the heap cannot place pages at a chosen address.
  if (Type != AllocateAnyPages) return EFI_NOT_FOUND;
  if (TakeFailure(Self->mPageFailSkip, Self->mPageFailCount)) return EFI_OUT_OF_RESOURCES;
  // 2^28 pages of 4 KiB are 2^40 bytes, the same ceiling as for pools, and the limit keeps the
  // multiplications below from overflowing.
  if (Pages == 0 || Pages > (size_t{1} << 28)) return EFI_OUT_OF_RESOURCES;
  // Page alignment is part of the service's contract, and the size is a multiple of the alignment,
  // as aligned_alloc requires.
  void *Block = std::aligned_alloc(EFI_PAGE_SIZE, Pages * EFI_PAGE_SIZE);
  if (Block == nullptr) return EFI_OUT_OF_RESOURCES;
  std::memset(Block, FreshPoolByte, Pages * EFI_PAGE_SIZE);
  Self->mPages[Block] = Allocation{Pages, MemoryType};
  *Memory = reinterpret_cast<EFI_PHYSICAL_ADDRESS>(Block);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeBootServices::FreePagesService(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages) {
  FakeBootServices *Self = mCurrent;
  void *Block = reinterpret_cast<void *>(Memory);
  // The key is the address of the first page and the count must match, so freeing 2 pages of a
  // 4-page block fails and leaves all 4 live.
  auto Found = Self->mPages.find(Block);
  // Pages not allocated, or a count that does not match the allocation.
  if (Found == Self->mPages.end() || Found->second.Size != Pages) return EFI_NOT_FOUND;
  std::free(Block);
  Self->mPages.erase(Found);
  return EFI_SUCCESS;
}
