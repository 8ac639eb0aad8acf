// The emulator's built-in console font: 8x19 glyphs, one byte per row (bit 7 the leftmost
// pixel), generated at build time from a Linux console font by Tools/ConsoleFont. The graphics
// console draws with it every character that no HII simple-font package provides.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Emulator {

inline constexpr uint32_t GlyphCellWidth = 8;
inline constexpr uint32_t GlyphCellHeight = 19;

struct FontGlyph {
  char16_t Character;
  uint8_t Rows[GlyphCellHeight];
};

// Sorted by character (the generated table).
extern const FontGlyph BuiltInFontGlyphs[];
extern const size_t BuiltInFontGlyphCount;

// The rows of Character's glyph, or nullptr when the font has none.
const uint8_t *BuiltInGlyph(char16_t Character);

}  // namespace Emulator
