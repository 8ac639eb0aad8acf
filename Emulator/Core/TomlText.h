// A check of TOML text before the TOML library parses it: a character beyond ASCII outside a
// string and a comment. TOML allows none there (keys, numbers, booleans and dates are ASCII),
// and the library's whitespace test reaches an unreachable branch for many of them (U+00A1 to
// U+0499 among others) instead of refusing them, so such text is refused here first. Two more
// places reach the same test: the text the library skips after a line-ending backslash in a
// multi-line basic string, and text after a quote that cannot open a string (`6"...`), which
// the library does not read as a string. Shared by the machine description and pcdgen's
// database description. Header-only.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace Emulator {

struct TomlCharacterFault {
  size_t Line = 0;  // from 1
  size_t Column = 0;
  const char *Problem = "";
};

// Nothing when Text is fine; else where the first offending character is.
inline std::optional<TomlCharacterFault> CheckTomlCharacters(std::string_view Text) {
  size_t Line = 1;
  size_t LineStart = 0;
  enum class In { Code, Comment, Basic, Literal, MultiBasic, MultiLiteral } State = In::Code;
  // The last character of code other than blanks ('\n' at a line start). A quote opens a string
  // only where a key or a value may start: at a line start, after '=', '[', ',', '{' or a key's
  // '.'. Anywhere else the text is broken and the library does not read a string there.
  char Before = '\n';
  auto OpensString = [&Before] {
    return Before == '\n' || Before == '=' || Before == '[' || Before == ',' || Before == '{' || Before == '.';
  };
  auto IsBlank = [](char Character) { return Character == ' ' || Character == '\t' || Character == '\r'; };
  auto IsAscii = [](char Character) { return static_cast<unsigned char>(Character) < 0x80; };
  for (size_t Index = 0; Index < Text.size(); ++Index) {
    const char Character = Text[Index];
    if (Character == '\n') {
      ++Line;
      LineStart = Index + 1;
      if (State == In::Comment || State == In::Basic || State == In::Literal) State = In::Code;
      if (State == In::Code) Before = '\n';
      continue;
    }
    const std::string_view Rest = Text.substr(Index);
    const bool Quote = Character == '"' || Character == '\'';
    switch (State) {
      case In::Code:
        if (Quote && !OpensString()) {
          Before = Character;
        } else if (Character == '#') {
          State = In::Comment;
        } else if (Rest.substr(0, 3) == "\"\"\"") {
          State = In::MultiBasic;
          Index += 2;
        } else if (Rest.substr(0, 3) == "'''") {
          State = In::MultiLiteral;
          Index += 2;
        } else if (Character == '"') {
          State = In::Basic;
        } else if (Character == '\'') {
          State = In::Literal;
        } else if (!IsAscii(Character)) {
          return TomlCharacterFault{Line, Index - LineStart + 1,
                                    "a character beyond ASCII outside a string or a comment"};
        } else if (!IsBlank(Character)) {
          Before = Character;
        }
        break;
      case In::MultiBasic:
        if (Character == '\\') {
          // A backslash that ends a line (blanks may follow it) joins the next text to the
          // string: the library skips blanks and line breaks up to it, and the first other
          // character must be ASCII.
          size_t End = Index + 1;
          while (End < Text.size() && IsBlank(Text[End])) ++End;
          if (End < Text.size() && Text[End] == '\n') {
            for (; End < Text.size() && (IsBlank(Text[End]) || Text[End] == '\n'); ++End) {
              if (Text[End] == '\n') {
                ++Line;
                LineStart = End + 1;
              }
            }
            if (End < Text.size() && !IsAscii(Text[End])) {
              return TomlCharacterFault{Line, End - LineStart + 1,
                                        "a character beyond ASCII right after a line-ending backslash"};
            }
            Index = End - 1;
          } else {
            ++Index;  // an escaped character, a quote among them, does not end the string
          }
        } else if (Rest.substr(0, 3) == "\"\"\"") {
          Index += 2;
          State = In::Code;
          Before = '"';
        }
        break;
      case In::Basic:
        if (Character == '\\') {
          ++Index;  // an escaped character, a quote among them, does not end the string
        } else if (Character == '"') {
          State = In::Code;
          Before = '"';
        }
        break;
      case In::Literal:
        if (Character == '\'') {
          State = In::Code;
          Before = '\'';
        }
        break;
      case In::MultiLiteral:
        if (Rest.substr(0, 3) == "'''") {
          Index += 2;
          State = In::Code;
          Before = '\'';
        }
        break;
      case In::Comment: break;
    }
  }
  return std::nullopt;
}

}  // namespace Emulator
