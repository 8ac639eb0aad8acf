// SKU selection, set callbacks, enumeration and information, and the read-only variable lock.
#include "AlmanacFixture.h"

#include <Guid/PcdDataBaseSignatureGuid.h>
#include <Protocol/VariableLock.h>
#include <Service.h>

#include <cstring>

namespace {

// Starts the PCD driver on databases built from text and checks, through its installed protocols,
// how it selects a SKU, notifies set callbacks, enumerates tokens and locks read-only variables.
// The protocol pointers are used only after a start, which is either one Start call or Load, an
// edit of the raw image, StartDriver and BindProtocols. Callbacks and the lock service are plain
// functions without a context argument, so they report through file-level variables. Those outlive
// a single test and are cleared before each use: in SetUp for the callbacks, in the test body for
// the lock requests.
const EFI_GUID kVarGuid = GuidOf("0A0A0A0A-0B0B-0C0C-0D0D-0E0E0E0E0E0E");
const EFI_GUID kSpaceA = GuidOf("11111111-2222-3333-4444-555555555555");
const EFI_GUID kSpaceS = GuidOf("66666666-7777-8888-9999-AAAAAAAAAAAA");
const EFI_GUID kSpaceB = GuidOf("BBBBBBBB-CCCC-DDDD-EEEE-FFFFFFFFFFFF");
const EFI_GUID kUnknown = GuidOf("DEADBEEF-0000-0000-0000-000000000000");

// A null pointer counts as a mismatch, so a missing GUID fails the expectation instead of crashing
// the test.
bool SameGuid(const EFI_GUID *A, const EFI_GUID &B) { return A != nullptr && std::memcmp(A, &B, sizeof(B)) == 0; }

// ---- SKU selection ------------------------------------------------------------------------

class SkuTest : public AlmanacTest {};

TEST_F(SkuTest, DefaultSkuIsTheSameSkuAndChangesNothing) {
  Start(kTestDatabase);
  Pcd->SetSku(0);
  EXPECT_NE(Cpu.DebugOutput().find("Almanac - SkuId is same to current system Sku."), std::string::npos);
  EXPECT_EQ(Info->GetSku(), 0u);
  EXPECT_EQ(Pcd->Get32(T("U32")), 0xC3C3C3C3u);
}

TEST_F(SkuTest, ChosenOnceAndOnlyOnce) {
  Start(kTestDatabase);
  // The choice must reach both parts: one value from the DXE part and one from the PEI part are
  // read below, along with one that the SKU leaves alone.
  Pcd->SetSku(1);
  EXPECT_EQ(Info->GetSku(), 1u);
  EXPECT_EQ(PiInfo->GetSku(), 1u);
  EXPECT_EQ(Pcd->Get32(T("U32")), 0x11111111u);  // DXE part patched
  EXPECT_EQ(Pcd->Get8(T("PeiU8")), 0x99);        // PEI part patched
  EXPECT_EQ(Pcd->Get16(T("U16")), 0xB2B2);       // untouched by the delta
  EXPECT_NE(Cpu.DebugOutput().find("Almanac - Set current SKU Id to 0x1."), std::string::npos);

  // The same SKU again is accepted silently; another one is refused and changes nothing.
  EXPECT_FALSE(Cpu.RunAndCatchHalt([&] { Pcd->SetSku(1); }));
  // The expected text is the expansion of FALSE, so the refusal ends in ASSERT (FALSE). HaltOf
  // catches that halt, which lets the test go on and check that SKU 1 is still in force.
  EXPECT_EQ(HaltOf([&] { Pcd->SetSku(2); }), "((BOOLEAN)(0==1))");
  EXPECT_NE(Cpu.DebugOutput().find("Almanac - The SKU Id was set to 0x1 already, it could not be set to 0x2 any more."),
            std::string::npos);
  EXPECT_EQ(Info->GetSku(), 1u);
  EXPECT_EQ(Pcd->Get32(T("U32")), 0x11111111u);
}

TEST_F(SkuTest, SkuOutsideTheTableKeepsTheDefault) {
  Start(kTestDatabase);
  // 7 is not among the ids 0, 1 and 2. Unlike a second choice, this is refused with a message and
  // no halt, so the call needs no HaltOf.
  Pcd->SetSku(7);
  EXPECT_NE(Cpu.DebugOutput().find("Almanac - Invalid input SkuId, the default SKU Id will be still used."),
            std::string::npos);
  EXPECT_EQ(Info->GetSku(), 0u);
  EXPECT_EQ(Pcd->Get32(T("U32")), 0xC3C3C3C3u);
}

TEST_F(SkuTest, SkuChosenByTheEarlierPhaseIsInherited) {
  std::string Text = kTestDatabase;
  // 19 is the length of the searched text, so the line is replaced by itself plus a pei_sku line
  // in the same table. If the database text no longer held that line, find would return npos and
  // replace would throw.
  Text.replace(Text.find("sku_ids = [0, 1, 2]"), 19, "sku_ids = [0, 1, 2]\npei_sku = 2");
  Start(Text);
  EXPECT_EQ(Info->GetSku(), 2u);
  EXPECT_EQ(Pcd->Get32(T("U32")), 0x22222222u);  // DXE part patched at entry
  // Setting the inherited SKU again takes the same-SKU path, which shows that the driver took over
  // the id and not just the values.
  Pcd->SetSku(2);
  EXPECT_NE(Cpu.DebugOutput().find("Almanac - SkuId is same to current system Sku."), std::string::npos);
}

TEST_F(SkuTest, RecordRelativeToAnotherSkuIsNeverApplied) {
  Load(R"(
[database]
sku_ids = [0, 3]
[[space]]
name = "Plain"
[[token]]
name = "Value"
space = "Plain"
type = "UINT32"
default = 1
sku = { 3 = 2 }
)");
  // Make the only SKU 3 record relative to SKU 1.
  std::vector<uint8_t> &Image = Firmware.Sections[0];
  // The image length is stored at byte 20. It is copied out with memcpy because the byte vector
  // gives no typed access to it.
  uint32_t ImageLength;
  std::memcpy(&ImageLength, &Image[20], 4);
  // Delta records start after the image, at its length rounded up to a multiple of 8: a length of
  // 81 gives (81 + 7) / 8 * 8 = 88, and 88 stays 88.
  size_t Record = (ImageLength + 7) / 8 * 8;
  // Byte 8 of a record is the low byte of the SKU it is relative to. The edit has to come before
  // StartDriver, since the driver reads the section from then on.
  Image[Record + 8] = 1;
  ASSERT_EQ(Firmware.StartDriver(), EFI_SUCCESS);
  BindProtocols();
  Pcd->SetSku(3);
  // SKU 3 is listed in sku_ids, yet without a record relative to the default SKU the id and the
  // value both stay as they were.
  EXPECT_EQ(Info->GetSku(), 0u);
  EXPECT_EQ(Pcd->Get32(1), 1u);
}

// A SKU whose PEI record exists but whose DXE record does not is refused before either part is
// patched: no value of the new SKU under the old SKU's id.
TEST_F(SkuTest, SkuMissingFromOnePartPatchesNeither) {
  Load(kTestDatabase);
  // The DXE image's first record (SKU 1) made relative to SKU 1, so SKU 1 has no DXE record.
  std::vector<uint8_t> &Image = Firmware.Sections[0];
  uint32_t ImageLength;
  std::memcpy(&ImageLength, &Image[20], 4);
  size_t Record = (ImageLength + 7) / 8 * 8;
  // Guards the edit below: if the encoder put another SKU's record first, the test would change
  // the wrong record and prove nothing, so it stops here.
  ASSERT_EQ(Image[Record], 1) << "the first record is SKU 1's";
  Image[Record + 8] = 1;
  ASSERT_EQ(Firmware.StartDriver(), EFI_SUCCESS);
  BindProtocols();
  Pcd->SetSku(1);
  EXPECT_NE(Cpu.DebugOutput().find("Almanac - Invalid input SkuId, the default SKU Id will be still used."),
            std::string::npos);
  EXPECT_EQ(Info->GetSku(), 0u);
  // The PEI record for SKU 1 is intact and would give 0x99, so 0x11 shows that both parts are
  // looked up before either is changed.
  EXPECT_EQ(Pcd->Get8(T("PeiU8")), 0x11) << "PEI part patched";
  EXPECT_EQ(Pcd->Get32(T("U32")), 0xC3C3C3C3u);
}

// The DXE image's own SKU field: a PEI part overrides it with the earlier phase's choice (the
// default SKU included); without a PEI part it stays as the image has it.
TEST_F(SkuTest, DxeSkuFieldFollowsThePeiPartWhenThereIsOne) {
  // No token here has a pei phase, so the encoder produces no PEI part and the loop below adds no
  // HOBs for this text.
  const char *DxeOnly = R"(
[database]
sku_ids = [0, 2]
[[space]]
name = "Plain"
[[token]]
name = "U32"
space = "Plain"
type = "UINT32"
default = 0xC3C3C3C3
sku = { 2 = 0x22222222 }
)";
  struct Case {
    const char *What;
    const char *Text;
    UINTN ExpectedSku;
  } Cases[] = {
      {"PEI part of the default SKU", kTestDatabase, 0},
      {"no PEI part", DxeOnly, 2},
  };
  for (const Case &Case : Cases) {
    SCOPED_TRACE(Case.What);
    PcdDatabase::Encoded Encoded;
    BuildDatabase(Case.Text, Encoded);
    // Each case needs its own firmware, because a driver start is a one-time event. The protocols
    // are therefore looked up in Fresh and not taken from the fixture's pointers.
    AlmanacFirmware Fresh;
    Fresh.Sections = {Encoded.Output.Dxe, Encoded.Output.Vpd};
    // Both cases put 2 in the image's own SKU field. With a PEI part the earlier phase's 0
    // replaces it; without one the 2 is what GetSku reports.
    Fresh.Sections[0][OFFSET_OF(PCD_DATABASE_HEADER, CurrentSkuId)] = 2;
    if (Encoded.Output.HasPei) {
      Fresh.AddDatabaseHob(Encoded.Output.PeiWorking);
      Fresh.AddDatabaseHob(Encoded.Output.PeiFull);
    }
    ASSERT_EQ(Fresh.StartDriver(), EFI_SUCCESS) << Cpu.DebugOutput();
    auto *FreshInfo = static_cast<GET_PCD_INFO_PROTOCOL *>(Fresh.Find(gPcdInfoProtocolGuid));
    EXPECT_EQ(FreshInfo->GetSku(), Case.ExpectedSku);
    // No delta is applied at entry either way.
    auto *FreshPcd = static_cast<PCD_PROTOCOL *>(Fresh.Find(gPcdProtocolGuid));
    // Both databases have a SKU 2 value for this token, so reading the default shows that the id
    // in the field alone does not cause a patch.
    EXPECT_EQ(FreshPcd->Get32(Encoded.TokenNumbers.at("U32")), 0xC3C3C3C3u);
  }
}

// ---- Set callbacks ------------------------------------------------------------------------

struct Notification {
  // Tells the callbacks apart: the template argument of Record, or 99 for CancelSelf.
  int Which;
  // Kept separately because Guid is a copy and is all zero when the callback got a null pointer.
  bool HasGuid;
  EFI_GUID Guid;
  UINTN Token;
  // Copied during the call, so the tests can inspect it after the set has returned.
  std::vector<uint8_t> Data;
  uint32_t StoredU32;  // the database's value while the callback runs
};
std::vector<Notification> gNotifications;
// Set by SetUp; the callbacks call back into the driver through it while a set is still in
// progress.
PCD_PROTOCOL *gPcd = nullptr;
UINTN gWatchedU32 = 0;

// Each Which gives a distinct function with its own address, so Record<1> and Record<2> register
// as two callbacks, while Record<1> given twice is the same one. The nested Get32 samples the
// database in the middle of the set.
template <int Which>
VOID EFIAPI Record(CONST EFI_GUID *Guid, UINTN Token, VOID *Data, UINTN Size) {
  const uint8_t *Bytes = static_cast<const uint8_t *>(Data);
  gNotifications.push_back({Which, Guid != nullptr, Guid ? *Guid : EFI_GUID{}, Token,
                            std::vector<uint8_t>(Bytes, Bytes + Size), gPcd->Get32(gWatchedU32)});
}

VOID EFIAPI CancelSelf(CONST EFI_GUID *, UINTN Token, VOID *, UINTN) {
  gNotifications.push_back({99, false, {}, Token, {}, 0});
  // Passes no GUID, so this callback fits only registrations made in the number form.
  gPcd->CancelCallback(nullptr, Token, CancelSelf);
}

class CallbackTest : public AlmanacTest {
 protected:
  void SetUp() override {
    // Must come first: Pcd and the token numbers returned by T are taken from the started
    // database.
    Start(kTestDatabase);
    gNotifications.clear();
    gPcd = Pcd;
    gWatchedU32 = T("U32");
  }
};

TEST_F(CallbackTest, CalledInRegistrationOrderWithTheNewValueBeforeItIsStored) {
  ASSERT_EQ(Pcd->CallbackOnSet(nullptr, T("U32"), Record<1>), EFI_SUCCESS);
  ASSERT_EQ(Pcd->CallbackOnSet(nullptr, T("U32"), Record<2>), EFI_SUCCESS);
  ASSERT_EQ(Pcd->CallbackOnSet(nullptr, T("U32"), Record<1>), EFI_SUCCESS);  // no second entry
  ASSERT_EQ(Pcd->Set32(T("U32"), 0x01020304), EFI_SUCCESS);
  ASSERT_EQ(gNotifications.size(), 2u);
  EXPECT_EQ(gNotifications[0].Which, 1);
  EXPECT_EQ(gNotifications[1].Which, 2);
  EXPECT_FALSE(gNotifications[0].HasGuid);
  EXPECT_EQ(gNotifications[0].Token, T("U32"));
  // The data is the new value in little-endian order, so 0x01020304 arrives as 4, 3, 2, 1.
  EXPECT_EQ(gNotifications[0].Data, (std::vector<uint8_t>{4, 3, 2, 1}));
  EXPECT_EQ(gNotifications[0].StoredU32, 0xC3C3C3C3u);
  EXPECT_EQ(Pcd->Get32(T("U32")), 0x01020304u);
}

TEST_F(CallbackTest, ExtendedTokensAreNotifiedInTheGuidForm) {
  ASSERT_EQ(Pcd->CallbackOnSet(&kSpaceA, 2, Record<1>), EFI_SUCCESS);
  EXPECT_EQ(Pcd->Set16Ex(&kSpaceA, 2, 0x7777), EFI_SUCCESS);
  ASSERT_EQ(gNotifications.size(), 1u);
  EXPECT_TRUE(gNotifications[0].HasGuid);
  EXPECT_TRUE(SameGuid(&gNotifications[0].Guid, kSpaceA));
  EXPECT_EQ(gNotifications[0].Token, 2u);
  // The number form of the same extended token notifies nobody.
  EXPECT_EQ(Pcd->Set16(T("DxeEx16"), 0x8888), EFI_SUCCESS);
  EXPECT_EQ(gNotifications.size(), 1u);
  // The PI interface is the GUID form too.
  EXPECT_EQ(PiPcd->Set16(&kSpaceA, 2, 0x9999), EFI_SUCCESS);
  EXPECT_EQ(gNotifications.size(), 2u);
}

TEST_F(CallbackTest, FailedSetNotifiesOnlyInTheGuidForm) {
  ASSERT_EQ(Pcd->CallbackOnSet(nullptr, T("U32"), Record<1>), EFI_SUCCESS);
  // In the number form the width is checked before anyone is told, so the list stays empty.
  EXPECT_EQ(Pcd->Set16(T("U32"), 1), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(gNotifications.empty());

  ASSERT_EQ(Pcd->CallbackOnSet(&kSpaceB, 1, Record<2>), EFI_SUCCESS);
  // One byte more than the token's maximum of 4. The refused set writes that limit back into Size.
  UINTN Size = 5;
  UINT8 Buffer[5] = {};
  EXPECT_EQ(Pcd->SetPtrEx(&kSpaceB, 1, &Size, Buffer), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Size, 4u);
  ASSERT_EQ(gNotifications.size(), 1u);  // notified before the size check
  // A 32-bit set does not fit a buffer token, yet the callback runs again. In the GUID form a
  // notification is therefore no proof that the value changed.
  EXPECT_EQ(Pcd->Set32Ex(&kSpaceB, 1, 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(gNotifications.size(), 2u);
}

TEST_F(CallbackTest, CancelledCallbacksAreNotCalled) {
  ASSERT_EQ(Pcd->CallbackOnSet(nullptr, T("U8"), Record<1>), EFI_SUCCESS);
  EXPECT_EQ(Pcd->CancelCallback(nullptr, T("U8"), Record<1>), EFI_SUCCESS);
  EXPECT_EQ(Pcd->CancelCallback(nullptr, T("U8"), Record<1>), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Pcd->Set8(T("U8"), 3), EFI_SUCCESS);
  EXPECT_TRUE(gNotifications.empty());
}

TEST_F(CallbackTest, BadRegistrationsAreRefused) {
  EXPECT_EQ(Pcd->CallbackOnSet(nullptr, T("U8"), nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Pcd->CancelCallback(nullptr, T("U8"), nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Pcd->CallbackOnSet(nullptr, 0, Record<1>), EFI_NOT_FOUND);
  // Token numbers run from 1 to the token count, so 0 and count + 1 are the nearest invalid
  // numbers on either side.
  EXPECT_EQ(Pcd->CallbackOnSet(nullptr, Db.TokenNumbers.size() + 1, Record<1>), EFI_NOT_FOUND);
  // An unknown token space is a caller error: the lookup asserts before any list is touched.
  EXPECT_EQ(HaltOf([&] { Pcd->CallbackOnSet(&kUnknown, 1, Record<1>); }), "MatchGuid != ((void *) 0)");
  EXPECT_EQ(HaltOf([&] { Pcd->CancelCallback(&kSpaceA, 99, Record<1>); }), "((BOOLEAN)(0==1))");
  // Looks straight into the driver's table, which has one list per token at index token - 1. Every
  // list must still be empty, so no refused call left an entry behind.
  for (UINTN Token = 1; Token <= Db.TokenNumbers.size(); Token++) {
    EXPECT_TRUE(IsListEmpty(&mCallbackFnTable[Token - 1])) << Token;
  }
}

TEST_F(CallbackTest, CallbackMayCancelItselfWhileNotified) {
  // Baseline for the leak check at the end. Two registrations add two blocks and the
  // self-cancellation frees one, which leaves Live + 1.
  size_t Live = Firmware.LivePoolBlocks();
  ASSERT_EQ(Pcd->CallbackOnSet(nullptr, T("U8"), CancelSelf), EFI_SUCCESS);
  ASSERT_EQ(Pcd->CallbackOnSet(nullptr, T("U8"), Record<1>), EFI_SUCCESS);
  EXPECT_EQ(Pcd->Set8(T("U8"), 3), EFI_SUCCESS);
  ASSERT_EQ(gNotifications.size(), 2u);  // the walk goes on to the next entry
  EXPECT_EQ(gNotifications[0].Which, 99);
  EXPECT_EQ(gNotifications[1].Which, 1);
  EXPECT_EQ(Pcd->Set8(T("U8"), 4), EFI_SUCCESS);
  // The second set adds one entry, from Record<1> alone: 2 + 1 = 3.
  EXPECT_EQ(gNotifications.size(), 3u);
  EXPECT_EQ(Firmware.LivePoolBlocks(), Live + 1);  // the cancelled entry was freed
}

// ---- Enumeration and information --------------------------------------------------------

class InfoTest : public AlmanacTest {
 protected:
  void SetUp() override { Start(kTestDatabase); }
  // Starts from token 0 and feeds each result back in as the next starting point. The limit of 100
  // ends a walk that never finishes, and Token is then not 0, so the check after the loop fails.
  std::vector<UINTN> Walk(const EFI_GUID *Guid) {
    std::vector<UINTN> Seen;
    UINTN Token = 0;
    while (Pcd->GetNextToken(Guid, &Token) == EFI_SUCCESS && Seen.size() < 100) Seen.push_back(Token);
    EXPECT_EQ(Token, 0u);
    return Seen;
  }
};

TEST_F(InfoTest, PlainTokensAreWalkedAcrossBothParts) {
  // 4 and 5 are the PEI part's extended tokens. The plain walk has to jump over them and resume at
  // 6, the first DXE token.
  std::vector<UINTN> Expected = {1, 2, 3};
  for (UINTN Token = 6; Token <= 20; Token++) Expected.push_back(Token);
  EXPECT_EQ(Walk(nullptr), Expected);
  UINTN PeiExtended = T("PeiEx32");
  // An extended token is no valid starting point for the plain walk. This failure leaves the
  // variable as it was, while the regular end of a walk resets it to 0.
  EXPECT_EQ(Pcd->GetNextToken(nullptr, &PeiExtended), EFI_NOT_FOUND);
  EXPECT_EQ(PeiExtended, T("PeiEx32"));
}

TEST_F(InfoTest, ExtendedTokensOfASpaceAreWalkedAcrossBothParts) {
  EXPECT_EQ(Walk(&kSpaceS), (std::vector<UINTN>{10, 20}));
  EXPECT_EQ(Walk(&kSpaceA), (std::vector<UINTN>{1, 2}));
  EXPECT_EQ(Walk(&kSpaceB), (std::vector<UINTN>{1}));  // DXE part only
  UINTN Token = 0;
  EXPECT_EQ(Pcd->GetNextToken(&kUnknown, &Token), EFI_NOT_FOUND);
}

TEST_F(InfoTest, TokenSpacesAreListedOnceInOrder) {
  std::vector<const EFI_GUID *> Spaces;
  // A null pointer asks for the first space; after that, each returned pointer is the starting
  // point for the next call.
  const EFI_GUID *Guid = nullptr;
  while (Pcd->GetNextTokenSpace(&Guid) == EFI_SUCCESS && Spaces.size() < 10) Spaces.push_back(Guid);
  EXPECT_EQ(Guid, nullptr);  // the end resets the pointer
  ASSERT_EQ(Spaces.size(), 3u);
  EXPECT_TRUE(SameGuid(Spaces[0], kSpaceA));
  EXPECT_TRUE(SameGuid(Spaces[1], kSpaceS));
  EXPECT_TRUE(SameGuid(Spaces[2], kSpaceB));
  Guid = &kUnknown;
  EXPECT_EQ(Pcd->GetNextTokenSpace(&Guid), EFI_NOT_FOUND);
}

TEST_F(InfoTest, InfoReportsTypeSizeAndName) {
  struct Case {
    // Null selects a plain token by its number. With a GUID, number 0 stands for the token space
    // itself, which has a name but size 0.
    const EFI_GUID *Guid;
    UINTN Number;
    EFI_PCD_TYPE Type;
    UINTN Size;
    const char *Name;
  } Cases[] = {
      {nullptr, 1, EFI_PCD_TYPE_8, 1, "Plain.PeiU8"},
      {nullptr, 10, EFI_PCD_TYPE_BOOL, 1, "Plain.Bool"},
      {nullptr, 9, EFI_PCD_TYPE_64, 8, "Plain.U64"},
      {nullptr, 12, EFI_PCD_TYPE_PTR, 3, "Plain.Ptr"},
      {&kSpaceA, 2, EFI_PCD_TYPE_16, 2, "SpaceA.DxeEx16"},
      {&kSpaceA, 0, EFI_PCD_TYPE_8, 0, "SpaceA"},  // the token space's own name
      {&kSpaceB, 0, EFI_PCD_TYPE_8, 0, "SpaceB"},
  };
  for (const Case &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    EFI_PCD_INFO Result{};
    ASSERT_EQ(Info->GetInfoEx(Case.Guid, Case.Number, &Result), EFI_SUCCESS);
    EXPECT_EQ(Result.PcdType, Case.Type);
    EXPECT_EQ(Result.PcdSize, Case.Size);
    ASSERT_NE(Result.PcdName, nullptr);
    EXPECT_STREQ(Result.PcdName, Case.Name);
    // The name is allocated for the caller, who has to free it after each successful query that
    // returns one.
    Firmware.SystemTable()->BootServices->FreePool(Result.PcdName);
  }
  EFI_PCD_INFO Result{};
  EXPECT_EQ(Info->GetInfo(T("PeiEx32"), &Result), EFI_NOT_FOUND);
  EXPECT_EQ(PiInfo->GetInfo(&kSpaceA, 99, &Result), EFI_NOT_FOUND);
  // Number 0 without a GUID succeeds too, but there is no name to report.
  EXPECT_EQ(Info->GetInfo(0, &Result), EFI_SUCCESS);
  EXPECT_EQ(Result.PcdName, nullptr);
}

TEST_F(AlmanacTest, WithoutNamesInfoHasNoNameAndWithoutPeiPartNumbersStartInDxe) {
  Start(R"(
[database]
names = false
[[space]]
name = "S"
guid = "12345678-1234-1234-1234-123456789ABC"
[[token]]
name = "A"
space = "S"
type = "UINT16"
default = 7
[[token]]
name = "B"
space = "S"
extended = true
number = 4
type = "UINT8"
default = 8
)");
  EXPECT_FALSE(Db.Output.HasPei);
  // With no PEI part the DXE numbering begins at 1, so the plain token A is token 1.
  EXPECT_EQ(Pcd->Get16(1), 7);
  EFI_GUID Space = GuidOf("12345678-1234-1234-1234-123456789ABC");
  EXPECT_EQ(Pcd->Get8Ex(&Space, 4), 8);
  EFI_PCD_INFO Result{};
  ASSERT_EQ(Info->GetInfo(1, &Result), EFI_SUCCESS);
  EXPECT_EQ(Result.PcdType, EFI_PCD_TYPE_16);
  EXPECT_EQ(Result.PcdName, nullptr);
  ASSERT_EQ(Info->GetInfoEx(&Space, 4, &Result), EFI_SUCCESS);
  // The query itself succeeds without names; callers have to expect a null name even on
  // EFI_SUCCESS.
  EXPECT_EQ(Result.PcdName, nullptr);
  UINTN Token = 0;
  EXPECT_EQ(Pcd->GetNextToken(nullptr, &Token), EFI_SUCCESS);
  EXPECT_EQ(Token, 1u);
}

// A PEI part holding only extended tokens: the plain walk starts at the first DXE token.
TEST_F(AlmanacTest, PlainWalkSkipsAPeiPartWithoutPlainTokens) {
  Start(R"(
[[space]]
name = "S"
guid = "12345678-1234-1234-1234-123456789ABC"
[[token]]
name = "PeiExA"
space = "S"
phase = "pei"
extended = true
number = 1
type = "UINT8"
default = 1
[[token]]
name = "PeiExB"
space = "S"
phase = "pei"
extended = true
number = 2
type = "UINT16"
default = 2
[[token]]
name = "DxePlain"
space = "S"
type = "UINT32"
default = 3
)");
  ASSERT_TRUE(Db.Output.HasPei);
  // DXE numbers continue after the PEI part: its two extended tokens take 1 and 2, so the only
  // plain token is 3.
  ASSERT_EQ(T("DxePlain"), 3u);
  UINTN Token = 0;
  EXPECT_EQ(Pcd->GetNextToken(nullptr, &Token), EFI_SUCCESS);
  EXPECT_EQ(Token, 3u);
  EXPECT_EQ(Pcd->Get32(Token), 3u);
  EXPECT_EQ(Pcd->GetNextToken(nullptr, &Token), EFI_NOT_FOUND);
  EXPECT_EQ(Token, 0u);
}

// ---- Read-only variable lock ------------------------------------------------------------

std::vector<std::u16string> gLockRequests;
EFI_STATUS EFIAPI RequestLock(CONST EFI_VARIABLE_LOCK_PROTOCOL *, CONST CHAR16 *Name, CONST EFI_GUID *Guid) {
  // EXPECT is used because the fatal ASSERT macros return without a value and do not compile in a
  // function that returns a status.
  EXPECT_EQ(std::memcmp(Guid, &kVarGuid, sizeof(EFI_GUID)), 0);
  gLockRequests.push_back(Name);
  return EFI_SUCCESS;
}
// Install is handed the address of this object, so it has static storage and stays valid after a
// test body ends.
EFI_VARIABLE_LOCK_PROTOCOL gVariableLock = {RequestLock};

TEST_F(AlmanacTest, ReadOnlyVariablesAreLockedWhenTheServiceIsAlreadyThere) {
  gLockRequests.clear();
  // Installed before the driver starts, so the requests have to be made during Start, with no
  // later installation to set them off.
  Firmware.Install(gEfiVariableLockProtocolGuid, &gVariableLock);
  Start(kTestDatabase);
  EXPECT_EQ(gLockRequests, (std::vector<std::u16string>{u"Other", u"Locked"}));
}

TEST_F(AlmanacTest, ReadOnlyVariablesAreLockedWhenTheServiceArrives) {
  gLockRequests.clear();
  Start(kTestDatabase);
  // Nothing can be requested yet. The installation below has to trigger the pass by itself, since
  // the test makes no further call to the driver.
  EXPECT_TRUE(gLockRequests.empty());
  Firmware.Install(gEfiVariableLockProtocolGuid, &gVariableLock);
  EXPECT_EQ(gLockRequests, (std::vector<std::u16string>{u"Other", u"Locked"}));
}

// The PEI part's read-only variables are requested first; a variable named by several
// read-only tokens is requested once per token, and every new lock service gets the whole pass.
TEST_F(AlmanacTest, LockPassCoversThePeiPartFirstAndRepeatsPerService) {
  gLockRequests.clear();
  Start(R"(
[[space]]
name = "S"
[[token]]
name = "PeiLocked"
space = "S"
phase = "pei"
storage = "hii"
type = "UINT8"
default = 1
variable = "PeiVar"
variable_guid = "0A0A0A0A-0B0B-0C0C-0D0D-0E0E0E0E0E0E"
read_only = true
[[token]]
name = "Writable"
space = "S"
storage = "hii"
type = "UINT8"
default = 2
variable = "Open"
variable_guid = "0A0A0A0A-0B0B-0C0C-0D0D-0E0E0E0E0E0E"
[[token]]
name = "SharedLow"
space = "S"
storage = "hii"
type = "UINT8"
default = 3
variable = "Shared"
variable_guid = "0A0A0A0A-0B0B-0C0C-0D0D-0E0E0E0E0E0E"
read_only = true
[[token]]
name = "SharedHigh"
space = "S"
storage = "hii"
type = "UINT8"
default = 4
variable = "Shared"
variable_guid = "0A0A0A0A-0B0B-0C0C-0D0D-0E0E0E0E0E0E"
variable_offset = 1
read_only = true
)");
  // "Open" is missing because its token is not read-only. "Shared" appears twice because two
  // read-only tokens use it, at offsets 0 and 1.
  const std::vector<std::u16string> Pass = {u"PeiVar", u"Shared", u"Shared"};
  Firmware.Install(gEfiVariableLockProtocolGuid, &gVariableLock);
  EXPECT_EQ(gLockRequests, Pass);
  // Cleared so that the next comparison sees the second pass alone.
  gLockRequests.clear();
  Firmware.Install(gEfiVariableLockProtocolGuid, &gVariableLock);
  EXPECT_EQ(gLockRequests, Pass);
}

}  // namespace
