// Pool and page memory: per-type accounting that shows leaks, refused bad frees, overrun
// detection and the memory map's size query.
#include "CoreFixture.h"

#include <algorithm>

using namespace CoreTest;

namespace {

// Drives pool and page allocation through the boot services table and compares the returned
// statuses with the platform's own usage counters, fault list and memory map. Most checks are
// relative: a test takes a snapshot before it allocates and expects the same figures back once
// everything is freed. ReadMemoryMap turns the raw GetMemoryMap buffer into descriptors and a key,
// and the tests of the map, the allocation types and ExitBootServices build on it. The
// ExitBootServices test runs on a platform of its own, because a successful exit takes the boot
// services out of the system table.
class Memory : public CoreFixture {};

TEST_F(Memory, AccountingPerTypeShowsWhatIsOutstanding) {
  const auto Data = Machine.MemoryInUse(EfiBootServicesData);
  const auto Loader = Machine.MemoryInUse(EfiLoaderData);
  void *First = nullptr, *Second = nullptr, *Third = nullptr;
  ASSERT_EQ(Bs.AllocatePool(EfiBootServicesData, 100, &First), EFI_SUCCESS);
  ASSERT_EQ(Bs.AllocatePool(EfiBootServicesData, 28, &Second), EFI_SUCCESS);
  // A zero-byte request succeeds and counts as an allocation: the byte total stays the same while
  // the count goes up by one, so even an empty buffer that is never freed shows up.
  ASSERT_EQ(Bs.AllocatePool(EfiLoaderData, 0, &Third), EFI_SUCCESS);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(First) % 8, 0u);
  // The totals use the sizes asked for, not rounded ones: 100 + 28 gives 128 bytes in two
  // allocations.
  EXPECT_EQ(Machine.MemoryInUse(EfiBootServicesData).Pool,
            (Emulator::MemoryUsage{Data.Pool.Bytes + 128, Data.Pool.Count + 2}));
  EXPECT_EQ(Machine.MemoryInUse(EfiLoaderData).Pool, (Emulator::MemoryUsage{Loader.Pool.Bytes, Loader.Pool.Count + 1}));

  EXPECT_EQ(Bs.FreePool(First), EFI_SUCCESS);
  EXPECT_EQ(Bs.FreePool(Third), EFI_SUCCESS);
  EXPECT_EQ(Machine.MemoryInUse(EfiBootServicesData).Pool,
            (Emulator::MemoryUsage{Data.Pool.Bytes + 28, Data.Pool.Count + 1}));
  // This compares the whole usage record, pages included, not just the pool part.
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
  // Buffer + 8 is still 8-byte aligned, so the refusal has to come from knowing where allocations
  // start, not from an alignment check.
  EXPECT_EQ(Bs.FreePool(static_cast<uint8_t *>(Buffer) + 8), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs.FreePool(&Stack), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs.FreePool(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Machine.MemoryInUse(EfiBootServicesData), Before);
  EXPECT_EQ(Bs.FreePool(Buffer), EFI_SUCCESS);
  EXPECT_EQ(Bs.FreePool(Buffer), EFI_INVALID_PARAMETER);  // twice
  // One entry for each refused free: the inner pointer, the stack address, null and the second
  // free of Buffer.
  EXPECT_EQ(Machine.Faults().size(), 4u);
}

TEST_F(Memory, WritePastTheEndIsReportedAtFree) {
  void *Buffer = nullptr;
  ASSERT_EQ(Bs.AllocatePool(EfiBootServicesData, 10, &Buffer), EFI_SUCCESS);
  // Index 10 is the first byte after the 10 requested, so a check that only covered a size rounded
  // up to the 8-byte alignment would miss it. The free itself still succeeds; the overrun is only
  // reported.
  static_cast<uint8_t *>(Buffer)[10] = 0;
  EXPECT_EQ(Bs.FreePool(Buffer), EFI_SUCCESS);
  ASSERT_EQ(Machine.Faults().size(), 1u);
  EXPECT_NE(Machine.Faults()[0].find("past the end"), std::string::npos);
}

TEST_F(Memory, AllocationArgumentChecks) {
  // Starts as a non-null value so that the null check below proves the refused call cleared it.
  void *Buffer = &Buffer;
  EXPECT_EQ(Bs.AllocatePool(EfiConventionalMemory, 8, &Buffer), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Buffer, nullptr);
  EXPECT_EQ(Bs.AllocatePool(EfiMaxMemoryType, 8, &Buffer), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs.AllocatePool(EfiBootServicesData, 8, nullptr), EFI_INVALID_PARAMETER);
  // With the largest possible size, adding any bookkeeping bytes would wrap to a small number, so
  // the request must fail instead of returning a tiny block.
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
  // An absolute figure, unlike the pool checks, so it relies on no reserved pages being in use
  // beforehand. The count is per call, not per page: 3 pages are 12288 bytes in 1 allocation.
  EXPECT_EQ(Machine.MemoryInUse(EfiReservedMemoryType).Pages, (Emulator::MemoryUsage{3 * EFI_PAGE_SIZE, 1}));
  // An allocation is given back only as a whole. A wrong page count and a misaligned address fail
  // with different statuses, and the full free that follows shows that neither attempt released
  // anything.
  EXPECT_EQ(Bs.FreePages(Address, 2), EFI_NOT_FOUND);
  EXPECT_EQ(Bs.FreePages(Address + 1, 3), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs.FreePages(Address, 3), EFI_SUCCESS);
  EXPECT_EQ(Machine.MemoryInUse(EfiReservedMemoryType).Pages, Emulator::MemoryUsage{});

  // On input this is the highest address the allocation may touch; on output it is the start of
  // the pages. The check below therefore looks at the last byte of the page.
  EFI_PHYSICAL_ADDRESS Low = 0xFFFFFFFF;
  ASSERT_EQ(Bs.AllocatePages(AllocateMaxAddress, EfiBootServicesData, 1, &Low), EFI_SUCCESS);
  EXPECT_LE(Low + EFI_PAGE_SIZE - 1, 0xFFFFFFFFu);
  EXPECT_EQ(Bs.FreePages(Low, 1), EFI_SUCCESS);
  EXPECT_EQ(Bs.AllocatePages(AllocateAnyPages, EfiBootServicesData, 0, &Address), EFI_OUT_OF_RESOURCES);
}

// The memory map as a caller reads it: descriptors at the stride GetMemoryMap gives, which is
// larger than the structure.
struct MemoryMap {
  std::vector<EFI_MEMORY_DESCRIPTOR> Descriptors;
  UINTN Key = 0;
};

// Calls GetMemoryMap twice, first with size 0 to learn the size and then with a buffer of exactly
// that size, whose guard shows a write beyond it. It uses EXPECT throughout because the ASSERT
// macros need a function that returns void.
MemoryMap ReadMemoryMap(EFI_BOOT_SERVICES &Bs) {
  UINTN Size = 0, Key = 0, DescriptorSize = 0;
  UINT32 Version = 0;
  EXPECT_EQ(Bs.GetMemoryMap(&Size, nullptr, &Key, &DescriptorSize, &Version), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(DescriptorSize, Emulator::MemoryMapDescriptorSize);
  EXPECT_GT(DescriptorSize, sizeof(EFI_MEMORY_DESCRIPTOR));
  Guarded<uint8_t> Buffer(Size);
  EXPECT_EQ(
      Bs.GetMemoryMap(&Size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(Buffer.Data()), &Key, &DescriptorSize, &Version),
      EFI_SUCCESS);
  EXPECT_TRUE(Buffer.Intact());
  EXPECT_EQ(Version, 1u);
  EXPECT_EQ(Size % DescriptorSize, 0u);
  MemoryMap Map;
  Map.Key = Key;
  for (size_t Offset = 0; Offset + DescriptorSize <= Size; Offset += DescriptorSize) {
    EFI_MEMORY_DESCRIPTOR Descriptor;
    // Copied out because a byte buffer need not be aligned for a descriptor.
    std::memcpy(&Descriptor, Buffer.Data() + Offset, sizeof(Descriptor));
    Map.Descriptors.push_back(Descriptor);
    // The padding after each descriptor is zero.
    for (size_t Pad = sizeof(Descriptor); Pad < DescriptorSize; Pad++) EXPECT_EQ(Buffer.Data()[Offset + Pad], 0);
  }
  return Map;
}

// The map describes the machine's RAM exactly: descriptors in address order, each range right
// after the one before, free memory as conventional memory and each allocation as its type.
// Its key changes with every change of the map, and only then.
TEST_F(Memory, MemoryMapDescribesTheRamInAddressOrder) {
  const MemoryMap Before = ReadMemoryMap(Bs);
  ASSERT_FALSE(Before.Descriptors.empty());
  EFI_PHYSICAL_ADDRESS Address = 0;
  ASSERT_EQ(Bs.AllocatePages(AllocateAnyPages, EfiRuntimeServicesData, 2, &Address), EFI_SUCCESS);
  const MemoryMap After = ReadMemoryMap(Bs);
  EXPECT_NE(After.Key, Before.Key);
  uint64_t Pages = 0, BeforePages = 0;
  bool Listed = false;
  for (size_t Index = 0; Index < After.Descriptors.size(); Index++) {
    const EFI_MEMORY_DESCRIPTOR &Each = After.Descriptors[Index];
    Pages += Each.NumberOfPages;
    EXPECT_NE(Each.NumberOfPages, 0u);
    EXPECT_EQ(Each.PhysicalStart % EFI_PAGE_SIZE, 0u);
    if (Index > 0) {
      const EFI_MEMORY_DESCRIPTOR &Previous = After.Descriptors[Index - 1];
      // No gap and no overlap: a 2-page range at 0x100000 must be followed by one that starts at
      // 0x102000.
      EXPECT_EQ(Previous.PhysicalStart + Previous.NumberOfPages * EFI_PAGE_SIZE, Each.PhysicalStart) << Index;
    }
    // Matches only if a descriptor starts exactly at the allocation and has exactly its 2 pages,
    // so a range merged with a neighbour would leave Listed false.
    if (Each.PhysicalStart == Address) {
      Listed = Each.Type == EfiRuntimeServicesData && Each.NumberOfPages == 2 &&
               (Each.Attribute & EFI_MEMORY_RUNTIME) != 0 && (Each.Attribute & EFI_MEMORY_WB) != 0;
    }
  }
  for (const EFI_MEMORY_DESCRIPTOR &Each : Before.Descriptors) BeforePages += Each.NumberOfPages;
  EXPECT_TRUE(Listed);
  EXPECT_EQ(Pages, BeforePages) << "the RAM stays the same size";

  // A failed allocation and pool allocations leave the map and its key as they were.
  EFI_PHYSICAL_ADDRESS Taken = Address;
  EXPECT_EQ(Bs.AllocatePages(AllocateAddress, EfiLoaderData, 1, &Taken), EFI_NOT_FOUND);
  void *Pool = nullptr;
  ASSERT_EQ(Bs.AllocatePool(EfiBootServicesData, 64, &Pool), EFI_SUCCESS);
  EXPECT_EQ(ReadMemoryMap(Bs).Key, After.Key);
  EXPECT_EQ(Bs.FreePool(Pool), EFI_SUCCESS);

  ASSERT_EQ(Bs.FreePages(Address, 2), EFI_SUCCESS);
  const MemoryMap Freed = ReadMemoryMap(Bs);
  EXPECT_NE(Freed.Key, After.Key);
  EXPECT_EQ(Freed.Descriptors.size(), Before.Descriptors.size()) << "the free ranges are joined again";
}

// Each allocation type gets the pages it asks for inside the map's conventional memory, or
// fails with the status a firmware core gives, leaving *Memory as it was.
TEST_F(Memory, AllocationTypesGetTheAddressesAskedFor) {
  // Ram refers into Map, so Map has to stay alive and unchanged for the whole test.
  const MemoryMap Map = ReadMemoryMap(Bs);
  const EFI_MEMORY_DESCRIPTOR &Ram = Map.Descriptors.front();
  ASSERT_EQ(Ram.Type, EfiConventionalMemory);
  // 0x1000 pages leave room for both Fixed, at page 0x100, and Limit, the last byte of page 0x7FF.
  ASSERT_GE(Ram.NumberOfPages, 0x1000u);
  const uint64_t Fixed = Ram.PhysicalStart + 0x100 * EFI_PAGE_SIZE;
  const uint64_t Limit = Ram.PhysicalStart + 0x800 * EFI_PAGE_SIZE - 1;
  // The rows run in order and depend on earlier ones. The first takes pages 0x100 to 0x103 of the
  // RAM, so the third, asking for 0xFE to 0x101, collides with it. The first limited request gets
  // pages 0x7FE and 0x7FF, which leaves 0x7FD for the next.
  struct Case {
    const char *Name;
    EFI_ALLOCATE_TYPE Type;
    UINTN Pages;
    uint64_t Memory;
    EFI_STATUS Status;
    uint64_t Expected;  // the address on success
  } Cases[] = {
      {"a free address", AllocateAddress, 4, Fixed, EFI_SUCCESS, Fixed},
      {"the same address again", AllocateAddress, 1, Fixed + EFI_PAGE_SIZE, EFI_NOT_FOUND, 0},
      {"overlapping the end of it", AllocateAddress, 4, Fixed - 2 * EFI_PAGE_SIZE, EFI_NOT_FOUND, 0},
      {"not page-aligned", AllocateAddress, 1, Fixed + 0x10 * EFI_PAGE_SIZE + 8, EFI_NOT_FOUND, 0},
      {"below the RAM", AllocateAddress, 1, 0, EFI_NOT_FOUND, 0},
      {"outside the RAM", AllocateAddress, 1, 0x6F0000000000, EFI_NOT_FOUND, 0},
      {"the highest pages under a limit", AllocateMaxAddress, 2, Limit, EFI_SUCCESS, Limit + 1 - 2 * EFI_PAGE_SIZE},
      {"the next highest under it", AllocateMaxAddress, 1, Limit, EFI_SUCCESS, Limit + 1 - 3 * EFI_PAGE_SIZE},
      {"a limit below the RAM", AllocateMaxAddress, 1, Ram.PhysicalStart - 1, EFI_NOT_FOUND, 0},
      {"more than the RAM", AllocateAnyPages, 0x10000000, 0, EFI_OUT_OF_RESOURCES, 0},
  };
  // Successful allocations are held until all rows have run, since freeing one early would change
  // what later rows get.
  std::vector<std::pair<uint64_t, UINTN>> Allocated;
  for (const Case &Each : Cases) {
    SCOPED_TRACE(Each.Name);
    EFI_PHYSICAL_ADDRESS Memory = Each.Memory;
    EXPECT_EQ(Bs.AllocatePages(Each.Type, EfiLoaderData, Each.Pages, &Memory), Each.Status);
    EXPECT_EQ(Memory, Each.Status == EFI_SUCCESS ? Each.Expected : Each.Memory);
    if (Each.Status == EFI_SUCCESS) Allocated.emplace_back(Memory, Each.Pages);
  }
  for (const auto &[Address, Pages] : Allocated) EXPECT_EQ(Bs.FreePages(Address, Pages), EFI_SUCCESS);
}

// Freed pages lose what was written to them: the same pages allocated again are zero.
TEST_F(Memory, PagesAllocatedAgainAreZero) {
  EFI_PHYSICAL_ADDRESS Address = 0;
  ASSERT_EQ(Bs.AllocatePages(AllocateAnyPages, EfiBootServicesData, 2, &Address), EFI_SUCCESS);
  std::memset(reinterpret_cast<void *>(Address), 0x5A, 2 * EFI_PAGE_SIZE);
  ASSERT_EQ(Bs.FreePages(Address, 2), EFI_SUCCESS);
  // Asks for the same address explicitly, as AllocateAnyPages could return other pages that were
  // never written.
  EFI_PHYSICAL_ADDRESS Again = Address;
  ASSERT_EQ(Bs.AllocatePages(AllocateAddress, EfiBootServicesData, 2, &Again), EFI_SUCCESS);
  const auto *Bytes = reinterpret_cast<const uint8_t *>(Again);
  EXPECT_TRUE(std::all_of(Bytes, Bytes + 2 * EFI_PAGE_SIZE, [](uint8_t Byte) { return Byte == 0; }));
  EXPECT_EQ(Bs.FreePages(Again, 2), EFI_SUCCESS);
}

// ExitBootServices takes only the key of the current map: a boot loader whose map went stale (it
// allocated after reading it) is refused and keeps the boot services, then succeeds with the key
// of a map read again.
TEST_F(Memory, ExitBootServicesRefusesAStaleMapKey) {
  Emulator::Platform Fresh;
  // Declared after Fresh so that it is destroyed before the platform it refers to.
  Emulator::PlatformScope FreshScope(Fresh);
  // Kept as a reference because the system table's pointer is null after the exit.
  EFI_BOOT_SERVICES &FreshBs = Fresh.BootServices();
  const UINTN Stale = ReadMemoryMap(FreshBs).Key;
  EFI_PHYSICAL_ADDRESS Address = 0;
  ASSERT_EQ(FreshBs.AllocatePages(AllocateAnyPages, EfiLoaderData, 1, &Address), EFI_SUCCESS);
  EXPECT_EQ(FreshBs.ExitBootServices(Fresh.CoreImageHandle(), Stale), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Fresh.SystemTable().BootServices, &FreshBs);
  // The map is read inside the call's own arguments, so no allocation can come between reading the
  // key and using it.
  EXPECT_EQ(FreshBs.ExitBootServices(Fresh.CoreImageHandle(), ReadMemoryMap(FreshBs).Key), EFI_SUCCESS);
  EXPECT_EQ(Fresh.SystemTable().BootServices, nullptr);
}

}  // namespace
