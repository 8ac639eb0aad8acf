// The debug console, assertions and port FIFO transfers, seen from the port bus.
#include <HostCpuFixture.h>
#include <Library/DebugLib.h>
#include <Library/IoLib.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(DebugAssertTest, HaltsAfterWritingFileLineAndCondition) {
  HostCpuFixture Cpu;
  int Line = 0;
  // The test source sees the C library's NULL, so the condition here avoids it; the library
  // tests check the "((void *) 0)" spelling of firmware code.
  UINTN Count = 3;
  EXPECT_TRUE(Cpu.RunAndCatchHalt([&] {
    Line = __LINE__ + 1;
    ASSERT((Count < 2));
  }));
  EXPECT_EQ(Cpu.DebugOutput(), "ASSERT Tests/DebugLib/DebugLibTest.cpp(" + std::to_string(Line) + "): (Count < 2)\r\n");
  EXPECT_EQ(Cpu.LastAssertion(), "(Count < 2)");
  EXPECT_EQ(Cpu.HaltCount(), 1U);
}

TEST(DebugAssertTest, TrueConditionNeitherWritesNorHalts) {
  HostCpuFixture Cpu;
  EXPECT_FALSE(Cpu.RunAndCatchHalt([] { ASSERT((1 + 1 == 2)); }));
  EXPECT_EQ(Cpu.DebugOutput(), "");
}

TEST(DebugAssertTest, LongDescriptionIsCutToTheLineBuffer) {
  HostCpuFixture Cpu;
  std::string Description(400, 'd');
  EXPECT_TRUE(Cpu.RunAndCatchHalt([&] { DebugAssert("File.cpp", 7, Description.c_str()); }));
  ASSERT_EQ(Cpu.DebugOutput().size(), 255U);
  EXPECT_EQ(Cpu.DebugOutput().substr(0, 20), "ASSERT File.cpp(7): ");
}

// The probe decides, once, whether any debug text reaches the port; halting never depends on it.
struct ProbeCase {
  bool ConsolePresent;
  const char *ExpectedMessage;
};

class DebugPortProbeTest : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(DebugPortProbeTest, MessagesAndAssertionsFollowTheProbe) {
  HostCpuFixture Cpu(GetParam().ConsolePresent);
  EXPECT_EQ(Cpu.DebugPortReads(), 1U);
  EXPECT_EQ(DebugPortPresent(), GetParam().ConsolePresent ? TRUE : FALSE);

  DEBUG((DEBUG_INFO, "value %d\n", 42));
  EXPECT_EQ(Cpu.DebugOutput(), GetParam().ExpectedMessage);

  Cpu.ClearDebugOutput();
  Cpu.ClearPortWrites();
  EXPECT_TRUE(Cpu.RunAndCatchHalt([] { DebugAssert("F.cpp", 1, "X"); }));
  EXPECT_EQ(Cpu.DebugOutput(), GetParam().ConsolePresent ? "ASSERT F.cpp(1): X\r\n" : "");
  if (!GetParam().ConsolePresent) {
    EXPECT_TRUE(Cpu.PortWrites().empty());
  }
  EXPECT_EQ(Cpu.DebugPortReads(), 1U);  // printing never probes again
}

INSTANTIATE_TEST_SUITE_P(Console, DebugPortProbeTest,
                         ::testing::Values(ProbeCase{true, "value 42\r\n"}, ProbeCase{false, ""}));

TEST(DebugPortProbeTest, OnlyTheAnswerE9MeansPresent) {
  HostCpuFixture Cpu(false);
  for (UINT8 Answer : {0x00, 0xE8, 0xEA, 0xFF, 0x69}) {
    Cpu.SetDebugPortAnswer(Answer);
    EXPECT_FALSE(DebugPortPresent()) << unsigned(Answer);
  }
  Cpu.SetDebugConsolePresent(true);
  EXPECT_TRUE(DebugPortPresent());
}

TEST(DebugPrintTest, MessageIsCutTo255Characters) {
  HostCpuFixture Cpu;
  std::string Long(300, 'x');
  DEBUG((DEBUG_ERROR, "%a", Long.c_str()));
  EXPECT_EQ(Cpu.DebugOutput(), std::string(255, 'x'));
}

TEST(DebugPrintTest, EveryLevelIsPrinted) {
  HostCpuFixture Cpu;
  for (UINT32 Level : {DEBUG_ERROR, DEBUG_INFO, DEBUG_INFO | DEBUG_LOAD, 0U}) DEBUG((Level, "a"));
  EXPECT_EQ(Cpu.DebugOutput(), "aaaa");
}

TEST(AssertEfiErrorTest, ErrorPrintsStatusLineThenAssertionLine) {
  HostCpuFixture Cpu;
  int Line = 0;
  EXPECT_TRUE(Cpu.RunAndCatchHalt([&] {
    EFI_STATUS Status = EFI_NOT_FOUND;
    Line = __LINE__ + 1;
    ASSERT_EFI_ERROR(Status);
  }));
  EXPECT_EQ(Cpu.DebugOutput(), "\r\nASSERT_EFI_ERROR (Status = Not Found)\r\nASSERT Tests/DebugLib/DebugLibTest.cpp(" +
                                   std::to_string(Line) + "): !EFI_ERROR (Status)\r\n");
}

TEST(AssertEfiErrorTest, SuccessAndWarningsPass) {
  HostCpuFixture Cpu;
  for (EFI_STATUS Status : {EFI_SUCCESS, EFI_WARN_BUFFER_TOO_SMALL}) {
    EXPECT_FALSE(Cpu.RunAndCatchHalt([&] { ASSERT_EFI_ERROR(Status); }));
  }
  EXPECT_EQ(Cpu.DebugOutput(), "");
}

// The host processor is never an SEV guest, so these are the string-instruction path; the bus
// sees each element in order with its width.
TEST(IoFifoTest, WritesElementsInOrderWithTheirWidth) {
  HostCpuFixture Cpu(false);
  // One spare byte in front makes the buffers unaligned for 16- and 32-bit elements.
  alignas(4) UINT8 Storage[13] = {0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC};
  UINT8 *Bytes = Storage + 1;
  IoWriteFifo8(0x80, 3, Bytes);
  IoWriteFifo16(0x1F0, 2, Bytes);
  IoWriteFifo32(0xCF8, 2, Bytes);
  std::vector<PortWrite> Expected = {
      {0x80, 1, 0x11},    {0x80, 1, 0x22},        {0x80, 1, 0x33},        {0x1F0, 2, 0x2211},
      {0x1F0, 2, 0x4433}, {0xCF8, 4, 0x44332211}, {0xCF8, 4, 0x88776655},
  };
  EXPECT_EQ(Cpu.PortWrites(), Expected);
}

TEST(IoFifoTest, ReadsElementsInOrderAndStopsAtCount) {
  HostCpuFixture Cpu(false);
  UINT32 Next = 0x01;
  Cpu.PortReadHandler = [&](UINT16 Port, UINT8 Width) {
    EXPECT_EQ(Port, 0x60);
    UINT32 Value = Next * (Width == 1 ? 1U : Width == 2 ? 0x0101U : 0x01010101U);
    Next++;
    return Value;
  };
  UINT8 Buffer[11];
  std::memset(Buffer, 0xEE, sizeof(Buffer));
  IoReadFifo8(0x60, 2, Buffer);
  IoReadFifo16(0x60, 1, Buffer + 2);
  IoReadFifo32(0x60, 1, Buffer + 4);
  const UINT8 Expected[11] = {0x01, 0x02, 0x03, 0x03, 0x04, 0x04, 0x04, 0x04, 0xEE, 0xEE, 0xEE};
  EXPECT_EQ(std::memcmp(Buffer, Expected, sizeof(Buffer)), 0);
  EXPECT_FALSE(IoIsSevWithoutEs());
}

}  // namespace
