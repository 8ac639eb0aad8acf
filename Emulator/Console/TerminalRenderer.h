// The host terminal as the machine's screen: a renderer that mirrors a TextScreen with ANSI
// escape sequences (colours from the UEFI attribute, UTF-8 characters, cursor position and
// visibility), and the terminal session that puts the terminal into raw mode on the alternate
// screen and restores it on every way out of the process: a normal end, the end of a run,
// exit(), and the signals that end a process (the handlers restore, then re-raise).
#pragma once

#include "Console/Screen.h"

#include <functional>
#include <string>
#include <string_view>

namespace Emulator {

// What the host terminal can show.
struct TerminalAbilities {
  // Plain ASCII only (TERM=dumb, or a locale whose characters are not UTF-8): box drawing, arrows
  // and blocks are drawn with ASCII stand-ins, other characters beyond ASCII as '?'.
  bool AsciiOnly = false;
};
// The abilities the process environment gives: TERM, then LC_ALL, LC_CTYPE, LANG.
TerminalAbilities TerminalAbilitiesFromEnvironment();
// The ASCII character drawn for Character on an ASCII-only terminal.
char AsciiStandIn(char16_t Character);

class TerminalRenderer : public ScreenRenderer {
 public:
  using Sink = std::function<void(std::string_view Bytes)>;
  // Writes to the file descriptor Output; reads the cells from Screen.
  TerminalRenderer(const TextScreen &Screen, int Output, TerminalAbilities Abilities = {});
  // Hands what it writes to Write instead (a serial port's terminal).
  TerminalRenderer(const TextScreen &Screen, Sink Write, TerminalAbilities Abilities = {});

  // The host terminal's size changed (or became known). While it is smaller than the screen, a
  // message saying so replaces the screen; once the screen fits, it is drawn again whole.
  void HostResized(uint32_t Columns, uint32_t Rows);

  void Resized(uint32_t Columns, uint32_t Rows) override;
  void CellsChanged(uint32_t Row, uint32_t Column, uint32_t Count) override;
  void ScrolledUp() override;
  void CursorChanged(uint32_t Column, uint32_t Row, bool Visible) override;
  void Flush() override;

  // What Flush would write next (for tests).
  const std::string &Pending() const { return mOut; }

 private:
  void MoveTo(uint32_t Column, uint32_t Row);
  void SetAttribute(uint8_t Attribute);
  void RedrawAll();
  void Forget();  // the terminal's cursor and attribute are unknown
  bool TooSmall() const;

  const TextScreen &mScreen;
  Sink mWrite;
  TerminalAbilities mAbilities;
  std::string mOut;
  // The host terminal's size; 0 when unknown (then the screen is assumed to fit).
  uint32_t mHostColumns = 0;
  uint32_t mHostRows = 0;
  // Where the terminal's cursor is and which attribute it draws with; -1 = unknown.
  int64_t mColumn = -1;
  int64_t mRow = -1;
  int mAttribute = -1;
  uint32_t mCursorColumn = 0;
  uint32_t mCursorRow = 0;
  bool mCursorVisible = true;
};

// The SGR sequence that draws with a UEFI attribute (foreground bits 0-3, background 4-6).
std::string AnsiAttribute(uint8_t Attribute);

namespace TerminalSession {
// True when both descriptors are terminals.
bool Available(int Input, int Output);
// Raw mode on Input (no echo, no line editing, no suspend key; Ctrl+C still interrupts), the
// alternate screen and a cleared screen on Output. Installs the restoring handlers once.
// False when Input is not a terminal.
bool Enter(int Input, int Output);
// Restores the terminal as Enter found it: attributes, cursor, main screen and termios. Safe to
// call more than once and from a signal handler.
void Leave();
bool Active();
// The terminal's size in columns and rows; false when Output is no terminal.
bool Size(int Output, uint32_t &Columns, uint32_t &Rows);
// True once after the terminal was resized (SIGWINCH) since the last call.
bool TakeResized();
}  // namespace TerminalSession

}  // namespace Emulator
