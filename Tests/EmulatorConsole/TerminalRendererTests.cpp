// The host terminal renderer: what it writes for an ASCII-only terminal and for a terminal too
// small for the console.
#include "Console/Screen.h"
#include "Console/TerminalRenderer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace Emulator;

namespace {

TEST(TerminalRenderer, AsciiOnlyTerminalsGetStandInsForBoxesArrowsAndBlocks) {
  const struct {
    char16_t Character;
    char Shown;
  } Cases[] =
      {
          {u'A', 'A'},      {u'~', '~'},    {0x2500, '-'}, {0x2550, '-'}, {0x2502, '|'}, {0x2551, '|'},
          {0x250C, '+'},    {0x2554, '+'},  {0x256C, '+'}, {0x2588, '#'}, {0x2591, '#'}, {0x2191, '^'},
          {0x25B2, '^'},    {0x2193, 'v'},  {0x25BC, 'v'}, {0x25C4, '<'}, {0x25BA, '>'}, {u'\u00E7', '?'},
          {u'\u4E2D', '?'}, {u'\x1B', '?'},  // a control character never reaches the terminal
      };
  for (const auto &Case : Cases) EXPECT_EQ(AsciiStandIn(Case.Character), Case.Shown) << int(Case.Character);

  TextScreen Screen(4, 1);
  std::string Written;
  TerminalRenderer Renderer(Screen, [&](std::string_view Bytes) { Written += Bytes; }, {.AsciiOnly = true});
  Screen.Put(0, 0, {0x250C, 0x07});
  Screen.Put(1, 0, {0x2500, 0x07});
  Screen.Put(2, 0, {u'\u00E9', 0x07});
  Renderer.CellsChanged(0, 0, 3);
  Renderer.Flush();
  EXPECT_NE(Written.find("+-?"), std::string::npos) << Written;
  for (unsigned char Byte : Written) EXPECT_LT(Byte, 0x80) << Written;
}

TEST(TerminalRenderer, EnvironmentChoosesAsciiForDumbTerminalsAndOtherLocales) {
  const struct {
    const char *Term;
    const char *All;
    const char *Lang;
    bool Ascii;
  } Cases[] = {
      {"xterm-256color", "", "en_US.UTF-8", false},
      {"xterm", "", "fr_FR.utf8", false},
      {"dumb", "", "en_US.UTF-8", true},
      {"xterm", "", "C", true},
      {"xterm", "", "", true},                  // no locale at all is the C locale
      {"xterm", "POSIX", "en_US.UTF-8", true},  // LC_ALL wins over LANG
      {"xterm", "de_DE.UTF-8", "C", false},
  };
  // The process's own environment is put back afterwards.
  struct Saved {
    const char *Name;
    std::string Value;
    bool Set;
  } Environment[] = {{"TERM", "", false}, {"LC_ALL", "", false}, {"LC_CTYPE", "", false}, {"LANG", "", false}};
  for (Saved &Each : Environment) {
    const char *Value = std::getenv(Each.Name);
    Each.Set = Value != nullptr;
    if (Value != nullptr) Each.Value = Value;
  }
  for (const auto &Case : Cases) {
    setenv("TERM", Case.Term, 1);
    setenv("LC_ALL", Case.All, 1);
    unsetenv("LC_CTYPE");
    setenv("LANG", Case.Lang, 1);
    EXPECT_EQ(TerminalAbilitiesFromEnvironment().AsciiOnly, Case.Ascii)
        << Case.Term << " " << Case.All << " " << Case.Lang;
  }
  for (const Saved &Each : Environment) {
    if (Each.Set) {
      setenv(Each.Name, Each.Value.c_str(), 1);
    } else {
      unsetenv(Each.Name);
    }
  }
}

// A terminal smaller than the console shows a message instead of a cut-off screen, and the
// whole screen once it is large enough again.
TEST(TerminalRenderer, TooSmallATerminalShowsAMessageUntilItIsResized) {
  TextScreen Screen(100, 31);
  std::string Written;
  TerminalRenderer Renderer(Screen, [&](std::string_view Bytes) { Written += Bytes; });
  Screen.Put(5, 3, {u'X', 0x07});
  Renderer.HostResized(80, 24);
  EXPECT_NE(Written.find("The terminal is 80x24; the console is 100x31."), std::string::npos) << Written;
  Written.clear();
  Renderer.CellsChanged(3, 5, 1);
  Renderer.Flush();
  EXPECT_EQ(Written, "") << "nothing is drawn into a terminal that cannot hold the screen";
  Renderer.HostResized(120, 40);
  EXPECT_NE(Written.find("\x1B[4;1H"), std::string::npos) << "the screen is drawn again whole";
  EXPECT_NE(Written.find("     X"), std::string::npos) << Written;
}

}  // namespace
