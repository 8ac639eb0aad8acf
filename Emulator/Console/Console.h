// The consoles of a machine: one PlatformService that builds and owns the graphics output
// devices, the console driver bound to them, the text console of a machine without graphics,
// the keyboard, the console splitters behind the system table's console slots, the console
// variables, the headless screen and, on a terminal, the live view and the host keyboard.
//
// Keys come from a key script when the run has one, and otherwise from the host keyboard on a
// terminal. Both feed the keyboard only when firmware waits for a key and none is queued (the
// platform's idle handler), so each scripted key lands after the screen it answers was drawn.
// A headless run whose script is used up ends cleanly ("key script ended"); a wait whose text
// never appears ends the run as a fault with the screen saved.
#pragma once

#include "Console/ConsoleInSplitter.h"
#include "Console/ConsoleSplitter.h"
#include "Console/ConsoleVariables.h"
#include "Console/FrameBufferText.h"
#include "Console/GraphicsConsole.h"
#include "Console/GraphicsOutput.h"
#include "Console/KeyInput.h"
#include "Console/KeyScript.h"
#include "Console/RendererFanOut.h"
#include "Console/Screen.h"
#include "Console/TerminalConsole.h"
#include "Core/Platform.h"

#include <toml++/toml.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace Emulator {

class DeviceKinds;
class HostKeyboard;
class TerminalRenderer;

// A graphics output device as the machine lists it ([[device]] kind = "graphics").
struct GraphicsDeviceSettings {
  std::vector<GraphicsMode> Modes;
  uint32_t InitialMode = 0;
  DevicePathBytes Path;  // of the graphics output (its parent controller is the path without the last node)
};

struct ConsoleSettings {
  std::vector<GraphicsDeviceSettings> Graphics;
  // Size of the text console of a machine without graphics output.
  uint32_t TextColumns = 80;
  uint32_t TextRows = 25;
  DevicePathBytes KeyboardPath;     // empty: the default PS/2 keyboard path
  DevicePathBytes TextConsolePath;  // empty: the default text console path
};

// A window on the host's display that shows what a monitor would and types on the keyboard
// (`emu run --window`; Window/HostWindow.h is the SDL2 one).
class HostDisplay {
 public:
  virtual ~HostDisplay() = default;
  // Shows a Width x Height picture of blt pixels (0x00RRGGBB).
  virtual void Show(std::span<const uint32_t> Pixels, uint32_t Width, uint32_t Height) = 0;
  // The keys pressed since the last call, waiting at most Timeout for the first.
  virtual std::vector<EFI_INPUT_KEY> Poll(std::chrono::milliseconds Timeout) = 0;
  // True once the user closed the window.
  virtual bool Closed() const = 0;
};

// What lasts across the restarts of one `emu run`: the key script and how far it got, where
// captures go, and how the console part of the run ended.
struct ConsoleRun {
  bool Headless = true;
  std::optional<KeyScript> Script;
  size_t NextStep = 0;
  size_t NextKey = 0;  // within a Keys step
  std::filesystem::path ScreenDirectory;
  unsigned Captures = 0;
  std::vector<std::filesystem::path> Written;  // capture files, in order
  std::vector<std::string> FailedCaptures;     // names of the captures that could not be written
  std::string LastScreen;                      // the display's text when the machine stopped
  std::string Failure;                         // why the script stopped the run, when it failed
  bool ScriptEnded = false;
  // The window of a run with --window: it shows the display and its keys reach the keyboard
  // once the key script (if any) is used up; closing it ends the run.
  std::shared_ptr<HostDisplay> Window;
};

// Registers the "graphics" device kind.
void RegisterConsoleDeviceKinds(DeviceKinds &Kinds);
// The console settings of a machine's [[device]] entries; false and Error for a bad entry.
bool ConsoleSettingsFromDevices(const std::vector<const toml::table *> &GraphicsEntries, ConsoleSettings &Settings,
                                std::string &Error);

// The machine start-up step that builds the consoles: the machine's "graphics" devices, or a
// text console of TextColumns x TextRows. Run null: a run record of its own (Headless as
// given). False and Error for a bad graphics entry.
bool InstallConsoles(Platform &Machine, const std::vector<const toml::table *> &GraphicsEntries, uint32_t TextColumns,
                     uint32_t TextRows, std::shared_ptr<ConsoleRun> Run, bool Headless, std::string &Error);

class ConsoleService : public PlatformService {
 public:
  // Builds the consoles on Machine, connects the console driver, writes the console variables
  // and fills the system table's console slots. Run may be null (headless, no script).
  static ConsoleService &Install(Platform &Machine, const ConsoleSettings &Settings,
                                 std::shared_ptr<ConsoleRun> Run = nullptr);
  ~ConsoleService() override;

  // The machine's screen: what the display console shows and captures read.
  TextScreen &Display() { return mDisplay; }
  KeyboardDevice &Keyboard() { return *mKeyboard; }
  EFI_HANDLE KeyboardHandle() const { return mKeyboardHandle; }
  ConsoleSplitter &Splitter() { return *mSplitter; }
  // The console-in splitter behind the system table's ConIn.
  ConsoleInSplitter &InputSplitter() { return *mInSplitter; }
  size_t GraphicsCount() const { return mGraphics.size(); }
  GraphicsOutputDevice &Graphics(size_t Index) { return *mGraphics[Index].Device; }
  EFI_HANDLE GraphicsHandle(size_t Index) const { return mGraphics[Index].Handle; }
  GraphicsConsoleDriver &Driver() { return *mDriver; }
  TerminalConsoleDriver &TerminalDriver() { return *mTerminalDriver; }
  // The text output that draws on the display (the graphics console of the first graphics
  // output, or the text console), or nullptr while its driver is stopped.
  TextOutputDevice *DisplayOutput();
  ConsoleRun &Run() { return *mRun; }

  // Writes the display to the capture folder as NNN-Name.txt (and NNN-Name.attributes.txt, and
  // NNN-Name.png when Png); the path of the text file, or nullopt when it could not be
  // written.
  std::optional<std::filesystem::path> Capture(const std::string &Name, bool Attributes, bool Png = false);
  // What a monitor shows: the first graphics output's frame buffer, or on a machine without
  // one the text console drawn in the same font. Width and Height are the picture's size.
  std::vector<uint32_t> Picture(uint32_t &Width, uint32_t &Height);
  // The glyphs the graphics console draws ahead of its built-in font (the HII simple fonts).
  const GlyphProvider &Glyphs() const { return mGlyphs; }

 private:
  struct GraphicsEntry {
    std::unique_ptr<GraphicsOutputDevice> Device;
    std::unique_ptr<DevicePathBytes> Path;
    std::unique_ptr<DevicePathBytes> ParentPath;
    EFI_HANDLE Handle = nullptr;
    EFI_HANDLE ParentHandle = nullptr;
  };

  ConsoleService(Platform &Machine, std::shared_ptr<ConsoleRun> Run);
  void Build(const ConsoleSettings &Settings);
  // The idle handler: feeds the next key (script or host keyboard). True when it did something
  // that may signal an event.
  bool OnIdle(Platform::IdleTurn Turn);
  bool StepScript(bool KeyWanted);
  bool StepScriptInStall();
  bool PollHost();
  // Shows the display in the window (at most every WindowFrame of host time).
  void RefreshWindow();
  bool PollWindow();
  void DescribeFailedWait(const KeyStep &Step);
  [[noreturn]] void FailWait(const KeyStep &Step);
  // Ends the run with mEndMessage; the display's text is kept in the run record.
  [[noreturn]] void EndWith(RunEndKind Kind, EFI_STATUS Status);

  Platform &mMachine;
  std::shared_ptr<ConsoleRun> mRun;
  TextScreen mDisplay;
  std::vector<GraphicsEntry> mGraphics;
  std::unique_ptr<GraphicsConsoleDriver> mDriver;
  std::unique_ptr<TerminalConsoleDriver> mTerminalDriver;
  std::unique_ptr<TextOutputDevice> mTextConsole;
  std::unique_ptr<DevicePathBytes> mTextConsolePath;
  EFI_HANDLE mTextConsoleHandle = nullptr;
  std::unique_ptr<KeyboardDevice> mKeyboard;
  std::unique_ptr<DevicePathBytes> mKeyboardPath;
  EFI_HANDLE mKeyboardHandle = nullptr;
  std::unique_ptr<ConsoleSplitter> mSplitter;
  std::unique_ptr<ConsoleInSplitter> mInSplitter;

  // A wait step in progress: when it started (virtual and wall time) and the timer that makes
  // the virtual clock reach its deadline.
  uint64_t mLastWaitChecks = 0;
  bool mWaiting = false;
  uint64_t mWaitStart = 0;
  std::chrono::steady_clock::time_point mWaitWallStart;
  EFI_EVENT mWaitTimer = nullptr;
  std::string mEndMessage;

  // The renderers that mirror the display: the frame buffer of the first graphics output and
  // the live view on a terminal; the graphics consoles of the other outputs draw their own
  // screens into their own frame buffers.
  RendererFanOut mDisplayRenderers;
  GlyphProvider mGlyphs;
  const HiiService *mHii = nullptr;  // the fonts' database, once found
  std::unique_ptr<FrameBufferText> mDisplayPixels;
  std::map<EFI_HANDLE, std::unique_ptr<FrameBufferText>> mOtherPixels;
  std::unique_ptr<TerminalRenderer> mRenderer;
  std::chrono::steady_clock::time_point mWindowShown;
  std::unique_ptr<HostKeyboard> mHostKeyboard;
};

}  // namespace Emulator
