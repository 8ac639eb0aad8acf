// consolefont: writes the emulator's built-in 8x19 font from a Linux console font.
//
//   consolefont FONT.psf[.gz] OUTPUT.cpp
//
// The font must be 8 pixels wide and at most 19 rows high and carry a Unicode table (console
// fonts of Debian's console-setup-linux do). Every code point of the basic plane that the table
// maps to a glyph becomes one entry; a glyph of fewer than 19 rows gets the rows it lacks split
// above (the smaller half) and below it. Box-drawing and block characters reach the edges of
// their cell, so their padding repeats the glyph's first and last rows and lines join from one
// text row to the next. A few characters the setup screens draw that such fonts lack (the
// pointers and the dark shade) come from this tool's own bitmaps.
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr unsigned CellRows = 19;
using Glyph = std::array<uint8_t, CellRows>;

bool Fail(const std::string &Message) {
  std::fprintf(stderr, "consolefont: %s\n", Message.c_str());
  return false;
}

// The whole file, inflated when it is gzip-compressed (zlib reads plain files as they are).
bool ReadFont(const char *Path, std::vector<uint8_t> &Out) {
  gzFile File = gzopen(Path, "rb");
  if (File == nullptr) return Fail(std::string("cannot open ") + Path);
  uint8_t Buffer[65536];
  int Count = 0;
  while ((Count = gzread(File, Buffer, sizeof(Buffer))) > 0) Out.insert(Out.end(), Buffer, Buffer + Count);
  const bool Good = Count == 0;
  gzclose(File);
  return Good ? true : Fail(std::string("cannot read ") + Path);
}

uint32_t Le16(const std::vector<uint8_t> &Bytes, size_t At) { return Bytes[At] | (uint32_t(Bytes[At + 1]) << 8); }
uint32_t Le32(const std::vector<uint8_t> &Bytes, size_t At) { return Le16(Bytes, At) | (Le16(Bytes, At + 2) << 16); }

bool IsBoxOrBlock(uint32_t CodePoint) { return CodePoint >= 0x2500 && CodePoint <= 0x259F; }

// The glyph of Rows rows at Bitmap as a 19-row cell.
Glyph Pad(const uint8_t *Bitmap, unsigned Rows, uint32_t CodePoint) {
  Glyph Cell{};
  const unsigned Above = (CellRows - Rows) / 2;
  for (unsigned Row = 0; Row < Rows; Row++) Cell[Above + Row] = Bitmap[Row];
  if (IsBoxOrBlock(CodePoint)) {
    for (unsigned Row = 0; Row < Above; Row++) Cell[Row] = Bitmap[0];
    for (unsigned Row = Above + Rows; Row < CellRows; Row++) Cell[Row] = Bitmap[Rows - 1];
  }
  return Cell;
}

// A glyph of this tool's own: rows given from the top, the rest blank.
Glyph Own(std::initializer_list<uint8_t> Rows, unsigned First) {
  Glyph Cell{};
  unsigned Row = First;
  for (uint8_t Bits : Rows) Cell[Row++] = Bits;
  return Cell;
}

// Reads a PSF1 or PSF2 font into Glyphs (code point -> cell). Every length is checked against
// the file before it is used.
bool ParseFont(const std::vector<uint8_t> &Bytes, std::map<uint32_t, Glyph> &Glyphs) {
  size_t GlyphCount = 0, GlyphBytes = 0, Rows = 0, Width = 8, First = 0;
  bool Psf2 = false;
  if (Bytes.size() >= 4 && Bytes[0] == 0x36 && Bytes[1] == 0x04) {
    const uint8_t Mode = Bytes[2];
    if ((Mode & 0x02) == 0) return Fail("the font has no Unicode table");
    GlyphCount = (Mode & 0x01) ? 512 : 256;
    GlyphBytes = Rows = Bytes[3];
    First = 4;
  } else if (Bytes.size() >= 32 && Le32(Bytes, 0) == 0x864AB572) {
    Psf2 = true;
    First = Le32(Bytes, 8);
    if ((Le32(Bytes, 12) & 1) == 0) return Fail("the font has no Unicode table");
    GlyphCount = Le32(Bytes, 16);
    GlyphBytes = Le32(Bytes, 20);
    Rows = Le32(Bytes, 24);
    Width = Le32(Bytes, 28);
  } else {
    return Fail("not a PSF1 or PSF2 font");
  }
  if (Width != 8 || Rows == 0 || Rows > CellRows || GlyphBytes != Rows)
    return Fail("the font is not 8 pixels wide and 1 to 19 rows high");
  if (First > Bytes.size() || GlyphCount > (Bytes.size() - First) / GlyphBytes)
    return Fail("the glyphs run past the end of the file");
  size_t At = First + GlyphCount * GlyphBytes;
  for (size_t Index = 0; Index < GlyphCount; Index++) {
    const uint8_t *Bitmap = &Bytes[First + Index * GlyphBytes];
    bool InSequence = false;
    for (;;) {
      uint32_t CodePoint = 0;
      if (!Psf2) {
        if (At + 2 > Bytes.size()) return Fail("the Unicode table is cut short");
        CodePoint = Le16(Bytes, At);
        At += 2;
        if (CodePoint == 0xFFFF) break;
        if (CodePoint == 0xFFFE) {
          InSequence = true;
          continue;
        }
      } else {
        if (At >= Bytes.size()) return Fail("the Unicode table is cut short");
        const uint8_t Lead = Bytes[At++];
        if (Lead == 0xFF) break;
        if (Lead == 0xFE) {
          InSequence = true;
          continue;
        }
        // One UTF-8 character: the lead byte says how many continuation bytes follow.
        const unsigned More = Lead < 0x80 ? 0 : Lead >= 0xF0 ? 3 : Lead >= 0xE0 ? 2 : 1;
        if (Lead >= 0x80 && Lead < 0xC0) return Fail("the Unicode table holds malformed UTF-8");
        CodePoint = More == 0 ? Lead : Lead & (0x3F >> More);
        for (unsigned Byte = 0; Byte < More; Byte++) {
          if (At >= Bytes.size() || (Bytes[At] & 0xC0) != 0x80) return Fail("the Unicode table holds malformed UTF-8");
          CodePoint = (CodePoint << 6) | (Bytes[At++] & 0x3F);
        }
      }
      // Sequences (a base with combining marks) are not single characters: skipped.
      if (!InSequence && CodePoint <= 0xFFFF && Glyphs.count(CodePoint) == 0)
        Glyphs[CodePoint] = Pad(Bitmap, static_cast<unsigned>(Rows), CodePoint);
    }
  }
  return true;
}

}  // namespace

int main(int Count, char **Arguments) {
  if (Count != 3) {
    std::fprintf(stderr, "usage: consolefont FONT.psf[.gz] OUTPUT.cpp\n");
    return 2;
  }
  std::vector<uint8_t> Bytes;
  std::map<uint32_t, Glyph> Glyphs;
  if (!ReadFont(Arguments[1], Bytes) || !ParseFont(Bytes, Glyphs)) return 1;
  // The characters the setup screens use that console fonts often lack.
  const std::pair<uint32_t, Glyph> Supplement[] = {
      {0x25BA, Own({0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFE, 0xF8, 0xF0, 0xE0, 0xC0, 0x80}, 4)},  // ► pointer right
      {0x25C4, Own({0x02, 0x06, 0x0E, 0x1E, 0x3E, 0xFE, 0x3E, 0x1E, 0x0E, 0x06, 0x02}, 4)},  // ◄ pointer left
      {0x2593, Own({0xDD, 0x77, 0xDD, 0x77, 0xDD, 0x77, 0xDD, 0x77, 0xDD, 0x77, 0xDD, 0x77, 0xDD, 0x77, 0xDD, 0x77,
                    0xDD, 0x77, 0xDD},
                   0)},  // ▓ dark shade
  };
  for (const auto &[CodePoint, Cell] : Supplement) Glyphs.emplace(CodePoint, Cell);

  std::string Name = Arguments[1];
  Name = Name.substr(Name.find_last_of('/') + 1);
  std::string Out = "// Generated by Tools/ConsoleFont from " + Name + "; do not edit.\n";
  Out += "#include \"Console/BuiltInFont.h\"\n\nnamespace Emulator {\n\n";
  Out += "const FontGlyph BuiltInFontGlyphs[] = {\n";
  for (const auto &[CodePoint, Cell] : Glyphs) {
    char Line[160];
    int Length = std::snprintf(Line, sizeof(Line), "    {0x%04X, {", static_cast<unsigned>(CodePoint));
    for (unsigned Row = 0; Row < CellRows; Row++)
      Length += std::snprintf(Line + Length, sizeof(Line) - size_t(Length), "%s0x%02X", Row ? ", " : "", Cell[Row]);
    Out += std::string(Line) + "}},\n";
  }
  Out +=
      "};\nconst size_t BuiltInFontGlyphCount = " + std::to_string(Glyphs.size()) + ";\n\n}  // namespace Emulator\n";
  std::ofstream File(Arguments[2], std::ios::binary | std::ios::trunc);
  File << Out;
  if (!File) {
    std::fprintf(stderr, "consolefont: cannot write %s\n", Arguments[2]);
    return 1;
  }
  return 0;
}
