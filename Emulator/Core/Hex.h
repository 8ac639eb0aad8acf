// Hexadecimal digits of outside text (device-path text, configuration strings, GUIDs, machine
// descriptions, tool arguments), in 8-bit or UCS-2 strings. Header-only, so libraries without
// a platform can use it.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace Emulator {

// The value of one hexadecimal digit in either case, or -1 for any other character.
template <class CharType>
constexpr int HexDigitValue(CharType Character) {
  if (Character >= CharType('0') && Character <= CharType('9')) return int(Character - CharType('0'));
  if (Character >= CharType('a') && Character <= CharType('f')) return int(Character - CharType('a')) + 10;
  if (Character >= CharType('A') && Character <= CharType('F')) return int(Character - CharType('A')) + 10;
  return -1;
}

// Why text is not a run of hexadecimal digit pairs.
enum class HexBytesError { None, NotHex, OddDigits };

// Appends the bytes of hexadecimal digit pairs in Text to Bytes. Characters of Separators may
// stand between pairs, never inside one. On an error Bytes may hold the pairs before it.
inline HexBytesError AppendHexBytes(std::string_view Text, std::string_view Separators, std::vector<uint8_t> &Bytes) {
  int High = -1;
  for (char Character : Text) {
    if (Separators.find(Character) != std::string_view::npos) {
      if (High >= 0) return HexBytesError::NotHex;  // a digit pair split by a separator
      continue;
    }
    const int Nibble = HexDigitValue(Character);
    if (Nibble < 0) return HexBytesError::NotHex;
    if (High < 0) {
      High = Nibble;
    } else {
      Bytes.push_back(static_cast<uint8_t>(High << 4 | Nibble));
      High = -1;
    }
  }
  return High >= 0 ? HexBytesError::OddDigits : HexBytesError::None;
}

static_assert(HexDigitValue('7') == 7 && HexDigitValue(u'b') == 11 && HexDigitValue('F') == 15);
static_assert(HexDigitValue('g') == -1 && HexDigitValue(u'/') == -1 && HexDigitValue(char16_t(0x0130)) == -1);

}  // namespace Emulator
