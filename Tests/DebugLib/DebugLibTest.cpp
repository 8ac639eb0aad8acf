// The debug console, assertions and port FIFO transfers, seen from the port bus.
#include <HostCpuFixture.h>
#include <Library/DebugLib.h>
#include <Library/IoLib.h>
#include <gtest/gtest.h>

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
    ASSERT ((Count < 2));
  }));
  EXPECT_EQ(Cpu.DebugOutput(), "ASSERT Tests/DebugLib/DebugLibTest.cpp(" + std::to_string(Line) + "): (Count < 2)\r\n");
  EXPECT_EQ(Cpu.LastAssertion(), "(Count < 2)");
  EXPECT_EQ(Cpu.HaltCount(), 1U);
}

TEST(DebugAssertTest, TrueConditionNeitherWritesNorHalts) {
  HostCpuFixture Cpu;
  EXPECT_FALSE(Cpu.RunAndCatchHalt([] { ASSERT ((1 + 1 == 2)); }));
  EXPECT_EQ(Cpu.DebugOutput(), "");
}

}  // namespace
