// The form browser on a platform: screens of the test form set, editing each kind of question,
// storage through configuration routing and UEFI variables, callbacks and their order, action
// requests, discarding, defaults, the reset report and malformed form sets.
#include "BrowserFixture.h"
#include "DevicePath/DevicePathProtocols.h"

#include <Protocol/DevicePathToText.h>

#include <cstring>

using namespace BrowserTest;
using namespace Emulator;
namespace H = HiiPackage;

namespace {

namespace T = TestFormSet;

class BrowserPlatform : public BrowserFixture {
 public:
  void SetUp() override {
    BrowserFixture::SetUp();
    Fresh();
  }

  // Back to the starting point between the cases of a table: the owner's data and records and
  // the console's keys and screens.
  void Fresh() {
    std::memset(Owner.Data, 0, sizeof Owner.Data);
    Owner.Calls.clear();
    Owner.Routed.clear();
    Owner.Answer = nullptr;
    Console.Keys.clear();
    Console.Screens.clear();
    Console.AttributeScreens.clear();
    // The owner's data before the browser reads it: checkbox set, choice one, time-out 5,
    // name "Tester", order 1 2 3.
    Owner.Data[T::OffsetCheckBox] = 1;
    Owner.Data[T::OffsetOneOf] = 1;
    Owner.Data[T::OffsetNumeric] = 5;
    SetName(u"Tester");
    Owner.Data[T::OffsetOrderedList] = 1;
    Owner.Data[T::OffsetOrderedList + 1] = 2;
    Owner.Data[T::OffsetOrderedList + 2] = 3;
  }

  void SetName(std::u16string_view Name) {
    std::memset(Owner.Data + T::OffsetString, 0, 16);
    for (size_t Index = 0; Index < Name.size(); ++Index) {
      Owner.Data[T::OffsetString + 2 * Index] = uint8_t(Name[Index]);
    }
  }
  std::u16string Name() const {
    std::u16string Text;
    for (size_t Index = 0; Index < 8 && Owner.Data[T::OffsetString + 2 * Index] != 0; ++Index) {
      Text.push_back(char16_t(Owner.Data[T::OffsetString + 2 * Index]));
    }
    return Text;
  }
  uint16_t Numeric() const { return uint16_t(Owner.Data[T::OffsetNumeric] | Owner.Data[T::OffsetNumeric + 1] << 8); }

  // The screen shown when the browser asked for key number Index (0: the first screen).
  const std::string &ScreenAt(size_t Index) {
    static const std::string None;
    EXPECT_LT(Index, Console.Screens.size());
    return Index < Console.Screens.size() ? Console.Screens[Index] : None;
  }
};

constexpr uint8_t Highlight = EFI_BLACK | EFI_BACKGROUND_CYAN;
constexpr uint8_t Greyed = EFI_DARKGRAY | EFI_BACKGROUND_BLACK;

}  // namespace

TEST_F(BrowserPlatform, MainFormScreen) {
  EFI_BROWSER_ACTION_REQUEST Request;
  EXPECT_EQ(Show(Request), EFI_SUCCESS);
  EXPECT_EQ(ScreenAt(0),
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
            " ↑↓=Move Highlight  Enter=Select  Esc=Exit  F9=Reset to Defaults  F10=Save\n");
  // The first item that can be selected is highlighted; the others are not.
  EXPECT_EQ(Console.AttributeAt(0, 3, 5), Highlight);
  EXPECT_NE(Console.AttributeAt(0, 3, 6), Highlight);
  EXPECT_EQ(Request, EFI_BROWSER_ACTION_REQUEST_NONE);
}

// A callback that draws on the console (clears it and prints, as a menu that boots does) gets
// the whole form drawn again over what it left, not only the cells the browser changed.
TEST_F(BrowserPlatform, FormIsRedrawnWholeAfterACallbackDrewOnTheConsole) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = Machine.SystemTable().ConOut;
  Owner.Answer = [Out](EFI_BROWSER_ACTION Action, EFI_QUESTION_ID Id, EFI_IFR_TYPE_VALUE *,
                       EFI_BROWSER_ACTION_REQUEST *) {
    if (Action != EFI_BROWSER_ACTION_CHANGED || Id != T::QuestionAction) return EFI_UNSUPPORTED;
    Out->SetAttribute(Out, EFI_LIGHTGRAY | EFI_BACKGROUND_BLACK);
    Out->ClearScreen(Out);
    Out->OutputString(Out, const_cast<CHAR16 *>(u"Press any key to continue..."));
    return EFI_SUCCESS;
  };
  Press({"Down", "Down", "Enter"});  // to "Do it", then select it
  EFI_BROWSER_ACTION_REQUEST Request;
  Show(Request);
  ASSERT_EQ(CallsOf(EFI_BROWSER_ACTION_CHANGED).size(), 1u);
  EXPECT_EQ(ScreenAt(3), ScreenAt(2));
  EXPECT_EQ(Console.AttributeScreens.at(3), Console.AttributeScreens.at(2));
}

TEST_F(BrowserPlatform, CallbacksInOrderWithTheirValues) {
  // To the choice, pick "Two", save, leave.
  Press({"Down", "Down", "Down", "Down", "Enter", "Down", "Enter", "F10", "Esc"});
  EFI_BROWSER_ACTION_REQUEST Request;
  EXPECT_EQ(Show(Request), EFI_SUCCESS);
  const std::vector<CallRecord> Expected = {
      {EFI_BROWSER_ACTION_FORM_OPEN, T::QuestionAction, 0},  {EFI_BROWSER_ACTION_FORM_OPEN, T::QuestionOneOf, 1},
      {EFI_BROWSER_ACTION_RETRIEVE, T::QuestionAction, 0},   {EFI_BROWSER_ACTION_RETRIEVE, T::QuestionOneOf, 1},
      {EFI_BROWSER_ACTION_CHANGING, T::QuestionOneOf, 2},    {EFI_BROWSER_ACTION_CHANGED, T::QuestionOneOf, 2},
      {EFI_BROWSER_ACTION_SUBMITTED, T::QuestionAction, 0},  {EFI_BROWSER_ACTION_SUBMITTED, T::QuestionOneOf, 2},
      {EFI_BROWSER_ACTION_FORM_CLOSE, T::QuestionAction, 0}, {EFI_BROWSER_ACTION_FORM_CLOSE, T::QuestionOneOf, 2},
  };
  EXPECT_EQ(Owner.Calls, Expected);
  ASSERT_EQ(Owner.Routed.size(), 1u);
  EXPECT_EQ(Owner.Data[T::OffsetOneOf], 2);
  // The pop-up offered the three options with the current one marked.
  EXPECT_NE(ScreenAt(5).find("│ One"), std::string::npos);
  EXPECT_NE(ScreenAt(5).find("│ Three"), std::string::npos);
}

TEST_F(BrowserPlatform, EditsReachTheStoreThroughRouteConfig) {
  struct Case {
    const char *What;
    std::vector<std::string> Keys;
    std::function<void(BrowserPlatform &)> Check;
  } Cases[] = {
      {"checkbox",
       {"Down", "Down", "Down", "Enter"},
       [](BrowserPlatform &B) { EXPECT_EQ(B.Owner.Data[T::OffsetCheckBox], 0); }},
      {"checkbox by space",
       {"Down", "Down", "Down", "Space"},
       [](BrowserPlatform &B) { EXPECT_EQ(B.Owner.Data[T::OffsetCheckBox], 0); }},
      {"numeric typed",
       {"Down", "Down", "Down", "Down", "Down", "Enter", "4", "2", "Enter"},
       [](BrowserPlatform &B) { EXPECT_EQ(B.Numeric(), 42); }},
      {"numeric stepped",
       {"Down", "Down", "Down", "Down", "Down", "+", "+", "-", "+"},
       [](BrowserPlatform &B) { EXPECT_EQ(B.Numeric(), 7); }},
      {"numeric at its floor",
       {"Down", "Down", "Down", "Down", "Down", "Enter", "0", "Enter", "-"},
       [](BrowserPlatform &B) { EXPECT_EQ(B.Numeric(), 0); }},
      {"string",
       {"Down",      "Down",      "Down",      "Down",      "Down",      "Down",      "Enter",
        "Backspace", "Backspace", "Backspace", "Backspace", "Backspace", "Backspace", "B",
        "r",         "o",         "w",         "s",         "e",         "r",         "Enter"},
       [](BrowserPlatform &B) { EXPECT_EQ(B.Name(), u"Browser"); }},
      {"string stops at its maximum",
       {"Down", "Down", "Down", "Down", "Down", "Down", "Enter", "1", "2", "3", "Enter"},
       [](BrowserPlatform &B) { EXPECT_EQ(B.Name(), u"Tester12"); }},
      {"ordered list",
       {"Down", "Down", "Down", "Down", "Down", "Down", "Down", "Enter", "-", "Enter"},
       [](BrowserPlatform &B) {
         EXPECT_EQ(B.Owner.Data[T::OffsetOrderedList], 2);
         EXPECT_EQ(B.Owner.Data[T::OffsetOrderedList + 1], 1);
         EXPECT_EQ(B.Owner.Data[T::OffsetOrderedList + 2], 3);
       }},
  };
  for (const Case &Each : Cases) {
    Fresh();
    for (const std::string &Name : Each.Keys) Console.Keys.push_back(Key(Name));
    Press({"F10", "Esc"});
    EFI_BROWSER_ACTION_REQUEST Request;
    EXPECT_EQ(Show(Request), EFI_SUCCESS) << Each.What;
    EXPECT_EQ(Owner.Routed.size(), 1u) << Each.What;
    Each.Check(*this);
    EXPECT_TRUE(Console.Keys.empty()) << Each.What;
  }
}

TEST_F(BrowserPlatform, RefusedEditsChangeNothing) {
  struct Case {
    const char *What;
    std::vector<std::string> Keys;
    const char *Status;
  } Cases[] = {
      {"numeric above its maximum",
       {"Down", "Down", "Down", "Down", "Down", "Enter", "7", "0", "0", "Enter"},
       "Value out of range"},
      {"string below its minimum",
       {"Down", "Down", "Down", "Down", "Down", "Down", "Enter", "Backspace", "Backspace", "Backspace", "Backspace",
        "Backspace", "Enter"},
       "Enter at least 2 characters"},
      {"edit cancelled", {"Down", "Down", "Down", "Down", "Enter", "Down", "Esc"}, nullptr},
      {"greyed item skipped",
       {"Down", "Down", "Down", "Down", "Down", "Down", "Down", "Down", "Down", "Enter"},
       nullptr},
  };
  for (const Case &Each : Cases) {
    Fresh();
    Owner.Data[T::OffsetOneOf] = 3;  // greys the last checkbox out
    for (const std::string &Name : Each.Keys) Console.Keys.push_back(Key(Name));
    const size_t Asked = Console.Keys.size();
    Press({"Esc", "Esc", "F10", "Esc"});
    EFI_BROWSER_ACTION_REQUEST Request;
    EXPECT_EQ(Show(Request), EFI_SUCCESS) << Each.What;
    EXPECT_TRUE(Owner.Routed.empty()) << Each.What;
    EXPECT_EQ(Numeric(), 5) << Each.What;
    EXPECT_EQ(Name(), u"Tester") << Each.What;
    if (Each.Status != nullptr) {
      EXPECT_NE(ScreenAt(Asked).find(Each.Status), std::string::npos) << ScreenAt(Asked);
    }
  }
}

TEST_F(BrowserPlatform, LeavingWithUnsavedChangesAsks) {
  struct Case {
    const char *What;
    std::vector<std::string> Answer;
    bool Saved;
  } Cases[] = {
      {"N discards", {"n"}, false},
      {"Y saves", {"Y"}, true},
      {"Esc cancels, then N discards", {"Esc", "Esc", "n"}, false},
  };
  for (const Case &Each : Cases) {
    Fresh();
    Press({"Down", "Down", "Down", "Enter", "Esc"});  // clear the checkbox, try to leave
    for (const std::string &Name : Each.Answer) Console.Keys.push_back(Key(Name));
    EFI_BROWSER_ACTION_REQUEST Request;
    EXPECT_EQ(Show(Request), EFI_SUCCESS) << Each.What;
    EXPECT_NE(ScreenAt(5).find("Changes not saved. Press Y to save and exit,"), std::string::npos) << ScreenAt(5);
    EXPECT_EQ(Owner.Routed.size(), Each.Saved ? 1u : 0u) << Each.What;
    EXPECT_EQ(Owner.Data[T::OffsetCheckBox], Each.Saved ? 0 : 1) << Each.What;
    EXPECT_TRUE(Console.Keys.empty()) << Each.What;
  }
  // After a discard the next visit shows the stored value again.
  Fresh();
  Press({"Down", "Down", "Down", "Enter", "Esc", "n"});
  EFI_BROWSER_ACTION_REQUEST Request;
  Show(Request);
  Console.Screens.clear();
  Show(Request);
  EXPECT_NE(ScreenAt(0).find("Enabled                  [X]"), std::string::npos);
}

TEST_F(BrowserPlatform, F9LoadsTheStandardDefaults) {
  Owner.Data[T::OffsetCheckBox] = 0;
  Owner.Data[T::OffsetOneOf] = 3;
  Owner.Data[T::OffsetNumeric] = 100;
  Press({"F9", "F10", "Esc"});
  EFI_BROWSER_ACTION_REQUEST Request;
  EXPECT_EQ(Show(Request), EFI_SUCCESS);
  EXPECT_EQ(Owner.Data[T::OffsetCheckBox], 1);  // the checkbox's standard default opcode
  EXPECT_EQ(Owner.Data[T::OffsetOneOf], 1);     // the option flagged as the default
  EXPECT_EQ(Numeric(), 5);                      // the numeric's default opcode
  EXPECT_NE(ScreenAt(1).find("Defaults loaded."), std::string::npos);
}

TEST_F(BrowserPlatform, ConditionsHideAndGreyOut) {
  struct Case {
    uint8_t CheckBox, OneOf;
    uint16_t Numeric;
    bool GreyedOut, TextHidden;
  } Cases[] = {
      {1, 1, 5, false, false}, {0, 1, 5, true, false},  // the checkbox is clear
      {1, 3, 5, true, true},                            // the choice is 3, and the numeric differs from the checkbox
      {1, 2, 1, false, false},                          // the choice is 2 but the numeric equals the checkbox
      {1, 2, 7, false, true},
  };
  for (const Case &Each : Cases) {
    Fresh();
    Owner.Data[T::OffsetCheckBox] = Each.CheckBox;
    Owner.Data[T::OffsetOneOf] = Each.OneOf;
    Owner.Data[T::OffsetNumeric] = uint8_t(Each.Numeric);
    EFI_BROWSER_ACTION_REQUEST Request;
    Show(Request);
    const int Row = Console.FindRow(0, "Greyed");
    ASSERT_GE(Row, 0);
    EXPECT_EQ(Console.AttributeAt(0, 2, uint32_t(Row)) == Greyed, Each.GreyedOut)
        << int(Each.CheckBox) << int(Each.OneOf);
    EXPECT_EQ(Console.FindRow(0, "  Hidden") < 0, Each.TextHidden) << int(Each.OneOf) << " " << Each.Numeric;
    // The question under a constant suppress-if never shows (its prompt is "Hidden" too, but a
    // checkbox shows a value).
    EXPECT_EQ(ScreenAt(0).find("Hidden                   ["), std::string::npos);
  }
}

TEST_F(BrowserPlatform, SubFormWithBannerAndVariableStore) {
  // Into the sub form, tick the variable flag, save, back to the main form, leave.
  Press({"Enter", "Enter", "F10", "Esc", "Esc"});
  EFI_BROWSER_ACTION_REQUEST Request;
  EXPECT_EQ(Show(Request), EFI_SUCCESS);
  const std::string &Sub = ScreenAt(1);
  EXPECT_NE(Sub.find("                                      Sub\n"), std::string::npos) << Sub;
  // Banner line 4: the left text at the left edge, the right one at the right edge.
  const size_t Line = Sub.find(" Left ");
  ASSERT_NE(Line, std::string::npos) << Sub;
  const std::string Row = Sub.substr(Line, Sub.find('\n', Line) - Line);
  EXPECT_EQ(Row.size(), 79u) << Row;
  EXPECT_EQ(Row.substr(Row.size() - 5), "Right");
  EXPECT_NE(ScreenAt(2).find("Variable flag            [X]"), std::string::npos);
  EXPECT_NE(ScreenAt(4).find("Go to sub form"), std::string::npos);  // back on the main form

  UINT8 Value = 0;
  UINTN Size = sizeof Value;
  UINT32 Attributes = 0;
  EFI_GUID Guid = T::EfiStoreGuid;
  CHAR16 Name[] = u"TestVar";
  ASSERT_EQ(Machine.RuntimeServices().GetVariable(Name, &Guid, &Attributes, &Size, &Value), EFI_SUCCESS);
  EXPECT_EQ(Value, 1);
  EXPECT_EQ(Attributes, T::EfiStoreAttributes);
  EXPECT_TRUE(Owner.Routed.empty());  // the buffer store did not change
}

// A form set whose owner cannot give its store's bytes is not shown: its questions would show
// zeros, and a save would write them over the owner's settings.
TEST_F(BrowserPlatform, FormSetWhoseStoreCannotBeReadIsNotShown) {
  Owner.ExtractFails = true;
  std::memset(Owner.Data, 0x5A, sizeof Owner.Data);
  Press({"F10", "Esc"});
  EFI_BROWSER_ACTION_REQUEST Request;
  EXPECT_EQ(Show(Request), EFI_NOT_FOUND);
  EXPECT_TRUE(Owner.Routed.empty());
  EXPECT_EQ(Console.Keys.size(), 2u) << "nothing was shown to read keys";
  EXPECT_EQ(Owner.Data[T::OffsetCheckBox], 0x5A);
}

TEST_F(BrowserPlatform, GotoAnotherFormSetThatIsMissing) {
  Press({"Down", "Enter", "Esc"});
  EFI_BROWSER_ACTION_REQUEST Request;
  EXPECT_EQ(Show(Request), EFI_SUCCESS);
  EXPECT_NE(ScreenAt(2).find("Form set C4E1A2B3-0D5F-4A6B-9C7D-8E9F01234567 is not registered"), std::string::npos)
      << ScreenAt(2);
}

TEST_F(BrowserPlatform, ActionRequestsOfCallbacks) {
  struct Case {
    EFI_BROWSER_ACTION_REQUEST Asked;
    bool Routed;
    size_t KeysLeft;  // 2: SendForm returned right after the action; 1: Esc left without a prompt
    EFI_BROWSER_ACTION_REQUEST Reported;
  } Cases[] = {
      {EFI_BROWSER_ACTION_REQUEST_EXIT, false, 2, EFI_BROWSER_ACTION_REQUEST_EXIT},
      {EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT, true, 2, EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT},
      {EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT, false, 2, EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT},
      {EFI_BROWSER_ACTION_REQUEST_SUBMIT, true, 1, EFI_BROWSER_ACTION_REQUEST_NONE},
      {EFI_BROWSER_ACTION_REQUEST_FORM_APPLY, true, 1, EFI_BROWSER_ACTION_REQUEST_NONE},
      {EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD, false, 1, EFI_BROWSER_ACTION_REQUEST_NONE},
      {EFI_BROWSER_ACTION_REQUEST_NONE, false, 0, EFI_BROWSER_ACTION_REQUEST_NONE},
      // Last: a reset, once asked for, stays reported.
      {EFI_BROWSER_ACTION_REQUEST_RESET, false, 2, EFI_BROWSER_ACTION_REQUEST_RESET},
  };
  for (const Case &Each : Cases) {
    Fresh();
    Owner.Answer = [&Each](EFI_BROWSER_ACTION Action, EFI_QUESTION_ID Id, EFI_IFR_TYPE_VALUE *,
                           EFI_BROWSER_ACTION_REQUEST *Request) {
      if (Action != EFI_BROWSER_ACTION_CHANGED || Id != T::QuestionAction) return EFI_UNSUPPORTED;
      *Request = Each.Asked;
      return EFI_SUCCESS;
    };
    // Clear the checkbox, then the action; afterwards leave discarding whatever is left.
    Press({"Down", "Down", "Down", "Enter", "Up", "Enter", "Esc", "n"});
    EFI_BROWSER_ACTION_REQUEST Request;
    EXPECT_EQ(Show(Request), EFI_SUCCESS) << Each.Asked;
    EXPECT_EQ(Owner.Routed.size(), Each.Routed ? 1u : 0u) << Each.Asked;
    EXPECT_EQ(Console.Keys.size(), Each.KeysLeft) << Each.Asked;
    EXPECT_EQ(Request, Each.Reported) << Each.Asked;
  }
}

TEST_F(BrowserPlatform, ChangingRefusedKeepsTheValue) {
  Owner.Answer = [](EFI_BROWSER_ACTION Action, EFI_QUESTION_ID, EFI_IFR_TYPE_VALUE *, EFI_BROWSER_ACTION_REQUEST *) {
    return Action == EFI_BROWSER_ACTION_CHANGING ? EFI_ACCESS_DENIED : EFI_UNSUPPORTED;
  };
  Press({"Down", "Down", "Down", "Down", "Enter", "Down", "Enter", "F10", "Esc"});
  EFI_BROWSER_ACTION_REQUEST Request;
  Show(Request);
  EXPECT_EQ(Owner.Data[T::OffsetOneOf], 1);
  EXPECT_TRUE(CallsOf(EFI_BROWSER_ACTION_CHANGED).empty());
  EXPECT_TRUE(Owner.Routed.empty());
}

TEST_F(BrowserPlatform, RetrieveSetsTheShownValue) {
  Owner.Answer = [](EFI_BROWSER_ACTION Action, EFI_QUESTION_ID Id, EFI_IFR_TYPE_VALUE *Value,
                    EFI_BROWSER_ACTION_REQUEST *) {
    if (Action != EFI_BROWSER_ACTION_RETRIEVE || Id != T::QuestionOneOf) return EFI_UNSUPPORTED;
    Value->u8 = 3;
    return EFI_SUCCESS;
  };
  Press({"Esc"});
  EFI_BROWSER_ACTION_REQUEST Request;
  Show(Request);
  EXPECT_NE(ScreenAt(0).find("Choice                   <Three>"), std::string::npos) << ScreenAt(0);
  EXPECT_TRUE(Owner.Routed.empty());      // a retrieved value is not a change to save
  EXPECT_EQ(Console.Screens.size(), 1u);  // Esc left at once: nothing asked
}

TEST_F(BrowserPlatform, BrowserCallbackExchangesUncommittedData) {
  std::u16string Retrieved;
  EFI_STATUS SizeStatus = EFI_SUCCESS, SetStatus = EFI_SUCCESS, BadStatus = EFI_SUCCESS, PastStatus = EFI_SUCCESS;
  UINTN Needed = 0;
  Owner.Answer = [&](EFI_BROWSER_ACTION Action, EFI_QUESTION_ID Id, EFI_IFR_TYPE_VALUE *,
                     EFI_BROWSER_ACTION_REQUEST *) {
    if (Action != EFI_BROWSER_ACTION_CHANGED || Id != T::QuestionOneOf) return EFI_UNSUPPORTED;
    EFI_GUID Guid = T::FormSetGuid;
    CHAR16 Empty[1] = {0};
    Needed = 0;
    SizeStatus = Protocol->BrowserCallback(Protocol, &Needed, Empty, TRUE, &Guid, u"TestData");
    std::vector<CHAR16> Text(Needed / sizeof(CHAR16) + 1, 0);
    UINTN Size = Text.size() * sizeof(CHAR16);
    if (Protocol->BrowserCallback(Protocol, &Size, Text.data(), TRUE, &Guid, u"TestData") == EFI_SUCCESS) {
      Retrieved = Text.data();
    }
    // Text that does not parse, or that reaches past the store, changes nothing.
    CHAR16 Bad[] = u"OFFSET=0&WIDTH=1&VALUE=zz";
    CHAR16 Past[] = u"OFFSET=1f&WIDTH=2&VALUE=0101";
    Size = 0;
    BadStatus = Protocol->BrowserCallback(Protocol, &Size, Bad, FALSE, &Guid, u"TestData");
    PastStatus = Protocol->BrowserCallback(Protocol, &Size, Past, FALSE, &Guid, u"TestData");
    // The owner clears the checkbox in the browser's copy.
    CHAR16 Set[] = u"OFFSET=0&WIDTH=1&VALUE=00";
    SetStatus = Protocol->BrowserCallback(Protocol, &Size, Set, FALSE, &Guid, u"TestData");
    return EFI_SUCCESS;
  };
  Press({"Down", "Down", "Down", "Down", "Enter", "Down", "Enter", "F10", "Esc"});
  EFI_BROWSER_ACTION_REQUEST Request;
  Show(Request);
  EXPECT_EQ(SizeStatus, EFI_BUFFER_TOO_SMALL);
  // The retrieved text holds the chosen value already: byte 1 is 2.
  EXPECT_EQ(Retrieved.rfind(u"OFFSET=0&WIDTH=20&VALUE=", 0), 0u);
  EXPECT_EQ(Retrieved.size() * 2 + 2, Needed);
  EXPECT_EQ(Retrieved.substr(Retrieved.size() - 4), u"0201");
  EXPECT_EQ(SetStatus, EFI_SUCCESS);
  EXPECT_EQ(Owner.Data[T::OffsetCheckBox], 0);
  EXPECT_EQ(Owner.Data[T::OffsetOneOf], 2);
  EXPECT_TRUE(EFI_ERROR(BadStatus));
  EXPECT_TRUE(EFI_ERROR(PastStatus));
  EXPECT_EQ(Owner.Data[T::OffsetGreyed + 7], 0);  // the last byte of the store
  // Unknown stores, a missing size and missing text are refused.
  EFI_GUID Other = T::OtherFormSetGuid;
  UINTN Size = 0;
  CHAR16 Text[] = u"OFFSET=0&WIDTH=1&VALUE=00";
  EXPECT_EQ(Protocol->BrowserCallback(Protocol, &Size, Text, FALSE, &Other, u"TestData"), EFI_NOT_FOUND);
  EXPECT_EQ(Protocol->BrowserCallback(Protocol, nullptr, Text, TRUE, &Other, u"TestData"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Protocol->BrowserCallback(Protocol, &Size, nullptr, FALSE, &Other, u"TestData"), EFI_INVALID_PARAMETER);
}

TEST_F(BrowserPlatform, ResetRequiredQuestionMakesSendFormReportTheReset) {
  constexpr EFI_GUID Guid = {0x7E57AB1E, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 1}};
  constexpr EFI_GUID List = {0x7E57AB1E, 0x0002, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 2}};
  constexpr EFI_GUID Classes[] = {Guid};
  // clang-format off
  constexpr auto Forms = H::FormPackage(H::FormSet(
      Guid, T::STR_FORM_SET_TITLE, T::STR_FORM_SET_HELP, Classes,
      H::VarStore(T::FormSetGuid, 1, T::BufferStoreSize, "TestData"),
      H::Form(1, T::STR_MAIN_TITLE,
              H::CheckBox({.Id = 0x2001, .Prompt = T::STR_CHECKBOX, .Help = T::STR_HELP, .VarStore = 1,
                           .Offset = T::OffsetHidden, .Flags = EFI_IFR_FLAG_RESET_REQUIRED},
                          0))));
  // clang-format on
  auto Bytes = [](const auto &Package) { return std::vector<uint8_t>(Package.Data, Package.Data + Package.Size); };
  EFI_HII_HANDLE Handle = Register(List, {Bytes(Forms), Bytes(T::StringsEnglish)});
  ASSERT_NE(Handle, nullptr);
  auto *Extension = Machine.LocateProtocol<FORM_BROWSER_EXTENSION_PROTOCOL>(gFormBrowserExtensionProtocolGuid);
  ASSERT_NE(Extension, nullptr);

  // Changed but discarded: no reset.
  Press({"Enter", "Esc", "n"});
  EFI_BROWSER_ACTION_REQUEST Request;
  EXPECT_EQ(Show(Request, 0, Handle, &Guid), EFI_SUCCESS);
  EXPECT_EQ(Request, EFI_BROWSER_ACTION_REQUEST_NONE);
  EXPECT_FALSE(Extension->IsResetRequired());
  // Changed and saved: the reset is reported, and the extension answers it.
  Press({"Enter", "F10", "Esc"});
  EXPECT_EQ(Show(Request, 0, Handle, &Guid), EFI_SUCCESS);
  EXPECT_EQ(Request, EFI_BROWSER_ACTION_REQUEST_RESET);
  EXPECT_TRUE(Extension->IsResetRequired());
  EXPECT_EQ(Owner.Data[T::OffsetHidden], 1);
}

TEST_F(BrowserPlatform, MalformedFormSetShowsItsErrorLineAndOthersStillWork) {
  constexpr EFI_GUID Guid = {0xBADF0000, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 1}};
  constexpr EFI_GUID List = {0xBADF0000, 0x0002, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 2}};
  constexpr EFI_GUID Classes[] = {Guid};
  // The form's reference leads to a form the form set does not have.
  // clang-format off
  constexpr auto Forms = H::FormPackage(H::FormSet(Guid, T::STR_FORM_SET_TITLE, T::STR_FORM_SET_HELP, Classes,
                                                   H::Form(1, T::STR_MAIN_TITLE, H::Goto(7, {.Id = 1}))));
  // clang-format on
  auto Bytes = [](const auto &Package) { return std::vector<uint8_t>(Package.Data, Package.Data + Package.Size); };
  EFI_HII_HANDLE Handle = Register(List, {Bytes(Forms), Bytes(T::StringsEnglish)});
  ASSERT_NE(Handle, nullptr);
  Press({"Enter"});
  EFI_BROWSER_ACTION_REQUEST Request;
  EXPECT_EQ(Show(Request, 0, Handle, &Guid), EFI_INVALID_PARAMETER);
  EXPECT_NE(ScreenAt(0).find("Form set BADF0000-0001-4000-8000-000000000001: reference at offset"), std::string::npos)
      << ScreenAt(0);
  EXPECT_NE(ScreenAt(0).find("leads to form 7"), std::string::npos);
  // The test form set is unaffected.
  Console.Screens.clear();
  EXPECT_EQ(Show(Request), EFI_SUCCESS);
  EXPECT_NE(ScreenAt(0).find("Test Form Set"), std::string::npos);
}

TEST_F(BrowserPlatform, SendFormArguments) {
  EFI_BROWSER_ACTION_REQUEST Request;
  EFI_GUID Unknown = T::OtherFormSetGuid;
  EXPECT_EQ(Protocol->SendForm(Protocol, nullptr, 1, &Unknown, 0, nullptr, &Request), EFI_INVALID_PARAMETER);
  EFI_HII_HANDLE Handles[] = {TestHandle};
  EXPECT_EQ(Protocol->SendForm(Protocol, Handles, 0, &Unknown, 0, nullptr, &Request), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Protocol->SendForm(Protocol, Handles, 1, &Unknown, 0, nullptr, &Request), EFI_NOT_FOUND);
  EXPECT_EQ(Show(Request, 77), EFI_NOT_FOUND);  // no such form
  // A null GUID shows the first form set of the handles; a form id picks the form.
  EXPECT_EQ(Protocol->SendForm(Protocol, Handles, 1, nullptr, T::SubFormId, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_NE(ScreenAt(0).find("Variable flag"), std::string::npos);
}

TEST_F(BrowserPlatform, LongFormsScroll) {
  constexpr EFI_GUID Guid = {0x5C0110, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 1}};
  constexpr EFI_GUID List = {0x5C0110, 0x0002, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 2}};
  constexpr EFI_GUID Classes[] = {Guid};
  // Form 1 holds 30 checkboxes without a store; the text of the last is "After the gap".
  auto Head =
      H::FormSet(Guid, T::STR_FORM_SET_TITLE, T::STR_FORM_SET_HELP, Classes, H::Form(1, T::STR_MAIN_TITLE, H::Zero()));
  std::vector<uint8_t> Opcodes(Head.Data, Head.Data + Head.Size - 6);
  for (EFI_QUESTION_ID Id = 1; Id <= 30; ++Id) {
    auto Box = H::CheckBox(
        {.Id = Id, .Prompt = Id == 30 ? EFI_STRING_ID(T::STR_AFTER_GAP) : EFI_STRING_ID(T::STR_CHECKBOX)}, 0);
    Opcodes.insert(Opcodes.end(), Box.Data, Box.Data + Box.Size);
  }
  Opcodes.insert(Opcodes.end(), Head.Data + Head.Size - 4, Head.Data + Head.Size);
  const uint32_t Length = uint32_t(Opcodes.size() + 4);
  std::vector<uint8_t> Package = {0, 0, 0, 0, uint8_t(Length), uint8_t(Length >> 8), 0, EFI_HII_PACKAGE_FORMS};
  Package.insert(Package.end(), Opcodes.begin(), Opcodes.end());
  auto Strings = std::vector<uint8_t>(T::StringsEnglish.Data, T::StringsEnglish.Data + T::StringsEnglish.Size);
  EFI_HII_HANDLE Handle = Register(List, {Package, Strings});
  ASSERT_NE(Handle, nullptr);
  Press({"PgDn", "PgDn", "PgDn", "Enter", "Esc", "Esc"});
  EFI_BROWSER_ACTION_REQUEST Request;
  EXPECT_EQ(Show(Request, 0, Handle, &Guid), EFI_SUCCESS);
  EXPECT_EQ(ScreenAt(0).find("After the gap"), std::string::npos);  // below the first screen
  EXPECT_NE(ScreenAt(0).find("↓"), std::string::npos);
  const std::string &Bottom = ScreenAt(3);
  EXPECT_NE(Bottom.find("After the gap            [ ]"), std::string::npos) << Bottom;
  EXPECT_NE(Bottom.find("↑"), std::string::npos);
  EXPECT_NE(ScreenAt(4).find("After the gap            [X]"), std::string::npos);
  // A question without a store keeps its value in the browser: nothing to route, no prompt.
  EXPECT_TRUE(Owner.Routed.empty());
}

// A reference that names its target by form set GUID and device path reaches the package list
// of the driver with that path, even when another list holds a form set of the same GUID.
TEST_F(BrowserPlatform, ReferenceWithDevicePathPicksThePackageListOfThatDriver) {
  ASSERT_EQ(DevicePathProtocols::Install(Machine), EFI_SUCCESS);
  constexpr EFI_GUID Target = {0xDE71CE00, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 1}};
  constexpr EFI_GUID TargetClasses[] = {Target};
  // clang-format off
  constexpr auto First = H::FormPackage(H::FormSet(Target, T::STR_FORM_SET_TITLE, 0, TargetClasses,
                                                   H::Form(1, T::STR_MAIN_TITLE, H::Subtitle(T::STR_TEXT))));
  // clang-format on
  constexpr auto Second = H::FormPackage(H::FormSet(Target, T::STR_EMPTY_TITLE, 0, TargetClasses,
                                                    H::Form(1, T::STR_EMPTY_TITLE, H::Subtitle(T::STR_AFTER_GAP))));
  auto Bytes = [](const auto &Package) { return std::vector<uint8_t>(Package.Data, Package.Data + Package.Size); };
  const auto English = Bytes(T::StringsEnglish);
  constexpr EFI_GUID FirstList = {0xDE71CE00, 0x0002, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 2}};
  constexpr EFI_GUID SecondList = {0xDE71CE00, 0x0003, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 3}};
  constexpr EFI_GUID ReferringList = {0xDE71CE00, 0x0004, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 4}};
  ASSERT_NE(Register(FirstList, {Bytes(First), English}), nullptr);
  // The second target on a driver of its own, with another vendor path.
  std::vector<uint8_t> OtherPath = DevicePath;
  OtherPath[4] ^= 0xFF;
  EFI_HANDLE OtherDriver = nullptr;
  ASSERT_EQ(Machine.InstallProtocol(OtherDriver, gEfiDevicePathProtocolGuid, OtherPath.data()), EFI_SUCCESS);
  std::swap(DriverHandle, OtherDriver);
  ASSERT_NE(Register(SecondList, {Bytes(Second), English}), nullptr);
  std::swap(DriverHandle, OtherDriver);

  // The referring form set: one reference whose device-path string is added at run time, as the
  // next string id after the test strings.
  constexpr EFI_GUID Referring = {0xDE71CE00, 0x0005, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 5}};
  constexpr EFI_GUID ReferringClasses[] = {Referring};
  constexpr EFI_STRING_ID PathString = T::STR_EMPTY_TITLE + 1;
  auto Goto = H::GotoFormSet(Target, 0, {.Id = 1, .Prompt = T::STR_GOTO_OTHER});
  std::vector<uint8_t> Reference(Goto.Data, Goto.Data + Goto.Size);
  Reference[1] = sizeof(EFI_IFR_REF4);
  Reference.push_back(uint8_t(PathString));
  Reference.push_back(uint8_t(PathString >> 8));
  auto Head =
      H::FormSet(Referring, T::STR_FORM_SET_TITLE, 0, ReferringClasses, H::Form(1, T::STR_MAIN_TITLE, H::Zero()));
  std::vector<uint8_t> Opcodes(Head.Data, Head.Data + Head.Size - 6);
  Opcodes.insert(Opcodes.end(), Reference.begin(), Reference.end());
  Opcodes.insert(Opcodes.end(), Head.Data + Head.Size - 4, Head.Data + Head.Size);
  const uint32_t Length = uint32_t(Opcodes.size() + 4);
  std::vector<uint8_t> Package = {0, 0, 0, 0, uint8_t(Length), uint8_t(Length >> 8), 0, EFI_HII_PACKAGE_FORMS};
  Package.insert(Package.end(), Opcodes.begin(), Opcodes.end());
  EFI_HII_HANDLE Handle = Register(ReferringList, {Package, English});
  ASSERT_NE(Handle, nullptr);
  auto *ToText = Machine.LocateProtocol<EFI_DEVICE_PATH_TO_TEXT_PROTOCOL>(gEfiDevicePathToTextProtocolGuid);
  ASSERT_NE(ToText, nullptr);
  CHAR16 *PathText =
      ToText->ConvertDevicePathToText(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(OtherPath.data()), FALSE, FALSE);
  ASSERT_NE(PathText, nullptr);
  EFI_STRING_ID Added = 0;
  ASSERT_EQ(Hii->NewString(Handle, &Added, "en-US", nullptr, PathText, nullptr), EFI_SUCCESS);
  Machine.FreePool(PathText);
  ASSERT_EQ(Added, PathString);

  Press({"Enter", "Esc", "Esc"});
  EFI_BROWSER_ACTION_REQUEST Request;
  EXPECT_EQ(Show(Request, 0, Handle, &Referring), EFI_SUCCESS);
  EXPECT_NE(ScreenAt(1).find("After the gap"), std::string::npos) << ScreenAt(1);
  EXPECT_NE(ScreenAt(2).find("Go to other form set"), std::string::npos) << ScreenAt(2);
}
