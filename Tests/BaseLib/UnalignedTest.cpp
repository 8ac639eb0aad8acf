// Little-endian reads and writes at every alignment.
#include <HostCpuFixture.h>
#include <Library/BaseLib.h>
#include <gtest/gtest.h>

#include <array>

namespace {

// The little-endian value of Width bytes at Bytes, assembled one byte at a time.
UINT64 Assemble(const UINT8 *Bytes, unsigned Width) {
  UINT64 Value = 0;
  // The cast has to come before the shift: a promoted UINT8 is an int, too narrow for shifts of up
  // to 56 bits. The bytes 78 56 34 12 give 0x12345678.
  for (unsigned Index = 0; Index < Width; Index++) Value |= (UINT64)Bytes[Index] << (8 * Index);
  return Value;
}

TEST(UnalignedTest, ReadsAtEveryOffset) {
  alignas(8) std::array<UINT8, 24> Bytes;
  // A step of 7 gives all 24 bytes different values, so a read from the wrong offset yields a
  // different result.
  for (size_t Index = 0; Index < Bytes.size(); Index++) Bytes[Index] = (UINT8)(0xA0 + Index * 7);
  for (size_t Offset = 0; Offset < 8; Offset++) {
    SCOPED_TRACE(Offset);
    const UINT8 *At = Bytes.data() + Offset;
    EXPECT_EQ(ReadUnaligned16(At), Assemble(At, 2));
    EXPECT_EQ(ReadUnaligned32(At), Assemble(At, 4));
    EXPECT_EQ(ReadUnaligned64(At), Assemble(At, 8));
  }
  // A fixed value that does not depend on Assemble. The leading 0xFF forces an odd offset within
  // the array and would show in a read that started one byte early.
  const UINT8 Known[] = {0xFF, 0x78, 0x56, 0x34, 0x12};
  EXPECT_EQ(ReadUnaligned32(Known + 1), 0x12345678U);
}

TEST(UnalignedTest, WritesTouchOnlyTheirBytes) {
  for (unsigned Width : {2U, 4U, 8U}) {
    // Odd offsets are misaligned for all three widths. The furthest write ends at byte 14, so
    // there are untouched bytes on both sides.
    for (size_t Offset = 1; Offset < 8; Offset += 2) {
      SCOPED_TRACE(testing::Message() << Width << " bytes at " << Offset);
      alignas(8) std::array<UINT8, 24> Bytes;
      Bytes.fill(0xEE);
      UINT8 *At = Bytes.data() + Offset;
      // Counted from the low end, byte n is 0x11 * (n + 1), which lets the check below compute
      // each expected byte.
      const UINT64 Value = 0x8877665544332211ULL;
      switch (Width) {
        case 2: EXPECT_EQ(WriteUnaligned16(At, (UINT16)Value), (UINT16)Value); break;
        case 4: EXPECT_EQ(WriteUnaligned32(At, (UINT32)Value), (UINT32)Value); break;
        default: EXPECT_EQ(WriteUnaligned64(At, Value), Value); break;
      }
      for (size_t Index = 0; Index < Bytes.size(); Index++) {
        bool Inside = Index >= Offset && Index < Offset + Width;
        // Two bytes written at offset 3 leave 0x11 in byte 3, 0x22 in byte 4 and the 0xEE fill
        // everywhere else.
        EXPECT_EQ(Bytes[Index], Inside ? (UINT8)(0x11 * (Index - Offset + 1)) : 0xEE) << "byte " << Index;
      }
    }
  }
}

TEST(UnalignedTest, NullAddressAsserts) {
  HostCpuFixture Cpu;
  // Reads and writes check the address with the same expression, so one expected text serves every
  // call.
  const std::function<void()> Calls[] = {
      [] { ReadUnaligned16(nullptr); },     [] { ReadUnaligned32(nullptr); },     [] { ReadUnaligned64(nullptr); },
      [] { WriteUnaligned16(nullptr, 1); }, [] { WriteUnaligned32(nullptr, 1); }, [] { WriteUnaligned64(nullptr, 1); },
  };
  for (const auto &Call : Calls) {
    Cpu.ClearDebugOutput();
    EXPECT_TRUE(Cpu.RunAndCatchHalt(Call));
    EXPECT_EQ(Cpu.LastAssertion(), "Buffer != ((void *) 0)");
  }
}

}  // namespace
