// Key script parsing: what each command becomes, and malformed lines named by number.
#include "Console/KeyScript.h"

#include <gtest/gtest.h>

using namespace Emulator;

namespace {

// Checks the key script parser on one script that uses each command, on a table of malformed
// scripts, and on a file that cannot be read. A good script yields a list of steps that remember
// their source line. A bad one yields no script and fills Error with the script's name, the line
// number and the reason, where the name is the one passed to ParseKeyScript. The messages are
// compared in full, so changing their wording means changing the table.
TEST(KeyScript, CommandsBecomeSteps) {
  std::string Error;
  auto Script = ParseKeyScript(
      "# open the boot manager\n"
      "wait \"Boot Manager\" within 3s\n"
      "key Down*2 pgdn F10 esc\n"
      "  type \"a b\\n\"   # typed text\n"
      "\n"
      "key \"q\" Space\n"
      "pause 250ms\n"
      "capture boot-menu png attributes\n"
      "wait \"done\" within 2s wall\n"
      "end\n",
      "test.keys", Error);
  ASSERT_TRUE(Script) << Error;
  // Ten lines give eight steps, since the comment line and the blank line produce none.
  ASSERT_EQ(Script->Steps.size(), 8u);
  const auto &Steps = Script->Steps;
  EXPECT_EQ(Steps[0].Kind, KeyStepKind::Wait);
  EXPECT_EQ(Steps[0].Text, u"Boot Manager");
  // Timeouts are held in nanoseconds, so 3s is 3,000,000,000.
  EXPECT_EQ(Steps[0].Timeout, 3'000'000'000ULL);
  EXPECT_FALSE(Steps[0].WallClock);
  EXPECT_EQ(Steps[0].Line, 2u);

  ASSERT_EQ(Steps[1].Kind, KeyStepKind::Keys);
  std::vector<std::string> Names;
  for (const auto &Key : Steps[1].Keys) Names.push_back(KeyName(Key));
  // "Down*2" becomes two separate keys, and "pgdn" and "esc" come back from KeyName in its own
  // spelling.
  EXPECT_EQ(Names, (std::vector<std::string>{"Down", "Down", "PageDown", "F10", "Esc"}));

  // The script itself reads "a b\n", which is four keys: a, space, b and Enter.
  ASSERT_EQ(Steps[2].Keys.size(), 4u);
  EXPECT_EQ(Steps[2].Keys[1].UnicodeChar, u' ');
  EXPECT_EQ(Steps[2].Keys[3].UnicodeChar, CHAR_CARRIAGE_RETURN) << "a typed line feed is Enter";
  EXPECT_EQ(Steps[2].Line, 4u);

  // Within a key command a single quoted character is a key too, and can be mixed with names such
  // as Space.
  EXPECT_EQ(Steps[3].Keys[0].UnicodeChar, u'q');
  EXPECT_EQ(Steps[3].Keys[1].UnicodeChar, u' ');
  EXPECT_EQ(Steps[4].Kind, KeyStepKind::Pause);
  EXPECT_EQ(Steps[4].Timeout, 250'000'000ULL);
  EXPECT_EQ(Steps[5].Kind, KeyStepKind::Capture);
  EXPECT_EQ(Steps[5].Name, "boot-menu");
  EXPECT_TRUE(Steps[5].Attributes);
  EXPECT_TRUE(Steps[5].Picture);
  // The trailing "wall" sets this flag; the first wait has no such word and leaves it clear.
  EXPECT_TRUE(Steps[6].WallClock);
  EXPECT_EQ(Steps[6].Timeout, 2'000'000'000ULL);
  EXPECT_EQ(Steps[7].Kind, KeyStepKind::End);

  // A wait without "within" takes the default timeout.
  auto Default = ParseKeyScript("wait \"x\"", "t", Error);
  ASSERT_TRUE(Default);
  EXPECT_EQ(Default->Steps[0].Timeout, DefaultWaitTimeout);
}

TEST(KeyScript, MalformedLinesAreNamedWithTheirNumber) {
  struct {
    const char *Text;
    const char *Error;
  } const Cases[] = {
      {"key Down\nkey Dwn\n", "s.keys:2: unknown key name \"Dwn\""},
      {"\n\nwait Boot\n", "s.keys:3: wait: give the text to wait for in double quotes"},
      {"wait \"Boot\n", "s.keys:1: quoted text without its closing quote"},
      {"wait \"Boot\" within 5x\n", "s.keys:1: wait: malformed duration \"5x\""},
      {"wait \"Boot\" within\n", "s.keys:1: wait: \"within\" needs a duration such as 5s or 500ms"},
      {"wait \"Boot\" soon\n", "s.keys:1: wait: unexpected \"soon\" (write wait \"TEXT\" [within DURATION] [wall])"},
      {"wait \"\"\n", "s.keys:1: wait: the text is empty"},
      {"kye Down\n", "s.keys:1: unknown command \"kye\" (key, type, wait, pause, capture, end)"},
      {"key\n", "s.keys:1: key: name at least one key"},
      {"key Down*x\n", "s.keys:1: key: malformed repeat count in \"Down*x\" (write Name*N, N up to 999)"},
      {"key Down*0\n", "s.keys:1: key: malformed repeat count in \"Down*0\" (write Name*N, N up to 999)"},
      {"key \"ab\"\n", "s.keys:1: unknown key name \"ab\""},
      {"type Hello\n", "s.keys:1: type: give the text in double quotes"},
      {"type \"a\\q\"\n", "s.keys:1: unknown escape \\q in quoted text"},
      {"pause forever\n", "s.keys:1: pause: malformed duration \"forever\""},
      {"pause 2d\n", "s.keys:1: pause: malformed duration \"2d\""},
      {"capture ../../etc/passwd\n",
       "s.keys:1: capture: the name \"../../etc/passwd\" may only hold letters, digits, '-', '_' and '.'"},
      {"capture a b\n", "s.keys:1: capture: unexpected \"b\""},
      {"capture a png png\n", "s.keys:1: capture: unexpected \"png\""},
      {"capture a png attributes x\n",
       "s.keys:1: capture: give a name, optionally followed by \"attributes\" and \"png\""},
      {"end now\n", "s.keys:1: end: takes nothing after it"},
      {"\"Boot\"\n", "s.keys:1: a line starts with a command (key, type, wait, pause, capture, end), not with text"},
  };
  for (const auto &Case : Cases) {
    // Declared inside the loop so that a message from an earlier row cannot satisfy a later one.
    std::string Error;
    EXPECT_FALSE(ParseKeyScript(Case.Text, "s.keys", Error)) << Case.Text;
    EXPECT_EQ(Error, Case.Error) << Case.Text;
  }
}

// The message has the path but no line number, as no line was ever read.
TEST(KeyScript, MissingFileIsReported) {
  std::string Error;
  EXPECT_FALSE(LoadKeyScript("/nonexistent/keys.txt", Error));
  EXPECT_EQ(Error, "/nonexistent/keys.txt: cannot read the key script");
}

}  // namespace
