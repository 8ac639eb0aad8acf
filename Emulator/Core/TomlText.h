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
#include <string>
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
  // Where a quote may open a string: at the start of a key or a value. The library reads a
  // number, a date or a bare word up to the next blank or delimiter, quotes included, so a quote
  // right after such text opens no string and what follows it is code. Key or value context
  // follows the key-value '=', the brackets of arrays and inline tables, their commas and the
  // line ends; Nesting holds the open brackets ('[' array, '{' inline table).
  bool AtTokenStart = true;
  bool InValue = false;
  std::string Nesting;
  auto IsBlank = [](char Character) { return Character == ' ' || Character == '\t' || Character == '\r'; };
  auto IsAscii = [](char Character) { return static_cast<unsigned char>(Character) < 0x80; };
  for (size_t Index = 0; Index < Text.size(); ++Index) {
    const char Character = Text[Index];
    if (Character == '\n') {
      ++Line;
      LineStart = Index + 1;
      if (State == In::Comment || State == In::Basic || State == In::Literal) State = In::Code;
      if (State == In::Code) {
        AtTokenStart = true;
        if (Nesting.empty()) InValue = false;
      }
      continue;
    }
    const std::string_view Rest = Text.substr(Index);
    const bool Quote = Character == '"' || Character == '\'';
    switch (State) {
      case In::Code:
        if (Quote && !AtTokenStart) {
          // Broken text: to the library this quote is part of a bare value.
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
        } else if (IsBlank(Character)) {
          // Blanks end a bare value but start nothing.
        } else if (!InValue) {
          // A key, a dotted key, a table header or an inline table's key.
          AtTokenStart = Character == '.' || Character == '[' || Character == ']' || Character == '=' ||
                         Character == ',' || Character == '{';
          if (Character == '=') InValue = true;
          if (Character == '}' && !Nesting.empty()) {  // an empty inline table
            Nesting.pop_back();
            InValue = true;
          }
        } else if ((Character == '[' || Character == '{') && AtTokenStart) {
          // A bracket opens an array or an inline table only where a value starts; right after
          // a bare value the library reads it as part of that value.
          Nesting.push_back(Character);
          AtTokenStart = true;
          InValue = Character == '[';
        } else if (Character == ']' || Character == '}') {
          if (!Nesting.empty()) Nesting.pop_back();
          AtTokenStart = false;
          InValue = Nesting.empty() || Nesting.back() == '[';
        } else if (Character == ',') {
          AtTokenStart = true;
          InValue = Nesting.empty() || Nesting.back() == '[';
        } else {
          AtTokenStart = false;
        }
        break;
      case In::MultiBasic:
        if (Character == '\\') {
          // A backslash that ends a line (blanks may follow it) joins the next text to the
          // string: the library skips blanks and line breaks up to it, and the first other
          // character must be ASCII.
          size_t End = Index + 1;
          while (End < Text.size() && IsBlank(Text[End])) ++End;
          // The library looks past the backslash and its blanks for the line end with its
          // whitespace test: the character it finds there must be ASCII too.
          if (End < Text.size() && !IsAscii(Text[End])) {
            return TomlCharacterFault{Line, End - LineStart + 1, "a character beyond ASCII after a backslash"};
          }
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
          AtTokenStart = false;
        }
        break;
      case In::Basic:
        if (Character == '\\') {
          ++Index;  // an escaped character, a quote among them, does not end the string
        } else if (Character == '"') {
          State = In::Code;
          AtTokenStart = false;
        }
        break;
      case In::Literal:
        if (Character == '\'') {
          State = In::Code;
          AtTokenStart = false;
        }
        break;
      case In::MultiLiteral:
        if (Rest.substr(0, 3) == "'''") {
          Index += 2;
          State = In::Code;
          AtTokenStart = false;
        }
        break;
      case In::Comment: break;
    }
  }
  return std::nullopt;
}

}  // namespace Emulator
