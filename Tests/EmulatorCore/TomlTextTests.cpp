// The check of TOML text before the TOML library reads it: characters beyond ASCII are kept in
// strings and comments and refused where the library would reach its broken whitespace test.
#include "Core/TomlText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TomlText, CharactersBeyondAsciiOnlyInStringsAndComments) {
  const struct {
    std::string Text;
    size_t Line;  // 0: accepted
    size_t Column;
  } Cases[] = {
      {"a = \"caf\xC3\xA9\"\n", 0, 0},
      {"a = 'caf\xC3\xA9'\n", 0, 0},
      {"# caf\xC3\xA9\na = 1\n", 0, 0},
      {"a = \"\"\"\ncaf\xC3\xA9\n\"\"\"\n", 0, 0},
      {"a = '''\n\xC7\xBC'''\n", 0, 0},
      {"[\"caf\xC3\xA9\"]\nb.\"\xC3\xA9\" = [\"\xC3\xA9\", {c = \"\xC3\xA9\"}]\n", 0, 0},
      {"a = \"\\\"\xC3\xA9\"\n", 0, 0},  // an escaped quote does not end the string
      {"a = 1 \xC3\xA9\n", 1, 7},
      {"a = [1, \xC7\xBC]\n", 1, 9},
      {"a = \"x\"\xC3\xA9\n", 1, 8},
      // A quote where no string may start: the library reads no string there.
      {"6\"\xC7\xBC\"\n", 1, 3},
      {"a = 6'\xC3\xA9'\n", 1, 7},
      {"a-= -=\"\\xz\xC3\xA9\"\"\"\n", 1, 11},  // '=' in a value is part of it
      {"a = [1,-\"\xC3\xA9\"]\n", 1, 10},
      {"a = {b=-\"\xC3\xA9\"}\n", 1, 10},
      {"a = 0x\"\xC3\xA9\"\n", 1, 8},
      {"a = 1 \"\xC3\xA9\"\n", 1, 8},
      // A bracket right after a bare value opens nothing: the quote after it opens no string.
      {"-=6[\"\xC7\xBC", 1, 6},
      {"a = 6{\"\xC3\xA9\"}\n", 1, 8},
      {"a = [[1], [\"\xC3\xA9\"]]\n", 0, 0},
      {"a = {b = \"x\", c = [\"\xC3\xA9\", {}], d = {}}\ne = \"\xC3\xA9\"\n", 0, 0},
      {"a = [\n  \"\xC3\xA9\",\n  \"\xC3\xA9\"\n]\n", 0, 0},
      // The text after a line-ending backslash, blank lines and blanks skipped.
      {"a = \"\"\"x\\\n\xC3\xA9\"\"\"\n", 2, 1},
      {"a = \"\"\"x\\  \n\n   \xD0\x80\"\"\"\n", 3, 4},
      {"a = \"\"\"x\\\ny\xC3\xA9\"\"\"\n", 0, 0},
      {"a = \"\"\"x\\n\xC3\xA9\"\"\"\n", 0, 0},  // an escape, not a line end
      // Right after a backslash, with blanks between or not.
      {"a = \"\"\"\\\xC3\xA9\"\"\"\n", 1, 9},
      {"a = \"\"\"\\ \t\xC3\xA9\"\"\"\n", 1, 11},
  };
  for (const auto &Case : Cases) {
    const auto Fault = Emulator::CheckTomlCharacters(Case.Text);
    if (Case.Line == 0) {
      EXPECT_FALSE(Fault) << Case.Text << " refused at " << Fault->Line << ":" << Fault->Column;
      continue;
    }
    ASSERT_TRUE(Fault) << Case.Text;
    EXPECT_EQ(Fault->Line, Case.Line) << Case.Text;
    EXPECT_EQ(Fault->Column, Case.Column) << Case.Text;
  }
}

}  // namespace
