// Pool and page memory: per-type accounting that shows leaks, refused bad frees, overrun
// detection and the memory map's size query.
#include "CoreFixture.h"

using namespace CoreTest;

namespace {

class Memory : public CoreFixture {};

TEST_F(Memory, AccountingPerTypeShowsWhatIsOutstanding) {
  const auto Data = Machine.MemoryInUse(EfiBootServicesData);
  const auto Loader = Machine.MemoryInUse(EfiLoaderData);
  void *First = nullptr, *Second = nullptr, *Third = nullptr;
  ASSERT_EQ(Bs.AllocatePool(EfiBootServicesData, 100, &First), EFI_SUCCESS);
  ASSERT_EQ(Bs.AllocatePool(EfiBootServicesData, 28, &Second), EFI_SUCCESS);
  ASSERT_EQ(Bs.AllocatePool(EfiLoaderData, 0, &Third), EFI_SUCCESS);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(First) % 8, 0u);
  EXPECT_EQ(Machine.MemoryInUse(EfiBootServicesData).Pool,
            (Emulator::MemoryUsage{Data.Pool.Bytes + 128, Data.Pool.Count + 2}));
  EXPECT_EQ(Machine.MemoryInUse(EfiLoaderData).Pool, (Emulator::MemoryUsage{Loader.Pool.Bytes, Loader.Pool.Count + 1}));

  EXPECT_EQ(Bs.FreePool(First), EFI_SUCCESS);
  EXPECT_EQ(Bs.FreePool(Third), EFI_SUCCESS);
  EXPECT_EQ(Machine.MemoryInUse(EfiBootServicesData).Pool,
            (Emulator::MemoryUsage{Data.Pool.Bytes + 28, Data.Pool.Count + 1}));
  EXPECT_EQ(Machine.MemoryInUse(EfiLoaderData), Loader);
  EXPECT_EQ(Bs.FreePool(Second), EFI_SUCCESS);
  EXPECT_EQ(Machine.MemoryInUse(EfiBootServicesData), Data);
  EXPECT_TRUE(Machine.Faults().empty());
}

TEST_F(Memory, BadFreesAreRefusedAndReported) {
  void *Buffer = nullptr;
  ASSERT_EQ(Bs.AllocatePool(EfiBootServicesData, 64, &Buffer), EFI_SUCCESS);
  const auto Before = Machine.MemoryInUse(EfiBootServicesData);
  int Stack = 0;
  EXPECT_EQ(Bs.FreePool(static_cast<uint8_t *>(Buffer) + 8), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs.FreePool(&Stack), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs.FreePool(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Machine.MemoryInUse(EfiBootServicesData), Before);
  EXPECT_EQ(Bs.FreePool(Buffer), EFI_SUCCESS);
  EXPECT_EQ(Bs.FreePool(Buffer), EFI_INVALID_PARAMETER);  // twice
  EXPECT_EQ(Machine.Faults().size(), 4u);
}

TEST_F(Memory, WritePastTheEndIsReportedAtFree) {
  void *Buffer = nullptr;
  ASSERT_EQ(Bs.AllocatePool(EfiBootServicesData, 10, &Buffer), EFI_SUCCESS);
  static_cast<uint8_t *>(Buffer)[10] = 0;
  EXPECT_EQ(Bs.FreePool(Buffer), EFI_SUCCESS);
  ASSERT_EQ(Machine.Faults().size(), 1u);
  EXPECT_NE(Machine.Faults()[0].find("past the end"), std::string::npos);
}

TEST_F(Memory, AllocationArgumentChecks) {
  void *Buffer = &Buffer;
  EXPECT_EQ(Bs.AllocatePool(EfiConventionalMemory, 8, &Buffer), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Buffer, nullptr);
  EXPECT_EQ(Bs.AllocatePool(EfiMaxMemoryType, 8, &Buffer), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs.AllocatePool(EfiBootServicesData, 8, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs.AllocatePool(EfiBootServicesData, ~UINTN(0), &Buffer), EFI_OUT_OF_RESOURCES);
  // OEM types are valid pool types.
  ASSERT_EQ(Bs.AllocatePool(0x70000001, 8, &Buffer), EFI_SUCCESS);
  EXPECT_EQ(Bs.FreePool(Buffer), EFI_SUCCESS);
}

TEST_F(Memory, PagesAreAlignedCountedAndFreedWhole) {
  EFI_PHYSICAL_ADDRESS Address = 0;
  ASSERT_EQ(Bs.AllocatePages(AllocateAnyPages, EfiReservedMemoryType, 3, &Address), EFI_SUCCESS);
  EXPECT_EQ(Address % EFI_PAGE_SIZE, 0u);
  std::memset(reinterpret_cast<void *>(Address), 0x5A, 3 * EFI_PAGE_SIZE);
  EXPECT_EQ(Machine.MemoryInUse(EfiReservedMemoryType).Pages, (Emulator::MemoryUsage{3 * EFI_PAGE_SIZE, 1}));
  EXPECT_EQ(Bs.FreePages(Address, 2), EFI_NOT_FOUND);
  EXPECT_EQ(Bs.FreePages(Address + 1, 3), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs.FreePages(Address, 3), EFI_SUCCESS);
  EXPECT_EQ(Machine.MemoryInUse(EfiReservedMemoryType).Pages, Emulator::MemoryUsage{});

  EFI_PHYSICAL_ADDRESS Low = 0xFFFFFFFF;
  ASSERT_EQ(Bs.AllocatePages(AllocateMaxAddress, EfiBootServicesData, 1, &Low), EFI_SUCCESS);
  EXPECT_LE(Low + EFI_PAGE_SIZE - 1, 0xFFFFFFFFu);
  EXPECT_EQ(Bs.FreePages(Low, 1), EFI_SUCCESS);
  EXPECT_EQ(Bs.AllocatePages(AllocateAnyPages, EfiBootServicesData, 0, &Address), EFI_OUT_OF_RESOURCES);
}

TEST_F(Memory, MemoryMapAnswersSizeQueriesAndListsAllocations) {
  EFI_PHYSICAL_ADDRESS Address = 0;
  ASSERT_EQ(Bs.AllocatePages(AllocateAnyPages, EfiRuntimeServicesData, 2, &Address), EFI_SUCCESS);
  UINTN Size = 0, Key = 0, DescriptorSize = 0;
  UINT32 Version = 0;
  ASSERT_EQ(Bs.GetMemoryMap(&Size, nullptr, &Key, &DescriptorSize, &Version), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(DescriptorSize, sizeof(EFI_MEMORY_DESCRIPTOR));
  ASSERT_GE(Size, 2 * sizeof(EFI_MEMORY_DESCRIPTOR));

  const size_t Count = Size / sizeof(EFI_MEMORY_DESCRIPTOR);
  Guarded<EFI_MEMORY_DESCRIPTOR> Map(Count);
  ASSERT_EQ(Bs.GetMemoryMap(&Size, Map.Data(), &Key, &DescriptorSize, &Version), EFI_SUCCESS);
  EXPECT_TRUE(Map.Intact());
  EXPECT_EQ(Version, 1u);
  bool Listed = false;
  for (size_t Index = 0; Index < Size / DescriptorSize; Index++) {
    if (Map[Index].PhysicalStart == Address) {
      Listed = Map[Index].Type == EfiRuntimeServicesData && Map[Index].NumberOfPages == 2 &&
               (Map[Index].Attribute & EFI_MEMORY_RUNTIME) != 0;
    }
  }
  EXPECT_TRUE(Listed);

  // The key changes with the map.
  const UINTN OldKey = Key;
  ASSERT_EQ(Bs.FreePages(Address, 2), EFI_SUCCESS);
  Size = Count * sizeof(EFI_MEMORY_DESCRIPTOR);
  ASSERT_EQ(Bs.GetMemoryMap(&Size, Map.Data(), &Key, &DescriptorSize, &Version), EFI_SUCCESS);
  EXPECT_NE(Key, OldKey);
}

}  // namespace
