// The file explorer's extension filter and the joining and normalising of path names.
#include "FileExplorerNames.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>

namespace {

CHAR16 LowerCaseOf(CHAR16 Char) {
  return (Char >= u'A' && Char <= u'Z') ? static_cast<CHAR16>(Char - u'A' + u'a') : Char;
}

// Moves the text from From (its terminator included) down to To.
VOID MoveDown(CHAR16 *To, CONST CHAR16 *From) {
  while ((*To++ = *From++) != u'\0') {
  }
}

}  // namespace

VOID FileExplorerLowerCase(CHAR16 *Text) {
  for (; *Text != u'\0'; Text++) *Text = LowerCaseOf(*Text);
}

BOOLEAN FileExplorerNameMatchesFilter(CONST CHAR16 *Name, CONST CHAR16 *FileType) {
  if (FileType == nullptr || Name[0] == u'\0') return TRUE;
  CONST CHAR16 *LastDot = nullptr;
  for (CONST CHAR16 *At = Name + 1; *At != u'\0'; At++) {
    if (*At == u'.') LastDot = At;
  }
  if (LastDot == nullptr) return TRUE;
  // The extension, lower-cased, searched for as a substring of the filter.
  const UINTN Length = StrLen(LastDot);
  for (CONST CHAR16 *Start = FileType; *Start != u'\0'; Start++) {
    UINTN Index = 0;
    while (Index < Length && Start[Index] != u'\0' && Start[Index] == LowerCaseOf(LastDot[Index])) Index++;
    if (Index == Length) return TRUE;
  }
  return FALSE;
}

CHAR16 *FileExplorerJoinNames(CONST CHAR16 *First, CONST CHAR16 *Second) {
  const UINTN FirstSize = StrSize(First);
  const UINTN SecondSize = StrSize(Second);
  UINTN Size;
  if (__builtin_add_overflow(FirstSize, SecondSize, &Size) || __builtin_add_overflow(Size, sizeof(CHAR16), &Size)) {
    return nullptr;
  }
  CHAR16 *Joined = static_cast<CHAR16 *>(AllocateZeroPool(Size));
  if (Joined == nullptr) return nullptr;
  const UINTN Count = Size / sizeof(CHAR16);
  UnicodeCopyS(Joined, Count, First);
  if (!(First[0] == u'\\' && First[1] == u'\0')) UnicodeAppendS(Joined, Count, u"\\");
  UnicodeAppendS(Joined, Count, Second);

  // "\name\..\" drops the component before it, "\.\" drops itself; at the first character
  // there is no component to drop, so ".." there stays at the root.
  UINTN Index = 0;
  while (Joined[Index] != u'\0') {
    if (Joined[Index] == u'\\' && Joined[Index + 1] == u'.' && Joined[Index + 2] == u'.' &&
        Joined[Index + 3] == u'\\') {
      UINTN Previous = Index;
      while (Previous > 0 && Joined[Previous - 1] != u'\\') Previous--;
      // Previous is just after the backslash that opens the dropped component; step back onto it.
      if (Previous > 0) Previous--;
      MoveDown(Joined + Previous, Joined + Index + 3);
      Index = Previous;
      continue;
    }
    if (Joined[Index] == u'\\' && Joined[Index + 1] == u'.' && Joined[Index + 2] == u'\\') {
      MoveDown(Joined + Index, Joined + Index + 2);
      continue;
    }
    Index++;
  }
  return Joined;
}
