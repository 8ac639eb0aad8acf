// The form data record's bytes, the boot and driver option menus built from the variables
// (hidden, inactive, missing and malformed options, BootNext, optional data, legacy options),
// the order arrays, the record's first values and the whole-record and sliced extraction.
#include "BmmFixture.h"

#include <Library/BaseMemoryLib.h>
#include <Protocol/HiiConfigRouting.h>

#include <cstring>

namespace BmmTest {
namespace {

// Both constants carry the active bit. An option made with Hidden can therefore be dropped only
// for its hidden bit, and attributes of 0 stand for an option that is merely inactive.
constexpr uint32_t Active = LOAD_OPTION_ACTIVE;
constexpr uint32_t Hidden = LOAD_OPTION_ACTIVE | LOAD_OPTION_HIDDEN;

// Variables are the input of these tests. A test writes the order variable and the numbered
// options, calls a menu builder, and then lets a fill function or BmmInitializeRecord turn the
// global menu into the callback's record. The build has to come before the record is filled,
// because the order arrays are taken from the menu entries.
class OptionMenuTest : public BmmFixture {
 protected:
  void SetUp() override { Boot(""); }

  Bytes FilePath(std::u16string_view Name) { return PathBuilder().PciRoot().Pci(0x1F, 2).Sata(0).File(Name).Build(); }
  // Writes only the numbered variable, not BootOrder, so a test decides separately which options
  // exist and which are ordered. The options share one file path and differ in their description.
  void AddBoot(uint16_t Number, uint32_t Attributes, const Bytes &Optional = {}) {
    SetVariable(OptionName(u"Boot", Number),
                LoadOption(Attributes, Description(Number), FilePath(u"\\EFI\\a.efi"), Optional));
  }
  static std::u16string Description(uint16_t Number) { return OptionName(u"Option ", Number); }
  // A slot holds the option number plus one, which leaves zero free as the end mark: option 0 is
  // stored as 1, and option 3 as 4. Reading stops at the first zero, or at BmmMaxOptions when the
  // array is full and has no end mark.
  std::vector<UINT32> BootOrderSlots() {
    const UINT32 *Slots = Callback->BmmFakeNvData.BootOptionOrder;
    std::vector<UINT32> Out;
    for (UINTN Index = 0; Index < BmmMaxOptions && Slots[Index] != 0; Index++) Out.push_back(Slots[Index]);
    return Out;
  }
};

// Each field lands at its offset, little-endian, and nothing else in the record moves.
TEST(BmmRecordLayout, FieldsAtTheirOffsetsLittleEndian) {
  struct Case {
    const char *Field;
    // A plain function pointer is enough here, since the lambdas in the table capture nothing.
    void (*Set)(BmmFakeNvData &);
    // Literal offsets pin the layout independently of the struct. For example, BootOptionOrder
    // starts at 0x33C with four-byte slots, so slot 1 is at 0x340; its 100 slots end at 0x4CC,
    // where DriverOptionOrder starts, and slot 99 of that array is at 0x4CC + 396 = 0x658.
    size_t Offset;
    Bytes Expected;
  } Cases[] = {
      {"AutoBootTimeout", [](BmmFakeNvData &R) { R.AutoBootTimeout = 0x1234; }, 0x000, {0x34, 0x12}},
      {"BootNextIndex", [](BmmFakeNvData &R) { R.BootNextIndex = BmmNoBootNext; }, 0x004, {0x00, 0x00, 0x01, 0x00}},
      {"ConInCheck[1]", [](BmmFakeNvData &R) { R.ConInCheck[1] = 1; }, 0x20F, {1}},
      {"ErrOutCheck[99]", [](BmmFakeNvData &R) { R.ErrOutCheck[99] = 1; }, 0x339, {1}},
      {"BootOptionOrder[1]",
       [](BmmFakeNvData &R) { R.BootOptionOrder[1] = 0x0A0B0C0D; },
       0x340,
       {0x0D, 0x0C, 0x0B, 0x0A}},
      {"DriverOptionOrder[99]", [](BmmFakeNvData &R) { R.DriverOptionOrder[99] = 5; }, 0x658, {5, 0, 0, 0}},
      {"DriverOptionDelTouched[0]", [](BmmFakeNvData &R) { R.DriverOptionDelTouched[0] = 1; }, 0x788, {1}},
      {"COMFlowCtrl[2]", [](BmmFakeNvData &R) { R.COMFlowCtrl[2] = 1; }, 0x9E2, {1}},
      {"ConOutModeIndex", [](BmmFakeNvData &R) { R.ConOutModeIndex = 0x0102; }, 0xA64, {0x02, 0x01}},
      {"BootDescription[0]", [](BmmFakeNvData &R) { R.BootDescription[0] = u'A'; }, 0xA66, {0x41, 0}},
      {"DriverOptData[126]", [](BmmFakeNvData &R) { R.DriverOptData[126] = 0x2022; }, 0xDF0, {0x22, 0x20}},
      {"DriverReconnect", [](BmmFakeNvData &R) { R.DriverReconnect = TRUE; }, 0xDF5, {1}},
  };
  for (const Case &Item : Cases) {
    BmmFakeNvData Record;
    // Clears the padding bytes as well as the fields. Without it the comparison of raw bytes below
    // would read indeterminate values.
    std::memset(&Record, 0, sizeof(Record));
    Item.Set(Record);
    const auto *Raw = reinterpret_cast<const uint8_t *>(&Record);
    // The expected image is the whole record in zeros with only the field's bytes laid over it. A
    // field that is misplaced, too wide or overlapping another one shows up as a difference
    // somewhere in the image.
    Bytes Expected(sizeof(Record), 0);
    std::copy(Item.Expected.begin(), Item.Expected.end(), Expected.begin() + Item.Offset);
    EXPECT_EQ(Bytes(Raw, Raw + sizeof(Record)), Expected) << Item.Field;
  }
}

// The builder walks BootOrder and keeps the options that exist, are active and are not hidden. In
// the first case the order 3, 1, 7 meets a hidden option 1 and no option 7, so only 3 is listed
// and the record gets the single slot 4. A number ordered twice is listed twice; duplicates are
// not merged.
TEST_F(OptionMenuTest, BootMenuListsActiveVisibleOptionsOfBootOrder) {
  struct Case {
    const char *Name;
    std::vector<uint16_t> Order;
    std::vector<std::pair<uint16_t, uint32_t>> Options;  // number, attributes
    // Expected option numbers in menu order. Slots below holds the same options as the record
    // stores them, each one higher.
    std::vector<UINTN> Listed;
    std::vector<UINT32> Slots;
  } Cases[] = {
      {"missing and hidden dropped", {3, 1, 7}, {{3, Active}, {1, Hidden}}, {3}, {4}},
      // The options of the array are matched by number: a missing one ahead does not shift them.
      {"missing option first", {7, 3, 1}, {{3, Active}, {1, Active}}, {3, 1}, {4, 2}},
      {"inactive dropped", {2, 0}, {{2, 0}, {0, Active}}, {0}, {1}},
      {"order names one twice", {5, 5}, {{5, Active}}, {5, 5}, {6, 6}},
  };
  for (const Case &Item : Cases) {
    Bytes OrderBytes;
    // BootOrder is an array of 16-bit numbers, low byte first.
    for (uint16_t Number : Item.Order) OrderBytes.insert(OrderBytes.end(), {uint8_t(Number), uint8_t(Number >> 8)});
    SetVariable(u"BootOrder", OrderBytes);
    for (auto [Number, Attributes] : Item.Options) AddBoot(Number, Attributes);

    // Each pass builds over the menu the previous case left behind, so an exact match with Listed
    // also shows that old entries are replaced and not appended to.
    EXPECT_EQ(BmmBuildBootOptionMenu(Callback.get()), EFI_SUCCESS) << Item.Name;
    EXPECT_EQ(Numbers(BootOptionMenu), Item.Listed) << Item.Name;
    BmmFillBootOptionOrder(Callback.get());
    EXPECT_EQ(BootOrderSlots(), Item.Slots) << Item.Name;

    // Removes this case's options, so that a number a later case means to be missing cannot be
    // found as a leftover.
    for (auto [Number, Attributes] : Item.Options) DeleteVariable(OptionName(u"Boot", Number));
  }
}

TEST_F(OptionMenuTest, BootEntryCarriesTheVariableContents) {
  SetVariable(u"BootOrder", Order({0x2A}));
  const Bytes Path = FilePath(u"\\EFI\\BOOT\\BOOTX64.EFI");
  SetVariable(u"Boot002A", LoadOption(Active | LOAD_OPTION_FORCE_RECONNECT, u"Disk", Path, {9, 8, 7}));
  ASSERT_EQ(BmmBuildBootOptionMenu(Callback.get()), EFI_SUCCESS);
  ASSERT_EQ(BootOptionMenu.MenuNumber, 1u);
  BmmMenuEntry *Entry = BmmGetMenuEntry(0, &BootOptionMenu);
  LoadContext *Context = BmmLoadContextOf(Entry);
  ASSERT_NE(Context, nullptr);
  EXPECT_EQ(Entry->OptionNumber, 0x2Au);
  EXPECT_EQ(Context->Attributes, Active | LOAD_OPTION_FORCE_RECONNECT);
  // The size is in bytes and covers the path alone; the three bytes of optional data behind it are
  // not counted.
  EXPECT_EQ(Context->FilePathSize, Path.size());
  EXPECT_EQ(Bytes(reinterpret_cast<uint8_t *>(Context->FilePathList),
                  reinterpret_cast<uint8_t *>(Context->FilePathList) + Path.size()),
            Path);
  EXPECT_FALSE(Context->IsBbsOption);
  EXPECT_FALSE(Context->IsNextBoot);
  // Both sides are pointers, so this compares addresses and not characters. Code that frees or
  // replaces one of them has to treat the other as the same allocation.
  EXPECT_EQ(Entry->Caption, Context->Description) << "one string, owned once";
  EXPECT_EQ(Text(Entry->Caption), u"Disk");
  EXPECT_EQ(StringOf(Entry->CaptionToken), u"Disk");
  // The builder was given only port 0 for the SATA node; the text form writes out all three
  // numbers of the node.
  const std::u16string PathString = u"PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)/\\EFI\\BOOT\\BOOTX64.EFI";
  EXPECT_EQ(Text(Entry->HelpText), PathString);
  EXPECT_EQ(StringOf(Entry->HelpToken), PathString);
  ASSERT_NE(Context->OptionalData, nullptr);
  EXPECT_EQ(Bytes(Context->OptionalData, Context->OptionalData + 3), (Bytes{9, 8, 7}));
}

TEST_F(OptionMenuTest, OptionalDataIsExactlyTheBytesAfterThePath) {
  for (const Bytes &Optional : {Bytes{}, Bytes{1, 2, 3, 4, 5}}) {
    SetVariable(u"BootOrder", Order({1}));
    AddBoot(1, Active, Optional);
    ASSERT_EQ(BmmBuildBootOptionMenu(Callback.get()), EFI_SUCCESS);
    ASSERT_EQ(BootOptionMenu.MenuNumber, 1u);
    LoadContext *Context = BmmLoadContextOf(BmmGetMenuEntry(0, &BootOptionMenu));
    // Without optional data the pointer stays null and does not point to an empty buffer, so code
    // that uses it has to check for null first.
    if (Optional.empty()) {
      EXPECT_EQ(Context->OptionalData, nullptr);
    } else {
      ASSERT_NE(Context->OptionalData, nullptr);
      // The copy is a pool buffer of exactly the remaining bytes (ASan catches a larger read).
      EXPECT_EQ(Bytes(Context->OptionalData, Context->OptionalData + Optional.size()), Optional);
    }
  }
}

TEST_F(OptionMenuTest, BootNextCountsOnlyWhenTwoBytes) {
  struct Case {
    const char *Name;
    Bytes BootNext;
    // A position in the menu, not an option number: with the order 1, 2 a BootNext of 2 gives
    // index 1. BmmNoBootNext is 0x10000, which lies beyond both entries.
    UINT32 Index;
  } Cases[] = {
      {"two bytes", {2, 0}, 1},         {"four bytes", {2, 0, 0, 0}, BmmNoBootNext},
      {"one byte", {2}, BmmNoBootNext}, {"an option not listed", {9, 0}, BmmNoBootNext},
      {"none", {}, BmmNoBootNext},
  };
  SetVariable(u"BootOrder", Order({1, 2}));
  AddBoot(1, Active);
  AddBoot(2, Active);
  for (const Case &Item : Cases) {
    // The last case needs the variable to be absent, not empty, so the value of the case before it
    // is deleted first and nothing is written in its place.
    DeleteVariable(u"BootNext");
    if (!Item.BootNext.empty()) SetVariable(u"BootNext", Item.BootNext);
    ASSERT_EQ(BmmBuildBootOptionMenu(Callback.get()), EFI_SUCCESS);
    BmmInitializeRecord(Callback.get());
    EXPECT_EQ(Callback->BmmFakeNvData.BootNextIndex, Item.Index) << Item.Name;
    for (UINTN Index = 0; Index < BootOptionMenu.MenuNumber; Index++) {
      // When Item.Index is BmmNoBootNext no position equals it, so the same comparison demands
      // that no entry is marked. In the four-byte case the first two bytes do name option 2, and
      // the size alone rules it out.
      EXPECT_EQ(BmmLoadContextOf(BmmGetMenuEntry(Index, &BootOptionMenu))->IsNextBoot, Index == Item.Index)
          << Item.Name << " entry " << Index;
    }
  }
}

TEST_F(OptionMenuTest, MalformedOptionVariablesAreSkipped) {
  const Bytes Path = FilePath(u"\\a.efi");
  // The description runs to the very end of the variable without a zero character. A parser has to
  // bound its search by the variable's size, or it would read on past the buffer.
  Bytes NoTerminator = {1, 0, 0, 0, uint8_t(Path.size()), 0, 'A', 0, 'B', 0};
  Bytes PathPastEnd = LoadOption(Active, u"Cut", Path);
  // Cuts six bytes off the end while the path length stored near the front still counts them, so
  // the path claims more than the variable holds.
  PathPastEnd.resize(PathPastEnd.size() - 6);
  // The first node gives its own length as 2, less than the four bytes of a node header. Sizes add
  // up here, so only a check of the nodes themselves can reject it.
  Bytes BadNode = LoadOption(Active, u"Bad", {0x01, 0x01, 0x02, 0x00, 0x7F, 0xFF, 0x04, 0x00});
  SetVariable(u"BootOrder", Order({1, 2, 3, 4}));
  SetVariable(u"Boot0001", NoTerminator);
  SetVariable(u"Boot0002", PathPastEnd);
  SetVariable(u"Boot0003", BadNode);
  // The good option stands last in the order, which shows that a malformed one is passed over and
  // does not end the walk. The build still reports success.
  AddBoot(4, Active);
  SetVariable(u"DriverOrder", Order({1, 2, 3, 4}));
  SetVariable(u"Driver0001", NoTerminator);
  SetVariable(u"Driver0002", PathPastEnd);
  SetVariable(u"Driver0003", BadNode);
  SetVariable(u"Driver0004", LoadOption(Active, u"Good", Path));
  EXPECT_EQ(BmmBuildBootOptionMenu(Callback.get()), EFI_SUCCESS);
  EXPECT_EQ(Numbers(BootOptionMenu), std::vector<UINTN>{4});
  EXPECT_EQ(BmmBuildDriverOptionMenu(Callback.get()), EFI_SUCCESS);
  EXPECT_EQ(Numbers(DriverOptionMenu), std::vector<UINTN>{4});
}

// Unlike the boot menu, this one keeps options whatever their attributes and drops only number 5,
// which has no variable. The entries 4, 6, 7 become the slots 5, 7, 8, followed by the zero that
// ends the list.
TEST_F(OptionMenuTest, DriverMenuListsInactiveAndHiddenButNotMissing) {
  SetVariable(u"DriverOrder", Order({4, 5, 6, 7}));
  const Bytes Path = FilePath(u"\\drv.efi");
  SetVariable(u"Driver0004", LoadOption(0, u"Inactive", Path));
  SetVariable(u"Driver0006", LoadOption(Hidden, u"Hidden", Path));
  SetVariable(u"Driver0007", LoadOption(Active, u"Active", Path));
  // Names number 4, the same as the first driver option, so a lookup by number alone would wrongly
  // mark that driver as the next boot.
  SetVariable(u"BootNext", {4, 0});
  ASSERT_EQ(BmmBuildDriverOptionMenu(Callback.get()), EFI_SUCCESS);
  EXPECT_EQ(Numbers(DriverOptionMenu), (std::vector<UINTN>{4, 6, 7}));
  EXPECT_FALSE(BmmLoadContextOf(BmmGetMenuEntry(0, &DriverOptionMenu))->IsNextBoot) << "BootNext is for boot options";
  BmmFillDriverOptionOrder(Callback.get());
  EXPECT_EQ(Callback->BmmFakeNvData.DriverOptionOrder[0], 5u);
  EXPECT_EQ(Callback->BmmFakeNvData.DriverOptionOrder[2], 8u);
  EXPECT_EQ(Callback->BmmFakeNvData.DriverOptionOrder[3], 0u);
}

TEST_F(OptionMenuTest, AbsentOrderVariableLeavesTheMenuEmpty) {
  SetVariable(u"BootOrder", Order({1}));
  AddBoot(1, Active);
  SetVariable(u"DriverOrder", Order({1}));
  SetVariable(u"Driver0001", LoadOption(Active, u"Drv", FilePath(u"\\d.efi")));
  // Both menus are filled first. The later checks for empty menus then prove that a failing build
  // has released the earlier entries, and not just that nothing was ever added.
  ASSERT_EQ(BmmBuildBootOptionMenu(Callback.get()), EFI_SUCCESS);
  ASSERT_EQ(BmmBuildDriverOptionMenu(Callback.get()), EFI_SUCCESS);
  DeleteVariable(u"BootOrder");
  DeleteVariable(u"DriverOrder");
  EXPECT_EQ(BmmBuildBootOptionMenu(Callback.get()), EFI_NOT_FOUND);
  EXPECT_EQ(BmmBuildDriverOptionMenu(Callback.get()), EFI_NOT_FOUND);
  EXPECT_EQ(BootOptionMenu.MenuNumber, 0u);
  EXPECT_TRUE(IsListEmpty(&BootOptionMenu.Head));
  EXPECT_EQ(DriverOptionMenu.MenuNumber, 0u);
}

// Consecutive legacy options of one device type appear once in the order list.
TEST_F(OptionMenuTest, LegacyOptionsOfOneDeviceTypeFillOneSlot) {
  // Builds a path with a single BBS node: the device type low byte first, two zero bytes of status
  // flags, and a one-character description with its terminator.
  auto Bbs = [](uint16_t DeviceType) {
    return PathBuilder()
        .Node(BBS_DEVICE_PATH, 0x01, {uint8_t(DeviceType), uint8_t(DeviceType >> 8), 0, 0, 'x', 0})
        .Build();
  };
  SetVariable(u"BootOrder", Order({1, 2, 3, 4, 5}));
  SetVariable(u"Boot0001", LoadOption(Active, u"Floppy A", Bbs(2)));
  SetVariable(u"Boot0002", LoadOption(Active, u"Floppy B", Bbs(2)));
  SetVariable(u"Boot0003", LoadOption(Active, u"Network", Bbs(5)));
  // A UEFI option between them does not change the last device type taken.
  AddBoot(4, Active);
  SetVariable(u"Boot0005", LoadOption(Active, u"Floppy C", Bbs(2)));
  ASSERT_EQ(BmmBuildBootOptionMenu(Callback.get()), EFI_SUCCESS);
  EXPECT_TRUE(BmmLoadContextOf(BmmGetMenuEntry(0, &BootOptionMenu))->IsBbsOption);
  // Entry 3 is option 4, so the menu itself still holds both floppies. Folding by device type
  // happens only when the order array is filled.
  EXPECT_FALSE(BmmLoadContextOf(BmmGetMenuEntry(3, &BootOptionMenu))->IsBbsOption);
  BmmFillBootOptionOrder(Callback.get());
  // Option 1 takes slot value 2, and option 2 is skipped as the same type 2. Option 3 is type 5
  // and gives 4, the UEFI option gives 5, and option 5 gives 6, because the last legacy type taken
  // was 5 and no longer 2.
  EXPECT_EQ(BootOrderSlots(), (std::vector<UINT32>{2, 4, 5, 6}));
}

TEST_F(OptionMenuTest, OrderArrayHoldsAtMostOneHundredOptions) {
  Bytes OrderBytes;
  for (uint16_t Number = 0; Number < 120; Number++) {
    // The numbers stay below 256, so the high byte is simply 0.
    OrderBytes.insert(OrderBytes.end(), {uint8_t(Number), 0});
    AddBoot(Number, Active);
  }
  SetVariable(u"BootOrder", OrderBytes);
  ASSERT_EQ(BmmBuildBootOptionMenu(Callback.get()), EFI_SUCCESS);
  // The limit belongs to the record, not to the menu: all 120 entries are kept, and the fill stops
  // after 100 of them.
  EXPECT_EQ(BootOptionMenu.MenuNumber, 120u);
  BmmFillBootOptionOrder(Callback.get());
  const UINT32 *Slots = Callback->BmmFakeNvData.BootOptionOrder;
  for (UINT32 Index = 0; Index < BmmMaxOptions; Index++) ASSERT_EQ(Slots[Index], Index + 1) << Index;
  // The array is the last of its field: the driver order after it is untouched.
  EXPECT_EQ(Callback->BmmFakeNvData.DriverOptionOrder[0], 0u);
}

// One menu takes entries of all three context kinds, because the list code does not look at the
// kind. The typed accessors do, and return null when an entry holds another kind of context.
TEST_F(OptionMenuTest, MenuEntriesAndLookups) {
  EXPECT_EQ(BmmCreateMenuEntry(2), nullptr) << "no context of kind 2";
  EXPECT_EQ(BmmGetMenuEntry(0, &BootOptionMenu), nullptr) << "an empty menu";
  for (UINTN Kind : {BmmLoadContextKind, BmmConsoleContextKind, BmmTerminalContextKind}) {
    BmmMenuEntry *Entry = BmmCreateMenuEntry(Kind);
    ASSERT_NE(Entry, nullptr);
    EXPECT_EQ(Entry->Signature, BmmMenuEntrySignature);
    EXPECT_EQ(Entry->ContextKind, Kind);
    BmmAppendMenuEntry(&ComPortMenu, Entry);
  }
  EXPECT_EQ(ComPortMenu.MenuNumber, 3u);
  EXPECT_NE(BmmLoadContextOf(BmmGetMenuEntry(0, &ComPortMenu)), nullptr);
  EXPECT_EQ(BmmLoadContextOf(BmmGetMenuEntry(1, &ComPortMenu)), nullptr) << "a console entry is not a load entry";
  EXPECT_NE(BmmTerminalContextOf(BmmGetMenuEntry(2, &ComPortMenu)), nullptr);
  // Indexes from the browser past the menu name no entry.
  for (UINTN Index : {UINTN(3), UINTN(100), UINTN(0x10000), ~UINTN(0)}) {
    // An index must be compared in its full width. Cut to 16 bits, 0x10000 would become 0 and name
    // the first entry.
    EXPECT_EQ(BmmGetMenuEntry(Index, &ComPortMenu), nullptr) << Index;
  }
  // Frees entries of three different kinds in one pass and leaves the list head initialized, so
  // the menu can be filled again.
  BmmFreeMenu(&ComPortMenu);
  EXPECT_EQ(ComPortMenu.MenuNumber, 0u);
  EXPECT_TRUE(IsListEmpty(&ComPortMenu.Head));
}

TEST_F(OptionMenuTest, FileNameIsTheTextAfterTheLastBackslash) {
  struct Case {
    Bytes Path;
    std::u16string Name;
  } Cases[] = {
      {FilePath(u"\\EFI\\BOOT\\BOOTX64.EFI"), u"BOOTX64.EFI"},
      {PathBuilder().File(u"\\grub.efi").Build(), u"grub.efi"},
      // Without a backslash the search, which starts at the second character, finds none.
      {PathBuilder().PciRoot().Build(), u"ciRoot(0x0)"},
      {PathBuilder().File(u"app.efi").Build(), u"pp.efi"},
  };
  for (Case &Item : Cases) {
    // The result is a new pool string that the caller has to free. A null path gives null and
    // leaves nothing to free.
    CHAR16 *Name = BmmFileNameOfPath(BmTest::AsPath(Item.Path));
    EXPECT_EQ(Text(Name), Item.Name);
    if (Name != nullptr) FreePool(Name);
  }
  EXPECT_EQ(BmmFileNameOfPath(nullptr), nullptr);
  EXPECT_EQ(BmmDevicePathText(nullptr), nullptr);
}

TEST_F(OptionMenuTest, FirstValuesOfTheRecord) {
  gBootTimeOut = 7;
  SetVariable(u"BootOrder", Order({1, 2}));
  AddBoot(1, Active);
  AddBoot(2, Active);
  SetVariable(u"BootNext", {2, 0});
  SetVariable(u"DriverOrder", Order({3}));
  SetVariable(u"Driver0003", LoadOption(Active, u"Drv", FilePath(u"\\d.efi")));
  ASSERT_EQ(BmmBuildBootOptionMenu(Callback.get()), EFI_SUCCESS);
  ASSERT_EQ(BmmBuildDriverOptionMenu(Callback.get()), EFI_SUCCESS);
  // Fills the record with a non-zero pattern, so each zero expected below must have been written
  // by BmmInitializeRecord. Otherwise BootOptionOrder[2] would read 0xA5A5A5A5 and a reader of the
  // array would run past its end.
  std::memset(&Callback->BmmFakeNvData, 0xA5, sizeof(BmmFakeNvData));
  // Fills both order arrays on its own, without a separate call of the two fill functions, but
  // only from menus that are already built.
  BmmInitializeRecord(Callback.get());
  const BmmFakeNvData &Record = Callback->BmmFakeNvData;
  EXPECT_EQ(Record.AutoBootTimeout, 7);
  EXPECT_EQ(Record.BootNextIndex, 1u);
  EXPECT_EQ(Record.BootOptionOrder[0], 2u);
  EXPECT_EQ(Record.BootOptionOrder[1], 3u);
  EXPECT_EQ(Record.BootOptionOrder[2], 0u);
  EXPECT_EQ(Record.DriverOptionOrder[0], 4u);
  EXPECT_TRUE(Record.DriverReconnect);
  EXPECT_EQ(Record.BootDescription[0], 0) << "the record starts from zero";
  // The saved copy must equal the record byte for byte, padding included, so a freshly initialized
  // record does not differ from it.
  EXPECT_EQ(std::memcmp(&Record, &Callback->SavedFakeNvData, sizeof(Record)), 0);
}

// ExtractConfig's answer, decoded independently: VALUE holds the bytes last first, two
// lower-case hexadecimal digits each.
class ExtractTest : public OptionMenuTest {
 protected:
  // Reversing the bytes makes a little-endian field read as an ordinary number: the bytes 34 12
  // become the text 1234.
  static std::u16string ValueOf(const uint8_t *Bytes, size_t Size) {
    std::u16string Out;
    // The test uses the index before lowering it, so the body sees Size - 1 down to 0. The
    // unsigned counter does not wrap inside the loop, and a size of 0 gives an empty string.
    for (size_t Index = Size; Index-- > 0;) {
      char Pair[3];
      std::snprintf(Pair, sizeof(Pair), "%02x", Bytes[Index]);
      Out += char16_t(Pair[0]);
      Out += char16_t(Pair[1]);
    }
    return Out;
  }
  // Yields the GUID, NAME and PATH part that opens requests and answers alike. The library returns
  // a pool string, which is copied and then freed here.
  std::u16string Header() {
    CHAR16 *Made = HiiBuildConfigHeader(&BmmFormSetGuid, BmmVarStoreName, Callback->DriverHandle);
    std::u16string Out = Text(Made);
    if (Made != nullptr) FreePool(Made);
    return Out;
  }
  void FillRecord() {
    auto *Raw = reinterpret_cast<uint8_t *>(&Callback->BmmFakeNvData);
    // Neighbouring bytes differ by 31 modulo 256, and any 256 bytes in a row are all different (7,
    // 38, 69 and so on). A slice taken one byte off, or in the wrong direction, cannot pass for
    // the right one.
    for (size_t Index = 0; Index < sizeof(BmmFakeNvData); Index++) Raw[Index] = uint8_t(Index * 31 + 7);
  }
};

TEST_F(ExtractTest, WholeRecordWithoutRequest) {
  FillRecord();
  // Starts from some non-null pointer, so the null expected afterwards must come from the call
  // itself.
  EFI_STRING Progress = reinterpret_cast<EFI_STRING>(this);
  EFI_STRING Results = nullptr;
  ASSERT_EQ(BmmExtractRecord(Callback.get(), nullptr, &Progress, &Results), EFI_SUCCESS);
  EXPECT_EQ(Progress, nullptr);
  const auto *Raw = reinterpret_cast<const uint8_t *>(&Callback->BmmFakeNvData);
  EXPECT_EQ(Text(Results), Header() + u"&OFFSET=0&WIDTH=0000000000000DF8&VALUE=" + ValueOf(Raw, sizeof(BmmFakeNvData)));
  FreePool(Results);
}

TEST_F(ExtractTest, RequestsOfSlicesAndOfTheWholeStore) {
  FillRecord();
  const auto *Raw = reinterpret_cast<const uint8_t *>(&Callback->BmmFakeNvData);
  const std::u16string Whole = u"&OFFSET=0&WIDTH=0000000000000DF8&VALUE=" + ValueOf(Raw, sizeof(BmmFakeNvData));
  struct Case {
    const char *Name;
    std::u16string Elements;  // after the header
    // OFFSET and WIDTH come back in the spelling of the request, leading zeros or not: 0004 stays
    // 0004 and 2 stays 2. Only the answer for the whole record uses the fixed form with a 16-digit
    // width.
    std::u16string Answer;    // after the header
    bool ProgressAtEnd;
  } Cases[] = {
      {"boot order", u"&OFFSET=33c&WIDTH=0190", u"&OFFSET=33c&WIDTH=0190&VALUE=" + ValueOf(Raw + 0x33C, 400), true},
      {"two fields", u"&OFFSET=0004&WIDTH=0004&OFFSET=a64&WIDTH=2",
       u"&OFFSET=0004&WIDTH=0004&VALUE=" + ValueOf(Raw + 4, 4) + u"&OFFSET=a64&WIDTH=2&VALUE=" +
           ValueOf(Raw + 0xA64, 2),
       true},
      {"last byte", u"&OFFSET=df7&WIDTH=1", u"&OFFSET=df7&WIDTH=1&VALUE=" + ValueOf(Raw + 0xDF7, 1), true},
      // A request that names no slice is answered with the whole record.
      {"header only", u"", Whole, true},
  };
  for (const Case &Item : Cases) {
    // Progress points into this string, so it has to stay alive and unchanged until the checks are
    // done.
    std::u16string Request = Header() + Item.Elements;
    EFI_STRING Progress = nullptr;
    EFI_STRING Results = nullptr;
    ASSERT_EQ(BmmExtractRecord(Callback.get(), Request.data(), &Progress, &Results), EFI_SUCCESS) << Item.Name;
    EXPECT_EQ(Text(Results), Header() + Item.Answer) << Item.Name;
    if (Item.ProgressAtEnd) {
      // Success leaves Progress on the terminating zero of the request, which means that all of it
      // was processed.
      EXPECT_EQ(Progress, Request.data() + Request.size()) << Item.Name;
    }
    FreePool(Results);
  }
}

TEST_F(ExtractTest, RefusedRequests) {
  std::u16string Other =
      u"GUID=00000000000000000000000000000000&NAME=0042006d006d0044006100740061&PATH=00&OFFSET=0&WIDTH=1";
  EFI_STRING Progress = nullptr;
  EFI_STRING Results = nullptr;
  EXPECT_EQ(BmmExtractRecord(Callback.get(), Other.data(), &Progress, &Results), EFI_NOT_FOUND);
  // For a header that does not match this store, Progress stays at the start of the request and
  // Results stays null, so the caller has nothing to free.
  EXPECT_EQ(Progress, Other.data());
  EXPECT_EQ(Results, nullptr);
  EXPECT_EQ(BmmExtractRecord(Callback.get(), nullptr, nullptr, &Results), EFI_INVALID_PARAMETER);
  EXPECT_EQ(BmmExtractRecord(Callback.get(), nullptr, &Progress, nullptr), EFI_INVALID_PARAMETER);
  // A slice past the record is the routing's error, not a read past it.
  std::u16string Past = Header() + u"&OFFSET=df8&WIDTH=1";
  // Offset 0xDF8 is the size of the record and thus the first offset outside it; the byte at 0xDF7
  // is the last one that can be asked for.
  EXPECT_TRUE(EFI_ERROR(BmmExtractRecord(Callback.get(), Past.data(), &Progress, &Results)));
}

}  // namespace
}  // namespace BmmTest
