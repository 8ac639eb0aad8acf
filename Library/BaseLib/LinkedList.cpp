// Intrusive circular doubly linked lists with a head entry.
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>

BOOLEAN InternalBaseLibIsListValid(CONST LIST_ENTRY *List) {
  ASSERT(List != NULL);
  ASSERT(List->ForwardLink != NULL);
  ASSERT(List->BackLink != NULL);
  if (List == nullptr || List->ForwardLink == nullptr || List->BackLink == nullptr) return FALSE;
  // The forward walk must come back to List in fewer than the maximum number of steps; a null
  // link on the way or a cycle that misses List (a corrupted list) ends the walk as invalid.
  UINTN Steps = 1;
  for (CONST LIST_ENTRY *Entry = List->ForwardLink; Entry != List; Entry = Entry->ForwardLink) {
    if (Entry == nullptr || Steps >= _gPcd_FixedAtBuild_PcdMaximumLinkedListLength) return FALSE;
    Steps++;
  }
  return TRUE;
}

LIST_ENTRY *InitializeListHead(LIST_ENTRY *ListHead) {
  ASSERT(ListHead != NULL);
  ListHead->ForwardLink = ListHead;
  ListHead->BackLink = ListHead;
  return ListHead;
}

LIST_ENTRY *InsertTailList(LIST_ENTRY *ListHead, LIST_ENTRY *Entry) {
  // clang-format off
  ASSERT(InternalBaseLibIsListValid (ListHead));
  // clang-format on
  ASSERT(Entry != NULL);
  Entry->ForwardLink = ListHead;
  Entry->BackLink = ListHead->BackLink;
  Entry->BackLink->ForwardLink = Entry;
  ListHead->BackLink = Entry;
  return ListHead;
}

LIST_ENTRY *InsertHeadList(LIST_ENTRY *ListHead, LIST_ENTRY *Entry) {
  // clang-format off
  ASSERT(InternalBaseLibIsListValid (ListHead));
  // clang-format on
  ASSERT(Entry != NULL);
  Entry->ForwardLink = ListHead->ForwardLink;
  Entry->BackLink = ListHead;
  Entry->ForwardLink->BackLink = Entry;
  ListHead->ForwardLink = Entry;
  return ListHead;
}

LIST_ENTRY *GetFirstNode(CONST LIST_ENTRY *List) {
  // clang-format off
  ASSERT(InternalBaseLibIsListValid (List));
  // clang-format on
  return List->ForwardLink;
}

LIST_ENTRY *GetNextNode(CONST LIST_ENTRY *List, CONST LIST_ENTRY *Node) {
  // clang-format off
  ASSERT(InternalBaseLibIsListValid (List));
  // clang-format on
  ASSERT(Node != NULL);
  return Node->ForwardLink;
}

BOOLEAN IsListEmpty(CONST LIST_ENTRY *ListHead) {
  // clang-format off
  ASSERT(InternalBaseLibIsListValid (ListHead));
  // clang-format on
  return (BOOLEAN)(ListHead->ForwardLink == ListHead);
}

BOOLEAN IsNull(CONST LIST_ENTRY *List, CONST LIST_ENTRY *Node) {
  // clang-format off
  ASSERT(InternalBaseLibIsListValid (List));
  // clang-format on
  return (BOOLEAN)(List == Node);
}

LIST_ENTRY *RemoveEntryList(LIST_ENTRY *Entry) {
  // An entry that links only to itself is an empty list's head, which has nothing to remove.
  // clang-format off
  ASSERT(!IsListEmpty (Entry));
  // clang-format on
  LIST_ENTRY *Next = Entry->ForwardLink;
  Next->BackLink = Entry->BackLink;
  Entry->BackLink->ForwardLink = Next;
  return Next;
}
