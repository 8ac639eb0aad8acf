// Base library: NUL-terminated UCS-2 and ASCII strings with bounded (safe) copies, intrusive
// circular doubly linked lists, and unaligned little-endian memory access.
//
// Every check is an assertion, and assertions halt the machine in this build. The safe string
// operations still return their RETURN_* status after the assertion, so that a build whose
// assertions return gets the status instead of an overrun; on every failure the destination is
// left as it was.
#pragma once
#include <Base.h>

// ---- Strings --------------------------------------------------------------------------------

// Characters before the terminator. Asserts on a null or (UCS-2) odd-aligned string and when
// the string reaches the build's maximum length.
UINTN StrLen(CONST CHAR16 *String);
UINTN AsciiStrLen(CONST CHAR8 *String);

// Bytes of the string including its terminator: (length + 1) * character size.
UINTN StrSize(CONST CHAR16 *String);
UINTN AsciiStrSize(CONST CHAR8 *String);

// Length bounded by MaxSize: 0 for a null string or MaxSize 0; never reads String[MaxSize].
UINTN StrnLenS(CONST CHAR16 *String, UINTN MaxSize);
UINTN AsciiStrnLenS(CONST CHAR8 *String, UINTN MaxSize);

// First - second of the first differing code units; 0 when the strings are equal.
INTN UnicodeCompare(CONST CHAR16 *FirstString, CONST CHAR16 *SecondString);
// As UnicodeCompare over at most Length characters; Length 0 compares equal.
INTN UnicodeCompareN(CONST CHAR16 *FirstString, CONST CHAR16 *SecondString, UINTN Length);
// ASCII form of UnicodeCompareN; bytes compare as unsigned values.
INTN AsciiCompareN(CONST CHAR8 *FirstString, CONST CHAR8 *SecondString, UINTN Length);

// First occurrence of SearchString in String, String itself for an empty SearchString, null
// when there is none.
CHAR16 *UnicodeFind(CONST CHAR16 *String, CONST CHAR16 *SearchString);

// Safe copies. DestMax is the capacity of Destination in characters, terminator included.
// Statuses: RETURN_SUCCESS; RETURN_INVALID_PARAMETER for a null pointer, DestMax 0 or a
// DestMax (or Length) above the maximum string length; RETURN_BUFFER_TOO_SMALL when the result
// does not fit; RETURN_ACCESS_DENIED when source and destination overlap.
RETURN_STATUS UnicodeCopyS(CHAR16 *Destination, UINTN DestMax, CONST CHAR16 *Source);
// Copies at most Length characters of Source, then a terminator.
RETURN_STATUS UnicodeCopyNS(CHAR16 *Destination, UINTN DestMax, CONST CHAR16 *Source, UINTN Length);
// Appends Source to the string already in Destination.
RETURN_STATUS UnicodeAppendS(CHAR16 *Destination, UINTN DestMax, CONST CHAR16 *Source);
RETURN_STATUS AsciiAppendS(CHAR8 *Destination, UINTN DestMax, CONST CHAR8 *Source);
// Widens each byte of Source to one code unit, terminator included.
RETURN_STATUS AsciiToUnicodeS(CONST CHAR8 *Source, CHAR16 *Destination, UINTN DestMax);

// Overlap tests of the safe operations (sizes in bytes, or in characters for the string forms).
BOOLEAN InternalSafeStringIsOverlap(CONST VOID *Base1, UINTN Size1, CONST VOID *Base2, UINTN Size2);
BOOLEAN InternalSafeStringNoStrOverlap(CONST CHAR16 *Str1, UINTN Size1, CONST CHAR16 *Str2, UINTN Size2);
BOOLEAN InternalSafeStringNoAsciiStrOverlap(CONST CHAR8 *Str1, UINTN Size1, CONST CHAR8 *Str2, UINTN Size2);

// ---- Lists ----------------------------------------------------------------------------------

// One link of an intrusive circular doubly linked list. A list is a head entry plus the
// entries embedded in the records it links; an empty list's head points to itself both ways.
struct LIST_ENTRY {
  LIST_ENTRY *ForwardLink;
  LIST_ENTRY *BackLink;
};
static_assert(sizeof(LIST_ENTRY) == 16);
static_assert(OFFSET_OF(LIST_ENTRY, ForwardLink) == 0 && OFFSET_OF(LIST_ENTRY, BackLink) == 8);

// A statically allocated empty list head: LIST_ENTRY mList = INITIALIZE_LIST_HEAD_VARIABLE (mList);
#define INITIALIZE_LIST_HEAD_VARIABLE(ListHead) \
  { &(ListHead), &(ListHead) }

// TRUE when List is non-null with non-null links and following ForwardLink from it returns to
// it within the build's maximum list length. Asserts on the null checks.
BOOLEAN InternalBaseLibIsListValid(CONST LIST_ENTRY *List);

LIST_ENTRY *InitializeListHead(LIST_ENTRY *ListHead);
// Entry becomes the last (InsertTailList) or the first (InsertHeadList) entry of the list.
LIST_ENTRY *InsertTailList(LIST_ENTRY *ListHead, LIST_ENTRY *Entry);
LIST_ENTRY *InsertHeadList(LIST_ENTRY *ListHead, LIST_ENTRY *Entry);
// The first entry; the head itself when the list is empty.
LIST_ENTRY *GetFirstNode(CONST LIST_ENTRY *List);
// The entry after Node; the head when Node is the last entry.
LIST_ENTRY *GetNextNode(CONST LIST_ENTRY *List, CONST LIST_ENTRY *Node);
BOOLEAN IsListEmpty(CONST LIST_ENTRY *ListHead);
// TRUE when Node is the head of List, i.e. a walk has gone all the way round.
BOOLEAN IsNull(CONST LIST_ENTRY *List, CONST LIST_ENTRY *Node);
// Unlinks Entry and returns the entry that followed it. Asserts when Entry's list is empty.
LIST_ENTRY *RemoveEntryList(LIST_ENTRY *Entry);

// Walks every entry of the list headed by ListHead. The _SAFE form keeps the next entry in
// NextEntry, so the body may remove (and free the record of) Entry. The walk follows the links
// directly and does not re-validate the list at each step.
#define BASE_LIST_FOR_EACH(Entry, ListHead) \
  for ((Entry) = (ListHead)->ForwardLink; (Entry) != (ListHead); (Entry) = (Entry)->ForwardLink)
#define BASE_LIST_FOR_EACH_SAFE(Entry, NextEntry, ListHead)                                          \
  for ((Entry) = (ListHead)->ForwardLink, (NextEntry) = (Entry)->ForwardLink; (Entry) != (ListHead); \
       (Entry) = (NextEntry), (NextEntry) = (Entry)->ForwardLink)

// ---- Unaligned little-endian access ---------------------------------------------------------

// Byte-exact little-endian reads and writes at any address; a null Buffer is an assertion
// ("Buffer != ((void *) 0)"). The writes return the value written.
UINT16 ReadUnaligned16(CONST VOID *Buffer);
UINT32 ReadUnaligned32(CONST VOID *Buffer);
UINT64 ReadUnaligned64(CONST VOID *Buffer);
UINT16 WriteUnaligned16(VOID *Buffer, UINT16 Value);
UINT32 WriteUnaligned32(VOID *Buffer, UINT32 Value);
UINT64 WriteUnaligned64(VOID *Buffer, UINT64 Value);

// Typed forms for code that reads integers or packed records out of byte buffers. The machine
// is little-endian, so a fixed-size byte copy is the little-endian access; it compiles to a
// single move. T must be trivially copyable (an integer or a plain packed record).
template <typename T>
inline T ReadUnalignedLe(CONST VOID *Buffer) {
  static_assert(__is_trivially_copyable(T), "only plain values can be read from bytes");
  T Value;
  __builtin_memcpy(&Value, Buffer, sizeof(T));
  return Value;
}

template <typename T>
inline T WriteUnalignedLe(VOID *Buffer, T Value) {
  static_assert(__is_trivially_copyable(T), "only plain values can be written as bytes");
  __builtin_memcpy(Buffer, &Value, sizeof(T));
  return Value;
}
