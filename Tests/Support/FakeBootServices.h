// A boot-services table for unit tests that link firmware libraries directly: the memory
// services over the C heap, with accounting of live allocations and failure injection.
//
//   FakeBootServices Boot;                    // installs itself as gBS
//   Boot.FailPoolAllocation(1);               // the next AllocatePool fails
//   EXPECT_EQ(AllocatePool(16), nullptr);
//   EXPECT_EQ(Boot.LivePoolCount(), 0U);
//
// One instance is active at a time; the destructor restores the previous gBS and frees what
// the test leaked. Slots other than the memory services are null unless a test fills them.
#pragma once
#include <Library/UefiBootServicesTableLib.h>

#include <cstddef>
#include <map>

class FakeBootServices {
 public:
  FakeBootServices();
  ~FakeBootServices();
  FakeBootServices(const FakeBootServices &) = delete;
  FakeBootServices &operator=(const FakeBootServices &) = delete;

  // The table installed as gBS; tests may fill further slots.
  EFI_BOOT_SERVICES &Table() { return mTable; }

  // Failure injection: the next Count pool (or page) allocations fail with
  // EFI_OUT_OF_RESOURCES after Skip successful ones.
  void FailPoolAllocation(size_t Count, size_t Skip = 0) {
    mPoolFailCount = Count;
    mPoolFailSkip = Skip;
  }
  void FailPageAllocation(size_t Count, size_t Skip = 0) {
    mPageFailCount = Count;
    mPageFailSkip = Skip;
  }

  // Accounting of what is allocated now and of every call so far.
  size_t LivePoolCount() const { return mPools.size(); }
  size_t LivePoolBytes() const;
  size_t LivePageCount() const;
  size_t PoolAllocationCalls() const { return mPoolAllocationCalls; }
  size_t FreePoolCalls() const { return mFreePoolCalls; }
  bool IsLivePool(const void *Buffer) const { return mPools.count(const_cast<void *>(Buffer)) != 0; }
  // Size and memory type of a live pool buffer (0 and EfiMaxMemoryType when not live).
  size_t PoolSize(const void *Buffer) const;
  EFI_MEMORY_TYPE PoolType(const void *Buffer) const;
  EFI_MEMORY_TYPE PageType(const void *Buffer) const;

  // Bytes of a new pool buffer before the caller writes it, so a missing initialisation shows.
  static constexpr unsigned char FreshPoolByte = 0xAF;

  // The instance behind gBS, for extensions that add services (null when none is active).
  static FakeBootServices *Current() { return mCurrent; }

 private:
  struct Allocation {
    size_t Size;  // bytes for pool, pages for page allocations
    EFI_MEMORY_TYPE Type;
  };

  static EFI_STATUS EFIAPI AllocatePoolService(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer);
  static EFI_STATUS EFIAPI FreePoolService(VOID *Buffer);
  static EFI_STATUS EFIAPI AllocatePagesService(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                                EFI_PHYSICAL_ADDRESS *Memory);
  static EFI_STATUS EFIAPI FreePagesService(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages);
  static bool TakeFailure(size_t &Skip, size_t &Count);

  static inline FakeBootServices *mCurrent = nullptr;
  EFI_BOOT_SERVICES mTable{};
  EFI_BOOT_SERVICES *mPreviousBootServices = nullptr;
  FakeBootServices *mPrevious = nullptr;
  std::map<void *, Allocation> mPools;
  std::map<void *, Allocation> mPages;
  size_t mPoolFailSkip = 0;
  size_t mPoolFailCount = 0;
  size_t mPageFailSkip = 0;
  size_t mPageFailCount = 0;
  size_t mPoolAllocationCalls = 0;
  size_t mFreePoolCalls = 0;
};
