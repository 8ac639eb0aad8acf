// Token value access: gets and sets of every storage kind and size, buffer sizes, and tokens
// backed by UEFI variables.
#include "AlmanacFixture.h"

#include <cstring>
#include <fstream>
#include <sstream>

namespace {

const EFI_GUID kVarGuid = GuidOf("0A0A0A0A-0B0B-0C0C-0D0D-0E0E0E0E0E0E");
const EFI_GUID kSpaceA = GuidOf("11111111-2222-3333-4444-555555555555");
const EFI_GUID kSpaceB = GuidOf("BBBBBBBB-CCCC-DDDD-EEEE-FFFFFFFFFFFF");
const EFI_GUID kUnknown = GuidOf("DEADBEEF-0000-0000-0000-000000000000");

std::vector<uint8_t> Bytes(const void *Data, size_t Size) {
  const uint8_t *Start = static_cast<const uint8_t *>(Data);
  return std::vector<uint8_t>(Start, Start + Size);
}

class ValueAccessTest : public AlmanacTest {
 protected:
  void SetUp() override { Start(kTestDatabase); }

  uint64_t GetBySize(UINTN Token, size_t Size) {
    switch (Size) {
      case 1: return Pcd->Get8(Token);
      case 2: return Pcd->Get16(Token);
      case 4: return Pcd->Get32(Token);
      default: return Pcd->Get64(Token);
    }
  }
  EFI_STATUS SetBySize(UINTN Token, size_t Size, uint64_t Value) {
    switch (Size) {
      case 1: return Pcd->Set8(Token, static_cast<UINT8>(Value));
      case 2: return Pcd->Set16(Token, static_cast<UINT16>(Value));
      case 4: return Pcd->Set32(Token, static_cast<UINT32>(Value));
      default: return Pcd->Set64(Token, Value);
    }
  }
};

// Plain-data integers of every width, in both parts, through the number form.
TEST_F(ValueAccessTest, IntegerTokensReadTheirDefaultsAndKeepWhatIsSet) {
  struct Case {
    const char *Name;
    size_t Size;
    uint64_t Default;
    uint64_t NewValue;
  } Cases[] = {
      {"PeiU8", 1, 0x11, 0x5A},
      {"PeiU16", 2, 0x2222, 0xFEDC},
      {"PeiEx32", 4, 0x44444444, 0x01020304},  // last-but-one PEI token, by number
      {"PeiExShared", 1, 5, 9},                // the last PEI token (t = P)
      {"U8", 1, 0xA1, 0x00},                   // the first DXE token (t = P + 1)
      {"U16", 2, 0xB2B2, 0x1234},
      {"U32", 4, 0xC3C3C3C3, 0xFFFFFFFF},
      {"U64", 8, 0x0102030405060708, 0x8877665544332211},
      {"Zero32", 4, 0, 0x600DF00D},  // lives in the zero area
      {"DxeEx16", 2, 0x2121, 0x4242},
  };
  EXPECT_EQ(T("PeiExShared"), 5u);
  EXPECT_EQ(T("U8"), 6u);
  for (const Case &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    EXPECT_EQ(GetBySize(T(Case.Name), Case.Size), Case.Default);
    EXPECT_EQ(Pcd->GetSize(T(Case.Name)), Case.Size);
    EXPECT_EQ(SetBySize(T(Case.Name), Case.Size, Case.NewValue), EFI_SUCCESS);
    EXPECT_EQ(GetBySize(T(Case.Name), Case.Size), Case.NewValue);
  }
  // Neighbours are untouched by those writes.
  EXPECT_EQ(Pcd->GetBool(T("Bool")), TRUE);
}

TEST_F(ValueAccessTest, SetOfTheWrongWidthIsRefusedAndStoresNothing) {
  EXPECT_EQ(Pcd->Set16(T("U32"), 0x7777), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Pcd->Set64(T("U8"), 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Pcd->Get32(T("U32")), 0xC3C3C3C3u);
  EXPECT_EQ(Pcd->Get8(T("U8")), 0xA1);
}

TEST_F(ValueAccessTest, BooleanIsOneByte) {
  EXPECT_EQ(Pcd->GetBool(T("Bool")), TRUE);
  EXPECT_EQ(Pcd->SetBool(T("Bool"), FALSE), EFI_SUCCESS);
  EXPECT_EQ(Pcd->Get8(T("Bool")), 0);
  EXPECT_EQ(Pcd->GetSize(T("Bool")), 1u);
}

TEST_F(ValueAccessTest, ExtendedFormsReachTheSameTokens) {
  EXPECT_EQ(Pcd->Get32Ex(&kSpaceA, 1), 0x44444444u);
  EXPECT_EQ(Pcd->Get16Ex(&kSpaceA, 2), 0x2121);
  EXPECT_EQ(PiPcd->Get16(&kSpaceA, 2), 0x2121);
  EXPECT_EQ(Pcd->Set16Ex(&kSpaceA, 2, 0x5151), EFI_SUCCESS);
  EXPECT_EQ(Pcd->Get16(T("DxeEx16")), 0x5151);
  EXPECT_EQ(PiPcd->GetSize(&kSpaceB, 1), 1u);
  // The extended number is truncated to 32 bits.
  EXPECT_EQ(Pcd->Get32Ex(&kSpaceA, 0x100000001ULL), 0x44444444u);
}

// Buffers of the plain, string, VPD and variable kinds.
TEST_F(ValueAccessTest, BufferSetsAreLimitedByMaxSize) {
  struct Case {
    const char *Name;
    std::vector<uint8_t> Default;
    UINTN MaxSize;
  } Cases[] = {
      {"PeiPtr", {1, 2}, 8},
      {"Ptr", {1, 2, 3}, 8},
      {"Str", {'h', 'e', 'l', 'l', 'o', 0}, 16},
  };
  for (const Case &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    UINTN Token = T(Case.Name);
    EXPECT_EQ(Bytes(Pcd->GetPtr(Token), Case.Default.size()), Case.Default);
    EXPECT_EQ(Pcd->GetSize(Token), Case.Default.size());

    std::vector<uint8_t> TooLong(Case.MaxSize + 1, 0xEE);
    UINTN Size = TooLong.size();
    EXPECT_EQ(Pcd->SetPtr(Token, &Size, TooLong.data()), EFI_INVALID_PARAMETER);
    EXPECT_EQ(Size, Case.MaxSize);  // the limit is reported back
    EXPECT_EQ(Bytes(Pcd->GetPtr(Token), Case.Default.size()), Case.Default);
    EXPECT_EQ(Pcd->SetPtr(Token, &Size, TooLong.data()), EFI_SUCCESS);  // and that size is accepted
    EXPECT_EQ(Pcd->GetSize(Token), Case.MaxSize);
    EXPECT_EQ(Bytes(Pcd->GetPtr(Token), Case.MaxSize), std::vector<uint8_t>(Case.MaxSize, 0xEE));
  }
}

TEST_F(ValueAccessTest, VpdTokensReadTheRegionAndRefuseSets) {
  EXPECT_EQ(Pcd->Get32(T("Vpd32")), 0x0D0D0D0Du);
  // A VPD buffer reports its maximum size.
  EXPECT_EQ(Pcd->GetSize(T("VpdPtr")), 4u);
  EXPECT_EQ(Bytes(Pcd->GetPtr(T("VpdPtr")), 4), (std::vector<uint8_t>{9, 8, 0, 0}));
  EXPECT_EQ(HaltOf([&] { Pcd->Set32(T("Vpd32"), 1); }), "((BOOLEAN)(0==1))");
  EXPECT_EQ(Pcd->Get32(T("Vpd32")), 0x0D0D0D0Du);
  // A VPD buffer keeps its size: a set of a smaller buffer is refused too.
  UINT8 Smaller[2] = {1, 1};
  UINTN Size = sizeof(Smaller);
  EXPECT_EQ(HaltOf([&] { Pcd->SetPtr(T("VpdPtr"), &Size, Smaller); }), "((BOOLEAN)(0==1))");
  EXPECT_EQ(Pcd->GetSize(T("VpdPtr")), 4u);
  EXPECT_EQ(Bytes(Pcd->GetPtr(T("VpdPtr")), 4), (std::vector<uint8_t>{9, 8, 0, 0}));
}

TEST_F(ValueAccessTest, GettersRaiseToNotifyAndRestore) {
  Pcd->Get32(T("U32"));
  EXPECT_EQ(Firmware.HighestTpl, TPL_NOTIFY);
  EXPECT_EQ(Firmware.Tpl, TPL_APPLICATION);
}

TEST_F(ValueAccessTest, UnknownTokenSpaceOrNumberTouchesNothing) {
  std::vector<uint8_t> Before = Bytes(Pcd->GetPtr(T("Ptr")), 8);
  // An unknown GUID, and a known GUID with an unknown number: the lookup asserts and nothing is
  // read or written.
  EXPECT_EQ(HaltOf([&] { Pcd->Set32Ex(&kUnknown, 1, 5); }), "MatchGuid != ((void *) 0)");
  EXPECT_EQ(HaltOf([&] { Pcd->Get32Ex(&kSpaceA, 99); }), "((BOOLEAN)(0==1))");
  EXPECT_EQ(Bytes(Pcd->GetPtr(T("Ptr")), 8), Before);
  EXPECT_EQ(Pcd->Get32(T("U32")), 0xC3C3C3C3u);
}

TEST_F(ValueAccessTest, TokenNumbersOutsideTheDatabaseAssert) {
  UINTN Total = Db.TokenNumbers.size();
  EXPECT_EQ(HaltOf([&] { Pcd->Get8(0); }), "TokenNumber > 0");
  EXPECT_EQ(HaltOf([&] { Pcd->Get8(Total + 1); }), "TokenNumber + 1 < mPcdTotalTokenCount + 1");
  // The last token itself is readable and writable.
  EXPECT_FALSE(Cpu.RunAndCatchHalt([&] { EXPECT_EQ(Pcd->Set8(T("PeiU8"), 1), EFI_SUCCESS); }));
  UINTN Size = 1;
  UINT8 Value = 0x44;
  EXPECT_FALSE(Cpu.RunAndCatchHalt([&] { EXPECT_EQ(Pcd->SetPtr(Total, &Size, &Value), EFI_SUCCESS); }));
  EXPECT_EQ(*static_cast<UINT8 *>(Pcd->GetPtr(Total)), 0x44);
  EXPECT_EQ(Pcd->GetSize(Total + 5), 0u);
}

// ---- Variable-backed tokens ---------------------------------------------------------------

TEST_F(ValueAccessTest, AbsentVariableReadsTheDefault) {
  EXPECT_EQ(Pcd->Get16(T("Hii16")), 0x1616);
  EXPECT_EQ(Pcd->Get32(T("Hii32")), 0x32323232u);
  EXPECT_EQ(Bytes(Pcd->GetPtr(T("HiiStr")), 4), (std::vector<uint8_t>{'x', 'y', 'z', 0}));
}

TEST_F(ValueAccessTest, VariableValueIsReadAtItsOffset) {
  Firmware.PutVariable(u"Var", kVarGuid, 7, {0, 0, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 1, 2, 3, 4});
  EXPECT_EQ(Pcd->Get16(T("Hii16")), 0x1234);
  EXPECT_EQ(Pcd->Get32(T("Hii32")), 0x12345678u);
  EXPECT_EQ(Bytes(Pcd->GetPtr(T("HiiPtr")), 4), (std::vector<uint8_t>{1, 2, 3, 4}));
}

TEST_F(ValueAccessTest, ShortVariableKeepsThePreviousValue) {
  Firmware.PutVariable(u"Var", kVarGuid, 7, {0, 0, 0x34, 0x12});
  EXPECT_EQ(Pcd->Get16(T("Hii16")), 0x1234);
  // The variable now ends inside the value: the cached value stays.
  Firmware.PutVariable(u"Var", kVarGuid, 7, {0, 0, 0x99});
  EXPECT_EQ(Pcd->Get16(T("Hii16")), 0x1234);
  EXPECT_EQ(Pcd->Get32(T("Hii32")), 0x32323232u);
  // A buffer token copies only the bytes the variable holds past its offset.
  Firmware.PutVariable(u"Var", kVarGuid, 7, {0, 0, 0, 0, 0, 0, 0, 0, 0xF1, 0xF2});
  EXPECT_EQ(Bytes(Pcd->GetPtr(T("HiiPtr")), 4), (std::vector<uint8_t>{0xF1, 0xF2, 12, 13}));
}

TEST_F(ValueAccessTest, SetCreatesTheVariableFromEveryBackedDefault) {
  EXPECT_EQ(Pcd->Set32(T("Hii32"), 0xCAFEF00D), EFI_SUCCESS);
  AlmanacVariable *Var = Firmware.Variable(u"Var", kVarGuid);
  ASSERT_NE(Var, nullptr);
  EXPECT_EQ(Var->Attributes, 7u);  // the head asks for none: the default attributes
  // Bytes 0-1 belong to no token; Hii16 at 2, the new value at 4, HiiPtr's default at 8.
  EXPECT_EQ(Var->Data, (std::vector<uint8_t>{0, 0, 0x16, 0x16, 0x0D, 0xF0, 0xFE, 0xCA, 10, 11, 12, 13}));
  EXPECT_EQ(Pcd->Get32(T("Hii32")), 0xCAFEF00Du);
}

TEST_F(ValueAccessTest, SetPatchesAnExistingVariableAndKeepsItsAttributes) {
  Firmware.PutVariable(u"Var", kVarGuid, 3, {1, 2, 3, 4, 5, 6});
  EXPECT_EQ(Pcd->Set16(T("Hii16"), 0xBEEF), EFI_SUCCESS);
  EXPECT_EQ(Firmware.Variable(u"Var", kVarGuid)->Attributes, 3u);
  EXPECT_EQ(Firmware.Variable(u"Var", kVarGuid)->Data, (std::vector<uint8_t>{1, 2, 0xEF, 0xBE, 5, 6}));
  // A value that ends past the variable lengthens it.
  UINTN Size = 4;
  UINT8 Value[4] = {9, 9, 9, 9};
  EXPECT_EQ(Pcd->SetPtr(T("HiiPtr"), &Size, Value), EFI_SUCCESS);
  EXPECT_EQ(Firmware.Variable(u"Var", kVarGuid)->Data.size(), 12u);
  EXPECT_EQ(Bytes(Pcd->GetPtr(T("HiiPtr")), 4), (std::vector<uint8_t>{9, 9, 9, 9}));
}

TEST_F(ValueAccessTest, HeadAttributesAreWrittenWhenGiven) {
  UINTN Size = 3;
  EXPECT_EQ(Pcd->SetPtr(T("HiiStr"), &Size, const_cast<char *>("ab")), EFI_SUCCESS);
  EXPECT_EQ(Firmware.Variable(u"Other", kVarGuid)->Attributes, 3u);
  EXPECT_EQ(Bytes(Pcd->GetPtr(T("HiiStr")), 3), (std::vector<uint8_t>{'a', 'b', 0}));
}

TEST_F(ValueAccessTest, VariableServiceFailureIsReturnedAndChangesNothing) {
  Firmware.SetVariableFailure = EFI_WRITE_PROTECTED;
  EXPECT_EQ(Pcd->Set16(T("Hii16"), 1), EFI_WRITE_PROTECTED);
  EXPECT_EQ(Firmware.Variable(u"Var", kVarGuid), nullptr);
  EXPECT_EQ(Pcd->Get16(T("Hii16")), 0x1616);
  // A refused buffer write keeps the buffer's size too.
  UINTN Size = 2;
  UINT8 Value[2] = {1, 2};
  EXPECT_EQ(Pcd->SetPtr(T("HiiPtr"), &Size, Value), EFI_WRITE_PROTECTED);
  EXPECT_EQ(Pcd->GetSize(T("HiiPtr")), 4u);
}

TEST_F(ValueAccessTest, VariableReadErrorOtherThanNotFoundAsserts) {
  Firmware.GetVariableFailure = EFI_DEVICE_ERROR;
  EXPECT_EQ(HaltOf([&] { Pcd->Get16(T("Hii16")); }), "Status == ((RETURN_STATUS)(0x8000000000000000ULL | (14)))");
}

// Foyer's tokens in the default machine's database.
TEST(DefaultDatabase, CarriesFoyersTokens) {
  HostCpuFixture Cpu;
  AlmanacFirmware Firmware;
  std::ifstream File(ALMANAC_DEFAULT_DATABASE);
  std::stringstream Text;
  Text << File.rdbuf();
  PcdDatabase::Encoded Db;
  BuildDatabase(Text.str(), Db);
  Firmware.Sections = {Db.Output.Dxe, Db.Output.Vpd};
  Firmware.AddDatabaseHob(Db.Output.PeiWorking);
  Firmware.AddDatabaseHob(Db.Output.PeiFull);
  ASSERT_EQ(Firmware.StartDriver(), EFI_SUCCESS) << Cpu.DebugOutput();
  auto *Pcd = static_cast<PCD_PROTOCOL *>(Firmware.Find(gPcdProtocolGuid));
  EXPECT_EQ(Pcd->Get32(28), 1024u);
  EXPECT_EQ(Pcd->Get32(21), 768u);
  EXPECT_EQ(Pcd->Get16(23), 5);
  EXPECT_EQ(Pcd->GetBool(32), FALSE);
  EXPECT_EQ(Pcd->Set32(34, 800), EFI_SUCCESS);
  EXPECT_EQ(Pcd->Set32(35, 600), EFI_SUCCESS);
  EXPECT_EQ(Pcd->Get32(34), 800u);
  EXPECT_EQ(Pcd->Get32(35), 600u);
  // The boot time-out follows the Timeout variable.
  EFI_GUID Global = GuidOf("8BE4DF61-93CA-11D2-AA0D-00E098032B8C");
  Firmware.PutVariable(u"Timeout", Global, 7, {10, 0});
  EXPECT_EQ(Pcd->Get16(23), 10);
}

}  // namespace
