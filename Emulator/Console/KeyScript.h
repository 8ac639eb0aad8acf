// Key scripts: the keys, typed text, waits and screen captures that drive a headless run
// (syntax in KeyScript.md). A script is parsed whole before the machine starts, so a mistake
// is reported with its line before anything runs.
#pragma once

#include <Protocol/SimpleTextIn.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Emulator {

enum class KeyStepKind {
  Keys,     // Keys are pressed one at a time, each when the firmware waits for a key
  Wait,     // Text must appear on the screen within Timeout
  Pause,    // lets Timeout of virtual time pass
  Capture,  // writes the screen to NNN-Name.txt (and the attribute layer, the picture when asked)
  End,      // ends the run here
};

struct KeyStep {
  KeyStepKind Kind = KeyStepKind::Keys;
  uint32_t Line = 0;
  std::vector<EFI_INPUT_KEY> Keys;
  std::u16string Text;
  uint64_t Timeout = 0;    // nanoseconds
  bool WallClock = false;  // Wait: Timeout is host (wall) time instead of virtual time
  std::string Name;
  bool Attributes = false;
  bool Picture = false;  // Capture: also the frame buffer as NNN-Name.png
};

struct KeyScript {
  std::string Source;  // file name, for messages
  std::vector<KeyStep> Steps;
};

// Default time a wait gives the text to appear: ten seconds of virtual time.
inline constexpr uint64_t DefaultWaitTimeout = 10'000'000'000ULL;

// Parses a script. nullopt and Error ("<source>:<line>: <problem>") when it is malformed.
std::optional<KeyScript> ParseKeyScript(std::string_view Text, const std::string &Source, std::string &Error);
std::optional<KeyScript> LoadKeyScript(const std::string &File, std::string &Error);

// The key a name stands for (Up, PageDown, F5, Esc, Enter, ...; case does not matter), or
// nullopt.
std::optional<EFI_INPUT_KEY> KeyFromName(std::string_view Name);
// The key that types one character (CR for a line feed, Tab, Backspace, or the character).
EFI_INPUT_KEY KeyFromCharacter(char16_t Character);
// A readable name of a key, as the script would write it ("Down", "'a'").
std::string KeyName(const EFI_INPUT_KEY &Key);

}  // namespace Emulator
