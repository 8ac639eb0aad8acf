// The graphics console's pixels: a renderer that draws a text screen into a graphics output's
// frame buffer as a monitor would show it. Each cell is an 8x19 glyph in the colours of its
// UEFI attribute (foreground bits 0-3, background bits 4-6, the sixteen colours of a VGA
// palette); the text area sits in the middle of the current resolution, black around it; a
// visible cursor is an underline in the cell's foreground colour. Glyphs come from the HII
// simple-font packages where one holds the character, and from the built-in font otherwise;
// a character that neither has is drawn as a box.
#pragma once

#include "Console/GraphicsOutput.h"
#include "Console/Screen.h"

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace Emulator {

class HiiService;

struct GlyphBits {
  uint8_t Left[19] = {};
  uint8_t Right[19] = {};  // the right half of a wide glyph
  bool Wide = false;
};

// A source of glyphs ahead of the built-in font; false when it has none for the character.
using GlyphProvider = std::function<bool(char16_t Character, GlyphBits &Glyph)>;

// The glyph of Character in the simple-font packages registered in Hii (the first package list,
// in registration order, that has it). Every package is read within its own length: a package
// whose glyph counts reach past its end is skipped.
bool HiiSimpleFontGlyph(const HiiService &Hii, char16_t Character, GlyphBits &Glyph);
// Reads Character's glyph out of one simple-font package (header included).
bool SimpleFontPackageGlyph(std::span<const uint8_t> Package, char16_t Character, GlyphBits &Glyph);

// The 32-bit pixel (0x00RRGGBB, the blt pixel's byte order) of a UEFI colour number 0-15.
uint32_t AttributeColour(uint8_t Colour);

// Draws Screen's cells into Pixels, a Width x Height picture of blt pixels, as FrameBufferText
// does on a device (for a capture of a machine without graphics output).
void DrawTextScreen(const TextScreen &Screen, const GlyphProvider &Provider, std::vector<uint32_t> &Pixels,
                    uint32_t Width, uint32_t Height);

class FrameBufferText : public ScreenRenderer {
 public:
  FrameBufferText(const TextScreen &Screen, GraphicsOutputDevice &Output, GlyphProvider Provider = {});

  void Resized(uint32_t Columns, uint32_t Rows) override;
  void CellsChanged(uint32_t Row, uint32_t Column, uint32_t Count) override;
  void ScrolledUp() override;
  void CursorChanged(uint32_t Column, uint32_t Row, bool Visible) override;
  void Flush() override {}

  // Draws every cell again (after the frame buffer was cleared behind the screen's back).
  void RedrawAll();

 private:
  const TextScreen &mScreen;
  GraphicsOutputDevice &mOutput;
  GlyphProvider mProvider;
  std::vector<uint32_t> mStrip;  // the pixels of one change, kept between changes
  uint32_t mCursorColumn = 0;
  uint32_t mCursorRow = 0;
  bool mCursorVisible = false;
};

}  // namespace Emulator
