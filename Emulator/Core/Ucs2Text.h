// Host text (UTF-8) and firmware text (UCS-2): the one conversion every host text that becomes
// firmware text goes through (file names, key scripts, variable names, machine descriptions,
// device-path text) and back. Header-only, so libraries without a platform can use it.
//
// The error rule is the same both ways: a character that has no exact form on the other side
// is an error. Into UCS-2 that is malformed UTF-8 (a bad lead byte, a sequence cut short, a bad
// continuation byte, an overlong form), a surrogate code point and a character beyond the basic
// plane; out of UCS-2 it is a surrogate code unit, which means nothing on its own. Text that is
// only shown (screens, messages) shows such a unit as U+FFFD instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Emulator {

constexpr bool IsSurrogate(uint32_t Code) { return Code >= 0xD800 && Code <= 0xDFFF; }

// The UCS-2 form of UTF-8 text, or nullopt when it has none.
inline std::optional<std::u16string> Utf8ToUcs2(std::string_view Text) {
  std::u16string Out;
  for (size_t Index = 0; Index < Text.size();) {
    const auto Lead = static_cast<uint8_t>(Text[Index]);
    uint32_t Code = Lead;
    size_t Extra = 0;
    if (Lead >= 0x80) {
      if ((Lead & 0xE0) == 0xC0) {
        Code = Lead & 0x1F;
        Extra = 1;
      } else if ((Lead & 0xF0) == 0xE0) {
        Code = Lead & 0x0F;
        Extra = 2;
      } else {
        return std::nullopt;  // a continuation byte, or a four-byte sequence (beyond the basic plane)
      }
    }
    if (Extra > Text.size() - Index - 1) return std::nullopt;
    for (size_t Next = 1; Next <= Extra; ++Next) {
      const auto Byte = static_cast<uint8_t>(Text[Index + Next]);
      if ((Byte & 0xC0) != 0x80) return std::nullopt;
      Code = Code << 6 | (Byte & 0x3F);
    }
    if ((Extra == 1 && Code < 0x80) || (Extra == 2 && Code < 0x800) || IsSurrogate(Code)) return std::nullopt;
    Out.push_back(static_cast<char16_t>(Code));
    Index += Extra + 1;
  }
  return Out;
}

// Appends the UTF-8 form of one code point of the basic plane.
inline void AppendUtf8(std::string &Out, uint32_t Code) {
  if (Code < 0x80) {
    Out.push_back(static_cast<char>(Code));
  } else if (Code < 0x800) {
    Out.push_back(static_cast<char>(0xC0 | Code >> 6));
    Out.push_back(static_cast<char>(0x80 | (Code & 0x3F)));
  } else {
    Out.push_back(static_cast<char>(0xE0 | Code >> 12));
    Out.push_back(static_cast<char>(0x80 | ((Code >> 6) & 0x3F)));
    Out.push_back(static_cast<char>(0x80 | (Code & 0x3F)));
  }
}

// The UTF-8 form of UCS-2 text, or nullopt when it holds a surrogate.
inline std::optional<std::string> Ucs2ToUtf8(std::u16string_view Text) {
  std::string Out;
  for (char16_t Unit : Text) {
    if (IsSurrogate(Unit)) return std::nullopt;
    AppendUtf8(Out, Unit);
  }
  return Out;
}

// UCS-2 text as it is shown on the host: a surrogate shows as U+FFFD.
inline void AppendShownUtf8(std::string &Out, char16_t Unit) { AppendUtf8(Out, IsSurrogate(Unit) ? 0xFFFD : Unit); }
inline std::string ShownUtf8(std::u16string_view Text) {
  std::string Out;
  for (char16_t Unit : Text) AppendShownUtf8(Out, Unit);
  return Out;
}

}  // namespace Emulator
