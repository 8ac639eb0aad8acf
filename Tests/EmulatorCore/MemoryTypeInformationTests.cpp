// The memory-type information table: one entry per listed type and the terminator, each
// holding the most pages of its type in use at once (pool counted in whole pages), growing with
// allocations and never shrinking when memory is freed.
#include "CoreFixture.h"

#include <Guid/MemoryTypeInformation.h>

using namespace CoreTest;

namespace {

class MemoryTypeInformation : public CoreFixture {
 public:
  std::vector<EFI_MEMORY_TYPE_INFORMATION> Table() {
    auto *Entries =
        static_cast<const EFI_MEMORY_TYPE_INFORMATION *>(Machine.FindConfigurationTable(gEfiMemoryTypeInformationGuid));
    std::vector<EFI_MEMORY_TYPE_INFORMATION> Out;
    for (size_t Index = 0; Entries != nullptr; Index++) {
      Out.push_back(Entries[Index]);
      if (Entries[Index].Type == MemoryTypeInformationEndType) break;
    }
    return Out;
  }
  static std::vector<std::pair<uint32_t, uint32_t>> Pairs(const std::vector<EFI_MEMORY_TYPE_INFORMATION> &Entries) {
    std::vector<std::pair<uint32_t, uint32_t>> Out;
    for (const auto &Entry : Entries) Out.emplace_back(Entry.Type, Entry.NumberOfPages);
    return Out;
  }
};

TEST_F(MemoryTypeInformation, PeakPagesOfTheListedTypes) {
  const uint32_t Types[] = {EfiACPIReclaimMemory, EfiACPIMemoryNVS};
  Machine.PublishMemoryTypeInformation(Types);
  EXPECT_EQ(Pairs(Table()), (std::vector<std::pair<uint32_t, uint32_t>>{{9, 0}, {10, 0}, {15, 0}}));

  EFI_PHYSICAL_ADDRESS Pages = 0;
  void *Pool = nullptr;
  ASSERT_EQ(Bs.AllocatePages(AllocateAnyPages, EfiACPIReclaimMemory, 3, &Pages), EFI_SUCCESS);
  ASSERT_EQ(Bs.AllocatePool(EfiACPIReclaimMemory, EFI_PAGE_SIZE + 1, &Pool), EFI_SUCCESS);  // two pages' worth
  EXPECT_EQ(Pairs(Table()), (std::vector<std::pair<uint32_t, uint32_t>>{{9, 5}, {10, 0}, {15, 0}}));

  // Freed memory leaves the peak; a smaller use later does not lower it.
  ASSERT_EQ(Bs.FreePages(Pages, 3), EFI_SUCCESS);
  ASSERT_EQ(Bs.AllocatePages(AllocateAnyPages, EfiACPIReclaimMemory, 1, &Pages), EFI_SUCCESS);
  EXPECT_EQ(Pairs(Table()), (std::vector<std::pair<uint32_t, uint32_t>>{{9, 5}, {10, 0}, {15, 0}}));
  EXPECT_EQ(Machine.PeakPagesInUse(EfiACPIReclaimMemory), 5u);

  // Publishing again lists other types, with the peaks counted so far.
  const uint32_t Other[] = {EfiACPIMemoryNVS, EfiACPIReclaimMemory, EfiLoaderData};
  Machine.PublishMemoryTypeInformation(Other);
  EXPECT_EQ(Pairs(Table()), (std::vector<std::pair<uint32_t, uint32_t>>{{10, 0}, {9, 5}, {2, 0}, {15, 0}}));
  ASSERT_EQ(Bs.FreePages(Pages, 1), EFI_SUCCESS);
  ASSERT_EQ(Bs.FreePool(Pool), EFI_SUCCESS);
}

}  // namespace
