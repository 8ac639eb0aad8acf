// Load option records and variables: the written bytes, validation of what is read back,
// option numbering, adding, deleting and listing with repair.
#include "BmFixture.h"

#include "InternalBm.h"

#include <algorithm>

using namespace BmTest;

namespace {

// An option variable in the EFI_LOAD_OPTION layout, built field by field.
Bytes OptionBytes(uint32_t Attributes, std::u16string_view Description, const Bytes &Path, const Bytes &Optional = {},
                  std::optional<uint16_t> ListLength = std::nullopt) {
  // Attributes are stored little-endian: 0x101 becomes 01 01 00 00.
  Bytes Data = {uint8_t(Attributes), uint8_t(Attributes >> 8), uint8_t(Attributes >> 16), uint8_t(Attributes >> 24)};
  // ListLength overrides the true path size, so that a test can store a length that disagrees with
  // the bytes that follow it.
  uint16_t Length = ListLength.value_or(uint16_t(Path.size()));
  Data.insert(Data.end(), {uint8_t(Length), uint8_t(Length >> 8)});
  // The bytes include the 16-bit terminator, which is what separates the description from the
  // path.
  Bytes Text = Utf16Bytes(Description);
  Data.insert(Data.end(), Text.begin(), Text.end());
  Data.insert(Data.end(), Path.begin(), Path.end());
  Data.insert(Data.end(), Optional.begin(), Optional.end());
  return Data;
}

// A new copy for each call, 32 bytes long: 12 for the root bridge node, 6 for PCI, 10 for SATA and
// 4 for the end node.
Bytes DiskPath() { return PathBuilder().PciRoot().Pci(1, 0).Sata(0).Build(); }

class BmLoadOption : public BmFixture {
 protected:
  // The limits pass through to the fixture so that a derived class can run the same helpers on a
  // larger store.
  explicit BmLoadOption(const Emulator::VariableLimits &Limits = {}) : BmFixture(Limits) {}

  // A valid boot option variable for Number with Description.
  void StoreBootOption(uint16_t Number, std::u16string_view Description) {
    // Writes the option variable alone. The order is not touched, which lets tests create options
    // that exist outside BootOrder.
    SetVariable(BootName(Number), OptionBytes(LOAD_OPTION_ACTIVE, Description, DiskPath()));
  }
  static std::u16string BootName(uint16_t Number) {
    // Upper-case digits, because the library refuses a name such as Boot000a.
    static const char Digits[] = "0123456789ABCDEF";
    std::u16string Name = u"Boot";
    // Takes four bits at a time from the top, so leading zeros are kept: 10 gives Boot000A.
    for (int Shift = 12; Shift >= 0; Shift -= 4) Name += char16_t(Digits[(Number >> Shift) & 0xF]);
    return Name;
  }
  // The returned record owns pool copies, and the caller has to release them with
  // BmFreeLoadOption. Copying the struct copies just the pointers, so one of the copies is to be
  // freed, not both.
  BM_LOAD_OPTION MakeOption(UINTN Number, std::u16string_view Description, Bytes Path, Bytes Optional = {},
                            UINT32 Attributes = LOAD_OPTION_ACTIVE, BM_LOAD_OPTION_TYPE Type = LoadOptionTypeBoot) {
    // The fixture keeps the path bytes, so the pointer handed to the library stays valid while it
    // makes its copy.
    Paths.push_back(std::move(Path));
    BM_LOAD_OPTION Option;
    std::u16string Text(Description);
    // Empty data is passed as a null pointer, since the library refuses a pointer with size 0.
    // EXPECT is used because ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(BmInitializeLoadOption(&Option, Number, Type, Attributes, Text.c_str(), AsPath(Paths.back()),
                                     Optional.empty() ? nullptr : Optional.data(), UINT32(Optional.size())),
              EFI_SUCCESS);
    return Option;
  }
};

TEST_F(BmLoadOption, VariableNamesAreParsedStrictly) {
  struct Case {
    std::u16string Name;
    bool Valid;
    BM_LOAD_OPTION_TYPE Type;
    uint16_t Number;
  };
  const Case Cases[] = {
      {u"Boot000A", true, LoadOptionTypeBoot, 10},
      {u"Boot000a", false, 0, 0},   // lower-case digit
      {u"Boot00A", false, 0, 0},    // three digits
      {u"Boot0000A", false, 0, 0},  // five digits
      {u"PlatformRecovery0001", true, LoadOptionTypePlatformRecovery, 1},
      {u"Driver0000", true, LoadOptionTypeDriver, 0},
      {u"SysPrepFFFF", true, LoadOptionTypeSysPrep, 0xFFFF},
      {u"boot0001", false, 0, 0},  // prefix is case-sensitive
      {u"BootOrder", false, 0, 0},
      {u"Boot", false, 0, 0},
      {u"0001", false, 0, 0},
      {u"BootG001", false, 0, 0},
      {u"Boot 001", false, 0, 0},
      {u"", false, 0, 0},
  };
  for (const Case &Test : Cases) {
    // Neither preset is a value the parser could return for these names, so the failing cases can
    // show that the outputs were left alone.
    BM_LOAD_OPTION_TYPE Type = 0xEE;
    UINT16 Number = 0xEEEE;
    EXPECT_EQ(BmIsValidLoadOptionVariableName(Test.Name.c_str(), &Type, &Number), Test.Valid) << Narrow(Test.Name);
    if (Test.Valid) {
      EXPECT_EQ(Type, Test.Type) << Narrow(Test.Name);
      EXPECT_EQ(Number, Test.Number) << Narrow(Test.Name);
    } else {
      EXPECT_EQ(Type, 0xEEu) << "out values untouched for " << Narrow(Test.Name);
      EXPECT_EQ(Number, 0xEEEE);
    }
  }
  // A null name is refused before the output pointers are used, so all three may be null together.
  EXPECT_FALSE(BmIsValidLoadOptionVariableName(nullptr, nullptr, nullptr));
}

TEST_F(BmLoadOption, InitializeRejectsIncompleteRecords) {
  Bytes Path = DiskPath();
  UINT8 Data[2] = {1, 2};
  BM_LOAD_OPTION Option;
  struct Case {
    const char *What;
    BM_LOAD_OPTION *Record;
    BM_LOAD_OPTION_TYPE Type;
    const CHAR16 *Description;
    EFI_DEVICE_PATH_PROTOCOL *FilePath;
    const UINT8 *Optional;
    UINT32 OptionalSize;
  };
  // Each row spoils one argument and keeps the others valid, so a refusal can be traced to that
  // argument. Data and its size must be given together or left out together.
  const Case Cases[] = {
      {"no record", nullptr, LoadOptionTypeBoot, u"x", AsPath(Path), nullptr, 0},
      {"no description", &Option, LoadOptionTypeBoot, nullptr, AsPath(Path), nullptr, 0},
      {"no path", &Option, LoadOptionTypeBoot, u"x", nullptr, nullptr, 0},
      {"data without size", &Option, LoadOptionTypeBoot, u"x", AsPath(Path), Data, 0},
      {"size without data", &Option, LoadOptionTypeBoot, u"x", AsPath(Path), nullptr, 2},
      {"type 4", &Option, LoadOptionTypeMax, u"x", AsPath(Path), nullptr, 0},
  };
  for (const Case &Test : Cases) {
    EXPECT_EQ(BmInitializeLoadOption(Test.Record, 1, Test.Type, 0, Test.Description, Test.FilePath, Test.Optional,
                                     Test.OptionalSize),
              EFI_INVALID_PARAMETER)
        << Test.What;
  }
  // Freeing nothing is reported as not found; for the array form that holds even with a nonzero
  // count.
  EXPECT_EQ(BmFreeLoadOption(nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(BmFreeLoadOptions(nullptr, 3), EFI_NOT_FOUND);
}

// Each allocation of the record's copies (description, path, optional data) failing in turn:
// the record is refused whole, with nothing left allocated; past the last one it is made.
TEST_F(BmLoadOption, InitializeRefusesARecordWhoseCopyFailed) {
  Bytes Path = DiskPath();
  UINT8 Data[2] = {1, 2};
  // Counts which allocation fails, starting from 1. It ends at the first number the initialisation
  // does not reach, so a final value of 3 means that two separate allocations were failed.
  uint64_t Failing = 1;
  for (;; Failing++) {
    BM_LOAD_OPTION Option;
    // FailAllocation takes a number on the machine's running count of calls, so adding Failing to
    // the current count picks that allocation from here on.
    Machine.FailAllocation(Machine.AllocationCalls() + Failing);
    const EFI_STATUS Status = BmInitializeLoadOption(&Option, 1, LoadOptionTypeBoot, LOAD_OPTION_ACTIVE, u"Disk",
                                                     AsPath(Path), Data, sizeof(Data));
    // Success means the chosen allocation was not reached, so every one the call makes has been
    // tried.
    if (Status == EFI_SUCCESS) {
      BmFreeLoadOption(&Option);
      break;
    }
    EXPECT_EQ(Status, EFI_OUT_OF_RESOURCES) << "allocation " << Failing;
    // Option was not initialised by the test, so null pointers and a zero size show that the
    // library cleared the record before returning the error.
    EXPECT_EQ(Option.Description, nullptr);
    EXPECT_EQ(Option.FilePath, nullptr);
    EXPECT_EQ(Option.OptionalData, nullptr);
    EXPECT_EQ(Option.OptionalDataSize, 0u);
    // Ends the loop if the call never succeeds, so that a broken library fails the test instead of
    // hanging it.
    if (Failing > 10) break;
  }
  // The last number chosen was not used up, and without this it would make some later allocation
  // fail.
  Machine.FailAllocation(0);
  // The description and the optional data at least (the path's copy may be made by the
  // platform's device-path utilities, outside the boot services' count).
  EXPECT_GE(Failing, 3u);
}

TEST_F(BmLoadOption, WrittenVariablesAreByteExact) {
  Bytes Optional = {0xDE, 0xAD, 0xBE};
  BM_LOAD_OPTION Option =
      MakeOption(LoadOptionNumberUnassigned, u"Ab", DiskPath(), Optional, LOAD_OPTION_ACTIVE | 0x100);
  // Ten is missing although 11 is present, so the free number is found by looking for the gap and
  // not by adding one to the highest entry.
  SetOrder(u"BootOrder", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11});

  ASSERT_EQ(BmAddLoadOptionVariable(&Option), EFI_SUCCESS);
  EXPECT_EQ(Option.OptionNumber, 10u) << "the lowest free number is written back";

  uint32_t Attributes = 0;
  auto Stored = GetVariable(u"Boot000A", &Attributes);
  ASSERT_TRUE(Stored);
  EXPECT_EQ(Attributes, NvBsRt);
  Bytes Path = DiskPath();
  // Attributes 0x101 in four bytes, the path length in two, then "Ab" with its terminator in
  // UTF-16. The path is 32 bytes long, so the high byte of its length is 0.
  Bytes Expected = {0x01, 0x01, 0x00, 0x00, uint8_t(Path.size()), 0x00, 'A', 0, 'b', 0, 0, 0};
  Expected.insert(Expected.end(), Path.begin(), Path.end());
  Expected.insert(Expected.end(), Optional.begin(), Optional.end());
  EXPECT_EQ(*Stored, Expected);

  // The new number goes to the end of the order, as 16-bit little-endian entries.
  auto Order = GetVariable(u"BootOrder", &Attributes);
  ASSERT_TRUE(Order);
  EXPECT_EQ(Attributes, NvBsRt);
  // Number 10 stands after 11: the new entry is appended and the order is not sorted.
  EXPECT_EQ(*Order, (Bytes{0, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8, 0, 9, 0, 11, 0, 10, 0}));
  BmFreeLoadOption(&Option);

  // An absent description is written as the empty string.
  BM_LOAD_OPTION Bare{};
  // Bare points straight into this vector, so the vector has to outlive the write and the record
  // must not be passed to BmFreeLoadOption.
  Bytes BarePath = PathBuilder().Build();
  Bare.OptionNumber = 0x1234;
  Bare.OptionType = LoadOptionTypeDriver;
  Bare.FilePath = AsPath(BarePath);
  ASSERT_EQ(BmLoadOptionToVariable(&Bare), EFI_SUCCESS);
  // Four attribute bytes, list length 4, the terminator of the empty description, then the end
  // node 7F FF 04 00.
  EXPECT_EQ(GetVariable(u"Driver1234"), (Bytes{0, 0, 0, 0, 4, 0, 0, 0, 0x7F, 0xFF, 4, 0}));
}

TEST_F(BmLoadOption, PlatformRecoveryOptionsAreVolatileAndLocked) {
  // The lock service has to be in place before the option is written, because the lock is
  // requested during that write.
  auto &Locks = Emulator::VariableLock::Install(Machine);
  BM_LOAD_OPTION Option =
      MakeOption(1, u"Recovery", DiskPath(), {}, LOAD_OPTION_ACTIVE, LoadOptionTypePlatformRecovery);
  ASSERT_EQ(BmLoadOptionToVariable(&Option), EFI_SUCCESS);
  uint32_t Attributes = 0;
  ASSERT_TRUE(GetVariable(u"PlatformRecovery0001", &Attributes));
  // The non-volatile bit is missing from the expected attributes, so the option does not outlast a
  // power cycle.
  EXPECT_EQ(Attributes, uint32_t(EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS));
  ASSERT_EQ(Locks.Requests().size(), 1u);
  EXPECT_EQ(Locks.Requests()[0].first, u"PlatformRecovery0001");
  BmFreeLoadOption(&Option);
}

TEST_F(BmLoadOption, WriteRefusesRecordsWithoutNumberPathOrType) {
  // The number is missing first, then the type is out of range, then the path is null. Each fault
  // is put right before the next, so each refusal has one cause.
  BM_LOAD_OPTION Option = MakeOption(LoadOptionNumberUnassigned, u"x", DiskPath());
  EXPECT_EQ(BmLoadOptionToVariable(&Option), EFI_INVALID_PARAMETER);
  Option.OptionNumber = 1;
  Option.OptionType = LoadOptionTypeMax;
  EXPECT_EQ(BmLoadOptionToVariable(&Option), EFI_INVALID_PARAMETER);
  Option.OptionType = LoadOptionTypeBoot;
  // The library's pointer is set aside and put back afterwards, so that BmFreeLoadOption releases
  // the path copy.
  EFI_DEVICE_PATH_PROTOCOL *Path = Option.FilePath;
  Option.FilePath = nullptr;
  EXPECT_EQ(BmLoadOptionToVariable(&Option), EFI_INVALID_PARAMETER);
  Option.FilePath = Path;
  // Checked after all three refusals, to show that none of them wrote the variable before giving
  // up.
  EXPECT_FALSE(GetVariable(u"Boot0001"));
  BmFreeLoadOption(&Option);
}

TEST_F(BmLoadOption, ReadBackGivesTheRecordAndOptionalDataOnlyWhenPresent) {
  Bytes Path = DiskPath();
  // 0x109 has bits beyond the active flag set, which shows that the attributes come back whole and
  // not reduced to the known flags.
  SetVariable(u"Boot0003", OptionBytes(0x109, u"Disk", Path, {7, 8, 9}));
  SetVariable(u"Boot0004", OptionBytes(1, u"", Path));

  BM_LOAD_OPTION Option;
  ASSERT_EQ(BmVariableToLoadOption(u"Boot0003", &gEfiGlobalVariableGuid, &Option), EFI_SUCCESS);
  EXPECT_EQ(Option.OptionNumber, 3u);
  EXPECT_EQ(Option.OptionType, LoadOptionTypeBoot);
  EXPECT_EQ(Option.Attributes, 0x109u);
  EXPECT_EQ(std::u16string(Option.Description), u"Disk");
  // Compares the raw bytes, end node included, with the path that was stored.
  EXPECT_EQ(
      Bytes(reinterpret_cast<uint8_t *>(Option.FilePath), reinterpret_cast<uint8_t *>(Option.FilePath) + Path.size()),
      Path);
  ASSERT_EQ(Option.OptionalDataSize, 3u);
  EXPECT_EQ(Bytes(Option.OptionalData, Option.OptionalData + 3), (Bytes{7, 8, 9}));
  // The record remembers the GUID its variable was read under.
  EXPECT_EQ(std::memcmp(&Option.VendorGuid, &gEfiGlobalVariableGuid, sizeof(EFI_GUID)), 0);
  BmFreeLoadOption(&Option);

  ASSERT_EQ(BmVariableToLoadOption(u"Boot0004", &gEfiGlobalVariableGuid, &Option), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Option.Description), u"");
  EXPECT_EQ(Option.OptionalData, nullptr);
  EXPECT_EQ(Option.OptionalDataSize, 0u);
  BmFreeLoadOption(&Option);

  // A well-formed name with no variable is not found, while a malformed or null name is refused as
  // a parameter.
  EXPECT_EQ(BmVariableToLoadOption(u"Boot0009", &gEfiGlobalVariableGuid, &Option), EFI_NOT_FOUND);
  EXPECT_EQ(BmVariableToLoadOption(u"Boot003", &gEfiGlobalVariableGuid, &Option), EFI_INVALID_PARAMETER);
  EXPECT_EQ(BmVariableToLoadOption(nullptr, &gEfiGlobalVariableGuid, &Option), EFI_INVALID_PARAMETER);
}

TEST_F(BmLoadOption, MultiInstancePathsAreAccepted) {
  // The end-of-instance node in the middle does not finish the list; the walk over the nodes has
  // to go on to the end-entire node.
  Bytes Path = PathBuilder().PciRoot().Pci(1).EndInstance().PciRoot().Pci(2).Build();
  SetVariable(u"Boot0001", OptionBytes(1, u"Two", Path, {5}));
  BM_LOAD_OPTION Option;
  ASSERT_EQ(BmVariableToLoadOption(u"Boot0001", &gEfiGlobalVariableGuid, &Option), EFI_SUCCESS);
  // Both instances have to be counted in the size. Stopping at the first would make the second
  // look like optional data.
  EXPECT_EQ(GetDevicePathSize(Option.FilePath), Path.size());
  EXPECT_EQ(Option.OptionalDataSize, 1u);
  BmFreeLoadOption(&Option);
}

// Malformed option variables: each is refused and the caller's record is left as it was.
TEST_F(BmLoadOption, MalformedVariablesAreRejected) {
  // Path is 32 bytes with its end node at offset 28. A list length of 30 therefore cuts that node
  // in half, and the eight extra bytes in that case keep the list within the variable, so the node
  // check is the one that has to catch it.
  Bytes Path = DiskPath();
  Bytes PciOnly = {0x01, 0x01, 0x06, 0x00, 0x00, 0x01};  // a node and no end node
  // Bytes 2 and 3 of a node hold its length, so this changes the first node's length and leaves
  // the list length right.
  auto WithNodeLength = [&](uint16_t Length) {
    Bytes Bad = Path;
    Bad[2] = uint8_t(Length);
    Bad[3] = uint8_t(Length >> 8);
    return OptionBytes(1, u"x", Bad);
  };
  struct Case {
    const char *What;
    Bytes Data;
  };
  const Case Cases[] = {
      {"exactly six bytes", {1, 0, 0, 0, 4, 0}},
      {"shorter than the header", {1, 0, 0, 0}},
      {"one byte past the header, no terminator", {1, 0, 0, 0, 4, 0, 'A'}},
      {"file path list length 0", OptionBytes(1, u"x", Path, {}, uint16_t(0))},
      {"description without terminator", Bytes{1, 0, 0, 0, 4, 0, 'A', 0, 'B', 0, 'C', 0}},
      {"description ends in half a character", Bytes{1, 0, 0, 0, 4, 0, 'A', 0, 0}},
      {"list length beyond the variable", OptionBytes(1, u"x", Path, {}, uint16_t(Path.size() + 1))},
      {"list length overlong (0xFFFF)", OptionBytes(1, u"x", Path, {}, uint16_t(0xFFFF))},
      {"node overruns the list", OptionBytes(1, u"x", Path, Bytes(8, 0), uint16_t(Path.size() - 2))},
      {"node length 0", WithNodeLength(0)},
      {"node length below the header", WithNodeLength(3)},
      {"node longer than the list", WithNodeLength(0x200)},
      {"no end node in the list", OptionBytes(1, u"x", PciOnly)},
      {"end node cut short", OptionBytes(1, u"x", PathBuilder().PciRoot().Build(), {}, uint16_t(14))},
      {"only an end-of-instance node", OptionBytes(1, u"x", Bytes{0x7F, 0x01, 4, 0})},
  };
  for (const Case &Test : Cases) {
    SetVariable(u"Boot0005", Test.Data);
    BM_LOAD_OPTION Option;
    // Filled with a pattern so that any write to the record on a failed read shows up in the
    // comparison below.
    std::memset(&Option, 0xA5, sizeof Option);
    EXPECT_EQ(BmVariableToLoadOption(u"Boot0005", &gEfiGlobalVariableGuid, &Option), EFI_INVALID_PARAMETER)
        << Test.What;
    const auto *Raw = reinterpret_cast<const uint8_t *>(&Option);
    EXPECT_TRUE(std::all_of(Raw, Raw + sizeof Option, [](uint8_t Byte) { return Byte == 0xA5; })) << Test.What;

    // The parser reports the same, on the bytes alone.
    BM_LOAD_OPTION_LAYOUT Layout;
    // Parsed without going through the variable store, so a refusal here can come from the layout
    // checks alone.
    EXPECT_EQ(BmParseLoadOptionBytes(Test.Data.data(), Test.Data.size(), &Layout), EFI_INVALID_PARAMETER) << Test.What;
  }
}

TEST_F(BmLoadOption, ListingDropsBrokenEntriesFromBootOrder) {
  // Of the four numbers in the order, 1 and 4 are good, 2 has no variable and 3 is malformed. The
  // listing has to drop both kinds and keep the order of the rest.
  SetVariable(u"Boot0001", OptionBytes(1, u"One", DiskPath()));
  SetVariable(u"Boot0003", Bytes{1, 0, 0, 0, 0, 0, 'x', 0, 0, 0});  // list length 0
  SetVariable(u"Boot0004", OptionBytes(1, u"Four", DiskPath()));
  SetOrder(u"BootOrder", {1, 2, 3, 4});

  Cpu.ClearDebugOutput();
  auto Options = StoredBootOptions();
  EXPECT_EQ(Options, (std::vector<std::pair<UINTN, std::u16string>>{{1, u"One"}, {4, u"Four"}}));
  EXPECT_EQ(GetOrder(), (std::vector<uint16_t>{1, 4}));
  EXPECT_FALSE(GetVariable(u"Boot0003")) << "the malformed option is deleted";
  const std::string &Debug = Cpu.DebugOutput();
  // A malformed option gets the same message as a missing one. The two texts run together because
  // the message has no line end.
  EXPECT_EQ(Debug,
            "[Bds] Boot0002 doesn't exist - Update ****Order variable to remove the reference!!"
            "[Bds] Boot0003 doesn't exist - Update ****Order variable to remove the reference!!");

  // The next listing is clean.
  Cpu.ClearDebugOutput();
  // The first listing rewrote the order, so this one finds nothing to repair and prints nothing.
  EXPECT_EQ(StoredBootOptions().size(), 2u);
  EXPECT_EQ(Cpu.DebugOutput(), "");
}

TEST_F(BmLoadOption, ListingWithoutBootOrderGivesNothing) {
  UINTN Count = 7;
  EXPECT_EQ(BmGetBootOptions(&Count), nullptr);
  EXPECT_EQ(Count, 0u);
  // Number 9 has no variable, so the order has one entry and no usable option; the result must be
  // the same as with no order at all.
  SetOrder(u"BootOrder", {9});
  EXPECT_EQ(BmGetBootOptions(&Count), nullptr);
  EXPECT_EQ(Count, 0u);
  EXPECT_FALSE(GetOrder()) << "an order of only broken entries is deleted";
}

TEST_F(BmLoadOption, FreeNumbersSkipTheOrderBootNextAndExistingOptions) {
  struct Case {
    std::vector<uint16_t> Order;
    std::optional<uint16_t> BootNext;
    std::vector<uint16_t> Stored;  // Boot#### variables, whether in the order or not
    uint16_t Expected;
  };
  const Case Cases[] = {
      {{0, 1, 3}, std::nullopt, {}, 2},
      {{0, 1, 2}, 3, {}, 4},
      {{1}, 0, {}, 2},
      {{}, std::nullopt, {}, 0},
      {{}, 0, {}, 1},
      {{5, 6}, std::nullopt, {}, 0},
      {{0, 0, 0}, std::nullopt, {}, 1},  // duplicates
      {{2, 1, 0}, 1, {}, 3},
      // Options another tool wrote outside BootOrder keep their numbers.
      {{}, std::nullopt, {0}, 1},
      {{0, 1}, std::nullopt, {0, 1, 2, 4}, 3},
      {{1}, 0, {2, 3}, 4},
      {{0x7FFF}, std::nullopt, {0, 1, 2, 3, 4, 5}, 6},
      {{0, 1, 2}, std::nullopt, {3, 4, 5, 7}, 6},  // the search goes on past the order's count
  };
  // The answer is the lowest number that is not in the order, not in BootNext and not stored. For
  // order 0 and 1 with 0, 1, 2 and 4 stored that is 3; for order 0, 1, 2 with BootNext 3 it is 4.
  for (const Case &Test : Cases) {
    // Numbers 0 to 7 cover what the cases store, so nothing from the case before can take a
    // number.
    for (uint16_t Number = 0; Number < 8; Number++) DeleteVariable(BootName(Number));
    for (uint16_t Number : Test.Stored) StoreBootOption(Number, u"Stored");
    // An empty list stands for an absent order variable, so the variable is deleted and not
    // written with no entries.
    if (Test.Order.empty()) {
      DeleteVariable(u"BootOrder");
    } else {
      SetOrder(u"BootOrder", Test.Order);
    }
    if (Test.BootNext) {
      // BootNext holds a single 16-bit number, which has the same layout as an order with one
      // entry.
      SetOrder(u"BootNext", {*Test.BootNext});
    } else {
      DeleteVariable(u"BootNext");
    }
    UINT16 Number = 0xEEEE;
    ASSERT_EQ(BmGetFreeOptionNumber(LoadOptionTypeBoot, &Number), EFI_SUCCESS);
    EXPECT_EQ(Number, Test.Expected) << "order of " << Test.Order.size() << " entries, " << Test.Stored.size()
                                     << " stored options";
  }

  // BootNext counts for boot options only, and only variables of the option's own type count.
  for (uint16_t Number = 0; Number < 8; Number++) DeleteVariable(BootName(Number));
  // BootNext holds 0 and is not counted, so 0 is free for a driver. With order 0 and 1 the answer
  // is 2, although Boot0002 exists. With order 0, 1, 2 it is 4, because Driver0003 exists.
  SetOrder(u"DriverOrder", {1});
  SetOrder(u"BootNext", {0});
  StoreBootOption(2, u"Boot option");
  SetVariable(u"Driver0003", GetVariable(BootName(2)).value());
  UINT16 Number = 0;
  ASSERT_EQ(BmGetFreeOptionNumber(LoadOptionTypeDriver, &Number), EFI_SUCCESS);
  EXPECT_EQ(Number, 0);
  DeleteVariable(u"BootNext");
  SetOrder(u"DriverOrder", {0, 1});
  ASSERT_EQ(BmGetFreeOptionNumber(LoadOptionTypeDriver, &Number), EFI_SUCCESS);
  EXPECT_EQ(Number, 2);
  SetOrder(u"DriverOrder", {0, 1, 2});
  ASSERT_EQ(BmGetFreeOptionNumber(LoadOptionTypeDriver, &Number), EFI_SUCCESS);
  EXPECT_EQ(Number, 4);
}

// A new option never overwrites one that exists outside BootOrder.
TEST_F(BmLoadOption, AddingKeepsAnOptionOutsideTheOrder) {
  SetOrder(u"BootOrder", {0});
  StoreBootOption(0, u"Zero");
  StoreBootOption(1, u"Written by another tool");
  // Kept so that the option outside the order can be compared byte for byte after the add.
  Bytes Other = GetVariable(BootName(1)).value();
  BM_LOAD_OPTION Option = MakeOption(LoadOptionNumberUnassigned, u"New", DiskPath());
  ASSERT_EQ(BmAddLoadOptionVariable(&Option), EFI_SUCCESS);
  // Number 0 is in the order and number 1 is stored outside it, so 2 is the first number that
  // overwrites nothing.
  EXPECT_EQ(Option.OptionNumber, 2u);
  // The option found outside the order is left outside; only the new number is added.
  EXPECT_EQ(GetOrder(), (std::vector<uint16_t>{0, 2}));
  EXPECT_EQ(GetVariable(BootName(1)), Other);
  EXPECT_EQ(GetVariable(BootName(2)), OptionBytes(LOAD_OPTION_ACTIVE, u"New", DiskPath()));
  BmFreeLoadOption(&Option);
}

class BmLoadOptionBigStore : public BmLoadOption {
 protected:
  BmLoadOptionBigStore() : BmLoadOption(BigLimits()) {}
  // Static because it is called to build the base class argument, before the object's bases exist.
  static Emulator::VariableLimits BigLimits() {
    Emulator::VariableLimits Limits;
    // An order that names all 65536 numbers takes 0x20000 bytes, which fits in this limit.
    Limits.MaxVariableSize = 0x40000;
    Limits.NonVolatileSize = 0x100000;
    return Limits;
  }
};

TEST_F(BmLoadOptionBigStore, EveryNumberTakenIsOutOfResources) {
  std::vector<uint16_t> All(0x10000);
  // Fills the order from 0xFFFF down to 0, so each 16-bit number appears exactly once and the
  // search finds no gap.
  for (size_t Index = 0; Index < All.size(); Index++) All[Index] = uint16_t(All.size() - 1 - Index);
  SetOrder(u"SysPrepOrder", All);
  UINT16 Number = 0x5555;
  EXPECT_EQ(BmGetFreeOptionNumber(LoadOptionTypeSysPrep, &Number), EFI_OUT_OF_RESOURCES);
  // The output keeps its preset value when no number is free.
  EXPECT_EQ(Number, 0x5555);

  BM_LOAD_OPTION Option = MakeOption(LoadOptionNumberUnassigned, u"x", DiskPath(), {}, 1, LoadOptionTypeSysPrep);
  EXPECT_EQ(BmAddLoadOptionVariable(&Option), EFI_OUT_OF_RESOURCES);
  BmFreeLoadOption(&Option);
}

// The store takes variables this large, so only the writer can refuse a path whose length the
// 16-bit list length field cannot hold.
TEST_F(BmLoadOptionBigStore, PathsLongerThanTheListLengthFieldAreRefused) {
  BM_LOAD_OPTION Option = MakeOption(1, u"x", DiskPath());
  // Two nodes are needed because a node's own length field is 16 bits wide as well. Each takes
  // 40004 bytes, and with the end node the path has 80012, above the 65535 the list length can
  // hold.
  Bytes Long = PathBuilder().Node(0x01, 0x04, Bytes(40000, 0x11)).Node(0x01, 0x04, Bytes(40000, 0x22)).Build();
  EFI_DEVICE_PATH_PROTOCOL *Path = Option.FilePath;
  Option.FilePath = AsPath(Long);
  EXPECT_EQ(BmLoadOptionToVariable(&Option), EFI_INVALID_PARAMETER);
  EXPECT_FALSE(GetVariable(u"Boot0001"));
  // The pool copy goes back in before the free, since Long belongs to the vector.
  Option.FilePath = Path;
  BmFreeLoadOption(&Option);
}

TEST_F(BmLoadOption, AddingANumberAlreadyInTheOrderChangesNothing) {
  SetOrder(u"BootOrder", {4, 2});
  BM_LOAD_OPTION Option = MakeOption(2, u"Two", DiskPath());
  EXPECT_EQ(BmAddLoadOptionVariable(&Option), EFI_ALREADY_STARTED);
  EXPECT_EQ(GetOrder(), (std::vector<uint16_t>{4, 2}));
  // The order names number 2 but no such variable was stored, and the refused add must not create
  // it.
  EXPECT_FALSE(GetVariable(u"Boot0002"));

  // Cut to 16 bits this would be 2 and give the already-started status, so the different status
  // shows that the range is checked on the full number.
  Option.OptionNumber = 0x10000 + 2;
  EXPECT_EQ(BmAddLoadOptionVariable(&Option), EFI_INVALID_PARAMETER);
  Option.OptionNumber = 2;
  // There is no order variable for platform recovery options, so they cannot be added this way.
  Option.OptionType = LoadOptionTypePlatformRecovery;
  EXPECT_EQ(BmAddLoadOptionVariable(&Option), EFI_INVALID_PARAMETER);
  EXPECT_EQ(BmAddLoadOptionVariable(nullptr), EFI_INVALID_PARAMETER);
  BmFreeLoadOption(&Option);
}

TEST_F(BmLoadOption, AFailedOptionWriteTakesTheNumberOutOfTheOrderAgain) {
  SetOrder(u"DriverOrder", {0});
  // A description larger than the store takes for one variable.
  std::u16string Huge(0x9000, u'x');
  // The description alone takes 0x12000 bytes, so it is the write of Driver0001 that fails while
  // the small order variable can still be written.
  BM_LOAD_OPTION Option = MakeOption(LoadOptionNumberUnassigned, Huge, DiskPath(), {}, 1, LoadOptionTypeDriver);
  EXPECT_TRUE(EFI_ERROR(BmAddLoadOptionVariable(&Option)));
  // Number 1 must not stay behind, or the order would name an option that does not exist.
  EXPECT_EQ(GetOrder(u"DriverOrder"), (std::vector<uint16_t>{0}));
  EXPECT_FALSE(GetVariable(u"Driver0001"));
  BmFreeLoadOption(&Option);
}

TEST_F(BmLoadOption, DeletingRemovesTheFirstOrderEntryAndTheVariable) {
  StoreBootOption(1, u"One");
  // Number 1 appears twice, so the result shows which of the two entries is removed.
  SetOrder(u"BootOrder", {3, 1, 5, 1});
  EXPECT_EQ(BmDeleteLoadOptionVariable(1, LoadOptionTypeBoot), EFI_SUCCESS);
  EXPECT_EQ(GetOrder(), (std::vector<uint16_t>{3, 5, 1})) << "later duplicates stay";
  EXPECT_FALSE(GetVariable(u"Boot0001"));

  // Deleting the only entry deletes the order variable itself.
  SetOrder(u"BootOrder", {7});
  StoreBootOption(7, u"Seven");
  EXPECT_EQ(BmDeleteLoadOptionVariable(7, LoadOptionTypeBoot), EFI_SUCCESS);
  EXPECT_FALSE(GetVariable(u"BootOrder"));

  // A variable that does not exist: what the variable service says about it.
  EXPECT_EQ(BmDeleteLoadOptionVariable(0x42, LoadOptionTypeBoot), EFI_NOT_FOUND);
  // One above the 16-bit range: the number is refused and not cut down to 0.
  EXPECT_EQ(BmDeleteLoadOptionVariable(0x10000, LoadOptionTypeBoot), EFI_INVALID_PARAMETER);
  EXPECT_EQ(BmDeleteLoadOptionVariable(1, LoadOptionTypeMax), EFI_INVALID_PARAMETER);
}

// An order variable of odd size: the stray last byte is no entry, and a rewrite keeps whole
// entries only, so an appended number is never written across the stray byte.
TEST_F(BmLoadOption, AStrayOrderByteIsDroppedOnRewrite) {
  const Bytes Odd = {0, 0, 1, 0, 0x77};  // entries 0 and 1, then one stray byte
  UINT16 Number = 0xEEEE;
  SetVariable(u"BootOrder", Odd);
  // Five bytes hold two whole entries, 0 and 1, so the first free number is 2.
  ASSERT_EQ(BmGetFreeOptionNumber(LoadOptionTypeBoot, &Number), EFI_SUCCESS);
  EXPECT_EQ(Number, 2);

  BM_LOAD_OPTION Option = MakeOption(LoadOptionNumberUnassigned, u"Two", DiskPath());
  EXPECT_EQ(BmAddLoadOptionVariable(&Option), EFI_SUCCESS);
  // The new entry starts at byte 4, where the stray byte was. Appending at byte 5 would have mixed
  // that byte into the new number.
  EXPECT_EQ(GetVariable(u"BootOrder"), (Bytes{0, 0, 1, 0, 2, 0}));
  BmFreeLoadOption(&Option);

  SetVariable(u"BootOrder", Odd);
  // Boot0000 was never stored, so the status is not found, yet its entry still leaves the order
  // and the stray byte goes with it.
  EXPECT_EQ(BmDeleteLoadOptionVariable(0, LoadOptionTypeBoot), EFI_NOT_FOUND);
  EXPECT_EQ(GetVariable(u"BootOrder"), (Bytes{1, 0}));
}

// The linear search and the hash index the refresh matches with give the same answers, the
// first of two equal records included.
TEST_F(BmLoadOption, FindComparesEverythingButTheNumber) {
  // Records 0 and 3 differ in number alone, so a matching key has to give 0 from both searches.
  // Record 1 differs in an attribute and record 2 in a longer path.
  BM_LOAD_OPTION Array[4] = {
      MakeOption(1, u"Disk", DiskPath(), {1, 2}),
      MakeOption(2, u"Disk", DiskPath(), {1, 2}, LOAD_OPTION_ACTIVE | LOAD_OPTION_HIDDEN),
      MakeOption(3, u"Disk", PathBuilder().PciRoot().Pci(1, 0).Sata(0).Lun(1).Build(), {1, 2}),
      MakeOption(4, u"Disk", DiskPath(), {1, 2}),  // equal to the first
  };
  BmLoadOptionIndex Index;
  ASSERT_TRUE(Index.Create(Array, 4));
  struct Case {
    const char *What;
    BM_LOAD_OPTION Key;
    INTN Expected;
  };
  // Expected is a position in Array, or -1 for no match. Each key that misses differs from the
  // first record in one property, which shows that this property takes part in the comparison.
  Case Cases[] = {
      {"other number", MakeOption(9, u"Disk", DiskPath(), {1, 2}), 0},
      {"attribute bit", MakeOption(1, u"Disk", DiskPath(), {1, 2}, LOAD_OPTION_HIDDEN), -1},
      {"hidden twin", MakeOption(1, u"Disk", DiskPath(), {1, 2}, LOAD_OPTION_ACTIVE | LOAD_OPTION_HIDDEN), 1},
      {"description", MakeOption(1, u"Disk 2", DiskPath(), {1, 2}), -1},
      {"optional data", MakeOption(1, u"Disk", DiskPath(), {1, 3}), -1},
      {"optional size", MakeOption(1, u"Disk", DiskPath(), {1}), -1},
      {"shorter path", MakeOption(1, u"Disk", PathBuilder().PciRoot().Build(), {1, 2}), -1},
      // Compared with the shorter paths of the first two records without reading past them.
      {"longer path", MakeOption(1, u"Disk", PathBuilder().PciRoot().Pci(1, 0).Sata(0).Lun(1).Build(), {1, 2}), 2},
      {"type", MakeOption(1, u"Disk", DiskPath(), {1, 2}, LOAD_OPTION_ACTIVE, LoadOptionTypeDriver), -1},
  };
  for (Case &Test : Cases) {
    EXPECT_EQ(BmFindLoadOption(&Test.Key, Array, 4), Test.Expected) << Test.What;
    EXPECT_EQ(Index.Find(&Test.Key), Test.Expected) << Test.What << " (index)";
    // Each key owns its own copies apart from the array's records, so both sets are freed.
    BmFreeLoadOption(&Test.Key);
  }
  for (BM_LOAD_OPTION &Option : Array) BmFreeLoadOption(&Option);
}

}  // namespace
