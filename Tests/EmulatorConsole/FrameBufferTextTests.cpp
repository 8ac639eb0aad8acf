// The graphics console's pixels: cells drawn into a frame buffer at the middle of the screen in
// the colours of their attributes, the cursor as an underline, glyphs of a simple-font package
// ahead of the built-in font (wide ones over two cells), a box for a character no font has, and
// simple-font packages whose counts or lengths do not fit refused.
#include "Console/BuiltInFont.h"
#include "Console/FrameBufferText.h"

#include <Uefi/UefiHii.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using namespace Emulator;

namespace {

constexpr uint32_t Black = 0x000000, Blue = 0x0000AA, LightGrey = 0xAAAAAA, Yellow = 0xFFFF55;

// A screen of 80x25 cells on a 656x494 frame buffer: the text area starts at (8, 9).
struct Display {
  GraphicsOutputDevice Device{{GraphicsMode{656, 494}}};
  TextScreen Screen{80, 25};
  FrameBufferText Pixels;
  explicit Display(GlyphProvider Provider = {}) : Pixels(Screen, Device, std::move(Provider)) {
    Screen.SetCursor(0, 0, false);
    Screen.SetRenderer(&Pixels);
  }
  uint32_t At(uint32_t X, uint32_t Y) const { return Device.FrameBuffer()[size_t(Y) * 656 + X]; }
  // The pixel at (X, Y) of the cell at Column, Row.
  uint32_t Cell(uint32_t Column, uint32_t Row, uint32_t X, uint32_t Y) const {
    return At(8 + Column * 8 + X, 9 + Row * 19 + Y);
  }
  // Cell (Column, Row) shows Rows: set bits in Foreground, the rest in Background.
  void ExpectGlyph(uint32_t Column, uint32_t Row, const uint8_t *Rows, uint32_t Foreground, uint32_t Background) {
    for (uint32_t Y = 0; Y < GlyphCellHeight; Y++)
      for (uint32_t X = 0; X < GlyphCellWidth; X++)
        ASSERT_EQ(Cell(Column, Row, X, Y), (Rows[Y] & (0x80 >> X)) ? Foreground : Background)
            << "cell " << Column << "," << Row << " pixel " << X << "," << Y;
  }
};

TEST(FrameBufferText, DrawsCellsInTheirColoursInTheMiddleOfTheScreen) {
  Display Screen;
  Screen.Screen.Put(3, 2, ScreenCell{u'A', 0x1E, false});
  Screen.ExpectGlyph(3, 2, BuiltInGlyph(u'A'), Yellow, Blue);
  // Only the background's three bits count: attribute 0x9E is still yellow on blue.
  Screen.Screen.Put(4, 2, ScreenCell{u'A', 0x9E, false});
  Screen.ExpectGlyph(4, 2, BuiltInGlyph(u'A'), Yellow, Blue);
  // Around the text area the frame buffer stays black.
  EXPECT_EQ(Screen.At(7, 9), Black);
  EXPECT_EQ(Screen.At(8 + 640, 9 + 475), Black);

  // Clearing the screen blue paints every cell, the corners included.
  Screen.Screen.Clear(0x17);
  EXPECT_EQ(Screen.Cell(0, 0, 0, 0), Blue);
  EXPECT_EQ(Screen.Cell(79, 24, 7, 18), Blue);
  EXPECT_EQ(Screen.At(7, 9), Black);
}

TEST(FrameBufferText, TheCursorIsAnUnderlineThatMovesWithIt) {
  Display Screen;
  Screen.Screen.SetCursor(5, 5, true);
  EXPECT_EQ(Screen.Cell(5, 5, 0, 18), LightGrey);
  EXPECT_EQ(Screen.Cell(5, 5, 7, 17), LightGrey);
  EXPECT_EQ(Screen.Cell(5, 5, 0, 16), Black);
  Screen.Screen.SetCursor(6, 5, true);
  EXPECT_EQ(Screen.Cell(5, 5, 0, 18), Black) << "the old cell is drawn again without it";
  EXPECT_EQ(Screen.Cell(6, 5, 0, 18), LightGrey);
  Screen.Screen.SetCursor(6, 5, false);
  EXPECT_EQ(Screen.Cell(6, 5, 0, 18), Black);
}

// A simple-font package with one narrow glyph ('A', every row 0x81) and one wide glyph
// (U+4E00, left column 0xF0, right column 0x0F).
std::vector<uint8_t> FontPackage() {
  std::vector<uint8_t> Bytes(sizeof(EFI_HII_SIMPLE_FONT_PACKAGE_HDR) + sizeof(EFI_NARROW_GLYPH) +
                             sizeof(EFI_WIDE_GLYPH));
  const uint32_t Header = uint32_t(Bytes.size()) | (uint32_t(EFI_HII_PACKAGE_SIMPLE_FONTS) << 24);
  std::memcpy(Bytes.data(), &Header, 4);
  Bytes[4] = 1;  // narrow glyphs
  Bytes[6] = 1;  // wide glyphs
  EFI_NARROW_GLYPH Narrow{u'A', 0, {}};
  std::fill(std::begin(Narrow.GlyphCol1), std::end(Narrow.GlyphCol1), 0x81);
  std::memcpy(&Bytes[8], &Narrow, sizeof(Narrow));
  EFI_WIDE_GLYPH Wide{u'\u4E00', EFI_GLYPH_WIDE, {}, {}, {}};
  std::fill(std::begin(Wide.GlyphCol1), std::end(Wide.GlyphCol1), 0xF0);
  std::fill(std::begin(Wide.GlyphCol2), std::end(Wide.GlyphCol2), 0x0F);
  std::memcpy(&Bytes[8 + sizeof(Narrow)], &Wide, sizeof(Wide));
  return Bytes;
}

TEST(FrameBufferText, APackagesGlyphsComeBeforeTheBuiltInFont) {
  const std::vector<uint8_t> Package = FontPackage();
  Display Screen(
      [&](char16_t Character, GlyphBits &Glyph) { return SimpleFontPackageGlyph(Package, Character, Glyph); });
  Screen.Screen.Put(0, 0, ScreenCell{u'A', 0x07, false});
  uint8_t Expected[19];
  std::fill(std::begin(Expected), std::end(Expected), 0x81);
  Screen.ExpectGlyph(0, 0, Expected, LightGrey, Black);
  // Characters the package lacks still come from the built-in font.
  Screen.Screen.Put(1, 0, ScreenCell{u'B', 0x07, false});
  Screen.ExpectGlyph(1, 0, BuiltInGlyph(u'B'), LightGrey, Black);
  // A wide glyph covers its cell and the tail cell after it.
  Screen.Screen.Put(11, 1, ScreenCell{u' ', 0x07, true});
  Screen.Screen.Put(10, 1, ScreenCell{u'\u4E00', 0x07, false});
  std::fill(std::begin(Expected), std::end(Expected), 0xF0);
  Screen.ExpectGlyph(10, 1, Expected, LightGrey, Black);
  std::fill(std::begin(Expected), std::end(Expected), 0x0F);
  Screen.ExpectGlyph(11, 1, Expected, LightGrey, Black);
}

TEST(FrameBufferText, ACharacterNoFontHasIsABox) {
  Display Screen;
  ASSERT_EQ(BuiltInGlyph(u'\u4E00'), nullptr);
  Screen.Screen.Put(2, 2, ScreenCell{u'\u4E00', 0x07, false});
  EXPECT_EQ(Screen.Cell(2, 2, 1, 3), LightGrey);
  EXPECT_EQ(Screen.Cell(2, 2, 1, 9), LightGrey);
  EXPECT_EQ(Screen.Cell(2, 2, 3, 9), Black);
}

TEST(FrameBufferText, CellsBeyondASmallerResolutionAreNotDrawn) {
  GraphicsOutputDevice Device({GraphicsMode{100, 40}});
  TextScreen Text(80, 25);
  FrameBufferText Pixels(Text, Device);
  Text.SetRenderer(&Pixels);
  Text.Clear(0x77);
  // The cells that fit start at the top left; the rest are clipped whole.
  EXPECT_EQ(Device.FrameBuffer()[0], LightGrey);
  EXPECT_EQ(Device.FrameBuffer()[37 * 100 + 95], LightGrey);
  EXPECT_EQ(Device.FrameBuffer()[37 * 100 + 99], Black) << "column 12 would end at pixel 104";
  EXPECT_EQ(Device.FrameBuffer()[38 * 100], Black) << "row 2 would end at pixel 57";
}

// A change of many cells is painted as one strip: it must leave the same pixels as the same
// cells changed one at a time. The row holds what breaks a strip: a wide glyph inside it, the
// right half of a wide glyph without its left half (left as it is), the cursor, several
// attributes, and cells past the right edge of a resolution narrower than the screen.
TEST(FrameBufferText, AChangeOfManyCellsPaintsAsItsCellsOneByOne) {
  const std::vector<uint8_t> Package = FontPackage();
  const GlyphProvider Provider = [&](char16_t Character, GlyphBits &Glyph) {
    return SimpleFontPackageGlyph(Package, Character, Glyph);
  };
  const std::vector<std::pair<uint32_t, ScreenCell>> Cells = {
      {0, {u' ', 0x1E, true}},   {1, {u'A', 0x1E, false}},  {2, {u'B', 0x2F, false}},  {3, {u'\u4E00', 0x07, false}},
      {4, {u' ', 0x07, true}},   {5, {u'A', 0x07, false}},  {6, {u' ', 0x4E, true}},   {7, {u'C', 0x4E, false}},
      {40, {u'D', 0x70, false}}, {78, {u'E', 0x17, false}}, {79, {u'F', 0x17, false}},
  };
  for (const uint32_t Width : {656u, 400u}) {
    GraphicsOutputDevice Whole({GraphicsMode{Width, 494}}), OneByOne({GraphicsMode{Width, 494}});
    TextScreen WholeText(80, 25), OneByOneText(80, 25);
    FrameBufferText WholePixels(WholeText, Whole, Provider), OneByOnePixels(OneByOneText, OneByOne, Provider);
    OneByOneText.SetRenderer(&OneByOnePixels);
    for (TextScreen *Text : {&WholeText, &OneByOneText}) {
      Text->SetCursor(5, 3, true);
      for (const auto &[Column, Cell] : Cells) Text->Put(Column, 3, Cell);
    }
    WholeText.SetRenderer(&WholePixels);  // draws every row in one change
    ASSERT_TRUE(std::equal(Whole.FrameBuffer().begin(), Whole.FrameBuffer().end(), OneByOne.FrameBuffer().begin()))
        << "at a width of " << Width;
    const uint32_t Left = Width > 640 ? (Width - 640) / 2 : 0;
    EXPECT_EQ(Whole.FrameBuffer()[size_t(9 + 3 * 19 + 18) * Width + Left + 5 * 8], LightGrey)
        << "the cursor at a width of " << Width;
  }
}

TEST(SimpleFontPackageGlyph, ReadsOnlyWithinThePackage) {
  const std::vector<uint8_t> Good = FontPackage();
  auto WithLength = [&](uint32_t Length) {
    std::vector<uint8_t> Bytes = Good;
    const uint32_t Header = Length | (uint32_t(EFI_HII_PACKAGE_SIMPLE_FONTS) << 24);
    std::memcpy(Bytes.data(), &Header, 4);
    return Bytes;
  };
  auto WithCounts = [&](uint8_t Narrow, uint8_t Wide) {
    std::vector<uint8_t> Bytes = Good;
    Bytes[4] = Narrow;
    Bytes[6] = Wide;
    return Bytes;
  };
  struct {
    const char *What;
    std::vector<uint8_t> Package;
    char16_t Character;
    bool Found;
  } const Cases[] = {
      {"a whole package", Good, u'A', true},
      {"its wide glyph", Good, u'\u4E00', true},
      {"a character it lacks", Good, u'B', false},
      {"character 0 never matches an empty slot", WithCounts(1, 0), u'\0', false},
      {"shorter than its header", std::vector<uint8_t>(Good.begin(), Good.begin() + 6), u'A', false},
      {"a length below its glyphs", WithLength(uint32_t(Good.size() - 1)), u'A', false},
      {"more narrow glyphs than bytes", WithCounts(4, 0), u'A', false},
      {"more wide glyphs than bytes", WithCounts(1, 2), u'A', false},
      {"bytes cut short", std::vector<uint8_t>(Good.begin(), Good.end() - 1), u'A', false},
  };
  for (const auto &Case : Cases) {
    GlyphBits Glyph;
    EXPECT_EQ(SimpleFontPackageGlyph(Case.Package, Case.Character, Glyph), Case.Found) << Case.What;
  }
}

}  // namespace
