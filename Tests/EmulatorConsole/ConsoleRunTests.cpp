// Scripted runs: a firmware body on the platform draws on the system table's console and reads
// keys through WaitForKey while a key script types, waits for text, captures the screen and
// finally ends the run.
#include "Console/Console.h"

#include <TestFiles.h>

#include <Protocol/SimpleTextInEx.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace Emulator;

namespace {

std::string ReadFile(const std::filesystem::path &File) {
  std::ifstream Input(File, std::ios::binary);
  std::stringstream Text;
  Text << Input.rdbuf();
  return Text.str();
}

struct ScriptedMachine {
  Platform Machine;
  std::shared_ptr<ConsoleRun> Run = std::make_shared<ConsoleRun>();
  ConsoleService *Console = nullptr;
  // The captures' folder, the machine's own: the host and PE copies of a test run at once.
  TestSupport::TemporaryFolder Scratch;
  std::filesystem::path Folder = Scratch.Path() / "screens";

  explicit ScriptedMachine(const std::string &Script) {
    std::string Error;
    Run->Script = ParseKeyScript(Script, "t.keys", Error);
    EXPECT_TRUE(Run->Script) << Error;
    Run->ScreenDirectory = Folder;
    ConsoleSettings Settings;  // a text console, 80x25
    Console = &ConsoleService::Install(Machine, Settings, Run);
  }
};

void Print(const char16_t *Text) {
  EFI_SYSTEM_TABLE &Table = Platform::Active()->SystemTable();
  Table.ConOut->OutputString(Table.ConOut, const_cast<CHAR16 *>(reinterpret_cast<const CHAR16 *>(Text)));
}

// Waits for one key through WaitForKey and returns it.
EFI_INPUT_KEY ReadKey() {
  Platform &Machine = *Platform::Active();
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *ConIn = Machine.SystemTable().ConIn;
  EFI_INPUT_KEY Key{};
  while (ConIn->ReadKeyStroke(ConIn, &Key) == EFI_NOT_READY) {
    UINTN Index = 0;
    Machine.BootServices().WaitForEvent(1, &ConIn->WaitForKey, &Index);
  }
  return Key;
}

// A menu that names every key it reads until Esc.
void Menu() {
  Print(u"Menu\r\n");
  for (;;) {
    const EFI_INPUT_KEY Key = ReadKey();
    if (Key.ScanCode == SCAN_ESC) return;
    if (Key.ScanCode == SCAN_DOWN)
      Print(u"[down]");
    else if (Key.UnicodeChar == CHAR_CARRIAGE_RETURN)
      Print(u"[enter]\r\n");
    else {
      const char16_t Text[2] = {static_cast<char16_t>(Key.UnicodeChar), 0};
      Print(Text);
    }
  }
}

TEST(ScriptedRun, KeysArriveInOrderAndCapturesShowTheScreenAtThatStep) {
  ScriptedMachine Machine(
      "wait \"Menu\"\n"
      "key Down\n"
      "capture after-down\n"
      "type \"hi\\n\"\n"
      "capture typed attributes\n"
      "key Esc\n");
  const RunEnd End = Machine.Machine.Run(Menu);
  EXPECT_EQ(End.Kind, RunEndKind::Returned);
  EXPECT_EQ(End.Status, EFI_SUCCESS);
  ASSERT_EQ(Machine.Run->Written.size(), 2u);
  EXPECT_EQ(Machine.Run->Written[0].filename(), "001-after-down.txt");
  EXPECT_EQ(Machine.Run->Written[1].filename(), "002-typed.txt");
  EXPECT_EQ(ReadFile(Machine.Run->Written[0]), "Menu\n[down]\n" + std::string(23, '\n'));
  EXPECT_EQ(ReadFile(Machine.Run->Written[1]).substr(0, 25), "Menu\n[down]hi[enter]\n\n\n\n\n");
  EXPECT_TRUE(std::filesystem::exists(Machine.Folder / "002-typed.attributes.txt"));
  EXPECT_EQ(Machine.Run->NextStep, Machine.Run->Script->Steps.size());
}

TEST(ScriptedRun, UsedUpScriptEndsTheRunCleanlyWithTheLastScreen) {
  ScriptedMachine Machine("key \"a\"\n");
  const RunEnd End = Machine.Machine.Run(Menu);
  EXPECT_EQ(End.Kind, RunEndKind::Returned);
  EXPECT_EQ(End.Status, EFI_SUCCESS);
  EXPECT_EQ(End.Message, "key script ended");
  EXPECT_TRUE(Machine.Run->ScriptEnded);
  EXPECT_EQ(Machine.Run->LastScreen.substr(0, 7), "Menu\na\n");
}

TEST(ScriptedRun, WaitThatTimesOutEndsTheRunAsAFaultAndKeepsTheScreen) {
  ScriptedMachine Machine("key \"x\"\nwait \"Never\" within 2s\nkey Esc\n");
  const RunEnd End = Machine.Machine.Run(Menu);
  EXPECT_EQ(End.Kind, RunEndKind::Fault);
  EXPECT_EQ(End.Status, EFI_TIMEOUT);
  EXPECT_EQ(End.Message, "t.keys:2: wait for \"Never\" timed out after 2 s");
  EXPECT_EQ(Machine.Run->Failure, End.Message);
  EXPECT_GE(Machine.Machine.Now(), 2'000'000'000ULL) << "the wait lasted its time on the virtual clock";
  EXPECT_LT(Machine.Machine.Now(), 3'000'000'000ULL);
  ASSERT_EQ(Machine.Run->Written.size(), 1u);
  EXPECT_EQ(Machine.Run->Written[0].filename(), "001-timeout.txt");
  EXPECT_EQ(ReadFile(Machine.Run->Written[0]).substr(0, 7), "Menu\nx\n");
  EXPECT_EQ(Machine.Run->LastScreen.substr(0, 7), "Menu\nx\n");
}

void EFIAPI DrawReady(EFI_EVENT, VOID *) { Print(u"Ready"); }

TEST(ScriptedRun, WaitSucceedsWhenATimerDrawsTheTextLater) {
  ScriptedMachine Machine("wait \"Ready\" within 5s\nkey Esc\n");
  const RunEnd End = Machine.Machine.Run([] {
    Platform &Platform = *Platform::Active();
    EFI_BOOT_SERVICES &Bs = Platform.BootServices();
    // A timer notification draws the text after three seconds while the menu waits for keys.
    EFI_EVENT Timer = nullptr;
    Bs.CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, DrawReady, nullptr, &Timer);
    Bs.SetTimer(Timer, TimerRelative, 30'000'000);
    Menu();
    Bs.CloseEvent(Timer);
  });
  EXPECT_EQ(End.Kind, RunEndKind::Returned);
  EXPECT_EQ(End.Message, "");
  EXPECT_GE(Machine.Machine.Now(), 3'000'000'000ULL);
}

TEST(ScriptedRun, KeysWaitUntilFirmwareWaitsForAKey) {
  ScriptedMachine Machine("key \"k\"\npause 5s\nkey Esc\n");
  uint64_t KeyTime = 0;
  const RunEnd End = Machine.Machine.Run([&] {
    Platform &Platform = *Platform::Active();
    EFI_BOOT_SERVICES &Bs = Platform.BootServices();
    // A wait on a timer alone lets the clock run; the script's key is not taken here.
    EFI_EVENT Timer = nullptr;
    Bs.CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &Timer);
    Bs.SetTimer(Timer, TimerRelative, 10'000'000);  // one second
    UINTN Index = 0;
    Bs.WaitForEvent(1, &Timer, &Index);
    Bs.CloseEvent(Timer);
    EFI_INPUT_KEY Key{};
    EXPECT_EQ(Platform.SystemTable().ConIn->ReadKeyStroke(Platform.SystemTable().ConIn, &Key), EFI_NOT_READY);
    Key = ReadKey();
    EXPECT_EQ(Key.UnicodeChar, u'k');
    KeyTime = Platform.Now();
    Key = ReadKey();
    EXPECT_EQ(Key.ScanCode, SCAN_ESC);
  });
  EXPECT_EQ(End.Kind, RunEndKind::Returned);
  EXPECT_EQ(KeyTime, 1'000'000'000ULL);
  EXPECT_GE(Machine.Machine.Now(), 6'000'000'000ULL) << "the pause let five seconds pass";
}

// Programs that poll for keys instead of waiting get the script's keys too: one that reads
// ConIn in a loop with a stall between reads, one that checks WaitForKey in a busy loop, and one
// that reads the extended protocol in a busy loop.
EFI_INPUT_KEY PollWithStall() {
  Platform &Machine = *Platform::Active();
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *ConIn = Machine.SystemTable().ConIn;
  EFI_INPUT_KEY Key{};
  while (ConIn->ReadKeyStroke(ConIn, &Key) == EFI_NOT_READY) Machine.BootServices().Stall(10'000);
  return Key;
}
EFI_INPUT_KEY PollWaitForKey() {
  Platform &Machine = *Platform::Active();
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *ConIn = Machine.SystemTable().ConIn;
  while (Machine.BootServices().CheckEvent(ConIn->WaitForKey) == EFI_NOT_READY) {
  }
  EFI_INPUT_KEY Key{};
  EXPECT_EQ(ConIn->ReadKeyStroke(ConIn, &Key), EFI_SUCCESS);
  return Key;
}
EFI_INPUT_KEY PollExtended() {
  Platform &Machine = *Platform::Active();
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *InputEx = nullptr;
  Machine.BootServices().HandleProtocol(Machine.SystemTable().ConsoleInHandle, &gEfiSimpleTextInputExProtocolGuid,
                                        reinterpret_cast<void **>(&InputEx));
  EFI_KEY_DATA Data{};
  while (InputEx->ReadKeyStrokeEx(InputEx, &Data) == EFI_NOT_READY) {
  }
  return Data.Key;
}

using KeyReader = EFI_INPUT_KEY (*)();
KeyReader mReader = nullptr;

// The menu of Menu(), reading its keys with mReader.
void PollingMenu() {
  Print(u"Menu\r\n");
  for (;;) {
    const EFI_INPUT_KEY Key = mReader();
    if (Key.ScanCode == SCAN_ESC) return;
    const char16_t Text[2] = {static_cast<char16_t>(Key.UnicodeChar), 0};
    Print(Key.ScanCode == SCAN_DOWN ? u"[down]" : Text);
  }
}

TEST(ScriptedRun, ProgramsThatPollGetTheKeys) {
  const std::pair<const char *, KeyReader> Readers[] = {
      {"ReadKeyStroke and Stall", PollWithStall},
      {"CheckEvent on WaitForKey", PollWaitForKey},
      {"ReadKeyStrokeEx", PollExtended},
  };
  for (const auto &[Name, Reader] : Readers) {
    SCOPED_TRACE(Name);
    mReader = Reader;
    ScriptedMachine Machine("wait \"Menu\"\nkey Down\ncapture after-down\ntype \"hi\"\ncapture typed\nkey Esc\n");
    const RunEnd End = Machine.Machine.Run(PollingMenu);
    EXPECT_EQ(End.Kind, RunEndKind::Returned) << End.Describe();
    ASSERT_EQ(Machine.Run->Written.size(), 2u);
    EXPECT_EQ(ReadFile(Machine.Run->Written[0]).substr(0, 12), "Menu\n[down]\n");
    EXPECT_EQ(ReadFile(Machine.Run->Written[1]).substr(0, 14), "Menu\n[down]hi\n");
    // A poller is also told when the script is used up.
    ScriptedMachine UsedUp("key \"a\"\n");
    const RunEnd Ended = UsedUp.Machine.Run(PollingMenu);
    EXPECT_EQ(Ended.Kind, RunEndKind::Returned);
    EXPECT_EQ(Ended.Message, "key script ended");
  }
}

// A busy poll that never gets its text still times out: each unanswered poll lets the clock
// move on.
TEST(ScriptedRun, WaitTimesOutForABusyPoller) {
  mReader = PollWaitForKey;
  ScriptedMachine Machine("wait \"Never\" within 2s\n");
  const RunEnd End = Machine.Machine.Run(PollingMenu);
  EXPECT_EQ(End.Kind, RunEndKind::Fault);
  EXPECT_EQ(End.Message, "t.keys:1: wait for \"Never\" timed out after 2 s");
  EXPECT_LT(Machine.Machine.Now(), 2'100'000'000ULL);
}

// While firmware stalls with a message on the screen, a wait for the message is met and the
// captures after it are taken; a key after them waits until the firmware waits for one.
TEST(ScriptedRun, StallShowsTheScreenToTheScript) {
  ScriptedMachine Machine("wait \"Failed\"\ncapture failed\nkey Esc\n");
  bool KeyDuringStall = true;
  const RunEnd End = Machine.Machine.Run([&] {
    Platform &Platform = *Platform::Active();
    Print(u"Failed to start\r\n");
    Platform.BootServices().Stall(3'000'000);
    EFI_INPUT_KEY Key{};
    KeyDuringStall = Platform.SystemTable().ConIn->ReadKeyStroke(Platform.SystemTable().ConIn, &Key) == EFI_SUCCESS;
    EXPECT_EQ(Machine.Run->Written.size(), 1u);
    Print(u"Menu\r\n");
    Menu();
  });
  EXPECT_EQ(End.Kind, RunEndKind::Returned) << End.Describe();
  EXPECT_FALSE(KeyDuringStall);
  ASSERT_EQ(Machine.Run->Written.size(), 1u);
  EXPECT_EQ(ReadFile(Machine.Run->Written[0]).substr(0, 16), "Failed to start\n");
  EXPECT_GE(Machine.Machine.Now(), 3'000'000'000ULL);
}

TEST(ScriptedRun, HeadlessRunWithoutScriptEndsAtTheFirstWaitForAKey) {
  Platform Machine;
  auto Run = std::make_shared<ConsoleRun>();
  ConsoleService::Install(Machine, ConsoleSettings{}, Run);
  const RunEnd End = Machine.Run(Menu);
  EXPECT_EQ(End.Kind, RunEndKind::Returned);
  EXPECT_EQ(End.Message, "no key script: the run ended at the first wait for a key");
  EXPECT_EQ(Run->LastScreen.substr(0, 5), "Menu\n");
}

}  // namespace
