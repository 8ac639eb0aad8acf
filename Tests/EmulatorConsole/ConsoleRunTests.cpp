// Scripted runs: a firmware body on the platform draws on the system table's console and reads
// keys through WaitForKey while a key script types, waits for text, captures the screen and
// finally ends the run.
#include "Console/Console.h"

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
  std::filesystem::path Folder;

  explicit ScriptedMachine(const std::string &Script) {
    Folder = std::filesystem::path(testing::TempDir()) /
             ("console-run-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(Folder);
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
