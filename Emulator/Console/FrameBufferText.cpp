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

// True when the cell at Column of Row is the left half of a wide glyph.
bool IsWideCell(const TextScreen &Screen, uint32_t Column, uint32_t Row) {
  return Column + 1 < Screen.Columns() && Screen.At(Column + 1, Row).WideTail;
}

// Paints the cells of one drawing. The provider (which walks the font packages) is asked once
// per character, however many cells show it, and each attribute's colours are spread once into
// the pixels of every four-bit pattern, so that a line of a glyph is two copies. The fonts
// cannot change while one drawing runs.
class CellPainter {
 public:
  explicit CellPainter(const GlyphProvider &Provider) : mProvider(Provider) {}

  // Paints the cell at Column of Row, 8 (16 for a wide glyph) by 19 blt pixels, at Out, whose
  // lines are Stride pixels apart; Cursor adds the underline. Returns the cell's width in pixels.
  uint32_t Paint(const TextScreen &Screen, uint32_t Column, uint32_t Row, bool Cursor, uint32_t *Out, size_t Stride) {
    const ScreenCell &Text = Screen.At(Column, Row);
    const GlyphBits &Glyph = GlyphOf(Text.Character);
    const Patterns &Colours = PatternsOf(Text.Attribute & 0x7F);
    const bool Wide = IsWideCell(Screen, Column, Row);
    for (uint32_t Y = 0; Y < GlyphCellHeight; Y++, Out += Stride) {
      const bool Underline = Cursor && Y >= GlyphCellHeight - 2;
      PaintLine(Colours, Underline ? 0xFF : Glyph.Left[Y], Out);
      if (Wide) PaintLine(Colours, Underline ? 0xFF : Glyph.Right[Y], Out + GlyphCellWidth);
    }
    return Wide ? 2 * GlyphCellWidth : GlyphCellWidth;
  }

 private:
  struct KnownGlyph {
    char16_t Character;
    GlyphBits Glyph;
  };
  // The four pixels of each four-bit pattern (bit 3 leftmost) in one attribute's colours.
  struct Patterns {
    uint8_t Attribute;
    uint32_t Pixels[16][4];
  };

  const GlyphBits &GlyphOf(char16_t Character) {
    for (const KnownGlyph &Each : mGlyphs) {
      if (Each.Character == Character) return Each.Glyph;
    }
    return mGlyphs.emplace_back(KnownGlyph{Character, GlyphFor(mProvider, Character)}).Glyph;
  }

  // Attribute without its blink bit: the background has three bits, the foreground four.
  const Patterns &PatternsOf(uint8_t Attribute) {
    for (const Patterns &Each : mPatterns) {
      if (Each.Attribute == Attribute) return Each;
    }
    Patterns &Made = mPatterns.emplace_back();
    Made.Attribute = Attribute;
    const uint32_t Foreground = AttributeColour(Attribute & 0x0F);
    const uint32_t Background = AttributeColour(Attribute >> 4);
    for (uint32_t Pattern = 0; Pattern < 16; Pattern++)
      for (uint32_t X = 0; X < 4; X++) Made.Pixels[Pattern][X] = (Pattern & (8U >> X)) != 0 ? Foreground : Background;
    return Made;
  }

  // The eight pixels of one line of a glyph column (bit 7 leftmost).
  static void PaintLine(const Patterns &Colours, uint8_t Bits, uint32_t *Out) {
    std::memcpy(Out, Colours.Pixels[Bits >> 4], sizeof(Colours.Pixels[0]));
    std::memcpy(Out + 4, Colours.Pixels[Bits & 0x0F], sizeof(Colours.Pixels[0]));
  }

  const GlyphProvider &mProvider;
  // Both lists are short (the characters and attributes of one change), and each returned
  // reference is used before the next lookup, which may move them.
  std::vector<KnownGlyph> mGlyphs;
  std::vector<Patterns> mPatterns;
};

}  // namespace

void DrawTextScreen(const TextScreen &Screen, const GlyphProvider &Provider, std::vector<uint32_t> &Pixels,
                    uint32_t Width, uint32_t Height) {
  Pixels.assign(size_t(Width) * Height, 0);
  const Origin At = TextOrigin(Screen, Width, Height);
  CellPainter Painter(Provider);
  for (uint32_t Row = 0; Row < Screen.Rows(); Row++) {
    const uint64_t Top = At.Y + uint64_t(Row) * GlyphCellHeight;
    if (Top + GlyphCellHeight > Height) break;
    for (uint32_t Column = 0; Column < Screen.Columns(); Column++) {
      if (Screen.At(Column, Row).WideTail) continue;
      const uint64_t Left = At.X + uint64_t(Column) * GlyphCellWidth;
      const uint32_t CellWidth = IsWideCell(Screen, Column, Row) ? 2 * GlyphCellWidth : GlyphCellWidth;
      if (Left + CellWidth > Width) break;
      const bool Cursor = Screen.CursorVisible() && Screen.CursorColumn() == Column && Screen.CursorRow() == Row;
      Painter.Paint(Screen, Column, Row, Cursor, &Pixels[Top * Width + Left], Width);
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

// The changed cells are painted side by side into one strip and go to the frame buffer in one
// block transfer (a row of a cleared screen is one transfer, not one per cell). A cell that would
// leave the screen is not drawn, and neither is any cell after it; the right half of a wide glyph
// whose left half lies outside the change is left as it is.
void FrameBufferText::CellsChanged(uint32_t Row, uint32_t Column, uint32_t Count) {
  if (Row >= mScreen.Rows()) return;
  const uint32_t Width = mOutput.Current().Width;
  const uint32_t Height = mOutput.Current().Height;
  const Origin At = TextOrigin(mScreen, Width, Height);
  const uint64_t Top = At.Y + uint64_t(Row) * GlyphCellHeight;
  if (Top + GlyphCellHeight > Height) return;
  // A change in the right half of a wide glyph redraws the glyph from its left half.
  uint32_t First = Column;
  if (First > 0 && First < mScreen.Columns() && mScreen.At(First, Row).WideTail) First--;
  const uint32_t Last = std::min(uint64_t(Column) + Count, uint64_t(mScreen.Columns()));
  if (First >= Last) return;
  // Room for every cell of the change, the last one wide.
  const size_t Stride = size_t(Last - First + 1) * GlyphCellWidth;
  if (mStrip.size() < Stride * GlyphCellHeight) mStrip.resize(Stride * GlyphCellHeight);
  CellPainter Painter(mProvider);
  uint32_t StripColumn = First;  // the cell at the strip's left edge
  uint32_t Painted = 0;          // pixels of the strip painted so far
  auto Transfer = [&] {
    if (Painted != 0)
      mOutput.Blt(reinterpret_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL *>(mStrip.data()), EfiBltBufferToVideo, 0, 0,
                  At.X + StripColumn * GlyphCellWidth, Top, Painted, GlyphCellHeight, Stride * sizeof(uint32_t));
    Painted = 0;
  };
  bool TailCovered = false;  // the cell before was the left half of a wide glyph
  for (uint32_t Each = First; Each < Last; Each++) {
    if (mScreen.At(Each, Row).WideTail) {
      if (!TailCovered) {
        Transfer();
        StripColumn = Each + 1;
      }
      TailCovered = false;
      continue;
    }
    const uint32_t CellWidth = IsWideCell(mScreen, Each, Row) ? 2 * GlyphCellWidth : GlyphCellWidth;
    if (At.X + uint64_t(Each) * GlyphCellWidth + CellWidth > Width) break;
    const bool Cursor = mCursorVisible && mCursorColumn == Each && mCursorRow == Row;
    Painted += Painter.Paint(mScreen, Each, Row, Cursor, mStrip.data() + Painted, Stride);
    TailCovered = CellWidth > GlyphCellWidth;
  }
  Transfer();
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
