// PoolPtr: exactly one FreePool per owned buffer, whatever path ownership takes.
#include <FakeBootServices.h>
#include <HostCpuFixture.h>
#include <Library/MemoryAllocationLib.h>
#include <gtest/gtest.h>

#include <utility>

namespace {

// Follows pool buffers through the owning pointer and counts frees on the fake boot services, so
// both a leak and a second free show up. Sizes passed to PoolPtr are element counts, while the
// fake reports bytes.
class PoolPtrTest : public testing::Test {
 protected:
  HostCpuFixture Cpu;
  FakeBootServices Boot;
};

TEST_F(PoolPtrTest, FreesOnScopeExit) {
  {
    PoolPtr<UINT32> Values = PoolPtr<UINT32>::AllocateZero(4);
    ASSERT_TRUE(Values);
    // Four UINT32 elements of 4 bytes each.
    EXPECT_EQ(Boot.PoolSize(Values.Get()), 16U);
    Values[3] = 7;
    EXPECT_EQ(Values[3], 7U);
    EXPECT_EQ(Values[0], 0U);
  }
  EXPECT_EQ(Boot.LivePoolCount(), 0U);
  EXPECT_EQ(Boot.FreePoolCalls(), 1U);
}

TEST_F(PoolPtrTest, MoveHandsOverWithoutDoubleFree) {
  PoolPtr<UINT8> First = PoolPtr<UINT8>::Allocate(8);
  UINT8 *Buffer = First.Get();
  PoolPtr<UINT8> Second(std::move(First));
  EXPECT_FALSE(First);
  EXPECT_EQ(Second.Get(), Buffer);
  PoolPtr<UINT8> Third = PoolPtr<UINT8>::Allocate(8);
  Third = std::move(Second);  // frees Third's own buffer, takes Second's
  EXPECT_EQ(Third.Get(), Buffer);
  // Two buffers were allocated; the move assignment freed Third's first one.
  EXPECT_EQ(Boot.LivePoolCount(), 1U);
  PoolPtr<UINT8> &Alias = Third;
  Third = std::move(Alias);  // self-move keeps the buffer
  EXPECT_EQ(Third.Get(), Buffer);
  Third.Reset();
  EXPECT_EQ(Boot.LivePoolCount(), 0U);
  // One free came from the move assignment and one from Reset; the self-move added none.
  EXPECT_EQ(Boot.FreePoolCalls(), 2U);
}

TEST_F(PoolPtrTest, ReleaseAndOutPointer) {
  PoolPtr<VOID> Owner = PoolPtr<VOID>::Allocate(3);
  // Release gives up the buffer without freeing it, so the test must call FreePool itself.
  VOID *Released = Owner.Release();
  EXPECT_FALSE(Owner);
  EXPECT_TRUE(Boot.IsLivePool(Released));
  FreePool(Released);

  // A service that returns a pool buffer through an out-parameter; the previous buffer goes.
  Owner.Reset(AllocatePool(1));
  VOID *Previous = Owner.Get();
  // OutPointer frees the held buffer before handing out the slot, which is why Previous is read
  // first. What is written through Slot then belongs to Owner.
  VOID **Slot = Owner.OutPointer();
  EXPECT_FALSE(Boot.IsLivePool(Previous));
  *Slot = AllocatePool(2);
  EXPECT_EQ(Boot.PoolSize(Owner.Get()), 2U);
}

TEST_F(PoolPtrTest, OverflowingCountAllocatesNothing) {
  // At 8 bytes an element this is about twice what UINTN can hold, so the byte count would wrap.
  // The request must be refused before the pool is called.
  PoolPtr<UINT64> Huge = PoolPtr<UINT64>::Allocate(MAX_UINTN / 4);
  EXPECT_FALSE(Huge);
  EXPECT_EQ(Boot.PoolAllocationCalls(), 0U);
}

TEST_F(PoolPtrTest, ReallocateGrowsOrKeepsTheOldBuffer) {
  PoolPtr<UINT16> Values = PoolPtr<UINT16>::Allocate(2);
  Values[0] = 1;
  Values[1] = 2;
  // Takes the old count, then the new one. The two old values are kept and elements 2 and 3 are
  // zeroed.
  ASSERT_TRUE(Values.Reallocate(2, 4));
  EXPECT_EQ(Boot.PoolSize(Values.Get()), 8U);
  EXPECT_EQ(Values[1], 2);
  EXPECT_EQ(Values[3], 0);
  UINT16 *Before = Values.Get();
  Boot.FailPoolAllocation(1);
  EXPECT_FALSE(Values.Reallocate(4, 8));
  EXPECT_EQ(Values.Get(), Before);
  EXPECT_EQ(Values[1], 2);
  // These two-byte elements come to MAX_UINTN - 1 bytes, which still fits UINTN; the call must
  // fail all the same and leave the old buffer in place.
  EXPECT_FALSE(Values.Reallocate(4, MAX_UINTN / 2));
  EXPECT_EQ(Values.Get(), Before);
}

}  // namespace
