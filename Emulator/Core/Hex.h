// Hexadecimal digits of outside text (device-path text, configuration strings, GUIDs, machine
// descriptions, tool arguments), in 8-bit or UCS-2 strings. Header-only, so libraries without
// a platform can use it.
#pragma once

namespace Emulator {

// The value of one hexadecimal digit in either case, or -1 for any other character.
template <class CharType>
constexpr int HexDigitValue(CharType Character) {
  if (Character >= CharType('0') && Character <= CharType('9')) return int(Character - CharType('0'));
  if (Character >= CharType('a') && Character <= CharType('f')) return int(Character - CharType('a')) + 10;
  if (Character >= CharType('A') && Character <= CharType('F')) return int(Character - CharType('A')) + 10;
  return -1;
}

static_assert(HexDigitValue('7') == 7 && HexDigitValue(u'b') == 11 && HexDigitValue('F') == 15);
static_assert(HexDigitValue('g') == -1 && HexDigitValue(u'/') == -1 && HexDigitValue(char16_t(0x0130)) == -1);

}  // namespace Emulator
