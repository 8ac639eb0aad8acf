// The character-cell screen; see Screen.h.
#include "Console/Screen.h"

#include <algorithm>

namespace Emulator {

TextScreen::TextScreen(uint32_t Columns, uint32_t Rows)
    : mColumns(Columns), mRows(Rows), mCells(size_t(Columns) * Rows) {}

void TextScreen::SetRenderer(ScreenRenderer *Renderer) {
  mRenderer = Renderer;
  if (mRenderer == nullptr) return;
  mRenderer->Resized(mColumns, mRows);
  for (uint32_t Row = 0; Row < mRows; Row++) mRenderer->CellsChanged(Row, 0, mColumns);
  mRenderer->CursorChanged(mCursorColumn, mCursorRow, mCursorVisible);
  mRenderer->Flush();
}

void TextScreen::Resize(uint32_t Columns, uint32_t Rows, uint8_t Attribute) {
  mColumns = Columns;
  mRows = Rows;
  mCells.assign(size_t(Columns) * Rows, ScreenCell{u' ', Attribute, false});
  mCursorColumn = 0;
  mCursorRow = 0;
  if (mRenderer == nullptr) return;
  mRenderer->Resized(Columns, Rows);
  for (uint32_t Row = 0; Row < mRows; Row++) mRenderer->CellsChanged(Row, 0, mColumns);
}

void TextScreen::Clear(uint8_t Attribute) {
  std::fill(mCells.begin(), mCells.end(), ScreenCell{u' ', Attribute, false});
  if (mRenderer == nullptr) return;
  for (uint32_t Row = 0; Row < mRows; Row++) mRenderer->CellsChanged(Row, 0, mColumns);
}

void TextScreen::Put(uint32_t Column, uint32_t Row, ScreenCell Cell) {
  if (Column >= mColumns || Row >= mRows) return;
  ScreenCell &Target = mCells[Row * mColumns + Column];
  if (Target == Cell) return;
  Target = Cell;
  if (mRenderer != nullptr) mRenderer->CellsChanged(Row, Column, 1);
}

void TextScreen::ScrollUp(uint8_t Attribute) {
  if (mRows == 0) return;
  std::move(mCells.begin() + mColumns, mCells.end(), mCells.begin());
  std::fill(mCells.end() - mColumns, mCells.end(), ScreenCell{u' ', Attribute, false});
  if (mRenderer != nullptr) mRenderer->ScrolledUp();
}

void TextScreen::SetCursor(uint32_t Column, uint32_t Row, bool Visible) {
  mCursorColumn = Column;
  mCursorRow = Row;
  mCursorVisible = Visible;
  if (mRenderer != nullptr) mRenderer->CursorChanged(Column, Row, Visible);
}

void TextScreen::Flush() {
  if (mRenderer != nullptr) mRenderer->Flush();
}

std::string TextScreen::RowText(uint32_t Row) const {
  std::string Line;
  size_t Kept = 0;  // length of Line up to its last non-blank cell
  for (uint32_t Column = 0; Column < mColumns; Column++) {
    const ScreenCell &Cell = mCells[Row * mColumns + Column];
    if (Cell.WideTail) continue;
    AppendUtf8(Line, Cell.Character);
    if (Cell.Character != u' ') Kept = Line.size();
  }
  Line.resize(Kept);
  return Line;
}

std::string TextScreen::Text() const {
  std::string Out;
  for (uint32_t Row = 0; Row < mRows; Row++) {
    Out += RowText(Row);
    Out += '\n';
  }
  return Out;
}

std::string TextScreen::AttributeText() const {
  static constexpr char Digits[] = "0123456789ABCDEF";
  std::string Out;
  Out.reserve(size_t(mRows) * (2 * mColumns + 1));
  for (uint32_t Row = 0; Row < mRows; Row++) {
    for (uint32_t Column = 0; Column < mColumns; Column++) {
      const uint8_t Attribute = mCells[Row * mColumns + Column].Attribute;
      Out += Digits[(Attribute >> 4) & 0xF];
      Out += Digits[Attribute & 0xF];
    }
    Out += '\n';
  }
  return Out;
}

bool TextScreen::Contains(std::u16string_view Needle) const {
  if (Needle.empty()) return true;
  std::u16string Line;
  for (uint32_t Row = 0; Row < mRows; Row++) {
    Line.clear();
    for (uint32_t Column = 0; Column < mColumns; Column++) {
      const ScreenCell &Cell = mCells[Row * mColumns + Column];
      if (!Cell.WideTail) Line += Cell.Character;
    }
    if (Line.find(Needle) != std::u16string::npos) return true;
  }
  return false;
}

void AppendUtf8(std::string &Out, char16_t Character) {
  uint32_t Code = Character;
  if (Code >= 0xD800 && Code <= 0xDFFF) Code = 0xFFFD;
  if (Code < 0x80) {
    Out += static_cast<char>(Code);
  } else if (Code < 0x800) {
    Out += static_cast<char>(0xC0 | (Code >> 6));
    Out += static_cast<char>(0x80 | (Code & 0x3F));
  } else {
    Out += static_cast<char>(0xE0 | (Code >> 12));
    Out += static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (Code & 0x3F));
  }
}

std::string Utf8(std::u16string_view Text) {
  std::string Out;
  for (char16_t Character : Text) AppendUtf8(Out, Character);
  return Out;
}

std::u16string Ucs2(std::string_view Text) {
  std::u16string Out;
  for (size_t Position = 0; Position < Text.size();) {
    const auto Lead = static_cast<unsigned char>(Text[Position]);
    size_t Length = Lead < 0x80             ? 1
                    : (Lead & 0xE0) == 0xC0 ? 2
                    : (Lead & 0xF0) == 0xE0 ? 3
                    : (Lead & 0xF8) == 0xF0 ? 4
                                            : 0;
    if (Length == 0 || Position + Length > Text.size()) {
      Out += u'\uFFFD';
      Position++;
      continue;
    }
    uint32_t Code = Length == 1 ? Lead : Length == 2 ? Lead & 0x1F : Length == 3 ? Lead & 0x0F : Lead & 0x07;
    bool Valid = true;
    for (size_t Next = 1; Next < Length; Next++) {
      const auto Byte = static_cast<unsigned char>(Text[Position + Next]);
      if ((Byte & 0xC0) != 0x80) Valid = false;
      Code = (Code << 6) | (Byte & 0x3F);
    }
    if (!Valid) {
      Out += u'\uFFFD';
      Position++;
      continue;
    }
    Out += Code > 0xFFFF || (Code >= 0xD800 && Code <= 0xDFFF) ? u'\uFFFD' : static_cast<char16_t>(Code);
    Position += Length;
  }
  return Out;
}

}  // namespace Emulator
