// The character-cell screen; see Screen.h.
#include "Console/Screen.h"

#include <algorithm>

namespace Emulator {

// Keeps the cells row by row in one vector, with a cell at Row * mColumns + Column. The drawing
// methods change this model first and then tell the renderer, if one is attached, so a renderer
// that reads the screen back sees the new state. The text methods read the model alone and work
// without a renderer.
TextScreen::TextScreen(uint32_t Columns, uint32_t Rows)
    : mColumns(Columns), mRows(Rows), mCells(size_t(Columns) * Rows) {}

void TextScreen::SetRenderer(ScreenRenderer *Renderer) {
  mRenderer = Renderer;
  if (mRenderer == nullptr) return;
  // The size goes first so that the renderer has room for the rows that follow; the flush then
  // lets it write out this first picture.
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
  // An unchanged cell is not reported, so drawing the same text again causes no renderer output.
  if (Target == Cell) return;
  Target = Cell;
  if (mRenderer != nullptr) mRenderer->CellsChanged(Row, Column, 1);
}

void TextScreen::ScrollUp(uint8_t Attribute) {
  if (mRows == 0) return;
  // The target lies before the source, so a forward move copes with the overlap. Without the check
  // for zero rows, begin() + mColumns would pass the end.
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
  // Kept counts bytes of UTF-8, not columns, so the cut falls between characters. Blanks inside
  // the text stay.
  size_t Kept = 0;  // length of Line up to its last non-blank cell
  for (uint32_t Column = 0; Column < mColumns; Column++) {
    const ScreenCell &Cell = mCells[Row * mColumns + Column];
    if (Cell.WideTail) continue;
    AppendShownUtf8(Line, Cell.Character);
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
  // Two digits per cell and a newline per row: 80x25 needs 25 * 161 = 4025 bytes.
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
  // Empty text is found even on a screen without rows.
  if (Needle.empty()) return true;
  std::u16string Line;
  for (uint32_t Row = 0; Row < mRows; Row++) {
    Line.clear();
    for (uint32_t Column = 0; Column < mColumns; Column++) {
      const ScreenCell &Cell = mCells[Row * mColumns + Column];
      // Skipping the tails puts wide characters next to each other, as in Needle. Text that wraps
      // onto the next row is not found.
      if (!Cell.WideTail) Line += Cell.Character;
    }
    if (Line.find(Needle) != std::u16string::npos) return true;
  }
  return false;
}

}  // namespace Emulator
