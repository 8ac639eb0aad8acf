// The form browser end to end: `emu run --headless` on a machine that starts the browser test
// application (Tests/EmulatorBrowser/Images/BrowserTestApp), driven by key scripts. The screens
// are captured after navigation; what the browser submitted, the callbacks the application
// heard and the action request SendForm reported are read back from the machine's store.
#include "EmuProcess.h"

#include <TestFormSet.h>

#include <gtest/gtest.h>

namespace Emulator {
namespace {

namespace T = TestFormSet;

// Runs a whole emulated machine for each script and judges the browser by what the run leaves
// behind. RunBrowser writes the machine file and the keys into a scratch folder, starts the
// emulator there, then gathers the exit result, the captured screens and four stored variables
// into an Outcome. The tests compare the screens as text, while Calls and RequestOf turn the raw
// variable bytes into values that can be compared. An empty optional means that the variable was
// not found after the run, which some tests expect.
struct Outcome {
  EmuResult Run;
  std::vector<std::string> Screens;              // the captures, in order
  std::optional<std::vector<uint8_t>> Data;      // TestData: the buffer store as routed
  std::optional<std::vector<uint8_t>> Log;       // BrowserLog: the callbacks
  std::optional<std::vector<uint8_t>> Request;   // BrowserRequest: request and status
  std::optional<std::vector<uint8_t>> EfiStore;  // TestVar: the EFI variable store
};

Outcome RunBrowser(const std::string &Script, const std::string &LoadOptions = "") {
  TemporaryFolder Scratch;
  const std::string Machine =
      "[machine]\nstore = \"vars.bin\"\n\n[[image]]\nname = \"BrowserTestApp\"\n"
      "type = \"application\"\n" +
      (LoadOptions.empty() ? "" : "load-options = \"" + LoadOptions + "\"\n");
  WriteFile(Scratch.Path() / "machine.toml", std::vector<uint8_t>(Machine.begin(), Machine.end()));
  WriteFile(Scratch.Path() / "script.keys", std::vector<uint8_t>(Script.begin(), Script.end()));
  Outcome Result;
  Result.Run =
      RunEmu(Scratch, {"run", "--machine", (Scratch.Path() / "machine.toml").string(), "--images", EMU_IMAGE_DIR,
                       "--headless", "--keys", (Scratch.Path() / "script.keys").string(), "--screen-dir",
                       (Scratch.Path() / "screens").string(), "--store", (Scratch.Path() / "vars.bin").string()});
  // The order of a directory listing is unspecified, so each pass scans the whole folder for one
  // number: 001-, then 002-, and so on. The first number without a file ends the loop, which also
  // covers a run that made no screens folder.
  for (unsigned Index = 1;; ++Index) {
    bool Found = false;
    if (std::filesystem::exists(Scratch.Path() / "screens")) {
      for (const auto &Entry : std::filesystem::directory_iterator(Scratch.Path() / "screens")) {
        const std::string Name = Entry.path().filename().string();
        char Prefix[8];
        std::snprintf(Prefix, sizeof Prefix, "%03u-", Index);
        // rfind with position 0 matches only at the start of the name. The .attributes files are
        // passed over so that they don't count as screens and upset the sizes and indexes the
        // tests rely on.
        if (Name.rfind(Prefix, 0) == 0 && Name.find(".attributes") == std::string::npos) {
          Result.Screens.push_back(ReadText(Entry.path()));
          Found = true;
        }
      }
    }
    if (!Found) break;
  }
  std::string Error;
  auto Store = VariableStore::Open(Scratch.Path() / "vars.bin", {}, Error);
  // If the store can't be opened, the four optionals stay empty, just as if the variables had
  // never been written.
  if (Store != nullptr) {
    // Returns the bytes by value, because Found comes from Store, which is gone once this function
    // returns.
    auto Take = [&](std::u16string_view Name, const EFI_GUID &Guid) -> std::optional<std::vector<uint8_t>> {
      const Variable *Found = Store->Find(Name, Guid);
      if (Found == nullptr) return std::nullopt;
      return Found->Data;
    };
    Result.Data = Take(u"TestData", T::FormSetGuid);
    Result.Log = Take(u"BrowserLog", T::FormSetGuid);
    Result.Request = Take(u"BrowserRequest", T::FormSetGuid);
    Result.EfiStore = Take(u"TestVar", T::EfiStoreGuid);
  }
  return Result;
}

// One record of the callback log, eight bytes when stored: two for the action, two for the
// question and four for the value.
struct Call {
  uint16_t Action;
  uint16_t Question;
  uint32_t Value;
  // Lets EXPECT_EQ compare whole vectors of calls, so order and number count as well as content.
  bool operator==(const Call &) const = default;
};

// A missing log gives an empty list, the same as a log without records.
std::vector<Call> Calls(const std::optional<std::vector<uint8_t>> &Log) {
  std::vector<Call> Result;
  if (!Log) return Result;
  // Only whole records are read: 20 bytes give the records at 0 and 8, and the last four bytes are
  // ignored.
  for (size_t At = 0; At + 8 <= Log->size(); At += 8) {
    const uint8_t *Bytes = Log->data() + At;
    // The fields are little-endian: 01 00 34 12 02 00 00 00 becomes action 1, question 0x1234,
    // value 2. The top byte is widened to unsigned before the shift, since as an int a value of
    // 0x80 or more would reach the sign bit.
    Result.push_back({uint16_t(Bytes[0] | Bytes[1] << 8), uint16_t(Bytes[2] | Bytes[3] << 8),
                      uint32_t(Bytes[4] | Bytes[5] << 8 | Bytes[6] << 16 | uint32_t(Bytes[7]) << 24)});
  }
  return Result;
}

uint32_t RequestOf(const Outcome &Result) {
  // A missing or wrongly sized variable gives a marker that matches none of the expected requests.
  // Zero would not do, as it is EFI_BROWSER_ACTION_REQUEST_NONE and would let a run that reported
  // nothing pass.
  if (!Result.Request || Result.Request->size() != 8) return 0xFFFFFFFF;
  const auto &Bytes = *Result.Request;
  // The request is the first four bytes; the status in the other four is not looked at.
  return uint32_t(Bytes[0] | Bytes[1] << 8 | Bytes[2] << 16 | uint32_t(Bytes[3]) << 24);
}

bool Contains(const std::string &Text, const std::string &Part) { return Text.find(Part) != std::string::npos; }

// Compared as a whole, so every space and frame character counts. It shows the starting values,
// and a second test uses it to check that returning from the sub form brings back the same screen.
const char MainScreen[] =
    "                                 Test Form Set\n"
    "                                      Main\n"
    "─────────────────────────────────────────────────────┬──────────────────────────\n"
    " Settings                                            │ Help\n"
    "  Text                     Second text               │\n"
    "  ►Go to sub form                                    │\n"
    "  ►Go to other form set                              │\n"
    "  Do it                                              │\n"
    "  Enabled                  [X]                       │\n"
    "  Choice                   <One>                     │\n"
    "  Time-out                 [5]                       │\n"
    "  Name                     [Tester]                  │\n"
    "  Order                    One                       │\n"
    "                           Two                       │\n"
    "                           Three                     │\n"
    "  Greyed                   [ ]                       │\n"
    "  Hidden                                             │\n"
    "  Between labels                                     │\n"
    "                                                     │\n"
    "                                                     │\n"
    "                                                     │\n"
    "                                                     │\n"
    "─────────────────────────────────────────────────────┴──────────────────────────\n"
    "\n"
    " ↑↓=Move Highlight  Enter=Select  Esc=Exit  F9=Reset to Defaults  F10=Save\n";

TEST(BrowserEndToEnd, EditedValuesAreSubmittedThroughRouteConfig) {
  // The highlight starts on "Go to sub form", as "Text" can't be selected, so four steps down
  // reach "Choice". From "Enabled", three more reach "Name", and six backspaces empty "Tester".
  auto Result = RunBrowser(
      "wait \"Test Form Set\"\n"
      "capture main\n"
      "key Down*4 Enter\n"  // the choice's pop-up
      "capture choice\n"
      "key Down Enter\n"    // "Two"
      "key Up Enter\n"      // clear "Enabled"
      "key Down*3 Enter\n"  // the name's editor
      "key Backspace*6\n"
      "type \"Emu\"\n"
      "key Enter\n"
      "capture edited\n"
      "key F10\n"
      "wait \"Changes saved.\"\n"
      "key Esc\n");
  EXPECT_EQ(Result.Run.ExitCode, 0) << Result.Run.Err;
  // Fatal, unlike the check before it, because the lines below index the three captures.
  ASSERT_EQ(Result.Screens.size(), 3u) << Result.Run.Err;
  EXPECT_EQ(Result.Screens[0], MainScreen);
  EXPECT_TRUE(Contains(Result.Screens[1], "│ Three            │")) << Result.Screens[1];
  EXPECT_TRUE(Contains(Result.Screens[2], "  Enabled                  [ ]")) << Result.Screens[2];
  EXPECT_TRUE(Contains(Result.Screens[2], "  Choice                   <Two>")) << Result.Screens[2];
  EXPECT_TRUE(Contains(Result.Screens[2], "  Name                     [Emu]")) << Result.Screens[2];
  // With the choice at 2 and the time-out unlike the checkbox, the conditional text is hidden.
  EXPECT_FALSE(Contains(Result.Screens[2], "  Hidden")) << Result.Screens[2];

  ASSERT_TRUE(Result.Data.has_value()) << Result.Run.Err;
  ASSERT_EQ(Result.Data->size(), T::BufferStoreSize);
  EXPECT_EQ((*Result.Data)[T::OffsetCheckBox], 0);
  EXPECT_EQ((*Result.Data)[T::OffsetOneOf], 2);
  // The string is stored as UTF-16, two bytes a character: 'E' at +0, 'm' at +2, 'u' at +4 and the
  // terminator at +6.
  EXPECT_EQ((*Result.Data)[T::OffsetString], 'E');
  EXPECT_EQ((*Result.Data)[T::OffsetString + 4], 'u');
  EXPECT_EQ((*Result.Data)[T::OffsetString + 6], 0);
  EXPECT_EQ(RequestOf(Result), EFI_BROWSER_ACTION_REQUEST_NONE);

  // The log must match exactly. The choice goes from 1 to 2 and is reported as changing before
  // changed; the edits of the checkbox and the name add no records. F10 brings the submitted pair
  // and the final Esc the close pair.
  const std::vector<Call> Expected = {
      {EFI_BROWSER_ACTION_FORM_OPEN, T::QuestionAction, 0},  {EFI_BROWSER_ACTION_FORM_OPEN, T::QuestionOneOf, 1},
      {EFI_BROWSER_ACTION_RETRIEVE, T::QuestionAction, 0},   {EFI_BROWSER_ACTION_RETRIEVE, T::QuestionOneOf, 1},
      {EFI_BROWSER_ACTION_CHANGING, T::QuestionOneOf, 2},    {EFI_BROWSER_ACTION_CHANGED, T::QuestionOneOf, 2},
      {EFI_BROWSER_ACTION_SUBMITTED, T::QuestionAction, 0},  {EFI_BROWSER_ACTION_SUBMITTED, T::QuestionOneOf, 2},
      {EFI_BROWSER_ACTION_FORM_CLOSE, T::QuestionAction, 0}, {EFI_BROWSER_ACTION_FORM_CLOSE, T::QuestionOneOf, 2},
  };
  EXPECT_EQ(Calls(Result.Log), Expected);
}

TEST(BrowserEndToEnd, LeavingUnsavedChangesAsksAndDiscardRestores) {
  // One changed checkbox is enough to make Esc ask. The "n" both discards and leaves, so the
  // script needs no further key.
  auto Result = RunBrowser(
      "wait \"Test Form Set\"\n"
      "key Down*3 Enter\n"  // clear "Enabled"
      "key Esc\n"
      "wait \"Changes not saved.\"\n"
      "capture prompt\n"
      "key \"n\"\n");
  EXPECT_EQ(Result.Run.ExitCode, 0) << Result.Run.Err;
  ASSERT_EQ(Result.Screens.size(), 1u);
  EXPECT_TRUE(Contains(Result.Screens[0], "│ Changes not saved. Press Y to save and exit, │")) << Result.Screens[0];
  EXPECT_TRUE(Contains(Result.Screens[0], "│ N to discard and exit, ESC to cancel.        │")) << Result.Screens[0];
  EXPECT_TRUE(Contains(Result.Screens[0], "Y=Save  N=Discard  Esc=Cancel")) << Result.Screens[0];
  EXPECT_FALSE(Result.Data.has_value());  // nothing was routed
  EXPECT_EQ(RequestOf(Result), EFI_BROWSER_ACTION_REQUEST_NONE);
}

TEST(BrowserEndToEnd, CallbacksSteerTheBrowser) {
  struct Case {
    const char *What;
    const char *Script;
    uint32_t Request;
    // Whether TestData should exist after the run, that is, whether anything reached the buffer
    // store.
    bool Routed;
  } Cases[] = {
      // The action asks the browser to exit: the changed checkbox is dropped.
      {"exit request", "wait \"Test Form Set\"\nkey Down*3 Enter Up Enter\n", EFI_BROWSER_ACTION_REQUEST_EXIT, false},
      // Choosing "Three" is refused in the changing callback: nothing changes, nothing is saved.
      {"refused change",
       "wait \"Test Form Set\"\nkey Down*4 Enter Down Down Enter F10\nwait \"Changes saved.\"\n"
       "key Esc\n",
       EFI_BROWSER_ACTION_REQUEST_NONE, false},
  };
  // The checks don't stop the loop, so a failing case still lets the next one run; What in the
  // message tells them apart.
  for (const Case &Each : Cases) {
    auto Result = RunBrowser(Each.Script);
    EXPECT_EQ(Result.Run.ExitCode, 0) << Each.What << "\n" << Result.Run.Err;
    EXPECT_EQ(RequestOf(Result), Each.Request) << Each.What;
    EXPECT_EQ(Result.Data.has_value(), Each.Routed) << Each.What;
  }
}

TEST(BrowserEndToEnd, SubFormBannerAndEfiVariableStore) {
  // The save happens inside the sub form, so the first Esc only goes back to the main form and the
  // second leaves the browser. Each wait holds the next keys back until the new form is on screen.
  auto Result = RunBrowser(
      "wait \"Test Form Set\"\n"
      "key Enter\n"  // "Go to sub form"
      "wait \"Variable flag\"\n"
      "capture sub\n"
      "key Enter F10\n"
      "wait \"Changes saved.\"\n"
      "key Esc\n"
      "wait \"Go to sub form\"\n"
      "capture back\n"
      "key Esc\n");
  EXPECT_EQ(Result.Run.ExitCode, 0) << Result.Run.Err;
  ASSERT_EQ(Result.Screens.size(), 2u);
  EXPECT_TRUE(Contains(Result.Screens[0], "                                      Sub\n")) << Result.Screens[0];
  // The line break after "Right" checks that this part of the banner ends its line.
  EXPECT_TRUE(Contains(Result.Screens[0], " Left") && Contains(Result.Screens[0], "Right\n")) << Result.Screens[0];
  EXPECT_TRUE(Contains(Result.Screens[0], "  Variable flag            [ ]")) << Result.Screens[0];
  EXPECT_EQ(Result.Screens[1], MainScreen);
  ASSERT_TRUE(Result.EfiStore.has_value()) << Result.Run.Err;
  // Comparing with a one-byte vector checks the size of the variable together with its value.
  EXPECT_EQ(*Result.EfiStore, std::vector<uint8_t>{1});
}

// The test application's second form set: its one checkbox requires a reset.
TEST(BrowserEndToEnd, ResetRequiredQuestionMakesSendFormReportTheReset) {
  struct Case {
    const char *What;
    const char *Script;
    // The reset is expected only when the change was saved; toggling the box and then discarding
    // it must report nothing.
    uint32_t Request;
  } Cases[] = {
      {"saved", "wait \"Enabled\"\nkey Enter F10\nwait \"Changes saved.\"\nkey Esc\n",
       EFI_BROWSER_ACTION_REQUEST_RESET},
      {"discarded", "wait \"Enabled\"\nkey Enter Esc\nwait \"Changes not saved.\"\nkey \"n\"\n",
       EFI_BROWSER_ACTION_REQUEST_NONE},
      {"not changed", "wait \"Enabled\"\nkey Esc\n", EFI_BROWSER_ACTION_REQUEST_NONE},
  };
  for (const Case &Each : Cases) {
    // The "reset" load option makes the application show its second form set, where the checkbox
    // is the first item and Enter toggles it at once.
    auto Result = RunBrowser(Each.Script, "reset");
    EXPECT_EQ(Result.Run.ExitCode, 0) << Each.What << "\n" << Result.Run.Err;
    EXPECT_EQ(RequestOf(Result), Each.Request) << Each.What;
  }
}

}  // namespace
}  // namespace Emulator
