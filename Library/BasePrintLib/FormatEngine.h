// The formatting engine behind every print entry point: one template over the output character
// type and the format character type, so ASCII and UCS-2 formats and buffers share one code path
// with no per-character indirect calls. The engine measures the format (a word at a time, for the
// length limit) and then walks it once: runs of ordinary characters are found sixteen bytes at a
// time and copied in one move, converted values are built in a small scratch buffer and copied
// out, and output stops as soon as the buffer is full.
#pragma once
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Uefi/UefiBaseType.h>

// Checks a caller obligation. A failed one is reported as an assertion with the condition's own
// text; should the assertion return, the operation gives up with Result.
#define PRINT_REQUIRE(Result, ...) \
  do {                             \
    if (!(__VA_ARGS__)) {          \
      ASSERT(__VA_ARGS__);         \
      return Result;               \
    }                              \
  } while (FALSE)

namespace PrintInternal {

// Room for the longest converted value: a GUID (36), a 64-bit decimal with sign and grouping
// commas (27), a time (18), a status name (24), plus a terminator.
inline constexpr UINTN ScratchLength = 38;

inline constexpr CHAR8 HexDigits[] = "0123456789ABCDEF";

// Name of a status code, or null when the code has no name and prints as hexadecimal.
CONST CHAR8 *StatusName(RETURN_STATUS Status);

// Conversion flags collected between '%' and the type character.
enum : UINT32 {
  FlagLeftJustify = 0x01,
  FlagSign = 0x02,
  FlagBlank = 0x04,
  FlagComma = 0x08,
  FlagZeroFill = 0x10,
  FlagLong = 0x20,
  FlagPrecision = 0x40,
};

struct Conversion {
  UINT32 Flags = 0;
  UINTN Width = 0;
  UINTN Precision = 0;
};

// Code unit of a character as an unsigned value: ASCII bytes widen without sign extension.
inline constexpr UINT32 CodeUnit(CHAR8 Character) { return (UINT8)Character; }
inline constexpr UINT32 CodeUnit(CHAR16 Character) { return Character; }

// Writes value digits backwards from End; returns the first digit. Used to build fixed-width
// pieces (GUID fields, time fields, status codes) in the scratch buffer.
inline CHAR8 *WriteHexBackwards(CHAR8 *End, UINT64 Value, UINTN Digits) {
  while (Digits-- != 0) {
    *--End = HexDigits[Value & 0xF];
    Value >>= 4;
  }
  return End;
}

// Appends Value in decimal with at least MinDigits digits; returns the new end.
inline CHAR8 *AppendDecimal(CHAR8 *Cursor, UINT32 Value, UINTN MinDigits) {
  CHAR8 Digits[10];
  UINTN Count = 0;
  do {
    Digits[Count++] = (CHAR8)('0' + Value % 10);
    Value /= 10;
  } while (Value != 0);
  while (MinDigits > Count) {
    *Cursor++ = '0';
    --MinDigits;
  }
  while (Count != 0) *Cursor++ = Digits[--Count];
  return Cursor;
}

// Reads Count little-endian bytes at any alignment.
inline UINT64 ReadLittleEndian(CONST UINT8 *Bytes, UINTN Count) {
  UINT64 Value = 0;
  for (UINTN Index = Count; Index-- != 0;) Value = (Value << 8) | Bytes[Index];
  return Value;
}

// "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x" of a GUID at any alignment. Text must hold
// 36 characters; returns the end.
inline CHAR8 *GuidToText(CHAR8 *Text, CONST VOID *Guid) {
  // The GUID is read byte by byte: callers pass GUIDs embedded in packed device paths and
  // packages, which need not be 4-byte aligned.
  CONST UINT8 *Bytes = (CONST UINT8 *)Guid;
  WriteHexBackwards(Text + 8, ReadLittleEndian(Bytes, 4), 8);
  Text[8] = '-';
  WriteHexBackwards(Text + 13, ReadLittleEndian(Bytes + 4, 2), 4);
  Text[13] = '-';
  WriteHexBackwards(Text + 18, ReadLittleEndian(Bytes + 6, 2), 4);
  Text[18] = '-';
  WriteHexBackwards(Text + 21, Bytes[8], 2);
  WriteHexBackwards(Text + 23, Bytes[9], 2);
  Text[23] = '-';
  for (UINTN Index = 0; Index < 6; ++Index) WriteHexBackwards(Text + 26 + 2 * Index, Bytes[10 + Index], 2);
  return Text + 36;
}

// "%02d/%02d/%04d  %02d:%02d" of Month, Day, Year, Hour, Minute; at most 18 characters.
inline CHAR8 *TimeToText(CHAR8 *Text, CONST EFI_TIME *Time) {
  Text = AppendDecimal(Text, Time->Month, 2);
  *Text++ = '/';
  Text = AppendDecimal(Text, Time->Day, 2);
  *Text++ = '/';
  Text = AppendDecimal(Text, Time->Year, 4);
  *Text++ = ' ';
  *Text++ = ' ';
  Text = AppendDecimal(Text, Time->Hour, 2);
  *Text++ = ':';
  return AppendDecimal(Text, Time->Minute, 2);
}

// The status name, or "%08X" of the code's low 32 bits.
inline CHAR8 *StatusToText(CHAR8 *Text, RETURN_STATUS Status) {
  CONST CHAR8 *Name = StatusName(Status);
  if (Name == nullptr) {
    WriteHexBackwards(Text + 8, (UINT32)Status, 8);
    return Text + 8;
  }
  while (*Name != '\0') *Text++ = *Name++;
  return Text;
}

// The unsigned integer type of a code unit of the given size.
template <UINTN Size>
struct LaneOf;
template <>
struct LaneOf<1> {
  typedef UINT8 Type;
};
template <>
struct LaneOf<2> {
  typedef UINT16 Type;
};

template <typename OutChar, typename FormatChar>
class FormatWriter {
 public:
  // Capacity counts the terminator and is at least 1.
  FormatWriter(OutChar *Buffer, UINTN Capacity) : mStart(Buffer), mCursor(Buffer), mEnd(Buffer + Capacity - 1) {}

  // Formats into the buffer and terminates it; returns the characters written before the NUL.
  // FormatLength is the format's length, already measured by the caller.
  UINTN EFIAPI Run(CONST FormatChar *Format, UINTN FormatLength, VA_LIST &Marker) {
    CONST FormatChar *FormatEnd = Format + FormatLength;
    for (;;) {
      // Copy the run of ordinary characters up to the next '%', line break or the end.
      CONST FormatChar *RunStart = Format;
      Format = FindSpecial(Format, FormatEnd);
      if (Format != RunStart && !Copy(RunStart, (UINTN)(Format - RunStart))) break;
      if (Format == FormatEnd) break;
      if (CodeUnit(*Format) == '%') {
        Format = Convert(Format + 1, Marker);
      } else {
        Format = LineBreak(Format);
      }
      if (Format == nullptr) break;
    }
    *mCursor = 0;
    return (UINTN)(mCursor - mStart);
  }

 private:
  // Characters that end a run of ordinary text (the terminator is found by length). Everything
  // above '%' is ordinary, which keeps the common case to one comparison.
  static bool IsSpecial(FormatChar Character) {
    UINT32 Unit = CodeUnit(Character);
    return Unit <= '%' && (Unit == '%' || Unit == '\n' || Unit == '\r');
  }

  // A 16-byte vector of format code units.
  typedef typename LaneOf<sizeof(FormatChar)>::Type Lane;
  typedef Lane LaneVector __attribute__((vector_size(16)));
  static_assert(sizeof(LaneVector) == 16);

  // One bit set in each lane of a 64-bit word, and the top bit of each lane.
  static constexpr UINT64 LaneOnes = sizeof(FormatChar) == 1 ? 0x0101010101010101ULL : 0x0001000100010001ULL;
  static constexpr UINT64 LaneHighs = LaneOnes << (8 * sizeof(FormatChar) - 1);

  // The top bit of the lowest zero lane of Word is set, and no bit below it. Bits above it may be
  // set spuriously by the borrow, which does not matter when only the lowest one is used.
  static constexpr UINT64 ZeroLanes(UINT64 Word) { return (Word - LaneOnes) & ~Word & LaneHighs; }

  // First '%', '\n' or '\r' in [Format, FormatEnd), or FormatEnd. Scans a 64-bit word at a time
  // and never reads past FormatEnd.
  static CONST FormatChar *FindSpecial(CONST FormatChar *Format, CONST FormatChar *FormatEnd) {
    // Sixteen bytes at a time with the compiler's generic vectors while nothing special is seen,
    // then 64-bit words to find the exact position.
    constexpr UINTN VectorLanes = sizeof(LaneVector) / sizeof(FormatChar);
    while ((UINTN)(FormatEnd - Format) >= VectorLanes) {
      LaneVector Units;
      __builtin_memcpy(&Units, Format, sizeof(Units));
      auto Hits = (Units == (LaneVector{} + '%')) | (Units == (LaneVector{} + '\n')) | (Units == (LaneVector{} + '\r'));
      UINT64 Halves[2];
      __builtin_memcpy(Halves, &Hits, sizeof(Halves));
      if ((Halves[0] | Halves[1]) != 0) break;
      Format += VectorLanes;
    }
    constexpr UINTN Lanes = sizeof(UINT64) / sizeof(FormatChar);
    while ((UINTN)(FormatEnd - Format) >= Lanes) {
      UINT64 Word;
      __builtin_memcpy(&Word, Format, sizeof(Word));  // an unaligned load, not a call
      UINT64 Found = ZeroLanes(Word ^ (LaneOnes * '%')) | ZeroLanes(Word ^ (LaneOnes * '\n')) |
                     ZeroLanes(Word ^ (LaneOnes * '\r'));
      if (Found != 0) return Format + (UINTN)__builtin_ctzll(Found) / (8 * sizeof(FormatChar));
      Format += Lanes;
    }
    while (Format != FormatEnd && !IsSpecial(*Format)) ++Format;
    return Format;
  }

  UINTN Room() const { return (UINTN)(mEnd - mCursor); }

  // Each writer returns false when the buffer filled up before everything was written; the
  // engine then stops, so the text is cut at the buffer's end.
  bool Put(UINT32 Character) {
    if (mCursor == mEnd) return false;
    *mCursor++ = (OutChar)Character;
    return true;
  }

  bool Fill(UINT32 Character, UINTN Count) {
    UINTN Writable = Count < Room() ? Count : Room();
    for (UINTN Index = 0; Index < Writable; ++Index) mCursor[Index] = (OutChar)Character;
    mCursor += Writable;
    return Writable == Count;
  }

  // Copies Count characters; a UCS-2 source written to an ASCII buffer keeps the low byte.
  template <typename InChar>
  bool Copy(CONST InChar *Text, UINTN Count) {
    UINTN Writable = Count < Room() ? Count : Room();
    if constexpr (sizeof(InChar) == sizeof(OutChar)) {
      __builtin_memcpy(mCursor, Text, Writable * sizeof(OutChar));
    } else {
      for (UINTN Index = 0; Index < Writable; ++Index) mCursor[Index] = (OutChar)CodeUnit(Text[Index]);
    }
    mCursor += Writable;
    return Writable == Count;
  }

  // Writes the line break at Format: "\n", "\r\n" and "\n\r" become "\r\n", a lone "\r" stays.
  // Returns the format position after it, or null when the buffer is full.
  CONST FormatChar *LineBreak(CONST FormatChar *Format) {
    UINT32 First = CodeUnit(Format[0]);
    UINT32 Second = CodeUnit(Format[1]);
    if (First == '\r' && Second != '\n') return Put('\r') ? Format + 1 : nullptr;
    if (!Put('\r') || !Put('\n')) return nullptr;
    return Format + ((Second == '\r' || Second == '\n') && Second != First ? 2 : 1);
  }

  // A string argument: at most MaxLength characters up to its terminator, padded to the width.
  template <typename InChar>
  bool PutText(CONST InChar *Text, UINTN MaxLength, CONST Conversion &Spec) {
    UINTN Length = 0;
    if (Spec.Width != 0 && (Spec.Flags & FlagLeftJustify) == 0) {
      // Only the shortfall against the width matters, so the scan stops at the width.
      UINTN Bound = Spec.Width < MaxLength ? Spec.Width : MaxLength;
      while (Length < Bound && Text[Length] != 0) ++Length;
      if (Length < Spec.Width && !Fill(' ', Spec.Width - Length)) return false;
    }
    // Copy up to the terminator or MaxLength. The length already scanned needs no NUL test.
    if (!Copy(Text, Length)) return false;
    while (Length < MaxLength && Text[Length] != 0) {
      if (mCursor == mEnd) return false;
      *mCursor++ = (OutChar)CodeUnit(Text[Length++]);
    }
    if ((Spec.Flags & FlagLeftJustify) != 0 && Length < Spec.Width) return Fill(' ', Spec.Width - Length);
    return true;
  }

  // A number: optional prefix character, zeros up to the precision (or the width with zero
  // fill), the digits with optional grouping commas, all padded to the width.
  bool PutNumber(UINT64 Magnitude, UINT32 Prefix, bool Hexadecimal, CONST Conversion &Spec) {
    CHAR8 Scratch[ScratchLength];
    CHAR8 *Digits = Scratch + ScratchLength;
    UINTN DigitCount = 0;
    bool Group = !Hexadecimal && (Spec.Flags & FlagComma) != 0;
    bool Precision = (Spec.Flags & FlagPrecision) != 0;
    // Precision 0 and value 0 print no digits at all.
    if (Magnitude != 0 || !Precision || Spec.Precision != 0) {
      if (Hexadecimal) {
        do {
          *--Digits = HexDigits[Magnitude & 0xF];
          Magnitude >>= 4;
          ++DigitCount;
        } while (Magnitude != 0);
      } else if (Group) {
        do {
          if (DigitCount != 0 && DigitCount % 3 == 0) *--Digits = ',';
          *--Digits = (CHAR8)('0' + Magnitude % 10);
          Magnitude /= 10;
          ++DigitCount;
        } while (Magnitude != 0);
      } else {
        // 32-bit division is much cheaper than 64-bit; most printed values fit.
        while (Magnitude > MAX_UINT32) {
          *--Digits = (CHAR8)('0' + Magnitude % 10);
          Magnitude /= 10;
          ++DigitCount;
        }
        UINT32 Small = (UINT32)Magnitude;
        do {
          *--Digits = (CHAR8)('0' + Small % 10);
          Small /= 10;
          ++DigitCount;
        } while (Small != 0);
      }
    }
    UINTN TextLength = (UINTN)(Scratch + ScratchLength - Digits);
    UINTN PrefixLength = Prefix != 0 ? 1 : 0;
    UINTN Zeros = 0;
    if (Precision) {
      Zeros = Spec.Precision > DigitCount ? Spec.Precision - DigitCount : 0;
    } else if ((Spec.Flags & (FlagZeroFill | FlagLeftJustify)) == FlagZeroFill && !Group) {
      // Zero fill makes the whole field, prefix included, as wide as the width.
      UINTN Used = PrefixLength + TextLength;
      Zeros = Spec.Width > Used ? Spec.Width - Used : 0;
    }
    UINTN FieldLength = PrefixLength + Zeros + TextLength;
    UINTN Padding = Spec.Width > FieldLength ? Spec.Width - FieldLength : 0;
    bool Left = (Spec.Flags & FlagLeftJustify) != 0;
    if (!Left && Padding != 0 && !Fill(' ', Padding)) return false;
    if (Prefix != 0 && !Put(Prefix)) return false;
    if (Zeros != 0 && !Fill('0', Zeros)) return false;
    if (!Copy(Digits, TextLength)) return false;
    return !Left || Padding == 0 || Fill(' ', Padding);
  }

  static UINT32 NumberPrefix(UINT32 Flags, bool Negative) {
    if (Negative) return '-';
    if ((Flags & FlagSign) != 0) return '+';
    if ((Flags & FlagBlank) != 0) return ' ';
    return 0;
  }

  // Parses the conversion after '%' and writes it. Returns the format position after the type
  // character, or null when the format ended inside the conversion or the buffer is full.
  CONST FormatChar *Convert(CONST FormatChar *Format, VA_LIST &Marker) {
    Conversion Spec;
    UINT32 Type;
    for (;; ++Format) {
      Type = CodeUnit(*Format);
      switch (Type) {
        case '-': Spec.Flags |= FlagLeftJustify; continue;
        case '+': Spec.Flags |= FlagSign; continue;
        case ' ': Spec.Flags |= FlagBlank; continue;
        case ',': Spec.Flags |= FlagComma; continue;
        case 'L':
        case 'l': Spec.Flags |= FlagLong; continue;
        case '.':
          Spec.Flags |= FlagPrecision;
          Spec.Precision = 0;
          continue;
        case '*': {
          // Widths arrive as int: only the slot's low 32 bits are meaningful.
          UINTN Value = (UINT32)VA_ARG(Marker, UINT64);
          if ((Spec.Flags & FlagPrecision) != 0) {
            Spec.Precision = Value;
          } else {
            Spec.Width = Value;
          }
          continue;
        }
        case '0':
          if ((Spec.Flags & FlagPrecision) == 0) {
            Spec.Flags |= FlagZeroFill;
            continue;
          }
          [[fallthrough]];
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9': {
          // Saturate instead of wrapping: any width past the buffer's end prints the same.
          UINTN Value = 0;
          while (CodeUnit(*Format) >= '0' && CodeUnit(*Format) <= '9') {
            if (Value < MAX_UINT32) Value = Value * 10 + (CodeUnit(*Format) - '0');
            ++Format;
          }
          --Format;
          if ((Spec.Flags & FlagPrecision) != 0) {
            Spec.Precision = Value;
          } else {
            Spec.Width = Value;
          }
          continue;
        }
        case '\0': return nullptr;
        default: break;
      }
      break;
    }

    bool Written;
    switch (Type) {
      case 'd': {
        UINT64 Slot = VA_ARG(Marker, UINT64);
        INT64 Value = (Spec.Flags & FlagLong) != 0 ? (INT64)Slot : (INT64)(INT32)(UINT32)Slot;
        bool Negative = Value < 0;
        // Negating in unsigned arithmetic keeps the most negative value exact.
        UINT64 Magnitude = Negative ? 0 - (UINT64)Value : (UINT64)Value;
        Written = PutNumber(Magnitude, NumberPrefix(Spec.Flags, Negative), false, Spec);
        break;
      }
      case 'u':
      case 'x':
      case 'X': {
        UINT64 Slot = VA_ARG(Marker, UINT64);
        UINT64 Value = (Spec.Flags & FlagLong) != 0 ? Slot : (UINT32)Slot;
        UINT32 Flags = Spec.Flags;
        if (Type == 'u') Flags &= ~(UINT32)FlagSign;
        if (Type == 'X') Spec.Flags |= FlagZeroFill;
        Written = PutNumber(Value, NumberPrefix(Flags, false), Type != 'u', Spec);
        break;
      }
      case 'p': {
        UINT64 Value = (UINT64)(UINTN)VA_ARG(Marker, VOID *);
        Spec.Flags = (Spec.Flags & ~(UINT32)(FlagSign | FlagBlank)) | FlagZeroFill;
        Written = PutNumber(Value, 0, true, Spec);
        break;
      }
      case 'c': {
        CHAR16 Character = (CHAR16)VA_ARG(Marker, UINT64);
        Written = PutText(&Character, 1, Spec);
        break;
      }
      case 'a': {
        CONST CHAR8 *Text = VA_ARG(Marker, CONST CHAR8 *);
        UINTN MaxLength = (Spec.Flags & FlagPrecision) != 0 ? Spec.Precision : MAX_UINTN;
        Written = Text == nullptr ? PutText("<null string>", MaxLength, Spec) : PutText(Text, MaxLength, Spec);
        break;
      }
      case 's':
      case 'S': {
        CONST CHAR16 *Text = VA_ARG(Marker, CONST CHAR16 *);
        UINTN MaxLength = (Spec.Flags & FlagPrecision) != 0 ? Spec.Precision : MAX_UINTN;
        Written = Text == nullptr ? PutText("<null string>", MaxLength, Spec) : PutText(Text, MaxLength, Spec);
        break;
      }
      case 'g':
      case 't':
      case 'r': {
        CHAR8 Scratch[ScratchLength];
        CHAR8 *End = Scratch;
        if (Type == 'g') {
          CONST VOID *Guid = VA_ARG(Marker, CONST VOID *);
          End = Guid == nullptr ? CopyLiteral(Scratch, "<null guid>") : GuidToText(Scratch, Guid);
        } else if (Type == 't') {
          CONST EFI_TIME *Time = VA_ARG(Marker, CONST EFI_TIME *);
          End = Time == nullptr ? CopyLiteral(Scratch, "<null time>") : TimeToText(Scratch, Time);
        } else {
          End = StatusToText(Scratch, (RETURN_STATUS)VA_ARG(Marker, UINT64));
        }
        Written = PutText(Scratch, (UINTN)(End - Scratch), Spec);
        break;
      }
      case '\n':
      case '\r': return LineBreak(Format);
      default:
        // Any other type character, '%' included, stands for itself.
        Written = Put(Type);
        break;
    }
    return Written ? Format + 1 : nullptr;
  }

  static CHAR8 *CopyLiteral(CHAR8 *Text, CONST CHAR8 *Literal) {
    while (*Literal != '\0') *Text++ = *Literal++;
    return Text;
  }

  OutChar *mStart;
  OutChar *mCursor;
  OutChar *mEnd;  // the slot kept for the terminator
};

// Length of a string, at most Bound, reading a 64-bit word at a time. The words are aligned, so
// a read never crosses a page boundary and cannot fault, but it may look at the bytes around
// the string inside its first and last word: the address sanitizer is told not to check these
// loads, which is the one place the engine reads outside its arguments' bytes. The string must
// be aligned to its character size (UCS-2 formats are checked for that first).
template <typename Char>
__attribute__((no_sanitize("address"))) UINTN MeasureString(CONST Char *String, UINTN Bound) {
  constexpr UINT64 Ones = sizeof(Char) == 1 ? 0x0101010101010101ULL : 0x0001000100010001ULL;
  constexpr UINT64 Highs = Ones << (8 * sizeof(Char) - 1);
  constexpr UINTN Lanes = sizeof(UINT64) / sizeof(Char);
  // The aligned word holding the first character; the lanes before it are forced non-zero.
  UINTN Skip = ((UINTN)String & (sizeof(UINT64) - 1)) / sizeof(Char);
  CONST UINT64 *Word = (CONST UINT64 *)((UINTN)String - Skip * sizeof(Char));
  UINT64 Value = *Word | (Skip == 0 ? 0 : (~0ULL >> (64 - 8 * sizeof(Char) * Skip)));
  UINTN Scanned = 0;  // characters of String covered by the words before Value
  for (;;) {
    UINT64 Zero = (Value - Ones) & ~Value & Highs;
    if (Zero != 0) {
      UINTN Length = Scanned + (UINTN)__builtin_ctzll(Zero) / (8 * sizeof(Char)) - Skip;
      return Length < Bound ? Length : Bound;
    }
    Scanned += Lanes;
    if (Scanned - Skip >= Bound) return Bound;
    Value = *++Word;
  }
}

// Measures the format. A format that reaches the maximum string length without a terminator is
// refused before anything is written.
inline BOOLEAN FormatWithinLimit(CONST CHAR16 *Format, UINTN &Length) {
  Length = MeasureString(Format, _gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength + 1);
  if (Length > _gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength) {
    // clang-format off
    ASSERT((StrnLenS ((CHAR16 *)Format, (_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength) + 1) <= (_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength)));
    // clang-format on
    return FALSE;
  }
  return TRUE;
}

inline BOOLEAN FormatWithinLimit(CONST CHAR8 *Format, UINTN &Length) {
  Length = MeasureString(Format, _gPcd_FixedAtBuild_PcdMaximumAsciiStringLength + 1);
  if (Length > _gPcd_FixedAtBuild_PcdMaximumAsciiStringLength) {
    // clang-format off
    ASSERT((AsciiStrnLenS (Format, (_gPcd_FixedAtBuild_PcdMaximumAsciiStringLength) + 1) <= (_gPcd_FixedAtBuild_PcdMaximumAsciiStringLength)));
    // clang-format on
    return FALSE;
  }
  return TRUE;
}

// Checks the buffer and format, then formats. BufferSize is the capacity in characters,
// terminator included, and is not 0. StartOfBuffer and FormatString are non-null.
template <typename OutChar, typename FormatChar>
UINTN EFIAPI FormatToBuffer(OutChar *StartOfBuffer, UINTN BufferSize, CONST FormatChar *FormatString, VA_LIST &Marker) {
  if constexpr (sizeof(OutChar) == sizeof(CHAR16)) {
    // clang-format off
    PRINT_REQUIRE (0, (((UINTN) (StartOfBuffer)) & 0x01) == 0);
    // clang-format on
    PRINT_REQUIRE(0, (BufferSize <= (_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength)));
  } else {
    PRINT_REQUIRE(0, (BufferSize <= (_gPcd_FixedAtBuild_PcdMaximumAsciiStringLength)));
  }
  if constexpr (sizeof(FormatChar) == sizeof(CHAR16)) {
    // clang-format off
    PRINT_REQUIRE (0, (((UINTN) (FormatString)) & 0x01) == 0);
    // clang-format on
  }
  UINTN FormatLength;
  if (!FormatWithinLimit(FormatString, FormatLength)) return 0;
  FormatWriter<OutChar, FormatChar> Writer(StartOfBuffer, BufferSize);
  return Writer.Run(FormatString, FormatLength, Marker);
}

}  // namespace PrintInternal
