// GetBestLanguage: the first candidate that a supported language list can serve.
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiLib.h>

namespace {
constexpr UINTN Iso639CodeLength = 3;

BOOLEAN SameCharacters(CONST CHAR8 *First, CONST CHAR8 *Second, UINTN Length) {
  for (UINTN Index = 0; Index < Length; Index++) {
    if (First[Index] != Second[Index]) return FALSE;
  }
  return TRUE;
}

// A pool copy of Length characters and a terminator; null when the pool is exhausted.
CHAR8 *CopyEntry(CONST CHAR8 *Entry, UINTN Length) {
  auto *Copy = static_cast<CHAR8 *>(AllocatePool(Length + 1));
  if (Copy == nullptr) return nullptr;
  for (UINTN Index = 0; Index < Length; Index++) Copy[Index] = Entry[Index];
  Copy[Length] = '\0';
  return Copy;
}

// ISO 639-2 mode: the list is a run of 3-character codes; a trailing fragment shorter than a
// code is not an entry.
CHAR8 *MatchIso639(CONST CHAR8 *Supported, CONST CHAR8 *Candidate, BOOLEAN &Matched) {
  UINTN CompareLength = AsciiStrnLenS(Candidate, Iso639CodeLength);
  for (CONST CHAR8 *Entry = Supported; AsciiStrnLenS(Entry, Iso639CodeLength) == Iso639CodeLength;
       Entry += Iso639CodeLength) {
    if (SameCharacters(Entry, Candidate, CompareLength)) {
      Matched = TRUE;
      return CopyEntry(Entry, Iso639CodeLength);
    }
  }
  return nullptr;
}

UINTN EntryLength(CONST CHAR8 *Entry) {
  UINTN Length = 0;
  while (Entry[Length] != '\0' && Entry[Length] != ';') Length++;
  return Length;
}

// RFC 4646 mode: ";"-separated tags. An entry matches when it is at least CompareLength
// characters long and starts with the candidate's first CompareLength characters.
CHAR8 *MatchRfc4646Prefix(CONST CHAR8 *Supported, CONST CHAR8 *Candidate, UINTN CompareLength, BOOLEAN &Matched) {
  CONST CHAR8 *Entry = Supported;
  for (;;) {
    while (*Entry == ';') Entry++;
    if (*Entry == '\0') return nullptr;
    UINTN Length = EntryLength(Entry);
    if (Length >= CompareLength && SameCharacters(Entry, Candidate, CompareLength)) {
      Matched = TRUE;
      return CopyEntry(Entry, Length);
    }
    Entry += Length;
  }
}

CHAR8 *MatchRfc4646(CONST CHAR8 *Supported, CONST CHAR8 *Candidate, BOOLEAN &Matched) {
  UINTN CompareLength = EntryLength(Candidate);
  while (CompareLength != 0) {
    CHAR8 *Result = MatchRfc4646Prefix(Supported, Candidate, CompareLength, Matched);
    if (Matched) return Result;
    // Drop the last subtag: "fr-CA" becomes "fr"; a tag without "-" is used up.
    do {
      CompareLength--;
    } while (CompareLength != 0 && Candidate[CompareLength] != '-');
  }
  return nullptr;
}
}  // namespace

CHAR8 *EFIAPI GetBestLanguage(CONST CHAR8 *SupportedLanguages, BOOLEAN Iso639Language, ...) {
  ASSERT(SupportedLanguages != NULL);
  VA_LIST Marker;
  // Every argument of the Microsoft x64 convention fills one 8-byte slot, so starting the list
  // after a BOOLEAN is well defined here, whatever C's promotion rules say.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wvarargs"
  VA_START(Marker, Iso639Language);
#pragma GCC diagnostic pop
  CHAR8 *Result = nullptr;
  for (CONST CHAR8 *Candidate = VA_ARG(Marker, CONST CHAR8 *); Candidate != nullptr;
       Candidate = VA_ARG(Marker, CONST CHAR8 *)) {
    if (*Candidate == '\0') continue;
    // A match whose copy cannot be allocated ends the search with null, like no match at all.
    BOOLEAN Matched = FALSE;
    Result = Iso639Language ? MatchIso639(SupportedLanguages, Candidate, Matched)
                            : MatchRfc4646(SupportedLanguages, Candidate, Matched);
    if (Matched) break;
  }
  VA_END(Marker);
  return Result;
}
