// Formatted printing into ASCII and UCS-2 buffers.
//
// One engine serves every entry point. A conversion is '%', then flags ('-', '+', ' ', ',',
// '0'), a width (digits or '*'), a precision ('.' and digits or '*'), a size prefix ('L' or
// 'l': 64-bit integer) and a type:
//   d u x X   signed, unsigned, hexadecimal, hexadecimal zero-filled to the width
//   p         pointer as 64-bit hexadecimal
//   c         one UCS-2 character (the low 16 bits of its slot)
//   a         CHAR8 string;  s, S  CHAR16 string
//   g         EFI_GUID *;    t     EFI_TIME *;    r  status code name
// Hexadecimal digits are always upper case. Every variable argument takes one 64-bit slot.
// "\n" in the format is written as "\r\n". The output is NUL-terminated whenever the buffer
// holds at least one character; text that does not fit is cut. The result is the number of
// characters written, without the terminator.
#pragma once
#include <Base.h>

// UCS-2 format into a UCS-2 buffer. BufferSize is in bytes; the buffer and the format must be
// 2-byte aligned.
UINTN EFIAPI UnicodeFormatV(CHAR16 *Buffer, UINTN BufferSize, CONST CHAR16 *Format, VA_LIST Marker);
UINTN EFIAPI UnicodeFormat(CHAR16 *Buffer, UINTN BufferSize, CONST CHAR16 *Format, ...);

// ASCII format into an ASCII buffer. BufferSize is in characters.
UINTN EFIAPI AsciiFormatV(CHAR8 *Buffer, UINTN BufferSize, CONST CHAR8 *Format, VA_LIST Marker);
UINTN EFIAPI AsciiFormat(CHAR8 *Buffer, UINTN BufferSize, CONST CHAR8 *Format, ...);

// Flags of UnicodeValueToText.
#define VALUE_TEXT_ZERO_FILL 0x20U  // fill with '0' up to Width
#define VALUE_TEXT_HEX 0x80U        // upper-case hexadecimal instead of signed decimal

// Writes Value as text into Buffer (BufferSize in bytes, 2-byte aligned). Width 0 means the
// number's own length and no zero fill; without VALUE_TEXT_ZERO_FILL the text is exactly the
// number. Returns RETURN_SUCCESS, RETURN_INVALID_PARAMETER for a null, misaligned or oversized
// buffer, RETURN_BUFFER_TOO_SMALL when the text and its terminator do not fit (the buffer is
// then left unchanged).
RETURN_STATUS EFIAPI UnicodeValueToText(CHAR16 *Buffer, UINTN BufferSize, UINTN Flags, INT64 Value, UINTN Width);
