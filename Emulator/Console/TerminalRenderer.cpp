// The terminal renderer and session; see TerminalRenderer.h.
#include "Console/TerminalRenderer.h"

#include <Protocol/SimpleTextOut.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace Emulator {

namespace {

// UEFI colour numbers (blue 1, green 2, red 4) to ANSI colour numbers (red 1, green 2, blue 4).
constexpr int mAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void WriteAll(int Descriptor, const char *Bytes, size_t Size) {
  while (Size > 0) {
    const ssize_t Written = ::write(Descriptor, Bytes, Size);
    if (Written <= 0) {
      if (Written < 0 && errno == EINTR) continue;
      return;
    }
    Bytes += Written;
    Size -= static_cast<size_t>(Written);
  }
}

}  // namespace

TerminalAbilities TerminalAbilitiesFromEnvironment() {
  TerminalAbilities Abilities;
  const char *Term = std::getenv("TERM");
  if (Term != nullptr && std::string_view(Term) == "dumb") Abilities.AsciiOnly = true;
  // The first of these that is set names the locale of the characters (as setlocale reads them).
  std::string Locale;
  for (const char *Name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char *Value = std::getenv(Name);
    if (Value != nullptr && *Value != 0) {
      Locale = Value;
      break;
    }
  }
  std::transform(Locale.begin(), Locale.end(), Locale.begin(), [](unsigned char C) { return char(std::tolower(C)); });
  if (Locale.find("utf-8") == std::string::npos && Locale.find("utf8") == std::string::npos) {
    Abilities.AsciiOnly = true;
  }
  return Abilities;
}

char AsciiStandIn(char16_t Character) {
  if (Character >= 0x20 && Character < 0x7F) return char(Character);
  switch (Character) {
    // Lines, light and double.
    case 0x2500:
    case 0x2501:
    case 0x2550: return '-';
    case 0x2502:
    case 0x2503:
    case 0x2551: return '|';
    // Blocks and shades: the scroll bar and the progress bar.
    case 0x2588:
    case 0x2591:
    case 0x2592:
    case 0x2593: return '#';
    // Arrows and triangles: the scroll marks.
    case 0x2191:
    case 0x25B2: return '^';
    case 0x2193:
    case 0x25BC: return 'v';
    case 0x2190:
    case 0x25C4: return '<';
    case 0x2192:
    case 0x25BA: return '>';
    default: break;
  }
  // Corners, tees and crossings of the box-drawing block.
  if (Character >= 0x2500 && Character <= 0x257F) return '+';
  return '?';
}

std::string AnsiAttribute(uint8_t Attribute) {
  const int Foreground = Attribute & 0x07;
  const bool Bright = (Attribute & EFI_BRIGHT) != 0;
  const int Background = (Attribute >> 4) & 0x07;
  return "\x1B[0;" + std::to_string((Bright ? 90 : 30) + mAnsiColour[Foreground]) + ";" +
         std::to_string(40 + mAnsiColour[Background]) + "m";
}

TerminalRenderer::TerminalRenderer(const TextScreen &Screen, int Output, TerminalAbilities Abilities)
    : mScreen(Screen),
      mWrite([Output](std::string_view Bytes) { WriteAll(Output, Bytes.data(), Bytes.size()); }),
      mAbilities(Abilities) {}

TerminalRenderer::TerminalRenderer(const TextScreen &Screen, Sink Write, TerminalAbilities Abilities)
    : mScreen(Screen), mWrite(std::move(Write)), mAbilities(Abilities) {}

bool TerminalRenderer::TooSmall() const {
  return mHostColumns != 0 && mHostRows != 0 && (mHostColumns < mScreen.Columns() || mHostRows < mScreen.Rows());
}

void TerminalRenderer::Forget() {
  mAttribute = -1;
  mColumn = -1;
  mRow = -1;
}

void TerminalRenderer::HostResized(uint32_t Columns, uint32_t Rows) {
  mHostColumns = Columns;
  mHostRows = Rows;
  mOut = "\x1B[0m\x1B[2J";
  Forget();
  if (TooSmall()) {
    // Drawn in the terminal's top left corner, which every size has.
    mOut += "\x1B[H\x1B[?25hThe terminal is " + std::to_string(Columns) + "x" + std::to_string(Rows) +
            "; the console is " + std::to_string(mScreen.Columns()) + "x" + std::to_string(mScreen.Rows()) +
            ".\r\nEnlarge the terminal to see the machine's screen.";
    if (mWrite) mWrite(mOut);
    mOut.clear();
    return;
  }
  RedrawAll();
  Flush();
}

void TerminalRenderer::MoveTo(uint32_t Column, uint32_t Row) {
  if (mColumn == Column && mRow == Row) return;
  mOut += "\x1B[" + std::to_string(Row + 1) + ";" + std::to_string(Column + 1) + "H";
  mColumn = Column;
  mRow = Row;
}

void TerminalRenderer::SetAttribute(uint8_t Attribute) {
  Attribute &= 0x7F;
  if (mAttribute == Attribute) return;
  mOut += AnsiAttribute(Attribute);
  mAttribute = Attribute;
}

void TerminalRenderer::RedrawAll() {
  for (uint32_t Row = 0; Row < mScreen.Rows(); Row++) CellsChanged(Row, 0, mScreen.Columns());
}

void TerminalRenderer::Resized(uint32_t, uint32_t) {
  if (TooSmall()) {
    HostResized(mHostColumns, mHostRows);  // the message, with the new console size
    return;
  }
  mOut += "\x1B[0m\x1B[2J";
  Forget();
}

void TerminalRenderer::CellsChanged(uint32_t Row, uint32_t Column, uint32_t Count) {
  if (TooSmall()) return;  // drawn whole once the terminal is large enough
  for (uint32_t Index = 0; Index < Count && Column + Index < mScreen.Columns(); Index++) {
    const ScreenCell &Cell = mScreen.At(Column + Index, Row);
    if (Cell.WideTail) continue;  // drawn by the wide glyph to its left
    MoveTo(Column + Index, Row);
    SetAttribute(Cell.Attribute);
    if (mAbilities.AsciiOnly) {
      mOut += AsciiStandIn(Cell.Character);
    } else {
      AppendShownUtf8(mOut, Cell.Character);
    }
    mColumn += (Cell.Attribute & EFI_WIDE_ATTRIBUTE) ? 2 : 1;
    // Past the last column the terminal's cursor position is in doubt (it may wrap later).
    if (mColumn >= mScreen.Columns()) mColumn = -1;
  }
}

void TerminalRenderer::ScrolledUp() { RedrawAll(); }

void TerminalRenderer::CursorChanged(uint32_t Column, uint32_t Row, bool Visible) {
  mCursorColumn = Column;
  mCursorRow = Row;
  mCursorVisible = Visible;
}

void TerminalRenderer::Flush() {
  if (TooSmall()) return;
  MoveTo(mCursorColumn, mCursorRow);
  mOut += mCursorVisible ? "\x1B[?25h" : "\x1B[?25l";
  if (mWrite) mWrite(mOut);
  mOut.clear();
}

namespace TerminalSession {

namespace {

// The one piece of process-wide state in the console: a signal handler has no other way to
// find the terminal it must restore. Filled before the handlers are installed; read only by
// Leave.
struct SavedTerminal {
  bool Active = false;
  bool HandlersInstalled = false;
  int Input = -1;
  int Output = -1;
  termios Original{};
};
SavedTerminal mSaved;
volatile sig_atomic_t mResized = 0;

void OnResize(int) { mResized = 1; }

constexpr int mFatalSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};
struct sigaction mPrevious[std::size(mFatalSignals)];

// Leaves the alternate screen with default colours and a visible cursor.
constexpr char mRestoreBytes[] = "\x1B[0m\x1B[?25h\x1B[?1049l";

void OnFatalSignal(int Signal) {
  Leave();
  for (size_t Index = 0; Index < std::size(mFatalSignals); Index++) {
    if (mFatalSignals[Index] == Signal) sigaction(Signal, &mPrevious[Index], nullptr);
  }
  raise(Signal);
}

void LeaveAtExit() { Leave(); }

}  // namespace

bool Available(int Input, int Output) { return ::isatty(Input) == 1 && ::isatty(Output) == 1; }

bool Enter(int Input, int Output) {
  if (mSaved.Active) return true;
  termios Original{};
  if (::tcgetattr(Input, &Original) != 0) return false;
  mSaved.Input = Input;
  mSaved.Output = Output;
  mSaved.Original = Original;
  if (!mSaved.HandlersInstalled) {
    mSaved.HandlersInstalled = true;
    std::atexit(LeaveAtExit);
    for (size_t Index = 0; Index < std::size(mFatalSignals); Index++) {
      struct sigaction Action {};
      Action.sa_handler = OnFatalSignal;
      sigemptyset(&Action.sa_mask);
      Action.sa_flags = SA_RESETHAND;
      sigaction(mFatalSignals[Index], &Action, &mPrevious[Index]);
    }
    struct sigaction Resize {};
    Resize.sa_handler = OnResize;
    sigemptyset(&Resize.sa_mask);
    Resize.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &Resize, nullptr);
  }
  termios Raw = Original;
  Raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | IXON | INLCR | IGNCR | ISTRIP);
  Raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | IEXTEN);
  Raw.c_cc[VMIN] = 1;
  Raw.c_cc[VTIME] = 0;
  Raw.c_cc[VSUSP] = _POSIX_VDISABLE;  // a stopped emulator would leave the terminal raw
  ::tcsetattr(Input, TCSANOW, &Raw);
  mSaved.Active = true;
  static constexpr char EnterBytes[] = "\x1B[?1049h\x1B[0m\x1B[2J\x1B[H";
  WriteAll(Output, EnterBytes, sizeof(EnterBytes) - 1);
  return true;
}

// Only async-signal-safe calls here: write and tcsetattr.
void Leave() {
  if (!mSaved.Active) return;
  mSaved.Active = false;
  WriteAll(mSaved.Output, mRestoreBytes, sizeof(mRestoreBytes) - 1);
  ::tcsetattr(mSaved.Input, TCSANOW, &mSaved.Original);
}

bool Active() { return mSaved.Active; }

bool Size(int Output, uint32_t &Columns, uint32_t &Rows) {
  winsize Window{};
  if (::ioctl(Output, TIOCGWINSZ, &Window) != 0 || Window.ws_col == 0 || Window.ws_row == 0) return false;
  Columns = Window.ws_col;
  Rows = Window.ws_row;
  return true;
}

bool TakeResized() {
  if (mResized == 0) return false;
  mResized = 0;
  return true;
}

}  // namespace TerminalSession

}  // namespace Emulator
