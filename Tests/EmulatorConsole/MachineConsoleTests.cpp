// End to end: the console test machine (Tests/EmulatorConsole/ConsoleTest.toml) started the way
// `emu run --headless --keys` starts it, its application drawing through the system table and
// reading scripted keys; the captures are compared with the expected screens.
#include "Console/Console.h"
#include "Machine/MachineStartup.h"

#include <ImageMode.h>
#include <TestFiles.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace Emulator;

namespace {

// Starts the console test machine with a key script and checks how the run ended and what it
// captured. ConsoleTestRun does all the work in its constructor, so a test only inspects the
// finished run. The ConsoleRun object is shared with the start options, which keeps the script's
// progress, failure text and written files readable afterwards. A failed setup returns before the
// machine starts, so each test asserts that there is a boot before it calls End.
std::string ReadFile(const std::filesystem::path &File) {
  std::ifstream Input(File, std::ios::binary);
  std::stringstream Text;
  Text << Input.rdbuf();
  return Text.str();
}

struct ConsoleTestRun {
  std::shared_ptr<ConsoleRun> Console = std::make_shared<ConsoleRun>();
  MachineReport Report;
  TestSupport::TemporaryFolder Scratch;  // the run's own: the host and PE copies run at once

  explicit ConsoleTestRun(const std::string &Script) {
    std::string Error;
    auto Machine = LoadMachineFile(CONSOLE_TEST_MACHINE, MachineDeviceKinds(), Error);
    if (!Machine) {
      // Recorded without a fatal assertion, which GoogleTest does not allow in a constructor; the
      // early return stops the setup instead.
      ADD_FAILURE() << Error;
      return;
    }
    Console->Script = ParseKeyScript(Script, "test.keys", Error);
    if (!Console->Script) {
      ADD_FAILURE() << Error;
      return;
    }
    Console->ScreenDirectory = Scratch.Path() / "screens";
    StartOptions Options;
    Options.ImageDirectory = TestSupport::ImageFolder(CONSOLE_TEST_IMAGE_DIR);
    Options.PeImages = TestSupport::PeImageMode();
    Options.Headless = true;
    Options.Console = Console;
    Report = RunMachine(*Machine, Options);
    EXPECT_EQ(Report.Error, "");
  }
  // Gives the end of the last boot, and needs at least one in the report.
  const RunEnd &End() const { return Report.Boots.back().End; }
};

TEST(MachineConsole, CaptureOfTheDrawnBoxMatchesTheExpectedScreen) {
  ConsoleTestRun Run("wait \"Console test\"\ncapture start\nkey Esc\n");
  ASSERT_FALSE(Run.Report.Boots.empty());
  EXPECT_EQ(Run.End().Kind, RunEndKind::Returned);
  EXPECT_EQ(Run.End().Status, EFI_SUCCESS);
  ASSERT_EQ(Run.Console->Written.size(), 1u);
  EXPECT_EQ(ReadFile(Run.Console->Written[0]), ReadFile(CONSOLE_TEST_EXPECTED "/ConsoleTestStart.txt"));
}

TEST(MachineConsole, VideoModeSwitchFromFirmwareRestartsTheConsoleOnTheNewResolution) {
  // The wait after each key lets the application redraw before the next key is sent. The two F2
  // presses go from 800x600 to 1024x768 and back.
  ConsoleTestRun Run(
      "wait \"at 800x600\"\nkey Down\nwait \"Last key: Down\"\nkey F2\n"
      "wait \"Text mode 80x25 at 1024x768\"\nkey F2\nwait \"at 800x600\"\ncapture back\nkey Esc\n");
  ASSERT_FALSE(Run.Report.Boots.empty());
  EXPECT_EQ(Run.End().Kind, RunEndKind::Returned) << Run.End().Describe();
  EXPECT_EQ(Run.Console->Failure, "");
  // Equal only when no step of the script was left over as the application returned.
  EXPECT_EQ(Run.Console->NextStep, Run.Console->Script->Steps.size());
}

TEST(MachineConsole, WaitThatTimesOutEndsTheMachineWithTheLastScreen) {
  ConsoleTestRun Run("wait \"Console test\"\nkey Up\nwait \"Boot Manager\" within 3s\n");
  ASSERT_FALSE(Run.Report.Boots.empty());
  EXPECT_EQ(Run.End().Kind, RunEndKind::Fault);
  EXPECT_EQ(Run.End().Status, EFI_TIMEOUT);
  EXPECT_EQ(Run.Console->Failure, "test.keys:3: wait for \"Boot Manager\" timed out after 3 s");
  EXPECT_NE(Run.Console->LastScreen.find("Last key: Up"), std::string::npos) << Run.Console->LastScreen;
  // The script has no capture command, so the one file is the screen saved by the timeout.
  ASSERT_EQ(Run.Console->Written.size(), 1u);
  EXPECT_EQ(Run.Console->Written[0].filename(), "001-timeout.txt");
}

}  // namespace
