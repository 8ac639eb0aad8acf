// Pool and page allocation over the boot-services double: memory types, initialisation, the
// reallocation contract and allocation failures.
#include <FakeBootServices.h>
#include <HostCpuFixture.h>
#include <Library/MemoryAllocationLib.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Runs the library's pool and page calls against a fake boot-services table and judges them from
// the fake's side: memory type, size and what is still live. Failures are armed on the fake just
// before the call that should meet them. Calls that must assert run under RunAndCatchHalt, which
// hands control back to the test, and the CPU fixture then supplies the assertion text.
class MemoryAllocationTest : public testing::Test {
 protected:
  HostCpuFixture Cpu;
  FakeBootServices Boot;
};

TEST_F(MemoryAllocationTest, PoolComesFromBootServicesData) {
  const UINT8 Source[5] = {1, 2, 3, 4, 5};
  VOID *Plain = AllocatePool(24);
  auto *Zeroed = static_cast<UINT8 *>(AllocateZeroPool(24));
  auto *Copied = static_cast<UINT8 *>(AllocateCopyPool(sizeof(Source), Source));
  for (VOID *Buffer : {Plain, (VOID *)Zeroed, (VOID *)Copied}) {
    ASSERT_NE(Buffer, nullptr);
    EXPECT_EQ(Boot.PoolType(Buffer), EfiBootServicesData);
  }
  EXPECT_EQ(Boot.PoolSize(Copied), sizeof(Source));
  EXPECT_EQ(std::vector<UINT8>(Zeroed, Zeroed + 24), std::vector<UINT8>(24, 0));
  EXPECT_EQ(memcmp(Copied, Source, sizeof(Source)), 0);
  FreePool(Plain);
  FreePool(Zeroed);
  FreePool(Copied);
  EXPECT_EQ(Boot.LivePoolCount(), 0U);
}

TEST_F(MemoryAllocationTest, FailedAllocationsReturnNull) {
  const UINT8 Source[4] = {};
  const std::function<VOID *()> Allocations[] = {
      [] { return AllocatePool(8); },
      [] { return AllocateZeroPool(8); },
      [&] { return AllocateCopyPool(sizeof(Source), Source); },
      [] { return ReallocatePool(0, 8, nullptr); },
  };
  for (const auto &Allocate : Allocations) {
    // Armed anew on each round, because the argument 1 covers a single allocation.
    Boot.FailPoolAllocation(1);
    EXPECT_EQ(Allocate(), nullptr);
  }
  EXPECT_EQ(Boot.LivePoolCount(), 0U);
}

TEST_F(MemoryAllocationTest, ReallocateKeepsTheCommonPrefixAndZeroesTheRest) {
  struct Case {
    UINTN OldSize, NewSize;
  };
  // The pairs cover growing, shrinking, equal sizes and both zero ends. {6, 0} still has to give a
  // non-null buffer of size 0, and {0, 5} has nothing to copy, so all five bytes must be zero.
  const Case Cases[] = {{4, 10}, {10, 4}, {8, 8}, {6, 0}, {0, 5}};
  for (const Case &C : Cases) {
    SCOPED_TRACE(testing::Message() << C.OldSize << " -> " << C.NewSize);
    auto *Old = static_cast<UINT8 *>(AllocatePool(C.OldSize));
    ASSERT_NE(Old, nullptr);
    // The pattern starts at 0x10 so that a copied byte can't be mistaken for a zeroed one.
    for (UINTN Index = 0; Index < C.OldSize; Index++) Old[Index] = (UINT8)(0x10 + Index);
    auto *New = static_cast<UINT8 *>(ReallocatePool(C.OldSize, C.NewSize, Old));
    ASSERT_NE(New, nullptr);
    // Holds for {8, 8} too: an equal size still moves to a new buffer.
    EXPECT_FALSE(Boot.IsLivePool(Old)) << "old buffer not freed";
    EXPECT_EQ(Boot.PoolSize(New), C.NewSize);
    for (UINTN Index = 0; Index < C.NewSize; Index++) {
      // For 4 -> 10, New[3] must be 0x13 and New[4] to New[9] must be 0.
      EXPECT_EQ(New[Index], Index < C.OldSize ? 0x10 + Index : 0) << "byte " << Index;
    }
    FreePool(New);
  }
  EXPECT_EQ(Boot.LivePoolCount(), 0U);
}

TEST_F(MemoryAllocationTest, FailedReallocateKeepsTheOldBuffer) {
  auto *Old = static_cast<UINT8 *>(AllocatePool(4));
  ASSERT_NE(Old, nullptr);
  memcpy(Old, "abcd", 4);
  // Armed only after Old exists, or Old's own allocation would take the failure.
  Boot.FailPoolAllocation(1);
  EXPECT_EQ(ReallocatePool(4, 64, Old), nullptr);
  // On failure the caller still owns Old, so it is read and freed below.
  ASSERT_TRUE(Boot.IsLivePool(Old));
  EXPECT_EQ(memcmp(Old, "abcd", 4), 0);
  FreePool(Old);
}

TEST_F(MemoryAllocationTest, FreeingWhatThePoolDoesNotOwnAsserts) {
  UINT8 OnStack[4];
  VOID *Buffer = AllocatePool(4);
  FreePool(Buffer);
  // An address that never came from the pool, a buffer freed already, and null.
  for (VOID *Bad : {(VOID *)OnStack, Buffer, (VOID *)nullptr}) {
    // Clears the previous round's text, which would otherwise satisfy the find below.
    Cpu.ClearDebugOutput();
    EXPECT_TRUE(Cpu.RunAndCatchHalt([&] { FreePool(Bad); }));
    EXPECT_EQ(Cpu.LastAssertion(), "!EFI_ERROR (Status)");
    EXPECT_NE(Cpu.DebugOutput().find("ASSERT_EFI_ERROR (Status = Invalid Parameter)"), std::string::npos)
        << Cpu.DebugOutput();
  }
}

TEST_F(MemoryAllocationTest, PagesOfBothTypes) {
  VOID *Data = AllocatePages(2);
  VOID *Reserved = AllocateReservedPages(3);
  ASSERT_NE(Data, nullptr);
  ASSERT_NE(Reserved, nullptr);
  EXPECT_EQ(Boot.PageType(Data), EfiBootServicesData);
  EXPECT_EQ(Boot.PageType(Reserved), EfiReservedMemoryType);
  EXPECT_EQ((UINTN)Data % EFI_PAGE_SIZE, 0U);
  // 2 data pages plus 3 reserved ones.
  EXPECT_EQ(Boot.LivePageCount(), 5U);
  FreePages(Data, 2);
  FreePages(Reserved, 3);
  EXPECT_EQ(Boot.LivePageCount(), 0U);

  EXPECT_EQ(AllocatePages(0), nullptr);
  Boot.FailPageAllocation(1);
  EXPECT_EQ(AllocateReservedPages(1), nullptr);
}

TEST_F(MemoryAllocationTest, BadPageFreesAssert) {
  VOID *Data = AllocatePages(2);
  ASSERT_NE(Data, nullptr);
  EXPECT_TRUE(Cpu.RunAndCatchHalt([&] { FreePages(Data, 0); }));
  EXPECT_EQ(Cpu.LastAssertion(), "Pages != 0");
  // One page of a two-page block: the free is refused and the block stays whole, so the FreePages
  // with 2 below still succeeds.
  EXPECT_TRUE(Cpu.RunAndCatchHalt([&] { FreePages(Data, 1); }));
  EXPECT_EQ(Cpu.LastAssertion(), "!EFI_ERROR (Status)");
  FreePages(Data, 2);
}

}  // namespace
