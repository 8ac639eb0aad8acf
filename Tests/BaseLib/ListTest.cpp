// Intrusive lists: walk order, insertion at both ends, removal, and the validity checks that
// catch a head never initialised or a corrupted chain.
#include <HostCpuFixture.h>
#include <Library/BaseLib.h>
#include <gtest/gtest.h>

#include <vector>

namespace {

// Drives the intrusive doubly linked list operations through a fixture that owns one head and five
// records. The tests link the records' embedded entries into the list, then compare it with an
// expected vector of values, read once along the forward links and once along the back links.
// SetUp initialises the head first, since the list operations assert on a head with null links.
// Misuse runs inside the CPU fixture, which catches the halt of a failed assertion so that its
// text can be compared.
struct Record {
  int Value;
  // Follows Value, so an entry's address is not its record's address and RecordOf has to subtract
  // the member's offset.
  LIST_ENTRY Link;
};

// Must not be given the list head, which is a bare LIST_ENTRY with no Record around it.
Record *RecordOf(LIST_ENTRY *Entry) { return BASE_CR(Entry, Record, Link); }

// The values along ForwardLink with the list operations, and along BackLink directly; a list
// whose back links disagree with its forward links fails the comparison of the two.
std::vector<int> Forward(LIST_ENTRY *Head) {
  std::vector<int> Values;
  for (LIST_ENTRY *Entry = GetFirstNode(Head); !IsNull(Head, Entry); Entry = GetNextNode(Head, Entry)) {
    Values.push_back(RecordOf(Entry)->Value);
  }
  return Values;
}

std::vector<int> Backward(LIST_ENTRY *Head) {
  std::vector<int> Values;
  for (LIST_ENTRY *Entry = Head->BackLink; Entry != Head; Entry = Entry->BackLink) {
    // Inserting at the front turns the tail-first visit back into list order: visiting 3, 0, 1, 2
    // yields {2, 1, 0, 3}.
    Values.insert(Values.begin(), RecordOf(Entry)->Value);
  }
  return Values;
}

class ListTest : public testing::Test {
 protected:
  void SetUp() override {
    InitializeListHead(&Head);
    // Each value equals its array index, so an expected vector names records by their position in
    // Records.
    for (int Index = 0; Index < 5; Index++) Records[Index].Value = Index;
  }
  void ExpectList(const std::vector<int> &Expected) {
    EXPECT_EQ(Forward(&Head), Expected);
    EXPECT_EQ(Backward(&Head), Expected);
    EXPECT_EQ(IsListEmpty(&Head), Expected.empty());
  }

  HostCpuFixture Cpu;
  LIST_ENTRY Head;
  Record Records[5];
};

TEST_F(ListTest, EmptyHeadPointsToItself) {
  EXPECT_EQ(Head.ForwardLink, &Head);
  EXPECT_EQ(Head.BackLink, &Head);
  EXPECT_EQ(GetFirstNode(&Head), &Head);
  ExpectList({});
  // The initialiser refers to the variable itself, so this head is an empty list without a call to
  // InitializeListHead.
  static LIST_ENTRY StaticHead = INITIALIZE_LIST_HEAD_VARIABLE(StaticHead);
  EXPECT_TRUE(IsListEmpty(&StaticHead));
}

TEST_F(ListTest, TailInsertionWalksInInsertionOrder) {
  for (Record &R : Records) InsertTailList(&Head, &R.Link);
  ExpectList({0, 1, 2, 3, 4});
}

TEST_F(ListTest, HeadInsertionWalksInReverseOrder) {
  // The list grows as {0}, {1, 0}, {2, 1, 0}, {2, 1, 0, 3}.
  InsertTailList(&Head, &Records[0].Link);
  InsertHeadList(&Head, &Records[1].Link);
  InsertHeadList(&Head, &Records[2].Link);
  InsertTailList(&Head, &Records[3].Link);
  ExpectList({2, 1, 0, 3});
}

TEST_F(ListTest, RemoveReturnsTheFollowingEntry) {
  for (Record &R : Records) InsertTailList(&Head, &R.Link);
  struct Case {
    int Remove;
    LIST_ENTRY *ExpectedNext;
    std::vector<int> Remaining;
  };
  // The rows share one list and run in order, so each Remaining includes the removals before it:
  // with 2, 0 and 4 gone, removing 1 returns record 3 and leaves {3}.
  const Case Cases[] = {
      {2, &Records[3].Link, {0, 1, 3, 4}},  // middle
      {0, &Records[1].Link, {1, 3, 4}},     // first
      {4, &Head, {1, 3}},                   // last: the walk ends at the head
      {1, &Records[3].Link, {3}},
      {3, &Head, {}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Remove);
    EXPECT_EQ(RemoveEntryList(&Records[C.Remove].Link), C.ExpectedNext);
    ExpectList(C.Remaining);
  }
}

TEST_F(ListTest, SafeWalkMayRemoveEveryEntry) {
  for (Record &R : Records) InsertTailList(&Head, &R.Link);
  LIST_ENTRY *Entry;
  LIST_ENTRY *Next;
  std::vector<int> Visited;
  // Next is fetched before the body runs, so the loop can go on after the body has cleared the
  // links of Entry.
  BASE_LIST_FOR_EACH_SAFE(Entry, Next, &Head) {
    Visited.push_back(RecordOf(Entry)->Value);
    RemoveEntryList(Entry);
    // Poison the removed entry, as freeing its record would.
    Entry->ForwardLink = nullptr;
    Entry->BackLink = nullptr;
  }
  EXPECT_EQ(Visited, (std::vector<int>{0, 1, 2, 3, 4}));
  ExpectList({});
}

TEST_F(ListTest, MisuseAsserts) {
  LIST_ENTRY Uninitialised{};
  // The forward link is set, so the check that fails is the one on the back link.
  LIST_ENTRY HalfLinked{&Head, nullptr};
  // A chain that loops among its entries and never returns to the head.
  LIST_ENTRY Corrupted;
  LIST_ENTRY Loop[2];
  // A forward walk from Corrupted visits Loop[0], Loop[1], Loop[0] and so on. The links it follows
  // are not null, so the null checks pass and the chain check has to catch it.
  Corrupted.ForwardLink = &Loop[0];
  Corrupted.BackLink = &Loop[1];
  Loop[0].ForwardLink = &Loop[1];
  Loop[1].ForwardLink = &Loop[0];
  Loop[0].BackLink = Loop[1].BackLink = &Loop[0];

  struct Case {
    const char *Name;
    std::function<void()> Call;
    const char *Assertion;
  };
  const Case Cases[] = {
      {"remove from empty list", [&] { RemoveEntryList(&Head); }, "!IsListEmpty (Entry)"},
      {"insert into uninitialised head", [&] { InsertTailList(&Uninitialised, &Records[0].Link); },
       "List->ForwardLink != ((void *) 0)"},
      {"head without back link", [&] { GetFirstNode(&HalfLinked); }, "List->BackLink != ((void *) 0)"},
      {"null head", [&] { InsertTailList(nullptr, &Records[0].Link); }, "List != ((void *) 0)"},
      {"initialise null head", [&] { InitializeListHead(nullptr); }, "ListHead != ((void *) 0)"},
      {"walk of corrupted chain", [&] { GetFirstNode(&Corrupted); }, "InternalBaseLibIsListValid (List)"},
      {"insert into corrupted chain", [&] { InsertTailList(&Corrupted, &Records[0].Link); },
       "InternalBaseLibIsListValid (ListHead)"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Cpu.ClearDebugOutput();
    EXPECT_TRUE(Cpu.RunAndCatchHalt(C.Call));
    EXPECT_EQ(Cpu.LastAssertion(), C.Assertion);
  }
  // The rejected calls must leave Head as the empty list that SetUp made.
  ExpectList({});
}

}  // namespace
