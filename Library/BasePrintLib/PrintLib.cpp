// Entry points of the print library: the ASCII and UCS-2 format operations and the number to
// text conversion. The formatting itself is FormatEngine.h.
#include <Library/PrintLib.h>

#include "FormatEngine.h"

namespace PrintInternal {

// Printed names of the status codes: entries 0-5 are success and the warnings 1-5, entries
// 6-38 the errors with low part 1-33.
constinit CONST CHAR8 *CONST mStatusNames[] = {
    "Success",                   //  0
    "Warning Unknown Glyph",     //  W 1
    "Warning Delete Failure",    //  W 2
    "Warning Write Failure",     //  W 3
    "Warning Buffer Too Small",  // W 4
    "Warning Stale Data",        //  W 5
    "Load Error",                //  E 1
    "Invalid Parameter",         //  E 2
    "Unsupported",               //  E 3
    "Bad Buffer Size",           //  E 4
    "Buffer Too Small",          //  E 5
    "Not Ready",                 //  E 6
    "Device Error",              //  E 7
    "Write Protected",           //  E 8
    "Out of Resources",          //  E 9
    "Volume Corrupt",            //  E 10
    "Volume Full",               //  E 11
    "No Media",                  //  E 12
    "Media changed",             //  E 13
    "Not Found",                 //  E 14
    "Access Denied",             //  E 15
    "No Response",               //  E 16
    "No mapping",                //  E 17
    "Time out",                  //  E 18
    "Not started",               //  E 19
    "Already started",           //  E 20
    "Aborted",                   //  E 21
    "ICMP Error",                //  E 22
    "TFTP Error",                //  E 23
    "Protocol Error",            //  E 24
    "Incompatible Version",      //  E 25
    "Security Violation",        //  E 26
    "CRC Error",                 //  E 27
    "End of Media",              //  E 28
    "Reserved (29)",             //  E 29
    "Reserved (30)",             //  E 30
    "End of File",               //  E 31
    "Invalid Language",          //  E 32
    "Compromised Data",          //  E 33
};
static_assert(ARRAY_SIZE(mStatusNames) == 39);

inline constexpr UINTN NamedWarnings = 5;
inline constexpr UINTN NamedErrors = 33;

CONST CHAR8 *StatusName(RETURN_STATUS Status) {
  if ((Status & MAX_BIT) == 0) return Status <= NamedWarnings ? mStatusNames[Status] : nullptr;
  RETURN_STATUS Low = Status & ~MAX_BIT;
  if (Low >= 1 && Low <= NamedErrors) return mStatusNames[Low + NamedWarnings];
  return nullptr;
}

}  // namespace PrintInternal

using namespace PrintInternal;

UINTN EFIAPI UnicodeFormatV(CHAR16 *Buffer, UINTN BufferSize, CONST CHAR16 *Format, VA_LIST Marker) {
  // Without room for a terminator nothing is written at all.
  if (BufferSize < sizeof(CHAR16)) return 0;
  PRINT_REQUIRE(0, (Buffer != NULL));
  PRINT_REQUIRE(0, (Format != NULL));
  return FormatToBuffer(Buffer, BufferSize / sizeof(CHAR16), Format, Marker);
}

UINTN EFIAPI UnicodeFormat(CHAR16 *Buffer, UINTN BufferSize, CONST CHAR16 *Format, ...) {
  VA_LIST Marker;
  VA_START(Marker, Format);
  UINTN Length = UnicodeFormatV(Buffer, BufferSize, Format, Marker);
  VA_END(Marker);
  return Length;
}

UINTN EFIAPI AsciiFormatV(CHAR8 *Buffer, UINTN BufferSize, CONST CHAR8 *Format, VA_LIST Marker) {
  if (BufferSize == 0) return 0;
  PRINT_REQUIRE(0, (Buffer != NULL));
  PRINT_REQUIRE(0, (Format != NULL));
  return FormatToBuffer(Buffer, BufferSize, Format, Marker);
}

UINTN EFIAPI AsciiFormat(CHAR8 *Buffer, UINTN BufferSize, CONST CHAR8 *Format, ...) {
  VA_LIST Marker;
  VA_START(Marker, Format);
  UINTN Length = AsciiFormatV(Buffer, BufferSize, Format, Marker);
  VA_END(Marker);
  return Length;
}

RETURN_STATUS EFIAPI UnicodeValueToText(CHAR16 *Buffer, UINTN BufferSize, UINTN Flags, INT64 Value, UINTN Width) {
  CONST UINTN Increment = sizeof(CHAR16);
  PRINT_REQUIRE(RETURN_INVALID_PARAMETER, (Buffer != NULL));
  // clang-format off
  PRINT_REQUIRE (RETURN_INVALID_PARAMETER, (((UINTN) (Buffer)) & 0x01) == 0);
  // clang-format on
  PRINT_REQUIRE(RETURN_INVALID_PARAMETER,
                (BufferSize / Increment <= (_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength)));

  BOOLEAN ZeroFill = (Flags & VALUE_TEXT_ZERO_FILL) != 0;
  if (Width == 0) {
    Width = ScratchLength - 1;
    ZeroFill = FALSE;
  }

  // Digits go into the scratch buffer backwards; a negative hexadecimal value prints its 64-bit
  // two's complement.
  CHAR8 Scratch[ScratchLength];
  CHAR8 *Digits = Scratch + ScratchLength;
  BOOLEAN Negative = FALSE;
  if ((Flags & VALUE_TEXT_HEX) != 0) {
    UINT64 Magnitude = (UINT64)Value;
    do {
      *--Digits = HexDigits[Magnitude & 0xF];
      Magnitude >>= 4;
    } while (Magnitude != 0);
  } else {
    Negative = Value < 0;
    UINT64 Magnitude = Negative ? 0 - (UINT64)Value : (UINT64)Value;
    do {
      *--Digits = (CHAR8)('0' + Magnitude % 10);
      Magnitude /= 10;
    } while (Magnitude != 0);
  }
  UINTN DigitCount = (UINTN)(Scratch + ScratchLength - Digits);
  UINTN Length = DigitCount + (Negative ? 1 : 0);

  // Without zero fill the text is exactly the number. With it the text is Width characters, or
  // the whole number when that is longer: a number is never cut.
  if (!ZeroFill || Width < Length) Width = Length;

  // The buffer must hold Width characters and the terminator. Width >= BufferSize / Increment is
  // that test without the overflow (Width + 1) * Increment would have for a Width near the top
  // of UINTN, so the assertion is reported directly rather than re-evaluated.
  if (Width >= BufferSize / Increment) {
    DebugAssert(__FILE__, __LINE__, "(BufferSize >= (Width + 1) * Increment)");
    return RETURN_BUFFER_TOO_SMALL;
  }

  CHAR16 *Cursor = Buffer;
  if (Negative) *Cursor++ = u'-';
  for (UINTN Index = Length; Index < Width; ++Index) *Cursor++ = u'0';
  for (UINTN Index = 0; Index < DigitCount; ++Index) *Cursor++ = (CHAR16)Digits[Index];
  *Cursor = 0;
  return RETURN_SUCCESS;
}
