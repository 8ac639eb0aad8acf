// The variable store: attribute rules, append and delete, space accounting, the walk of
// GetNextVariableName, persistence and the integrity of the store file.
#include "Runtime/VariableStore.h"

#include "StoreTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>

namespace Emulator {
namespace {

// Exercises the variable store through its C++ interface, from the rules for one write up to
// recovery of a damaged file. A Set checks the attributes and the space, changes the variables in
// memory and, for non-volatile ones, also the file. That file is a snapshot followed by journal
// entries, and Decode replays the entries over the snapshot in order. Damage in the last entry
// counts as a write that never happened, while damage before it makes the whole file unusable.
// Tests that need a reopened store close the first one by ending a block, or open a second beside
// it.
constexpr uint32_t NV = EFI_VARIABLE_NON_VOLATILE;
constexpr uint32_t BS = EFI_VARIABLE_BOOTSERVICE_ACCESS;
constexpr uint32_t RT = EFI_VARIABLE_RUNTIME_ACCESS;
constexpr uint32_t HR = EFI_VARIABLE_HARDWARE_ERROR_RECORD;
constexpr uint32_t AW = EFI_VARIABLE_APPEND_WRITE;

constexpr EFI_GUID VendorGuid = {0x12345678, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};

// ---- Attribute rules ------------------------------------------------------------------------

struct SetCase {
  // Printed with each failure. It cannot serve as the test name because it contains spaces.
  const char *What;
  uint32_t ExistingAttributes;  // 0: no variable before the call
  const char16_t *Name;
  EFI_GUID Guid;
  uint32_t Attributes;
  size_t DataSize;
  EFI_STATUS Expected;
  uint32_t AttributesAfter;  // 0: no variable after the call
  // Compared only when a variable is expected to remain. A refused call on an existing variable
  // must leave the old 3 bytes.
  size_t SizeAfter;
};

// gtest finds this overload by the parameter's type and prints the description instead of the raw
// bytes of the struct.
void PrintTo(const SetCase &Case, std::ostream *Out) { *Out << Case.What; }

class SetVariableRules : public ::testing::TestWithParam<SetCase> {};

TEST_P(SetVariableRules, StatusAndResultingVariable) {
  const SetCase &Case = GetParam();
  auto Store = MemoryStore();
  // Three bytes, so the resulting size tells the outcomes apart: 3 means unchanged, and an append
  // of 2 gives 5.
  const std::vector<uint8_t> Old(3, 0xAA);
  if (Case.ExistingAttributes != 0) {
    // The old variable is made by the same Set, so ExistingAttributes must itself be a combination
    // that the rules accept.
    ASSERT_EQ(Store->Set(Case.Name, Case.Guid, Case.ExistingAttributes, Old), EFI_SUCCESS);
  }
  const std::vector<uint8_t> New(Case.DataSize, 0x55);
  // Not fatal, so the resulting variable is still checked when the status is wrong.
  EXPECT_EQ(Store->Set(Case.Name, Case.Guid, Case.Attributes, New), Case.Expected) << Case.What;
  const Variable *After = Store->Find(Case.Name, Case.Guid);
  if (Case.AttributesAfter == 0) {
    EXPECT_EQ(After, nullptr) << Case.What;
  } else {
    ASSERT_NE(After, nullptr) << Case.What;
    EXPECT_EQ(After->Attributes, Case.AttributesAfter) << Case.What;
    EXPECT_EQ(After->Data.size(), Case.SizeAfter) << Case.What;
  }
}

constexpr EFI_GUID HwGuid = VariableHardwareErrorGuid;

// The append bit describes the write and is not stored: appending 2 bytes with NV | BS | AW leaves
// NV | BS and 3 + 2 = 5 bytes. An append of size 0 keeps the variable, where a plain write of size
// 0 deletes it. The size limit counts the name too: "A" and its NUL take 4 bytes, so 0x10000 - 4
// bytes of data just reach the limit of 0x10000. The generated test names use the position in the
// table, so a case inserted in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(
    Table, SetVariableRules,
    ::testing::Values(
        SetCase{"create boot-service volatile", 0, u"A", VendorGuid, BS, 4, EFI_SUCCESS, BS, 4},
        SetCase{"create NV+BS+RT", 0, u"A", VendorGuid, NV | BS | RT, 4, EFI_SUCCESS, NV | BS | RT, 4},
        SetCase{"runtime access needs boot-service access", 0, u"A", VendorGuid, NV | RT, 4, EFI_INVALID_PARAMETER, 0,
                0},
        SetCase{"unknown attribute bit", 0, u"A", VendorGuid, BS | 0x100, 4, EFI_INVALID_PARAMETER, 0, 0},
        SetCase{"authenticated write", 0, u"A", VendorGuid, NV | BS | EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS, 4,
                EFI_UNSUPPORTED, 0, 0},
        SetCase{"time-based authenticated write", 0, u"A", VendorGuid,
                NV | BS | RT | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS, 4, EFI_UNSUPPORTED, 0, 0},
        SetCase{"empty name", 0, u"", VendorGuid, BS, 4, EFI_INVALID_PARAMETER, 0, 0},
        SetCase{"replace keeps attributes", NV | BS | RT, u"A", VendorGuid, NV | BS | RT, 5, EFI_SUCCESS, NV | BS | RT,
                5},
        SetCase{"change of attributes refused", NV | BS | RT, u"A", VendorGuid, BS | RT, 5, EFI_INVALID_PARAMETER,
                NV | BS | RT, 3},
        SetCase{"NV to volatile refused", NV | BS, u"A", VendorGuid, BS, 5, EFI_INVALID_PARAMETER, NV | BS, 3},
        SetCase{"size 0 deletes", NV | BS | RT, u"A", VendorGuid, NV | BS | RT, 0, EFI_SUCCESS, 0, 0},
        SetCase{"attributes 0 deletes", NV | BS | RT, u"A", VendorGuid, 0, 0, EFI_SUCCESS, 0, 0},
        SetCase{"attributes 0 with data deletes", NV | BS, u"A", VendorGuid, 0, 4, EFI_SUCCESS, 0, 0},
        SetCase{"no access bits with other attributes refused", NV | BS, u"A", VendorGuid, NV, 4, EFI_INVALID_PARAMETER,
                NV | BS, 3},
        SetCase{"delete with other attributes refused", NV | BS | RT, u"A", VendorGuid, BS, 0, EFI_INVALID_PARAMETER,
                NV | BS | RT, 3},
        SetCase{"delete missing", 0, u"A", VendorGuid, NV | BS | RT, 0, EFI_NOT_FOUND, 0, 0},
        SetCase{"delete missing, attributes 0", 0, u"A", VendorGuid, 0, 0, EFI_NOT_FOUND, 0, 0},
        SetCase{"append to existing", NV | BS, u"A", VendorGuid, NV | BS | AW, 2, EFI_SUCCESS, NV | BS, 5},
        SetCase{"append creates", 0, u"A", VendorGuid, BS | AW, 2, EFI_SUCCESS, BS, 2},
        SetCase{"append nothing keeps the variable", NV | BS, u"A", VendorGuid, NV | BS | AW, 0, EFI_SUCCESS, NV | BS,
                3},
        SetCase{"append with other attributes refused", NV | BS, u"A", VendorGuid, BS | AW, 2, EFI_INVALID_PARAMETER,
                NV | BS, 3},
        SetCase{"hardware error record", 0, u"HwErrRec0001", HwGuid, NV | BS | RT | HR, 8, EFI_SUCCESS,
                NV | BS | RT | HR, 8},
        SetCase{"hardware error record needs NV+BS+RT", 0, u"HwErrRec0001", HwGuid, BS | RT | HR, 8,
                EFI_INVALID_PARAMETER, 0, 0},
        SetCase{"hardware error record needs its GUID", 0, u"HwErrRec0001", VendorGuid, NV | BS | RT | HR, 8,
                EFI_INVALID_PARAMETER, 0, 0},
        SetCase{"hardware error record needs its name", 0, u"HwErrRecX", HwGuid, NV | BS | RT | HR, 8,
                EFI_INVALID_PARAMETER, 0, 0},
        SetCase{"too large for one variable", 0, u"A", VendorGuid, NV | BS, 0x10000, EFI_OUT_OF_RESOURCES, 0, 0},
        SetCase{"largest variable fits", 0, u"A", VendorGuid, NV | BS, 0x10000 - 4, EFI_SUCCESS, NV | BS, 0x10000 - 4}),
    [](const ::testing::TestParamInfo<SetCase> &Info) { return "Case" + std::to_string(Info.index); });

TEST(VariableStore, NamesAndGuidsAreSeparateKeys) {
  auto Store = MemoryStore();
  // Differs from VendorGuid in the last byte only, so a comparison that stops early would merge
  // the two variables.
  constexpr EFI_GUID Other = {0x12345678, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 9}};
  ASSERT_EQ(Store->Set(u"Var", VendorGuid, BS, Bytes({1})), EFI_SUCCESS);
  ASSERT_EQ(Store->Set(u"Var", Other, BS, Bytes({2})), EFI_SUCCESS);
  // Names are case-sensitive: this creates a third variable and does not replace the first.
  ASSERT_EQ(Store->Set(u"var", VendorGuid, BS, Bytes({3})), EFI_SUCCESS);
  EXPECT_EQ(Store->Find(u"Var", VendorGuid)->Data, Bytes({1}));
  EXPECT_EQ(Store->Find(u"Var", Other)->Data, Bytes({2}));
  EXPECT_EQ(Store->Find(u"var", VendorGuid)->Data, Bytes({3}));
}

TEST(VariableStore, LockedVariablesCannotChange) {
  auto Store = MemoryStore();
  ASSERT_EQ(Store->Set(u"Locked", VendorGuid, NV | BS, Bytes({1})), EFI_SUCCESS);
  // Installed after the variable exists, because the check would refuse its creation as well.
  // Replace, delete and append must all consult it.
  Store->SetLockCheck([](std::u16string_view Name, const EFI_GUID &) { return Name == u"Locked"; });
  EXPECT_EQ(Store->Set(u"Locked", VendorGuid, NV | BS, Bytes({2})), EFI_WRITE_PROTECTED);
  EXPECT_EQ(Store->Set(u"Locked", VendorGuid, 0, {}), EFI_WRITE_PROTECTED);
  EXPECT_EQ(Store->Set(u"Locked", VendorGuid, NV | BS | AW, Bytes({2})), EFI_WRITE_PROTECTED);
  EXPECT_EQ(Store->Find(u"Locked", VendorGuid)->Data, Bytes({1}));
  EXPECT_EQ(Store->Set(u"Free", VendorGuid, NV | BS, Bytes({1})), EFI_SUCCESS);
}

TEST(VariableStore, AtRuntimeOnlyRuntimeVariablesAreVisible) {
  auto Store = MemoryStore();
  ASSERT_EQ(Store->Set(u"BootOnly", VendorGuid, NV | BS, Bytes({1})), EFI_SUCCESS);
  ASSERT_EQ(Store->Set(u"Runtime", VendorGuid, NV | BS | RT, Bytes({2})), EFI_SUCCESS);
  // From here on the store applies the rules that hold after the exit from boot services. BootOnly
  // is hidden from lookups and from the walk.
  Store->EnterRuntime();
  EXPECT_EQ(Store->Find(u"BootOnly", VendorGuid), nullptr);
  EXPECT_NE(Store->Find(u"Runtime", VendorGuid), nullptr);
  // At runtime a new variable needs both bits: this one is volatile and the next lacks runtime
  // access. Either alone is refused.
  EXPECT_EQ(Store->Set(u"New", VendorGuid, BS | RT, Bytes({3})), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Store->Set(u"New", VendorGuid, NV | BS, Bytes({3})), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Store->Set(u"New", VendorGuid, NV | BS | RT, Bytes({3})), EFI_SUCCESS);
  const Variable *Next = nullptr;
  // BootOnly was created first, so a walk that ignored the runtime rule would return it here.
  ASSERT_EQ(Store->Next(u"", VendorGuid, Next), EFI_SUCCESS);
  EXPECT_EQ(Next->Name, u"Runtime");
}

// ---- Space --------------------------------------------------------------------------------

TEST(VariableStore, QueryInfoTracksEachSpace) {
  // Small spaces of different size, so that they can be filled exactly and not be mistaken for
  // each other.
  VariableLimits Limits;
  Limits.NonVolatileSize = 1024;
  Limits.VolatileSize = 512;
  auto Store = MemoryStore(Limits);
  uint64_t Maximum = 0, Remaining = 0, Largest = 0;
  ASSERT_EQ(Store->QueryInfo(NV | BS | RT, Maximum, Remaining, Largest), EFI_SUCCESS);
  EXPECT_EQ(Maximum, 1024u);
  EXPECT_EQ(Remaining, 1024u);
  // The largest size is the limit for one variable and is not lowered to what the space can hold:
  // the default of 0x10000 is reported beside a space of 1024.
  EXPECT_EQ(Largest, Limits.MaxVariableSize);

  ASSERT_EQ(Store->Set(u"AB", VendorGuid, NV | BS, std::vector<uint8_t>(100)), EFI_SUCCESS);
  ASSERT_EQ(Store->QueryInfo(NV | BS, Maximum, Remaining, Largest), EFI_SUCCESS);
  // A variable is charged for its record header, its name with the NUL (three characters, 6 bytes)
  // and its data. With the 32-byte record header that is 138 bytes, leaving 886.
  EXPECT_EQ(Remaining, 1024u - (VariableRecordHeaderSize + 6 + 100));
  ASSERT_EQ(Store->QueryInfo(BS, Maximum, Remaining, Largest), EFI_SUCCESS);
  EXPECT_EQ(Maximum, 512u);
  EXPECT_EQ(Remaining, 512u);

  // Filling the space: the write that does not fit is refused and changes nothing.
  ASSERT_EQ(Store->QueryInfo(NV | BS, Maximum, Remaining, Largest), EFI_SUCCESS);
  // The largest data that still fits: what remains, less a record header and the 4 bytes of the
  // name "C" with its NUL. From 886 bytes that leaves 850, and one byte more must fail.
  size_t Fits = Remaining - VariableRecordHeaderSize - 4;
  EXPECT_EQ(Store->Set(u"C", VendorGuid, NV | BS, std::vector<uint8_t>(Fits + 1)), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Store->Find(u"C", VendorGuid), nullptr);
  EXPECT_EQ(Store->Set(u"C", VendorGuid, NV | BS, std::vector<uint8_t>(Fits)), EFI_SUCCESS);
  ASSERT_EQ(Store->QueryInfo(NV | BS, Maximum, Remaining, Largest), EFI_SUCCESS);
  EXPECT_EQ(Remaining, 0u);
  // Replacing a variable is charged for the difference only.
  EXPECT_EQ(Store->Set(u"C", VendorGuid, NV | BS, std::vector<uint8_t>(Fits)), EFI_SUCCESS);
  // The space is now full, so even one appended byte has nowhere to go. The refused append must
  // leave the old data whole.
  EXPECT_EQ(Store->Set(u"C", VendorGuid, NV | BS | AW, Bytes({1})), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Store->Find(u"C", VendorGuid)->Data.size(), Fits);
}

TEST(VariableStore, QueryInfoAttributeRules) {
  auto Store = MemoryStore();
  // A query describes a kind of storage, so the append bit is refused here although Set accepts
  // it. The other rules match those of a write: boot-service access is required, and a hardware
  // error record needs NV, BS and RT together.
  struct Case {
    uint32_t Attributes;
    EFI_STATUS Expected;
  } Cases[] = {
      {0, EFI_INVALID_PARAMETER},
      {NV, EFI_INVALID_PARAMETER},
      {NV | RT, EFI_INVALID_PARAMETER},
      {BS | AW, EFI_INVALID_PARAMETER},
      {BS | 0x100, EFI_INVALID_PARAMETER},
      {NV | BS | HR, EFI_INVALID_PARAMETER},
      {NV | BS | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS, EFI_UNSUPPORTED},
      {BS, EFI_SUCCESS},
      {NV | BS | RT | HR, EFI_SUCCESS},
  };
  for (const Case &Each : Cases) {
    uint64_t Maximum = 0, Remaining = 0, Largest = 0;
    EXPECT_EQ(Store->QueryInfo(Each.Attributes, Maximum, Remaining, Largest), Each.Expected)
        << "attributes " << Each.Attributes;
  }
}

// ---- GetNextVariableName walk --------------------------------------------------------------

std::vector<std::u16string> Walk(const VariableStore &Store) {
  // Starts with the empty name and feeds each answer back as the next key. The loop ends on any
  // status but success, so an error halfway shows up as a list that is too short.
  std::vector<std::u16string> Names;
  std::u16string Name;
  EFI_GUID Guid{};
  const Variable *Next = nullptr;
  while (Store.Next(Name, Guid, Next) == EFI_SUCCESS) {
    Names.push_back(Next->Name);
    Name = Next->Name;
    Guid = Next->Guid;
  }
  return Names;
}

TEST(VariableStore, WalkVisitsEveryVariableOnceInCreationOrder) {
  auto Store = MemoryStore();
  for (const char16_t *Name : {u"Zeta", u"Alpha", u"Mid"}) {
    ASSERT_EQ(Store->Set(Name, VendorGuid, NV | BS, Bytes({1})), EFI_SUCCESS);
  }
  // A volatile variable joins the same order as the non-volatile ones: the walk does not visit the
  // two kinds separately.
  ASSERT_EQ(Store->Set(u"Vol", VendorGuid, BS, Bytes({1})), EFI_SUCCESS);
  // Rewriting keeps a variable's place.
  ASSERT_EQ(Store->Set(u"Zeta", VendorGuid, NV | BS, Bytes({1, 2})), EFI_SUCCESS);
  EXPECT_EQ(Walk(*Store), (std::vector<std::u16string>{u"Zeta", u"Alpha", u"Mid", u"Vol"}));

  const Variable *Next = nullptr;
  // A key that is not in the store is an error, whereas the last variable is a valid key with
  // nothing after it.
  EXPECT_EQ(Store->Next(u"Missing", VendorGuid, Next), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Store->Next(u"Vol", VendorGuid, Next), EFI_NOT_FOUND);
}

TEST(VariableStore, DeletingBehindTheWalkLosesNothing) {
  auto Store = MemoryStore();
  for (int Index = 0; Index < 6; ++Index) {
    // The names run from V0 to V5. Even ones are non-volatile and odd ones volatile, so the walk
    // crosses deletions of both kinds.
    std::u16string Name = u"V" + std::u16string(1, static_cast<char16_t>(u'0' + Index));
    ASSERT_EQ(Store->Set(Name, VendorGuid, Index % 2 ? BS : NV | BS, Bytes({1})), EFI_SUCCESS);
  }
  // Delete each variable once the walk has moved past it, as a clean-up loop does.
  std::vector<std::u16string> Seen;
  std::u16string Previous;
  std::u16string Name;
  EFI_GUID Guid{};
  const Variable *Next = nullptr;
  while (Store->Next(Name, Guid, Next) == EFI_SUCCESS) {
    Seen.push_back(Next->Name);
    // The key is copied out before the delete below, so nothing reads through Next once the store
    // has changed.
    Name = Next->Name;
    Guid = Next->Guid;
    // The delete stays one step behind. Removing the current name would make the next call fail,
    // because a walk cannot continue from a key that no longer exists.
    if (!Previous.empty()) {
      ASSERT_EQ(Store->Set(Previous, VendorGuid, 0, {}), EFI_SUCCESS);
    }
    Previous = Name;
  }
  // The loop deletes only the variable before the current one, so the last is left over.
  ASSERT_EQ(Store->Set(Previous, VendorGuid, 0, {}), EFI_SUCCESS);
  EXPECT_EQ(Seen.size(), 6u);
  EXPECT_TRUE(Store->Variables().empty());
}

TEST(VariableStore, WalkFromADeletedNameIsRefused) {
  auto Store = MemoryStore();
  ASSERT_EQ(Store->Set(u"A", VendorGuid, BS, Bytes({1})), EFI_SUCCESS);
  ASSERT_EQ(Store->Set(u"B", VendorGuid, BS, Bytes({1})), EFI_SUCCESS);
  ASSERT_EQ(Store->Set(u"A", VendorGuid, 0, {}), EFI_SUCCESS);
  const Variable *Next = nullptr;
  // B still exists, but the store does not remember where A stood and so cannot continue from it.
  EXPECT_EQ(Store->Next(u"A", VendorGuid, Next), EFI_INVALID_PARAMETER);
}

// ---- Persistence ----------------------------------------------------------------------------

TEST(VariableStore, NonVolatileVariablesSurviveReopen) {
  TemporaryFolder Folder;
  auto File = Folder.Path() / "vars.bin";
  std::string Error;
  {
    auto Store = VariableStore::Open(File, {}, Error);
    ASSERT_NE(Store, nullptr) << Error;
    ASSERT_EQ(Store->Set(u"Kept", VendorGuid, NV | BS | RT, Bytes({1, 2, 3})), EFI_SUCCESS);
    ASSERT_EQ(Store->Set(u"Gone", VendorGuid, BS | RT, Bytes({4})), EFI_SUCCESS);
    ASSERT_EQ(Store->Set(u"Deleted", VendorGuid, NV | BS, Bytes({5})), EFI_SUCCESS);
    // The deletion has to reach the file as well, or the variable would come back on reopening.
    ASSERT_EQ(Store->Set(u"Deleted", VendorGuid, 0, {}), EFI_SUCCESS);
    ASSERT_EQ(Store->Set(u"HwErrRec0000", VariableHardwareErrorGuid, NV | BS | RT | HR, Bytes({6})), EFI_SUCCESS);
  }
  auto Again = VariableStore::Open(File, {}, Error);
  ASSERT_NE(Again, nullptr) << Error;
  // Kept and the hardware error record. Gone was volatile and Deleted was removed.
  ASSERT_EQ(Again->Variables().size(), 2u);
  EXPECT_EQ(Again->Find(u"Kept", VendorGuid)->Data, Bytes({1, 2, 3}));
  EXPECT_EQ(Again->Find(u"Kept", VendorGuid)->Attributes, NV | BS | RT);
  EXPECT_NE(Again->Find(u"HwErrRec0000", VariableHardwareErrorGuid), nullptr);
  EXPECT_EQ(Again->Find(u"Gone", VendorGuid), nullptr);
  EXPECT_FALSE(std::filesystem::exists(Folder.Path() / "vars.bin.new"));
}

TEST(VariableStore, FailedWriteChangesNothing) {
  TemporaryFolder Folder;
  std::string Error;
  // Opening succeeds although the folder does not exist: a missing file means an empty store. The
  // problem appears only with the first write to the file.
  auto Store = VariableStore::Open(Folder.Path() / "missing-folder" / "vars.bin", {}, Error);
  ASSERT_NE(Store, nullptr) << Error;
  EXPECT_EQ(Store->Set(u"A", VendorGuid, NV | BS, Bytes({1})), EFI_DEVICE_ERROR);
  EXPECT_NE(Store->LastWriteError().find("missing-folder"), std::string::npos);
  // The file and the memory must agree, so a write that did not reach the file may not be visible
  // in memory either.
  EXPECT_EQ(Store->Find(u"A", VendorGuid), nullptr);
  // Volatile variables never touch the file.
  EXPECT_EQ(Store->Set(u"B", VendorGuid, BS, Bytes({1})), EFI_SUCCESS);
}

TEST(VariableStore, DamagedFileIsRefusedAndKept) {
  TemporaryFolder Folder;
  auto File = Folder.Path() / "vars.bin";
  std::string Error;
  {
    auto Store = VariableStore::Open(File, {}, Error);
    ASSERT_EQ(Store->Set(u"A", VendorGuid, NV | BS, Bytes({1, 2, 3, 4})), EFI_SUCCESS);
  }
  auto Image = ReadFile(File);
  // The data bytes end the file, so this hits the third one and turns 3 into 2. The only write so
  // far made the snapshot, where damage is refused; in a last journal entry it would be dropped.
  Image[Image.size() - 2] ^= 0x01;  // one bit of data
  WriteFile(File, Image);
  auto Store = VariableStore::Open(File, {}, Error);
  EXPECT_EQ(Store, nullptr);
  EXPECT_NE(Error.find(File.string()), std::string::npos) << Error;
  EXPECT_NE(Error.find("integrity check failed"), std::string::npos) << Error;
  // A failed open must not replace the file with an empty store.
  EXPECT_EQ(ReadFile(File), Image);
}

// Malformed images, each with a correct CRC where the fault lies behind it, so that the check
// that must catch it is the one that runs.
struct DecodeCase {
  const char *What;
  std::function<void(std::vector<uint8_t> &)> Damage;
  // False where the fault must be caught before or by the checksum. True where a later check is
  // meant and a wrong checksum would hide it.
  bool FixCrc;
  // Only a part of the expected error text.
  const char *Message;
};

// Writes the lowest byte first, as the store file does: 0x7CF becomes CF 07 00 00.
void SetU32(std::vector<uint8_t> &Image, size_t Offset, uint32_t Value) {
  for (int Byte = 0; Byte < 4; ++Byte) {
    Image[Offset + Byte] = static_cast<uint8_t>(Value >> (8 * Byte));
  }
}

// The checksum at offset 28 covers the whole image with its own field set to zero, so the field
// must be cleared before the sum is taken.
void FixCrc(std::vector<uint8_t> &Image) {
  SetU32(Image, 28, 0);
  SetU32(Image, 28, VariableCrc32(Image));
}

TEST(VariableStore, DecodeRejectsMalformedImages) {
  // Header 32 bytes, then one record: 32-byte header, name "AB" (6 bytes), data 2 bytes.
  std::vector<Variable> One(1);
  One[0].Name = u"AB";
  One[0].Guid = VendorGuid;
  One[0].Attributes = NV | BS;
  One[0].Data = {7, 8};
  const std::vector<uint8_t> Good = VariableStore::Encode(One);
  // The damage below uses fixed offsets into this layout, so a change of format has to stop here
  // first.
  ASSERT_EQ(Good.size(), 32u + 32u + 6u + 2u);
  std::string Error;
  ASSERT_TRUE(VariableStore::Decode(Good, Error)) << Error;

  // In the header the version is at 8, the record count at 24 and the checksum at 28. The record
  // starts at 32 with its attributes, then the name size at 36 and the data size at 40. The name
  // starts at 64, so byte 68 belongs to its terminator. The record ends at 72, or 0x48, which is
  // where a second one is looked for when the count says 2. A data size of 3 would end at 73, one
  // byte past the image.
  const DecodeCase Cases[] = {
      {"empty file", [](auto &I) { I.clear(); }, false, "truncated header"},
      {"bad magic", [](auto &I) { I[0] = 'X'; }, true, "bad magic"},
      {"future version", [](auto &I) { SetU32(I, 8, 3); }, true, "unsupported store version 3"},
      {"truncated content", [](auto &I) { I.pop_back(); }, false, "length field"},
      {"flipped bit", [](auto &I) { I[40] ^= 0x80; }, false, "integrity check failed"},
      {"count beyond records", [](auto &I) { SetU32(I, 24, 2); }, true, "record 1 at offset 0x48: truncated"},
      {"odd name size", [](auto &I) { SetU32(I, 32 + 4, 5); }, true, "bad name size 5"},
      {"name past the end", [](auto &I) { SetU32(I, 32 + 4, 0x1000); }, true, "runs past the end"},
      {"data past the end", [](auto &I) { SetU32(I, 32 + 8, 3); }, true, "runs past the end"},
      {"name without terminator", [](auto &I) { I[32 + 32 + 4] = 'C'; }, true, "NUL-terminated"},
      {"volatile record", [](auto &I) { SetU32(I, 32, BS); }, true, "bad attributes 0x2"},
      {"record without count", [](auto &I) { SetU32(I, 24, 0); }, true, "bytes after the last of 0 records"},
  };
  for (const DecodeCase &Case : Cases) {
    // A fresh copy for each case, so that faults do not add up.
    std::vector<uint8_t> Image = Good;
    Case.Damage(Image);
    if (Case.FixCrc) {
      FixCrc(Image);
    }
    Error.clear();
    EXPECT_FALSE(VariableStore::Decode(Image, Error)) << Case.What;
    EXPECT_NE(Error.find(Case.Message), std::string::npos) << Case.What << ": " << Error;
  }

  // Two records of the same variable.
  std::vector<Variable> Twice = {One[0], One[0]};
  // Encode writes both records without complaint; it is Decode that insists on unique keys.
  Error.clear();
  EXPECT_FALSE(VariableStore::Decode(VariableStore::Encode(Twice), Error));
  EXPECT_NE(Error.find("duplicate variable AB-12345678-1234-5678-0102-030405060708"), std::string::npos) << Error;
}

// ---- The journal ------------------------------------------------------------------------------

Variable MakeVariable(const char16_t *Name, uint32_t Attributes, std::vector<uint8_t> Data) {
  // With attributes 0 and no data the result, once encoded as a journal entry, stands for a
  // deletion.
  Variable Entry;
  Entry.Name = Name;
  Entry.Guid = VendorGuid;
  Entry.Attributes = Attributes;
  Entry.Data = std::move(Data);
  return Entry;
}

// The image is taken by value, so the caller's copy stays as it was and can be extended again in
// other ways.
std::vector<uint8_t> Join(std::vector<uint8_t> Image, const std::vector<uint8_t> &Entry) {
  Image.insert(Image.end(), Entry.begin(), Entry.end());
  return Image;
}

// A snapshot of A and B, then journal entries that replace B, delete A and add C: the replay
// keeps creation order, and every cut into the last entry is a write that never happened.
TEST(VariableStoreJournal, ReplayAndTornLastEntry) {
  const std::vector<uint8_t> Snapshot =
      VariableStore::Encode({MakeVariable(u"A", NV | BS, {1}), MakeVariable(u"B", NV | BS, {2})});
  std::vector<uint8_t> Image = Join(Snapshot, VariableStore::EncodeJournalEntry(MakeVariable(u"B", NV | BS, {3, 3})));
  Image = Join(Image, VariableStore::EncodeJournalEntry(MakeVariable(u"A", 0, {})));
  // The last entry begins here. The cuts start one byte further on, since a cut exactly here
  // leaves a complete file.
  const size_t BeforeLast = Image.size();
  Image = Join(Image, VariableStore::EncodeJournalEntry(MakeVariable(u"C", NV | BS | RT, {4})));

  std::string Error;
  auto Replayed = VariableStore::Decode(Image, Error);
  ASSERT_TRUE(Replayed) << Error;
  // A is deleted and C is added. B keeps its place from the snapshot, with the new data, and
  // therefore comes first.
  ASSERT_EQ(Replayed->size(), 2u);
  EXPECT_EQ((*Replayed)[0].Name, u"B");
  EXPECT_EQ((*Replayed)[0].Data, Bytes({3, 3}));
  EXPECT_EQ((*Replayed)[1].Name, u"C");

  for (size_t Cut = BeforeLast + 1; Cut < Image.size(); ++Cut) {
    std::vector<uint8_t> Torn(Image.begin(), Image.begin() + static_cast<ptrdiff_t>(Cut));
    auto Partial = VariableStore::Decode(Torn, Error);
    ASSERT_TRUE(Partial) << "cut at " << Cut << ": " << Error;
    // Only B is left: the deletion of A was complete before the cut and still counts, while C was
    // never fully written.
    ASSERT_EQ(Partial->size(), 1u) << "cut at " << Cut;
    EXPECT_EQ((*Partial)[0].Name, u"B");
  }
  // The last entry whole in length but not in content (the machine stopped before its bytes
  // reached the disk) is dropped too.
  std::vector<uint8_t> Garbled = Image;
  // The last byte is C's data. The size of the entry is right, so only its checksum shows the
  // damage.
  Garbled.back() ^= 0xFF;
  auto Dropped = VariableStore::Decode(Garbled, Error);
  ASSERT_TRUE(Dropped) << Error;
  EXPECT_EQ(Dropped->size(), 1u);
}

TEST(VariableStoreJournal, DamageBeforeTheLastEntryIsRefused) {
  const std::vector<uint8_t> Snapshot = VariableStore::Encode({MakeVariable(u"A", NV | BS, {1})});
  // The same kind of damage would be forgiven in a last entry. With Second behind it, dropping
  // First would lose a write that had been completed.
  const std::vector<uint8_t> First = VariableStore::EncodeJournalEntry(MakeVariable(u"A", NV | BS, {2}));
  const std::vector<uint8_t> Second = VariableStore::EncodeJournalEntry(MakeVariable(u"B", NV | BS, {3}));
  struct JournalCase {
    const char *What;
    std::function<void(std::vector<uint8_t> &)> Damage;  // on the first entry
    const char *Message;
  };
  // A journal entry starts with its size at 0 and its checksum at 4, followed by the record, whose
  // attributes are at 8. A size of 16 is less than the 32 bytes a record header takes.
  const JournalCase Cases[] = {
      {"flipped data bit", [](auto &E) { E.back() ^= 1; }, "integrity check failed"},
      {"size below a record", [](auto &E) { SetU32(E, 0, 16); }, "bad size 16"},
      {"volatile record",
       [](auto &E) {
         SetU32(E, 8, BS);
         // The checksum covers what follows it, from byte 8 on. It is renewed after the change, so
         // that the check of the attributes is reached.
         SetU32(E, 4, VariableCrc32(std::span(E).subspan(8)));
       },
       "bad attributes 0x2"},
      {"deletion with data",
       [](auto &E) {
         SetU32(E, 8, 0);
         SetU32(E, 4, VariableCrc32(std::span(E).subspan(8)));
       },
       "bad attributes 0x0"},
  };
  for (const JournalCase &Case : Cases) {
    std::vector<uint8_t> Entry = First;
    Case.Damage(Entry);
    std::string Error;
    EXPECT_FALSE(VariableStore::Decode(Join(Join(Snapshot, Entry), Second), Error)) << Case.What;
    EXPECT_NE(Error.find(Case.Message), std::string::npos) << Case.What << ": " << Error;
  }
  // A version 1 file has no journal: bytes after its records are damage, not writes.
  std::vector<uint8_t> Old = Snapshot;
  // The version lies under the header's checksum, so that has to be renewed too, or the integrity
  // check would refuse the file first.
  SetU32(Old, 8, 1);
  FixCrc(Old);
  std::string Error;
  EXPECT_TRUE(VariableStore::Decode(Old, Error)) << Error;
  EXPECT_FALSE(VariableStore::Decode(Join(Old, First), Error));
  EXPECT_NE(Error.find("length field"), std::string::npos) << Error;
}

// Many writes of one variable: each is a journal entry, and the journal is folded into a new
// snapshot before it outgrows it, so the file stays near the size of its contents.
TEST(VariableStoreJournal, WritesAppendAndCompact) {
  TemporaryFolder Folder;
  const auto File = Folder.Path() / "vars.bin";
  std::string Error;
  auto Store = VariableStore::Open(File, {}, Error);
  ASSERT_NE(Store, nullptr) << Error;
  Store->SetBatchedSync(true);
  ASSERT_EQ(Store->Set(u"Big", VendorGuid, NV | BS, std::vector<uint8_t>(0x2000, 0xB1)), EFI_SUCCESS);
  // The size after the first write, which creates the file. The next write must only add to it.
  const auto Created = std::filesystem::file_size(File);
  ASSERT_EQ(Store->Set(u"Small", VendorGuid, NV | BS, Bytes({1})), EFI_SUCCESS);
  // The entry has 8 bytes for size and checksum, a 32-byte record header, 12 bytes for "Small"
  // with its NUL, and 1 data byte: 53 in all.
  EXPECT_EQ(std::filesystem::file_size(File), Created + 8 + 32 + 12 + 1) << "one journal entry appended";
  uintmax_t Largest = 0;
  for (uint32_t Round = 0; Round < 2000; ++Round) {
    std::vector<uint8_t> Value(4);
    SetU32(Value, 0, Round);
    ASSERT_EQ(Store->Set(u"Counter", VendorGuid, NV | BS | RT, Value), EFI_SUCCESS) << Round;
    // Taken after each write, because the file shrinks when it is compacted and its final size
    // would not show the peak.
    Largest = std::max(Largest, std::filesystem::file_size(File));
  }
  ASSERT_EQ(Store->Set(u"Small", VendorGuid, 0, {}), EFI_SUCCESS);
  // A Counter entry takes 8 + 32 + 16 + 4 = 60 bytes, so 2000 of them would add 120000. The bound
  // is 77824 bytes, which the file can stay under only if the journal is folded in on the way.
  EXPECT_LT(Largest, 0x2000u + 0x10000u + 0x1000u);
  // The first store is still open, so the writes must already be in the file and may not wait for
  // its destructor.
  auto Again = VariableStore::Open(File, {}, Error);
  ASSERT_NE(Again, nullptr) << Error;
  ASSERT_EQ(Again->Variables().size(), 2u);
  EXPECT_EQ(Again->Variables()[0].Name, u"Big");
  // The last round is 1999, or 0x7CF, stored lowest byte first.
  EXPECT_EQ(Again->Find(u"Counter", VendorGuid)->Data, Bytes({0xCF, 0x07, 0, 0}));
  EXPECT_EQ(Again->Find(u"Small", VendorGuid), nullptr);
}

// A torn entry left by a killed writer is cut off by the next writer, so its own entries are
// not hidden behind it.
TEST(VariableStoreJournal, NextWriterCutsOffATornEntry) {
  TemporaryFolder Folder;
  const auto File = Folder.Path() / "vars.bin";
  std::string Error;
  {
    auto Store = VariableStore::Open(File, {}, Error);
    ASSERT_EQ(Store->Set(u"A", VendorGuid, NV | BS, Bytes({1})), EFI_SUCCESS);
  }
  std::vector<uint8_t> Image = ReadFile(File);
  std::vector<uint8_t> Torn = VariableStore::EncodeJournalEntry(MakeVariable(u"Lost", NV | BS, {9, 9, 9}));
  // Leaves one of the three data bytes, as if the writer had stopped in the middle of the entry.
  Torn.resize(Torn.size() - 2);
  WriteFile(File, Join(Image, Torn));
  {
    auto Store = VariableStore::Open(File, {}, Error);
    ASSERT_NE(Store, nullptr) << Error;
    EXPECT_EQ(Store->Find(u"Lost", VendorGuid), nullptr);
    // The first write after opening has to remove the torn bytes before it appends. Otherwise they
    // would no longer be the last entry, and the file would count as damaged.
    ASSERT_EQ(Store->Set(u"B", VendorGuid, NV | BS, Bytes({2})), EFI_SUCCESS);
  }
  auto Store = VariableStore::Open(File, {}, Error);
  ASSERT_NE(Store, nullptr) << Error;
  // Only the reopened file shows where the entry went: the writing store would find B in its
  // memory in either case.
  EXPECT_NE(Store->Find(u"B", VendorGuid), nullptr);
  EXPECT_EQ(Store->Find(u"Lost", VendorGuid), nullptr);
}

// ---- Helpers ------------------------------------------------------------------------------

TEST(VariableStoreText, GuidAndNameConversions) {
  // Text is written in upper case but read in either case.
  EXPECT_EQ(GuidToText(VariableGlobalGuid), "8BE4DF61-93CA-11D2-AA0D-00E098032B8C");
  auto Parsed = GuidFromText("8be4df61-93ca-11d2-aa0d-00e098032b8c");
  ASSERT_TRUE(Parsed);
  EXPECT_TRUE(GuidEquals(*Parsed, VariableGlobalGuid));
  // In order: empty, one digit short, a letter that is not hexadecimal, a missing dash made up for
  // by an extra digit so that the length is right, and a dash too many.
  for (const char *Bad : {"", "8BE4DF61-93CA-11D2-AA0D-00E098032B8", "8BE4DF61-93CA-11D2-AA0D-00E098032B8G",
                          "8BE4DF6193CA-11D2-AA0D-00E098032B8C1", "8BE4DF61-93CA-11D2-AA0D-00E0-98032B8C"}) {
    EXPECT_FALSE(GuidFromText(Bad)) << Bad;
  }
  EXPECT_EQ(NameFromUtf8("Bo\xC3\xB6t"), std::u16string(u"Bo\u00F6t"));
  // Non-ASCII characters grow to different lengths: U+00F6 takes two bytes and U+20AC three.
  EXPECT_EQ(NameToUtf8(u"Bo\u00F6t\u20AC"), "Bo\xC3\xB6t\xE2\x82\xAC");
  // In order: a character beyond U+FFFF, which does not fit in one CHAR16, a sequence that breaks
  // off, an overlong form of NUL, and a continuation byte with nothing to continue.
  for (const char *Bad : {"\xF0\x9F\x98\x80", "\xC3", "\xC0\x80", "A\x80"}) {
    EXPECT_FALSE(NameFromUtf8(Bad)) << Bad;
  }
}

}  // namespace
}  // namespace Emulator
