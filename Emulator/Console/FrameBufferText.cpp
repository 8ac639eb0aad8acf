// The graphics console's pixels; see FrameBufferText.h.
#include "Console/FrameBufferText.h"

#include "Console/BuiltInFont.h"
#include "Hii/HiiPackageReader.h"
#include "Hii/HiiService.h"

#include <Uefi/UefiHii.h>

#include <algorithm>
#include <cstring>

namespace Emulator {

const uint8_t *BuiltInGlyph(char16_t Character) {
  const FontGlyph *End = BuiltInFontGlyphs + BuiltInFontGlyphCount;
  const FontGlyph *Found = std::lower_bound(BuiltInFontGlyphs, End, Character,
                                            [](const FontGlyph &Glyph, char16_t Key) { return Glyph.Character < Key; });
  return Found != End && Found->Character == Character ? Found->Rows : nullptr;
}

bool SimpleFontPackageGlyph(std::span<const uint8_t> Package, char16_t Character, GlyphBits &Glyph) {
  // Header: the package header (length and type), then the narrow and the wide glyph counts;
  // the narrow glyphs follow, then the wide ones. The package's own length bounds the walk.
  LittleEndian::Reader Header(Package);
  uint32_t LengthAndType = 0;
  uint16_t NarrowCount = 0, WideCount = 0;
  if (!Header.ReadU32(LengthAndType) || !Header.ReadU16(NarrowCount) || !Header.ReadU16(WideCount)) return false;
  const size_t Length = std::min<size_t>(LengthAndType & 0x00FFFFFF, Package.size());
  LittleEndian::Reader Glyphs(Package.first(Length).subspan(sizeof(EFI_HII_SIMPLE_FONT_PACKAGE_HDR)));
  if (size_t(NarrowCount) * sizeof(EFI_NARROW_GLYPH) + size_t(WideCount) * sizeof(EFI_WIDE_GLYPH) > Glyphs.Remaining())
    return false;
  for (uint16_t Index = 0; Index < NarrowCount; Index++) {
    std::span<const uint8_t> Entry;
    Glyphs.ReadBytes(sizeof(EFI_NARROW_GLYPH), Entry);
    // Weight 0 marks an empty slot, never a character.
    const char16_t Weight = char16_t(LittleEndian::Reader(Entry).U16(0));
    if (Weight == 0 || Weight != Character) continue;
    Glyph = {};
    std::memcpy(Glyph.Left, Entry.data() + offsetof(EFI_NARROW_GLYPH, GlyphCol1), EFI_GLYPH_HEIGHT);
    return true;
  }
  for (uint16_t Index = 0; Index < WideCount; Index++) {
    std::span<const uint8_t> Entry;
    Glyphs.ReadBytes(sizeof(EFI_WIDE_GLYPH), Entry);
    const char16_t Weight = char16_t(LittleEndian::Reader(Entry).U16(0));
    if (Weight == 0 || Weight != Character) continue;
    Glyph = {};
    std::memcpy(Glyph.Left, Entry.data() + offsetof(EFI_WIDE_GLYPH, GlyphCol1), EFI_GLYPH_HEIGHT);
    std::memcpy(Glyph.Right, Entry.data() + offsetof(EFI_WIDE_GLYPH, GlyphCol2), EFI_GLYPH_HEIGHT);
    Glyph.Wide = true;
    return true;
  }
  return false;
}

bool HiiSimpleFontGlyph(const HiiService &Hii, char16_t Character, GlyphBits &Glyph) {
  for (EFI_HII_HANDLE Handle : Hii.Handles()) {
    const HiiService::PackageList *List = Hii.Find(Handle);
    if (List == nullptr) continue;
    for (const Hii::Package &Package : List->Packages) {
      if (Package.Type == EFI_HII_PACKAGE_SIMPLE_FONTS && SimpleFontPackageGlyph(Package.Bytes, Character, Glyph))
        return true;
    }
  }
  return false;
}

uint32_t AttributeColour(uint8_t Colour) {
  // The VGA palette: the dark colours at two thirds, the bright ones with a third added; brown
  // is dark yellow with its green halved.
  static constexpr uint32_t Palette[16] = {
      0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
      0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
  };
  return Palette[Colour & 0x0F];
}

namespace {

// The glyph that draws Character: the provider's, the built-in font's, or a box.
GlyphBits GlyphFor(const GlyphProvider &Provider, char16_t Character) {
  GlyphBits Glyph;
  if (Provider && Provider(Character, Glyph)) return Glyph;
  if (const uint8_t *Rows = BuiltInGlyph(Character)) {
    std::memcpy(Glyph.Left, Rows, GlyphCellHeight);
    return Glyph;
  }
  for (uint32_t Row = 3; Row < 16; Row++) Glyph.Left[Row] = Row == 3 || Row == 15 ? 0x7E : 0x42;
  return Glyph;
}

// Where the text area starts: the screen in the middle of the picture (clipped at the top left
// when it is larger).
struct Origin {
  uint32_t X = 0;
  uint32_t Y = 0;
};
Origin TextOrigin(const TextScreen &Screen, uint32_t Width, uint32_t Height) {
  const uint64_t TextWidth = uint64_t(Screen.Columns()) * GlyphCellWidth;
  const uint64_t TextHeight = uint64_t(Screen.Rows()) * GlyphCellHeight;
  return {TextWidth < Width ? uint32_t((Width - TextWidth) / 2) : 0,
          TextHeight < Height ? uint32_t((Height - TextHeight) / 2) : 0};
}

// One cell as 8 (16 for a wide glyph) by 19 blt pixels; Cursor adds the underline.
void RenderCell(const TextScreen &Screen, const GlyphProvider &Provider, uint32_t Column, uint32_t Row, bool Cursor,
                std::vector<uint32_t> &Cell, uint32_t &CellWidth) {
  const ScreenCell &Text = Screen.At(Column, Row);
  const GlyphBits Glyph = GlyphFor(Provider, Text.Character);
  const bool WideCell = Column + 1 < Screen.Columns() && Screen.At(Column + 1, Row).WideTail;
  CellWidth = WideCell ? 2 * GlyphCellWidth : GlyphCellWidth;
  const uint32_t Foreground = AttributeColour(Text.Attribute & 0x0F);
  const uint32_t Background = AttributeColour((Text.Attribute >> 4) & 0x07);
  Cell.assign(size_t(CellWidth) * GlyphCellHeight, Background);
  for (uint32_t Y = 0; Y < GlyphCellHeight; Y++) {
    const bool Underline = Cursor && Y >= GlyphCellHeight - 2;
    for (uint32_t X = 0; X < CellWidth; X++) {
      const uint8_t Bits = X < GlyphCellWidth ? Glyph.Left[Y] : Glyph.Right[Y];
      if (Underline || (Bits & (0x80 >> (X % GlyphCellWidth))) != 0) Cell[Y * CellWidth + X] = Foreground;
    }
  }
}

}  // namespace

void DrawTextScreen(const TextScreen &Screen, const GlyphProvider &Provider, std::vector<uint32_t> &Pixels,
                    uint32_t Width, uint32_t Height) {
  Pixels.assign(size_t(Width) * Height, 0);
  const Origin At = TextOrigin(Screen, Width, Height);
  std::vector<uint32_t> Cell;
  for (uint32_t Row = 0; Row < Screen.Rows(); Row++) {
    for (uint32_t Column = 0; Column < Screen.Columns(); Column++) {
      if (Screen.At(Column, Row).WideTail) continue;
      uint32_t CellWidth = 0;
      const bool Cursor = Screen.CursorVisible() && Screen.CursorColumn() == Column && Screen.CursorRow() == Row;
      RenderCell(Screen, Provider, Column, Row, Cursor, Cell, CellWidth);
      const uint64_t Left = At.X + uint64_t(Column) * GlyphCellWidth;
      const uint64_t Top = At.Y + uint64_t(Row) * GlyphCellHeight;
      if (Left + CellWidth > Width || Top + GlyphCellHeight > Height) continue;
      for (uint32_t Y = 0; Y < GlyphCellHeight; Y++)
        std::copy_n(&Cell[Y * CellWidth], CellWidth, &Pixels[(Top + Y) * Width + Left]);
    }
  }
}

FrameBufferText::FrameBufferText(const TextScreen &Screen, GraphicsOutputDevice &Output, GlyphProvider Provider)
    : mScreen(Screen), mOutput(Output), mProvider(std::move(Provider)) {}

void FrameBufferText::Resized(uint32_t, uint32_t) {
  // The text area moves: everything around it becomes black; the cells follow.
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL Black{};
  mOutput.Blt(&Black, EfiBltVideoFill, 0, 0, 0, 0, mOutput.Current().Width, mOutput.Current().Height, 0);
}

void FrameBufferText::CellsChanged(uint32_t Row, uint32_t Column, uint32_t Count) {
  const uint32_t Width = mOutput.Current().Width;
  const uint32_t Height = mOutput.Current().Height;
  const Origin At = TextOrigin(mScreen, Width, Height);
  std::vector<uint32_t> Cell;
  // A change in the right half of a wide glyph redraws the glyph from its left half.
  uint32_t First = Column;
  if (First > 0 && First < mScreen.Columns() && mScreen.At(First, Row).WideTail) First--;
  const uint32_t Last = std::min(Column + Count, mScreen.Columns());
  for (uint32_t Each = First; Each < Last && Row < mScreen.Rows(); Each++) {
    if (mScreen.At(Each, Row).WideTail) continue;
    uint32_t CellWidth = 0;
    const bool Cursor = mCursorVisible && mCursorColumn == Each && mCursorRow == Row;
    RenderCell(mScreen, mProvider, Each, Row, Cursor, Cell, CellWidth);
    // Blt refuses a rectangle that leaves the screen, so a cell outside is not drawn.
    mOutput.Blt(reinterpret_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL *>(Cell.data()), EfiBltBufferToVideo, 0, 0,
                At.X + Each * GlyphCellWidth, At.Y + Row * GlyphCellHeight, CellWidth, GlyphCellHeight, 0);
  }
}

void FrameBufferText::ScrolledUp() { RedrawAll(); }

void FrameBufferText::CursorChanged(uint32_t Column, uint32_t Row, bool Visible) {
  const uint32_t OldColumn = mCursorColumn, OldRow = mCursorRow;
  const bool WasVisible = mCursorVisible;
  mCursorColumn = Column;
  mCursorRow = Row;
  mCursorVisible = Visible;
  if (WasVisible && (OldColumn != Column || OldRow != Row || !Visible)) CellsChanged(OldRow, OldColumn, 1);
  if (Visible) CellsChanged(Row, Column, 1);
}

void FrameBufferText::RedrawAll() {
  for (uint32_t Row = 0; Row < mScreen.Rows(); Row++) CellsChanged(Row, 0, mScreen.Columns());
}

}  // namespace Emulator
