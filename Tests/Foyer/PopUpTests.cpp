// The pop-up box on an 80x25 console: its frame and position, centred and cut lines, double-width
// text, the console state it restores and the key it returns; and the display width it uses.
#include "FoyerFixture.h"

#include <Library/PopUpLib.h>
#include <Protocol/SimpleTextOut.h>

#include <string>

namespace FoyerTest {
namespace {

std::string Repeat(const std::string &Piece, size_t Count) {
  std::string Out;
  for (size_t Index = 0; Index < Count; Index++) Out += Piece;
  return Out;
}

std::u16string Letters(size_t Count) {
  std::u16string Out;
  for (size_t Index = 0; Index < Count; Index++) Out += static_cast<char16_t>(u'a' + Index % 26);
  return Out;
}

std::string Narrow(const std::u16string &Text) { return std::string(Text.begin(), Text.end()); }

class PopUp : public ::testing::Test {
 protected:
  FoyerMachine Platform{false};
  Emulator::TextScreen &Screen() { return Platform.Screen(); }

  // Shows the box with a key already waiting; returns the key ShowPopUp read.
  EFI_INPUT_KEY Show(const std::u16string &First, const std::u16string &Second) {
    Platform.Console->Keyboard().Push({0, u'x'});
    EFI_INPUT_KEY Key{};
    ShowPopUp(EFI_LIGHTGRAY | EFI_BACKGROUND_BLUE, &Key, First.c_str(), Second.c_str(), nullptr);
    return Key;
  }
};

TEST_F(PopUp, TwoLinesOnAn80By25ConsoleAreFramedAndCentred) {
  const std::u16string First = Letters(45);
  const std::u16string Second = Letters(20);
  EFI_INPUT_KEY Key = Show(First, Second);
  EXPECT_EQ(Key.UnicodeChar, u'x');

  // 47 columns wide at column 16; five rows from row 10.
  EXPECT_EQ(Screen().RowText(10), std::string(16, ' ') + "┌" + Repeat("─", 45) + "┐");
  EXPECT_EQ(Screen().RowText(11), std::string(16, ' ') + "│" + Narrow(First) + "│");
  EXPECT_EQ(Screen().RowText(12),
            std::string(16, ' ') + "│" + std::string(12, ' ') + Narrow(Second) + std::string(13, ' ') + "│");
  EXPECT_EQ(Screen().RowText(13), std::string(16, ' ') + "└" + Repeat("─", 45) + "┘");
  EXPECT_EQ(Screen().RowText(9), "");
  EXPECT_EQ(Screen().RowText(14), "");
  EXPECT_EQ(Screen().At(16, 10).Attribute, 0x17);
  EXPECT_EQ(Screen().At(62, 13).Attribute, 0x17);
}

TEST_F(PopUp, ALineWiderThanTheConsoleIsCutWithDots) {
  const std::u16string Long = Letters(100);
  Show(Long, u"short");
  // The box fills the width: 78 columns inside, starting at column 0, the long line cut to 75
  // characters and "...".
  EXPECT_EQ(Screen().RowText(10), "┌" + Repeat("─", 78) + "┐");
  EXPECT_EQ(Screen().RowText(11), "│" + Narrow(Long.substr(0, 75)) + "...│");
  EXPECT_EQ(Screen().RowText(12), "│" + std::string(36, ' ') + "short" + std::string(37, ' ') + "│");
}

TEST_F(PopUp, DoubleWidthTextCountsTwoColumnsPerCharacter) {
  // Ten wide characters take 20 columns: the box is 22 wide at column 29, and a 10-column line is
  // centred at column 30 + 5.
  std::u16string Wide = u"\xFFF1";
  for (int Index = 0; Index < 10; Index++) Wide += static_cast<char16_t>(0x4E00 + Index);
  Show(Wide, Letters(10));
  EXPECT_EQ(Screen().RowText(10), std::string(29, ' ') + "┌" + Repeat("─", 20) + "┐");
  EXPECT_EQ(Screen().RowText(12),
            std::string(29, ' ') + "│" + std::string(5, ' ') + "abcdefghij" + std::string(5, ' ') + "│");
}

TEST_F(PopUp, RestoresCursorVisibilityPositionAndAttribute) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = gST->ConOut;
  Out->SetAttribute(Out, EFI_WHITE | EFI_BACKGROUND_BLACK);
  Out->SetCursorPosition(Out, 3, 4);
  Out->EnableCursor(Out, TRUE);
  Show(u"Configuration changed. Reset to apply it Now.", u"Press ENTER to reset");
  EXPECT_EQ(Out->Mode->Attribute, EFI_WHITE | EFI_BACKGROUND_BLACK);
  EXPECT_EQ(Out->Mode->CursorColumn, 3);
  EXPECT_EQ(Out->Mode->CursorRow, 4);
  EXPECT_TRUE(Out->Mode->CursorVisible);
}

TEST(StringDisplayWidth, CountsColumnsTimesTwoAndStopsAtTheLimit) {
  struct {
    const char16_t *Text;
    BOOLEAN Limit;
    UINTN MaxWidth;
    UINTN Width;
    UINTN Offset;  // only checked with Limit
  } const Cases[] = {
      {nullptr, FALSE, 0, 0, 0},
      {u"", FALSE, 0, 0, 0},
      {u"abc", FALSE, 0, 6, 0},
      {u"\xFFF1"
       u"ab\xFFF0"
       u"c",
       FALSE, 0, 10, 0},  // control codes take no column
      {u"abcdef", TRUE, 4, 8, 4},
      {u"abc", TRUE, 10, 6, 3},  // no cut: the terminator's index
      {u"\xFFF1"
       u"abc",
       TRUE, 5, 8, 3},  // the third wide character would make 6
  };
  for (const auto &Case : Cases) {
    UINTN Offset = 99;
    EXPECT_EQ(StringDisplayWidth(reinterpret_cast<const CHAR16 *>(Case.Text), Case.Limit, Case.MaxWidth, &Offset),
              Case.Width)
        << (Case.Text ? Narrow(Case.Text) : "null");
    if (Case.Limit) {
      EXPECT_EQ(Offset, Case.Offset) << Narrow(Case.Text);
    }
  }
}

}  // namespace
}  // namespace FoyerTest
