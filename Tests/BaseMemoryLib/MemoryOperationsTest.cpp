// Copy (overlapping in both directions), fill, compare and GUID helpers, checked against a
// reference and with canary bytes around every written range.
#include <HostCpuFixture.h>
#include <Library/BaseMemoryLib.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace {

// Checks the copy, fill, compare and GUID routines on small local buffers. The copy and fill tests
// compare the whole buffer, not just the target range, with an expected image, so a stray write
// before or after the range shows up. Most of those images come from memmove and memset applied to
// a second buffer. Bad arguments, such as ranges that run past the top of the address space or a
// misaligned buffer, run under the CPU fixture, which catches the halt and supplies the assertion
// text.
constexpr UINT8 Canary = 0xC5;

TEST(CopyMemTest, MatchesMemmoveForEveryOverlap) {
  struct Case {
    // Source and Destination are offsets into the same 80-byte buffer, so either one plus Length
    // must not exceed 80.
    size_t Source, Destination, Length;
  };
  const Case Cases[] = {
      {0, 3, 10},  // source's tail runs into the destination: backwards copy
      {3, 0, 10},  // destination below the source: forwards
      {0, 1, 37}, {1, 0, 37}, {0, 8, 40}, {8, 0, 40}, {5, 12, 20}, {12, 5, 20}, {0, 40, 17},  // disjoint
      {7, 7, 16},                                                                             // same address
      {0, 9, 0},                                                                              // nothing to copy
      {0, 9, 10},  // the last source byte is the first destination byte
      {9, 0, 10}, {2, 3, 1},  {3, 2, 9},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(testing::Message() << C.Length << " bytes from " << C.Source << " to " << C.Destination);
    std::array<UINT8, 80> Buffer;
    // A step of 13 gives all 80 bytes different values, so a byte copied from the wrong place
    // cannot go unnoticed.
    for (size_t Index = 0; Index < Buffer.size(); Index++) Buffer[Index] = (UINT8)(Index * 13 + 1);
    std::array<UINT8, 80> Expected = Buffer;
    // The reference has to be memmove, because memcpy is undefined for overlapping ranges.
    memmove(Expected.data() + C.Destination, Expected.data() + C.Source, C.Length);
    EXPECT_EQ(CopyMem(Buffer.data() + C.Destination, Buffer.data() + C.Source, C.Length),
              Buffer.data() + C.Destination);
    EXPECT_EQ(Buffer, Expected);
  }
}

TEST(CopyMemTest, RangeReachingPastTheAddressSpaceAsserts) {
  HostCpuFixture Cpu;
  UINT8 Bytes[32] = {};
  // Only 16 bytes remain from here to the top. For 32 bytes the check compares 31 with 15 and
  // fails; a length of 16 would just satisfy it.
  auto *NearTop = reinterpret_cast<VOID *>(MAX_UINTN - 15);
  EXPECT_TRUE(Cpu.RunAndCatchHalt([&] { CopyMem(NearTop, Bytes, 32); }));
  EXPECT_EQ(Cpu.LastAssertion(), "(Length - 1) <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)DestinationBuffer)");
  EXPECT_TRUE(Cpu.RunAndCatchHalt([&] { CopyMem(Bytes, NearTop, 32); }));
  EXPECT_EQ(Cpu.LastAssertion(), "(Length - 1) <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)SourceBuffer)");
}

TEST(SetMemTest, FillsExactlyTheRange) {
  // The lengths include zero and values on either side of a multiple of 8. The longest range ends
  // at byte 35, leaving canaries behind it.
  for (size_t Length : {0, 1, 7, 8, 9, 17, 33}) {
    for (size_t Offset : {0, 1, 3}) {
      SCOPED_TRACE(testing::Message() << Length << " bytes at " << Offset);
      std::array<UINT8, 48> Buffer;
      Buffer.fill(Canary);
      SetMem(Buffer.data() + Offset, Length, 0x5A);
      std::array<UINT8, 48> Expected;
      Expected.fill(Canary);
      memset(Expected.data() + Offset, 0x5A, Length);
      EXPECT_EQ(Buffer, Expected);
      ZeroMem(Buffer.data() + Offset, Length);
      memset(Expected.data() + Offset, 0, Length);
      EXPECT_EQ(Buffer, Expected);
    }
  }
}

TEST(SetMemTest, SetMem16FillsWholeValuesOnly) {
  alignas(2) std::array<UINT8, 12> Buffer;
  Buffer.fill(Canary);
  SetMem16(Buffer.data() + 2, 7, 0xBEEF);  // 7 bytes: three values, the odd byte untouched
  // Bytes 2 to 7 hold three copies of 0xBEEF, low byte first. Byte 8, the seventh of the range,
  // keeps its canary.
  const std::array<UINT8, 12> Expected = {Canary, Canary, 0xEF,   0xBE,   0xEF,   0xBE,
                                          0xEF,   0xBE,   Canary, Canary, Canary, Canary};
  EXPECT_EQ(Buffer, Expected);
}

TEST(SetMemTest, BadBuffersAssert) {
  HostCpuFixture Cpu;
  alignas(2) UINT8 Bytes[8];
  EXPECT_TRUE(Cpu.RunAndCatchHalt([&] { SetMem16(Bytes + 1, 4, 0); }));
  EXPECT_EQ(Cpu.LastAssertion(), "(((UINTN)Buffer) & (sizeof (Value) - 1)) == 0");
  // There is no separate null check: for address 0 the limit in this expression wraps round to 0,
  // so a length of 1 fails and a length of 0 passes.
  EXPECT_TRUE(Cpu.RunAndCatchHalt([] { ZeroMem(nullptr, 1); }));
  EXPECT_EQ(Cpu.LastAssertion(), "Length <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)Buffer + 1)");
  EXPECT_FALSE(Cpu.RunAndCatchHalt([] { ZeroMem(nullptr, 0); }));
}

TEST(CompareMemTest, DifferenceOfFirstDifferingBytes) {
  struct Case {
    std::array<UINT8, 4> First, Second;
    UINTN Length;
    INTN Expected;
  };
  // The first differing byte decides and later ones are ignored: in the last row 0xFF against 0x00
  // settles the result before the 7 is reached. A length of 0 gives 0 whatever the contents.
  const Case Cases[] = {
      {{1, 2, 3, 4}, {1, 2, 3, 4}, 4, 0},          {{1, 2, 3, 4}, {9, 9, 9, 9}, 0, 0},
      {{1, 2, 3, 4}, {1, 2, 3, 9}, 4, 4 - 9},      {{1, 2, 3, 4}, {1, 2, 3, 9}, 3, 0},
      {{0x80, 0, 0, 0}, {0x01, 0, 0, 0}, 4, 0x7F},  // bytes are unsigned
      {{1, 0xFF, 0, 0}, {1, 0x00, 7, 0}, 4, 0xFF},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(CompareMem(C.First.data(), C.Second.data(), C.Length), C.Expected);
  }
}

TEST(CompareMemTest, ZeroBuffer) {
  // Seventeen bytes are two 8-byte words and one more, so the byte set below lies outside any
  // whole word. With a length of 16 it must not be seen.
  UINT8 Bytes[17] = {};
  EXPECT_TRUE(IsZeroBuffer(Bytes, sizeof(Bytes)));
  EXPECT_TRUE(IsZeroBuffer(nullptr, 0));
  Bytes[16] = 1;
  EXPECT_FALSE(IsZeroBuffer(Bytes, sizeof(Bytes)));
  EXPECT_TRUE(IsZeroBuffer(Bytes, 16));
}

TEST(GuidTest, CopyAndCompareAtOddAddresses) {
  const GUID Reference = {0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};
  alignas(8) UINT8 Bytes[40];
  memset(Bytes, Canary, sizeof(Bytes));
  // A GUID takes 16 bytes, so this one covers bytes 1 to 16 with canaries at 0 and 17, and the
  // second covers 19 to 34. Both start at odd addresses.
  auto *First = reinterpret_cast<GUID *>(Bytes + 1);
  auto *Second = reinterpret_cast<GUID *>(Bytes + 19);
  EXPECT_EQ(CopyGuid(First, &Reference), First);
  EXPECT_EQ(memcmp(Bytes + 1, &Reference, sizeof(GUID)), 0);
  EXPECT_EQ(Bytes[0], Canary);
  EXPECT_EQ(Bytes[17], Canary);
  CopyGuid(Second, First);
  EXPECT_TRUE(CompareGuid(First, Second));
  EXPECT_TRUE(CompareGuid(Second, &Reference));
  // A difference in either half is seen.
  for (size_t Index : {0, 7, 8, 15}) {
    // Flips one bit of the second GUID, and the same operation after the check restores it, so
    // each turn differs in a single byte. The indexes are the first and last byte of each 8-byte
    // half.
    Bytes[19 + Index] ^= 1;
    EXPECT_FALSE(CompareGuid(First, Second)) << "byte " << Index;
    Bytes[19 + Index] ^= 1;
  }
}

}  // namespace
