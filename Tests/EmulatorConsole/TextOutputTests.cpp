// The simple text output device on its own screen: OutputString's cursor rules, modes,
// attributes and cursor read back through the mode record, TestString, and the headless
// screen's text form.
#include "Console/TextOutput.h"

#include <gtest/gtest.h>

#include <string>

using namespace Emulator;

namespace {

// A small console makes wrapping and scrolling visible: modes 0 (80x25) and 2 (10x4).
struct SmallConsole {
  // A position in the table is a mode number, so the nullopt keeps a place for mode 1 and makes
  // the small screen mode 2. The gap still counts toward MaxMode.
  TextOutputDevice Device{TextModeTable{TextModeSize{80, 25}, std::nullopt, TextModeSize{10, 4}}};
  // Comes after Device because members are initialised in declaration order and this pointer is
  // taken from it.
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = Device.Protocol();
  SmallConsole() { EXPECT_EQ(Out->SetMode(Out, 2), EFI_SUCCESS); }
  // The const_cast only drops const, so this compiles only while CHAR16 is char16_t. c_str()
  // supplies the terminating zero that OutputString reads up to.
  EFI_STATUS Print(const std::u16string &Text) { return Out->OutputString(Out, const_cast<CHAR16 *>(Text.c_str())); }
  std::string Row(uint32_t Index) const { return Device.Screen().RowText(Index); }
};

// Each case prints Text once on a fresh 10x4 console with the cursor at column 0, row 0. Column
// and Row are where the cursor must end up.
struct OutputCase {
  const char *Name;
  std::u16string Text;
  // Needs exactly four entries, since the test indexes 0 to 3 without checking the size. Trailing
  // blanks are left out and leading ones kept, as in "  cd".
  std::vector<std::string> Rows;  // the four rows afterwards
  int32_t Column;
  int32_t Row;
};

class OutputStringCases : public testing::TestWithParam<OutputCase> {};

TEST_P(OutputStringCases, LeavesScreenAndCursorAsExpected) {
  const OutputCase &Case = GetParam();
  SmallConsole Console;
  EXPECT_EQ(Console.Print(Case.Text), EFI_SUCCESS);
  for (uint32_t Row = 0; Row < 4; Row++) EXPECT_EQ(Console.Row(Row), Case.Rows[Row]) << "row " << Row;
  EXPECT_EQ(Console.Out->Mode->CursorColumn, Case.Column);
  EXPECT_EQ(Console.Out->Mode->CursorRow, Case.Row);
}

INSTANTIATE_TEST_SUITE_P(
    Console, OutputStringCases,
    testing::Values(
        OutputCase{"Plain", u"abc", {"abc", "", "", ""}, 3, 0},
        OutputCase{"CarriageReturnOverwrites", u"abc\rX", {"Xbc", "", "", ""}, 1, 0},
        OutputCase{"LineFeedKeepsColumn", u"ab\ncd", {"ab", "  cd", "", ""}, 4, 1},
        OutputCase{"BackspaceMovesWithoutErasing", u"abc\b\bX", {"aXc", "", "", ""}, 2, 0},
        OutputCase{"BackspaceStopsAtColumnZero", u"\b\bX", {"X", "", "", ""}, 1, 0},
        OutputCase{"WrapsAtLastColumn", u"0123456789AB", {"0123456789", "AB", "", ""}, 2, 1},
        OutputCase{"FullRowLeavesCursorOnNextRow", u"0123456789", {"0123456789", "", "", ""}, 0, 1},
        OutputCase{"LineFeedOnLastRowScrolls", u"1\r\n2\r\n3\r\n4\r\n5", {"2", "3", "4", "5"}, 1, 3},
        OutputCase{"BottomRightCellScrolls", u"\n\n\n0123456789", {"", "", "0123456789", ""}, 0, 3},
        OutputCase{"DrawingCharacters",
                   u"\u250C\u2500\u2510\u2191\u2193\u2588",
                   {"\u250C\u2500\u2510\u2191\u2193\u2588", "", "", ""},
                   6,
                   0},
        OutputCase{"WideGlyphTakesTwoCells", u"\uFFF1\u4E2D\uFFF0a", {"\u4E2Da", "", "", ""}, 3, 0},
        OutputCase{"WideGlyphDoesNotSplitAcrossRows", u"012345678\uFFF1\u4E2D", {"012345678", "\u4E2D", "", ""}, 2, 1}),
    [](const testing::TestParamInfo<OutputCase> &Info) { return std::string(Info.param.Name); });

TEST(TextOutput, UnknownGlyphsAreSkippedWithAWarning) {
  SmallConsole Console;
  // The literal is split because a hex escape takes every hex digit after it: "\x01b" would be one
  // character. The status is a warning, so printing goes on past both unknown characters.
  EXPECT_EQ(Console.Print(u"a\x01"
                          u"b\uE000c"),
            EFI_WARN_UNKNOWN_GLYPH);
  // A skipped character takes no cell, so the three letters sit side by side in columns 0 to 2.
  EXPECT_EQ(Console.Row(0), "abc");
}

// The control characters that OutputString acts on and the width selectors pass. A bell, a lone
// surrogate and a private-use character do not, and one such character fails the whole string.
TEST(TextOutput, TestStringRejectsWhatItCannotShow) {
  SmallConsole Console;
  struct {
    std::u16string Text;
    EFI_STATUS Expected;
  } const Cases[] = {
      {u"Boot Manager \u2192 \u25BA", EFI_SUCCESS},
      {u"line\r\n\b", EFI_SUCCESS},
      {u"\uFFF1\u4E2D\uFFF0", EFI_SUCCESS},
      {u"bell\x07", EFI_UNSUPPORTED},
      {u"\xD800", EFI_UNSUPPORTED},
      {u"private \uE000", EFI_UNSUPPORTED},
  };
  for (const auto &Case : Cases) {
    EXPECT_EQ(Console.Out->TestString(Console.Out, const_cast<CHAR16 *>(Case.Text.c_str())), Case.Expected);
  }
  // The cases share one console, so a blank row here covers the accepted strings as well as the
  // refused ones.
  EXPECT_EQ(Console.Row(0), "") << "TestString draws nothing";
}

TEST(TextOutput, ModesAttributesAndCursorReadBackThroughTheModeRecord) {
  SmallConsole Console;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = Console.Out;
  // MaxMode is a count, not the highest mode: valid numbers run from 0 to 2, and 3 is the first
  // one out of range.
  EXPECT_EQ(Out->Mode->MaxMode, 3);
  EXPECT_EQ(Out->Mode->Mode, 2);

  UINTN Columns = 0, Rows = 0;
  EXPECT_EQ(Out->QueryMode(Out, 0, &Columns, &Rows), EFI_SUCCESS);
  EXPECT_EQ(Columns, 80u);
  EXPECT_EQ(Rows, 25u);
  EXPECT_EQ(Out->QueryMode(Out, 1, &Columns, &Rows), EFI_UNSUPPORTED) << "mode 1 is 80x50 or nothing";
  EXPECT_EQ(Out->QueryMode(Out, 3, &Columns, &Rows), EFI_UNSUPPORTED);
  EXPECT_EQ(Out->SetMode(Out, 1), EFI_UNSUPPORTED);
  EXPECT_EQ(Out->Mode->Mode, 2) << "a refused mode changes nothing";

  // The foreground is in the low four bits and the background starts at bit 4, so yellow on blue
  // is 0x1E. 0x80 sets bit 7, above the three background bits, and its refusal must leave 0x1E in
  // force.
  EXPECT_EQ(Out->SetAttribute(Out, EFI_TEXT_ATTR(EFI_YELLOW, EFI_BLUE)), EFI_SUCCESS);
  EXPECT_EQ(Out->SetAttribute(Out, 0x80), EFI_UNSUPPORTED);
  EXPECT_EQ(Out->Mode->Attribute, EFI_TEXT_ATTR(EFI_YELLOW, EFI_BLUE));

  // Column 9, row 3 is the last cell of a 10x4 screen, so 10 and 4 are each one step outside. The
  // refused calls must not move the cursor.
  EXPECT_EQ(Out->SetCursorPosition(Out, 9, 3), EFI_SUCCESS);
  EXPECT_EQ(Out->SetCursorPosition(Out, 10, 0), EFI_UNSUPPORTED);
  EXPECT_EQ(Out->SetCursorPosition(Out, 0, 4), EFI_UNSUPPORTED);
  EXPECT_EQ(Out->Mode->CursorColumn, 9);
  EXPECT_EQ(Out->Mode->CursorRow, 3);
  EXPECT_EQ(Out->EnableCursor(Out, FALSE), EFI_SUCCESS);
  EXPECT_FALSE(Out->Mode->CursorVisible);
  EXPECT_FALSE(Console.Device.Screen().CursorVisible());

  // The attribute in force is what characters and cleared cells get.
  Console.Print(u"Z");
  // Filling the last cell scrolls the screen, so the Z moves up to row 2 and this cell belongs to
  // the row the scroll cleared.
  EXPECT_EQ(Console.Device.Screen().At(9, 3).Attribute, EFI_TEXT_ATTR(EFI_YELLOW, EFI_BLUE));
  EXPECT_EQ(Out->ClearScreen(Out), EFI_SUCCESS);
  // Nothing was printed in this cell, so its colour comes from the clearing.
  EXPECT_EQ(Console.Device.Screen().At(5, 2).Attribute, EFI_TEXT_ATTR(EFI_YELLOW, EFI_BLUE));
  EXPECT_EQ(Out->Mode->CursorColumn, 0);
  EXPECT_EQ(Out->Mode->CursorRow, 0);

  // SetMode clears to the current background; Reset returns to mode 0 and light grey on black.
  EXPECT_EQ(Out->SetMode(Out, 0), EFI_SUCCESS);
  EXPECT_EQ(Console.Device.Screen().Columns(), 80u);
  // Column 79, row 24 exists only in the larger mode, so this checks both the new size and the
  // fill up to its last cell.
  EXPECT_EQ(Console.Device.Screen().At(79, 24).Attribute, EFI_TEXT_ATTR(EFI_YELLOW, EFI_BLUE));
  // Leaves mode 0 first, so that the return to it can be put down to Reset. The cursor is still
  // hidden from the EnableCursor call above, which gives Reset something to restore there too.
  EXPECT_EQ(Out->SetMode(Out, 2), EFI_SUCCESS);
  EXPECT_EQ(Out->Reset(Out, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Out->Mode->Mode, 0);
  EXPECT_EQ(Out->Mode->Attribute, EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK));
  EXPECT_TRUE(Out->Mode->CursorVisible);
}

TEST(TextOutput, NullArgumentsAreRefused) {
  SmallConsole Console;
  UINTN Value = 0;
  EXPECT_EQ(Console.Out->OutputString(Console.Out, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Console.Out->TestString(Console.Out, nullptr), EFI_INVALID_PARAMETER);
  // Mode 0 is supported and the rows pointer is good, so only the null columns pointer can cause
  // this status.
  EXPECT_EQ(Console.Out->QueryMode(Console.Out, 0, nullptr, &Value), EFI_INVALID_PARAMETER);
}

// A box drawn as the pop-up draws one (frame characters, centred text) reads back from the
// headless screen character for character, with its attribute layer.
TEST(HeadlessScreen, CaptureOfADrawnBoxMatchesCharacterForCharacter) {
  TextOutputDevice Device{TextModeTable{TextModeSize{80, 25}, std::nullopt, TextModeSize{24, 6}}};
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = Device.Protocol();
  ASSERT_EQ(Out->SetMode(Out, 2), EFI_SUCCESS);
  // Drops both statuses; a failed call would show up in the captured text instead.
  auto At = [&](UINTN Column, UINTN Row, const std::u16string &Text) {
    Out->SetCursorPosition(Out, Column, Row);
    Out->OutputString(Out, const_cast<CHAR16 *>(Text.c_str()));
  };
  // Set after SetMode has cleared the screen, so cells outside the box keep 07 while the box gets
  // 17.
  Out->SetAttribute(Out, EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLUE));
  // One corner, 18 lines and one corner make 20 cells, columns 2 to 21 of 24, so no row of the box
  // wraps.
  At(2, 1, u"\u250C" + std::u16string(18, u'\u2500') + u"\u2510");
  At(2, 2, u"\u2502" + std::u16string(18, u' ') + u"\u2502");
  At(2, 3, u"\u2502" + std::u16string(18, u' ') + u"\u2502");
  At(2, 4, u"\u2514" + std::u16string(18, u'\u2500') + u"\u2518");
  // The texts go in after the frame because they overwrite the blanks that the frame rows put
  // inside the box.
  At(6, 2, u"Reset now?");
  At(5, 3, u"Press ENTER");

  EXPECT_EQ(Device.Screen().Text(),
            "\n"
            "  ┌──────────────────┐\n"
            "  │   Reset now?     │\n"
            "  │  Press ENTER     │\n"
            "  └──────────────────┘\n"
            "\n");
  // Each cell gives two hex digits and each row a newline: 24 * 2 + 1 = 49 characters, so row 1
  // starts at offset 49. Its first four cells are two outside the box and two of the frame.
  const std::string Attributes = Device.Screen().AttributeText();
  std::string Plain;
  for (int Cell = 0; Cell < 24; Cell++) Plain += "07";
  EXPECT_EQ(Attributes.substr(0, 49), Plain + "\n");
  EXPECT_EQ(Attributes.substr(49, 8), "07071717") << "the frame has the box's attribute";
  EXPECT_TRUE(Device.Screen().Contains(u"Press ENTER"));
  // The first part of this text is on the screen, so a search that stopped at a partial match
  // would fail here.
  EXPECT_FALSE(Device.Screen().Contains(u"Press ENTER  now"));
}

}  // namespace
