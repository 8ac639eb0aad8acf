// A check of TOML text before the TOML library parses it: a character beyond ASCII outside a
// string and a comment. TOML allows none there (keys, numbers, booleans and dates are ASCII),
// and the library's whitespace test reaches an unreachable branch for many of them (U+00A1 to
// U+0499 among others) instead of refusing them, so such text is refused here first. Shared by
// the machine description and pcdgen's database description. Header-only.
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
  for (size_t Index = 0; Index < Text.size(); ++Index) {
    const char Character = Text[Index];
    if (Character == '\n') {
      ++Line;
      LineStart = Index + 1;
      if (State == In::Comment || State == In::Basic || State == In::Literal) State = In::Code;
      continue;
    }
    const std::string_view Rest = Text.substr(Index);
    switch (State) {
      case In::Code:
        if (Character == '#') {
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
        } else if (static_cast<unsigned char>(Character) >= 0x80) {
          return TomlCharacterFault{Line, Index - LineStart + 1,
                                    "a character beyond ASCII outside a string or a comment"};
        }
        break;
      case In::Basic:
      case In::MultiBasic:
        if (Character == '\\') {
          ++Index;  // an escaped character, a quote among them, does not end the string
        } else if (State == In::Basic ? Character == '"' : Rest.substr(0, 3) == "\"\"\"") {
          Index += State == In::Basic ? 0 : 2;
          State = In::Code;
        }
        break;
      case In::Literal:
        if (Character == '\'') State = In::Code;
        break;
      case In::MultiLiteral:
        if (Rest.substr(0, 3) == "'''") {
          Index += 2;
          State = In::Code;
        }
        break;
      case In::Comment: break;
    }
  }
  return std::nullopt;
}

}  // namespace Emulator
