// The debug console: the probe answer follows the machine setting, written bytes reach the log
// file and memory while enabled and are dropped otherwise.
#include "DebugConsole/DebugConsole.h"

#include <TestFiles.h>

#include <gtest/gtest.h>

using namespace Emulator;
using TestSupport::ReadText;

namespace {

TEST(DebugConsole, ProbeAnswersOnlyWhenEnabled) {
  struct Case {
    bool Enabled;
    uint8_t Width;
    uint32_t Expected;
  };
  const Case Cases[] = {{true, 1, 0xE9}, {false, 1, 0xFF}, {true, 2, 0xFFE9}, {false, 4, 0xFFFFFFFF}};
  for (const auto &C : Cases) {
    Platform Machine;
    DebugConsole::Install(Machine, {.Enabled = C.Enabled, .LogFile = {}});
    EXPECT_EQ(Machine.Ports().Read(DebugConsolePort, C.Width), C.Expected) << C.Enabled << " width " << int(C.Width);
  }
}

TEST(DebugConsole, WrittenBytesReachLogAndMemory) {
  TestSupport::TemporaryFolder Scratch;
  auto LogFile = Scratch.Path() / "debug-console.log";
  Platform Machine;
  DebugConsoleService &Console = DebugConsole::Install(Machine, {.Enabled = true, .LogFile = LogFile});
  ASSERT_EQ(Console.LogError(), "");
  for (char Byte : std::string("ASSERT x\r\n")) Machine.Ports().Write(DebugConsolePort, 1, uint8_t(Byte));
  Machine.Ports().Write(DebugConsolePort, 2, 'O' | ('K' << 8));
  EXPECT_EQ(Console.Output(), "ASSERT x\r\nOK");
  // Complete lines are in the file already while the run goes on.
  EXPECT_EQ(ReadText(LogFile), "ASSERT x\r\n");

  Console.SetEnabled(false);
  EXPECT_EQ(Machine.Ports().Read(DebugConsolePort, 1), 0xFFu);
  Machine.Ports().Write(DebugConsolePort, 1, '!');
  EXPECT_EQ(Console.Output(), "ASSERT x\r\nOK");
}

TEST(DebugConsole, UnopenableLogIsReported) {
  Platform Machine;
  DebugConsoleService &Console =
      DebugConsole::Install(Machine, {.Enabled = true, .LogFile = "/nonexistent-dir-dpath/debug.log"});
  EXPECT_NE(Console.LogError().find("/nonexistent-dir-dpath/debug.log"), std::string::npos);
  Machine.Ports().Write(DebugConsolePort, 1, 'A');
  EXPECT_EQ(Console.Output(), "A");
}

}  // namespace
