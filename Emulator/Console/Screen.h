// The character-cell screen of a console: every cell's UCS-2 character and attribute, kept in
// host memory. It is the headless screen (captures read it as text) and the model that a
// terminal renderer mirrors. Drawing goes through the few operations below so that an attached
// renderer sees every change.
#pragma once

#include "Core/Ucs2Text.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Emulator {

struct ScreenCell {
  char16_t Character = u' ';
  uint8_t Attribute = 0x07;
  // The right half of a wide glyph: it shows nothing of its own.
  bool WideTail = false;
  bool operator==(const ScreenCell &) const = default;
};

// What a renderer (the host terminal) is told about changes to a screen.
class ScreenRenderer {
 public:
  virtual ~ScreenRenderer() = default;
  // The screen changed size and was cleared.
  virtual void Resized(uint32_t Columns, uint32_t Rows) = 0;
  // Cells [Column, Column + Count) of Row changed.
  virtual void CellsChanged(uint32_t Row, uint32_t Column, uint32_t Count) = 0;
  // Every row moved up by one; the last row was cleared.
  virtual void ScrolledUp() = 0;
  virtual void CursorChanged(uint32_t Column, uint32_t Row, bool Visible) = 0;
  // One console call finished: a good moment to write out what was buffered.
  virtual void Flush() = 0;
};

class TextScreen {
 public:
  TextScreen(uint32_t Columns = 80, uint32_t Rows = 25);

  uint32_t Columns() const { return mColumns; }
  uint32_t Rows() const { return mRows; }
  const ScreenCell &At(uint32_t Column, uint32_t Row) const { return mCells[Row * mColumns + Column]; }

  // Attaches the renderer that mirrors this screen (nullptr detaches); it is told the current
  // size and contents at once.
  void SetRenderer(ScreenRenderer *Renderer);
  ScreenRenderer *Renderer() const { return mRenderer; }

  // Changes the size; every cell becomes a blank of Attribute.
  void Resize(uint32_t Columns, uint32_t Rows, uint8_t Attribute);
  void Clear(uint8_t Attribute);
  void Put(uint32_t Column, uint32_t Row, ScreenCell Cell);
  // Moves every row up one; the new last row is blanks of Attribute.
  void ScrollUp(uint8_t Attribute);
  void SetCursor(uint32_t Column, uint32_t Row, bool Visible);
  uint32_t CursorColumn() const { return mCursorColumn; }
  uint32_t CursorRow() const { return mCursorRow; }
  bool CursorVisible() const { return mCursorVisible; }
  void Flush();

  // The screen as UTF-8 text: one line per row, trailing blanks dropped, each line ended by
  // '\n'. A wide glyph appears once.
  std::string Text() const;
  // One row as UTF-8, trailing blanks dropped.
  std::string RowText(uint32_t Row) const;
  // The attribute layer: two hexadecimal digits per cell (background, foreground), one line
  // per row.
  std::string AttributeText() const;
  // True when Needle appears on one row of the screen.
  bool Contains(std::u16string_view Needle) const;

 private:
  uint32_t mColumns;
  uint32_t mRows;
  std::vector<ScreenCell> mCells;
  uint32_t mCursorColumn = 0;
  uint32_t mCursorRow = 0;
  bool mCursorVisible = true;
  ScreenRenderer *mRenderer = nullptr;
};

}  // namespace Emulator
