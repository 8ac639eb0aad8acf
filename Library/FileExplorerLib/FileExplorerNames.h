// The pure pieces of the file explorer: the extension filter and the joining of path names.
// Apart so that the host tests check them without a platform.
#pragma once
#include <Uefi.h>

// TRUE when a file named Name is listed under the filter FileType (lower-case text, or null for
// every file): without a filter, when the name has no '.' after its first character, or when
// its extension (from the last '.', lower-cased) occurs anywhere in FileType.
BOOLEAN FileExplorerNameMatchesFilter(CONST CHAR16 *Name, CONST CHAR16 *FileType);

// First and Second joined by one "\" (none after a First of exactly "\"), then normalised from
// the left: "\x\..\" collapses to "\" and "\.\" to "\", never above the first character, so a
// joined name stays inside the volume. A ".." or "." at the very end is left for the file
// system to resolve. A new pool string, or null when memory runs out or the size overflows.
CHAR16 *FileExplorerJoinNames(CONST CHAR16 *First, CONST CHAR16 *Second);

// Lower-cases A-Z in place.
VOID FileExplorerLowerCase(CHAR16 *Text);
