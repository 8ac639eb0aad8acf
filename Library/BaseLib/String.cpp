// Length, size, comparison and search of NUL-terminated UCS-2 and ASCII strings.
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>

UINTN StrLen(CONST CHAR16 *String) {
  ASSERT(String != NULL);
  // clang-format off
  ASSERT(((UINTN) String & 0x00000001) == 0);
  // clang-format on
  UINTN Length = 0;
  while (String[Length] != u'\0') {
    // A string that reaches the maximum length is treated as unterminated.
    ASSERT(Length < _gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength);
    Length++;
  }
  return Length;
}

UINTN AsciiStrLen(CONST CHAR8 *String) {
  ASSERT(String != NULL);
  UINTN Length = 0;
  while (String[Length] != '\0') {
    ASSERT(Length < _gPcd_FixedAtBuild_PcdMaximumAsciiStringLength);
    Length++;
  }
  return Length;
}

UINTN StrSize(CONST CHAR16 *String) { return (StrLen(String) + 1) * sizeof(CHAR16); }

UINTN AsciiStrSize(CONST CHAR8 *String) { return AsciiStrLen(String) + 1; }

UINTN StrnLenS(CONST CHAR16 *String, UINTN MaxSize) {
  if (String == nullptr || MaxSize == 0) return 0;
  // clang-format off
  ASSERT(((UINTN) String & 0x00000001) == 0);
  // clang-format on
  UINTN Length = 0;
  while (Length < MaxSize && String[Length] != u'\0') Length++;
  return Length;
}

UINTN AsciiStrnLenS(CONST CHAR8 *String, UINTN MaxSize) {
  if (String == nullptr || MaxSize == 0) return 0;
  UINTN Length = 0;
  while (Length < MaxSize && String[Length] != '\0') Length++;
  return Length;
}

INTN UnicodeCompare(CONST CHAR16 *FirstString, CONST CHAR16 *SecondString) {
  // StrSize is never 0 for a valid string; the calls validate both strings (null, alignment,
  // maximum length) before they are compared.
  // clang-format off
  ASSERT(StrSize (FirstString) != 0);
  // clang-format on
  // clang-format off
  ASSERT(StrSize (SecondString) != 0);
  // clang-format on
  while (*FirstString != u'\0' && *FirstString == *SecondString) {
    FirstString++;
    SecondString++;
  }
  return (INTN)*FirstString - (INTN)*SecondString;
}

INTN UnicodeCompareN(CONST CHAR16 *FirstString, CONST CHAR16 *SecondString, UINTN Length) {
  if (Length == 0) return 0;
  // clang-format off
  ASSERT(StrSize (FirstString) != 0);
  // clang-format on
  // clang-format off
  ASSERT(StrSize (SecondString) != 0);
  // clang-format on
  ASSERT(Length <= _gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength);
  while (*FirstString != u'\0' && *FirstString == *SecondString && Length > 1) {
    FirstString++;
    SecondString++;
    Length--;
  }
  return (INTN)*FirstString - (INTN)*SecondString;
}

INTN AsciiCompareN(CONST CHAR8 *FirstString, CONST CHAR8 *SecondString, UINTN Length) {
  if (Length == 0) return 0;
  // clang-format off
  ASSERT(AsciiStrSize (FirstString));
  // clang-format on
  // clang-format off
  ASSERT(AsciiStrSize (SecondString));
  // clang-format on
  ASSERT(Length <= _gPcd_FixedAtBuild_PcdMaximumAsciiStringLength);
  while (*FirstString != '\0' && *FirstString == *SecondString && Length > 1) {
    FirstString++;
    SecondString++;
    Length--;
  }
  // CHAR8 is signed on this target; bytes above 0x7F must order after the ASCII range.
  return (INTN)(UINT8)*FirstString - (INTN)(UINT8)*SecondString;
}

CHAR16 *UnicodeFind(CONST CHAR16 *String, CONST CHAR16 *SearchString) {
  // clang-format off
  ASSERT(StrSize (String) != 0);
  // clang-format on
  // clang-format off
  ASSERT(StrSize (SearchString) != 0);
  // clang-format on
  // The result points into the caller's string; the caller decides whether it may write there.
  if (*SearchString == u'\0') return const_cast<CHAR16 *>(String);
  for (; *String != u'\0'; String++) {
    UINTN Index = 0;
    while (SearchString[Index] != u'\0' && String[Index] == SearchString[Index]) Index++;
    if (SearchString[Index] == u'\0') return const_cast<CHAR16 *>(String);
  }
  return nullptr;
}
