// Bounded copies and appends of UCS-2 and ASCII strings. Each operation runs its checks in a
// fixed order: null pointers, the capacity, the room needed, then overlap. A failed check is
// an assertion (which halts this build) and, where assertions return, the matching status; the
// destination is only written once every check has passed.
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>

// Asserts Expression and returns Status when it does not hold. The assertion text is the
// expression as written here, so the callers spell each check the way it is reported.
#define SAFE_STRING_CHECK(Expression, Status) \
  do {                                        \
    ASSERT(Expression);                       \
    if (!(Expression)) {                      \
      return Status;                          \
    }                                         \
  } while (FALSE)

BOOLEAN InternalSafeStringIsOverlap(CONST VOID *Base1, UINTN Size1, CONST VOID *Base2, UINTN Size2) {
  UINTN Start1 = (UINTN)Base1;
  UINTN Start2 = (UINTN)Base2;
  // Two ranges overlap when either starts inside the other; an empty range overlaps nothing.
  // Differences instead of end addresses keep the test right for ranges that end at the top
  // of the address space.
  if (Size1 == 0 || Size2 == 0) return FALSE;
  if (Start1 >= Start2 && Start1 - Start2 < Size2) return TRUE;
  if (Start2 >= Start1 && Start2 - Start1 < Size1) return TRUE;
  return FALSE;
}

BOOLEAN InternalSafeStringNoStrOverlap(CONST CHAR16 *Str1, UINTN Size1, CONST CHAR16 *Str2, UINTN Size2) {
  return !InternalSafeStringIsOverlap(Str1, Size1 * sizeof(CHAR16), Str2, Size2 * sizeof(CHAR16));
}

BOOLEAN InternalSafeStringNoAsciiStrOverlap(CONST CHAR8 *Str1, UINTN Size1, CONST CHAR8 *Str2, UINTN Size2) {
  return !InternalSafeStringIsOverlap(Str1, Size1, Str2, Size2);
}

namespace {
// Alignment, null pointers and capacity: the checks every UCS-2 operation starts with, in their
// reporting order.
RETURN_STATUS CheckUnicodeArguments(CHAR16 *Destination, UINTN DestMax, CONST CHAR16 *Source) {
  // clang-format off
  ASSERT(((UINTN) Destination & 0x00000001) == 0);
  // clang-format on
  // clang-format off
  ASSERT(((UINTN) Source & 0x00000001) == 0);
  // clang-format on
  SAFE_STRING_CHECK((Destination != NULL), RETURN_INVALID_PARAMETER);
  SAFE_STRING_CHECK((Source != NULL), RETURN_INVALID_PARAMETER);
  SAFE_STRING_CHECK((DestMax <= (_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength)), RETURN_INVALID_PARAMETER);
  SAFE_STRING_CHECK((DestMax != 0), RETURN_INVALID_PARAMETER);
  return RETURN_SUCCESS;
}
}  // namespace

RETURN_STATUS UnicodeCopyS(CHAR16 *Destination, UINTN DestMax, CONST CHAR16 *Source) {
  RETURN_STATUS Status = CheckUnicodeArguments(Destination, DestMax, Source);
  if (RETURN_ERROR(Status)) return Status;
  // Bounded by DestMax: a source that does not fit is never read past the room it would need.
  UINTN SourceLen = StrnLenS(Source, DestMax);
  SAFE_STRING_CHECK((DestMax > SourceLen), RETURN_BUFFER_TOO_SMALL);
  // clang-format off
  SAFE_STRING_CHECK (InternalSafeStringNoStrOverlap (Destination, DestMax, (CHAR16 *)Source, SourceLen + 1), RETURN_ACCESS_DENIED);
  // clang-format on

  for (UINTN Index = 0; Index < SourceLen; Index++) Destination[Index] = Source[Index];
  Destination[SourceLen] = u'\0';
  return RETURN_SUCCESS;
}

RETURN_STATUS UnicodeCopyNS(CHAR16 *Destination, UINTN DestMax, CONST CHAR16 *Source, UINTN Length) {
  RETURN_STATUS Status = CheckUnicodeArguments(Destination, DestMax, Source);
  if (RETURN_ERROR(Status)) return Status;
  SAFE_STRING_CHECK((Length <= (_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength)), RETURN_INVALID_PARAMETER);
  // Only the characters that will be copied need room: min(source length, Length). The scan
  // stops at DestMax, which is already too long.
  UINTN SourceLen = StrnLenS(Source, Length < DestMax ? Length : DestMax);
  SAFE_STRING_CHECK((DestMax > SourceLen), RETURN_BUFFER_TOO_SMALL);
  // clang-format off
  SAFE_STRING_CHECK (InternalSafeStringNoStrOverlap (Destination, DestMax, (CHAR16 *)Source, SourceLen + 1), RETURN_ACCESS_DENIED);
  // clang-format on

  for (UINTN Index = 0; Index < SourceLen; Index++) Destination[Index] = Source[Index];
  Destination[SourceLen] = u'\0';
  return RETURN_SUCCESS;
}

RETURN_STATUS UnicodeAppendS(CHAR16 *Destination, UINTN DestMax, CONST CHAR16 *Source) {
  RETURN_STATUS Status = CheckUnicodeArguments(Destination, DestMax, Source);
  if (RETURN_ERROR(Status)) return Status;
  // CopyLen is the room after the existing string, its terminator's slot included; an
  // unterminated destination leaves none.
  UINTN DestLen = StrnLenS(Destination, DestMax);
  UINTN CopyLen = DestMax - DestLen;
  UINTN SourceLen = StrnLenS(Source, CopyLen);
  SAFE_STRING_CHECK((CopyLen != 0), RETURN_BUFFER_TOO_SMALL);
  SAFE_STRING_CHECK((CopyLen > SourceLen), RETURN_BUFFER_TOO_SMALL);
  // clang-format off
  SAFE_STRING_CHECK (InternalSafeStringNoStrOverlap (Destination, DestMax, (CHAR16 *)Source, SourceLen + 1), RETURN_ACCESS_DENIED);
  // clang-format on

  CHAR16 *End = Destination + DestLen;
  for (UINTN Index = 0; Index < SourceLen; Index++) End[Index] = Source[Index];
  End[SourceLen] = u'\0';
  return RETURN_SUCCESS;
}

RETURN_STATUS AsciiAppendS(CHAR8 *Destination, UINTN DestMax, CONST CHAR8 *Source) {
  SAFE_STRING_CHECK((Destination != NULL), RETURN_INVALID_PARAMETER);
  SAFE_STRING_CHECK((Source != NULL), RETURN_INVALID_PARAMETER);
  SAFE_STRING_CHECK((DestMax <= (_gPcd_FixedAtBuild_PcdMaximumAsciiStringLength)), RETURN_INVALID_PARAMETER);
  SAFE_STRING_CHECK((DestMax != 0), RETURN_INVALID_PARAMETER);
  UINTN DestLen = AsciiStrnLenS(Destination, DestMax);
  UINTN CopyLen = DestMax - DestLen;
  UINTN SourceLen = AsciiStrnLenS(Source, CopyLen);
  SAFE_STRING_CHECK((CopyLen != 0), RETURN_BUFFER_TOO_SMALL);
  SAFE_STRING_CHECK((CopyLen > SourceLen), RETURN_BUFFER_TOO_SMALL);
  // clang-format off
  SAFE_STRING_CHECK (InternalSafeStringNoAsciiStrOverlap (Destination, DestMax, (CHAR8 *)Source, SourceLen + 1), RETURN_ACCESS_DENIED);
  // clang-format on

  CHAR8 *End = Destination + DestLen;
  for (UINTN Index = 0; Index < SourceLen; Index++) End[Index] = Source[Index];
  End[SourceLen] = '\0';
  return RETURN_SUCCESS;
}

RETURN_STATUS AsciiToUnicodeS(CONST CHAR8 *Source, CHAR16 *Destination, UINTN DestMax) {
  // clang-format off
  ASSERT(((UINTN) Destination & 0x00000001) == 0);
  // clang-format on
  SAFE_STRING_CHECK((Destination != NULL), RETURN_INVALID_PARAMETER);
  SAFE_STRING_CHECK((Source != NULL), RETURN_INVALID_PARAMETER);
  SAFE_STRING_CHECK((DestMax <= (_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength)), RETURN_INVALID_PARAMETER);
  SAFE_STRING_CHECK((DestMax != 0), RETURN_INVALID_PARAMETER);
  UINTN SourceLen = AsciiStrnLenS(Source, DestMax);
  SAFE_STRING_CHECK((DestMax > SourceLen), RETURN_BUFFER_TOO_SMALL);
  // The destination holds two bytes per source byte, so the ranges are compared in bytes.
  // clang-format off
  SAFE_STRING_CHECK (!InternalSafeStringIsOverlap (Destination, DestMax * sizeof(CHAR16), (void *)Source, SourceLen + 1), RETURN_ACCESS_DENIED);
  // clang-format on

  for (UINTN Index = 0; Index < SourceLen; Index++) Destination[Index] = (CHAR16)(UINT8)Source[Index];
  Destination[SourceLen] = u'\0';
  return RETURN_SUCCESS;
}
