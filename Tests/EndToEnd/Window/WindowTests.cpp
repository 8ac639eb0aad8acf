// emu run --window: the keys of the window that type no text map to the console's keys; without
// a display the run is refused with a message before anything starts; with a window that
// draws nowhere (SDL's offscreen driver, asked for by name) a scripted run goes through the
// front page as a headless one does.
#include "EmuProcess.h"
#include "Window/HostWindow.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace Emulator {
namespace {

TEST(HostWindowKeys, KeysWithoutTextBecomeConsoleKeys) {
  struct {
    SDL_Keycode Code;
    std::optional<EFI_INPUT_KEY> Key;
  } const Cases[] = {
      {SDLK_UP, EFI_INPUT_KEY{SCAN_UP, 0}},
      {SDLK_PAGEDOWN, EFI_INPUT_KEY{SCAN_PAGE_DOWN, 0}},
      {SDLK_F1, EFI_INPUT_KEY{SCAN_F1, 0}},
      {SDLK_F10, EFI_INPUT_KEY{SCAN_F10, 0}},
      {SDLK_ESCAPE, EFI_INPUT_KEY{SCAN_ESC, 0}},
      {SDLK_DELETE, EFI_INPUT_KEY{SCAN_DELETE, 0}},
      {SDLK_RETURN, EFI_INPUT_KEY{SCAN_NULL, u'\r'}},
      {SDLK_KP_ENTER, EFI_INPUT_KEY{SCAN_NULL, u'\r'}},
      {SDLK_BACKSPACE, EFI_INPUT_KEY{SCAN_NULL, u'\b'}},
      {SDLK_TAB, EFI_INPUT_KEY{SCAN_NULL, u'\t'}},
      // Keys that type text arrive as text, not here.
      {SDLK_a, std::nullopt},
      {SDLK_SPACE, std::nullopt},
      {SDLK_LSHIFT, std::nullopt},
  };
  for (const auto &Case : Cases) {
    const auto Key = KeyFromSdlKeycode(Case.Code);
    ASSERT_EQ(Key.has_value(), Case.Key.has_value()) << SDL_GetKeyName(Case.Code);
    if (!Key) continue;
    EXPECT_EQ(Key->ScanCode, Case.Key->ScanCode) << SDL_GetKeyName(Case.Code);
    EXPECT_EQ(Key->UnicodeChar, Case.Key->UnicodeChar) << SDL_GetKeyName(Case.Code);
  }
}

// The environment of one test: the variables given, put back afterwards.
class Environment {
 public:
  Environment(std::initializer_list<std::pair<const char *, const char *>> Values) {
    for (const auto &[Name, Value] : Values) {
      const char *Old = std::getenv(Name);
      mSaved.emplace_back(Name, Old ? std::optional<std::string>(Old) : std::nullopt);
      if (Value != nullptr)
        setenv(Name, Value, 1);
      else
        unsetenv(Name);
    }
  }
  ~Environment() {
    for (const auto &[Name, Value] : mSaved) {
      if (Value)
        setenv(Name.c_str(), Value->c_str(), 1);
      else
        unsetenv(Name.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> mSaved;
};

TEST(WindowRun, WithoutADisplayTheRunIsRefused) {
  Environment Without({{"DISPLAY", nullptr}, {"WAYLAND_DISPLAY", nullptr}, {"SDL_VIDEODRIVER", nullptr}});
  TemporaryFolder Scratch;
  auto Result = RunEmu(
      Scratch, {"run", "--window", "--store", (Scratch.Path() / "vars.bin").string(), "--images", EMU_IMAGE_DIR});
  EXPECT_EQ(Result.ExitCode, 1) << Result.Err;
  EXPECT_NE(Result.Err.find("emu: --window: no display to open a window on"), std::string::npos) << Result.Err;
  EXPECT_EQ(Result.Err.find("emu: machine"), std::string::npos) << "nothing started: " << Result.Err;
}

TEST(WindowRun, AScriptedRunInAWindowThatDrawsNowhere) {
  // SDL's offscreen driver loads the system's EGL libraries, which keep allocations past the
  // end of the process: the leak check is off for this run (address checks stay on).
  Environment Offscreen({{"SDL_VIDEODRIVER", "offscreen"}, {"ASAN_OPTIONS", "detect_leaks=0"}});
  TemporaryFolder Scratch;
  const std::string Keys = "wait \"Continue\"\nkey Down Enter\nwait \"Fast boot\"\nend\n";
  WriteFile(Scratch.Path() / "keys.txt", std::vector<uint8_t>(Keys.begin(), Keys.end()));
  auto Result = RunEmu(Scratch, {"run", "--window", "--setup", "--store", (Scratch.Path() / "vars.bin").string(),
                                 "--images", EMU_IMAGE_DIR, "--keys", (Scratch.Path() / "keys.txt").string()});
  EXPECT_EQ(Result.ExitCode, 0) << Result.Err;
  EXPECT_NE(Result.Err.find("key script ended (end at line 4)"), std::string::npos) << Result.Err;
}

}  // namespace
}  // namespace Emulator
