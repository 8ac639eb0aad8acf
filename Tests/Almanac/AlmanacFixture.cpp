/*
 * Turns the text of a database description into images, places them in the test firmware and
 * starts the driver on them. BuildDatabase makes the images and checks the round trip, Load hands
 * them to Firmware, and Start runs the driver and fetches its interfaces. A test that needs
 * damaged images calls Load, edits Firmware.Sections and starts the driver itself. The ASSERT
 * macros in these helpers end just the helper they stand in, so a caller has to ask
 * HasFatalFailure before it relies on the outcome.
 */
#include "AlmanacFixture.h"

#include <Service.h>

#include <cstring>

// Result is filled before the round trip is checked, so it can hold images even when a later
// assertion fails.
void BuildDatabase(const std::string &Text, PcdDatabase::Encoded &Result) {
  PcdDatabase::Description Description;
  ASSERT_EQ(PcdDatabase::ParseDescription(Text, "test.toml", Description), "");
  ASSERT_EQ(PcdDatabase::Encode(Description, Result), "");

  // Decoding gives a description that encodes to the same images, directly and as text.
  PcdDatabase::Description Decoded;
  ASSERT_EQ(PcdDatabase::Decode(Result.Output, Decoded), "");
  // Again comes straight from the decoded description, while FromText below also passes through
  // WriteDescription and ParseDescription. A mismatch in FromText alone therefore points at the
  // text form, not at the decoder.
  PcdDatabase::Encoded Again;
  ASSERT_EQ(PcdDatabase::Encode(Decoded, Again), "");
  std::string DecodedText;
  ASSERT_EQ(PcdDatabase::WriteDescription(Decoded, DecodedText), "");
  PcdDatabase::Description Reparsed;
  ASSERT_EQ(PcdDatabase::ParseDescription(DecodedText, "decoded.toml", Reparsed), "");
  PcdDatabase::Encoded FromText;
  ASSERT_EQ(PcdDatabase::Encode(Reparsed, FromText), "");
  for (const PcdDatabase::Encoded *Copy : {&Again, &FromText}) {
    EXPECT_EQ(Copy->Output.Dxe, Result.Output.Dxe);
    EXPECT_EQ(Copy->Output.HasPei, Result.Output.HasPei);
    EXPECT_EQ(Copy->Output.PeiWorking, Result.Output.PeiWorking);
    EXPECT_EQ(Copy->Output.PeiFull, Result.Output.PeiFull);
    EXPECT_EQ(Copy->Output.Vpd, Result.Output.Vpd);
  }
}

// Text that does not parse gives the all-zero GUID and no test failure, so a typing error shows up
// later as a token space that does not match.
EFI_GUID GuidOf(const char *Text) {
  auto Parsed = PcdDatabase::GuidFromText(Text);
  EFI_GUID Guid{};
  if (Parsed) std::memcpy(&Guid, Parsed->data(), sizeof(Guid));
  return Guid;
}

void AlmanacTest::Load(const std::string &Text) {
  BuildDatabase(Text, Db);
  // The DXE image has to be section 0 and the VPD region section 1; the damaged-image tests rely
  // on this order when they edit Sections[0].
  Firmware.Sections = {Db.Output.Dxe, Db.Output.Vpd};
  // A description without a PEI part adds no hand-off block. Otherwise the working copy goes in
  // first and the full image second.
  if (Db.Output.HasPei) {
    Firmware.AddDatabaseHob(Db.Output.PeiWorking);
    Firmware.AddDatabaseHob(Db.Output.PeiFull);
  }
}

// Find gives null for an interface that is not published. Start insists on Pcd alone, so a test
// that uses one of the other three checks it itself or relies on the entry test.
void AlmanacTest::BindProtocols() {
  Pcd = static_cast<PCD_PROTOCOL *>(Firmware.Find(gPcdProtocolGuid));
  PiPcd = static_cast<EFI_PCD_PROTOCOL *>(Firmware.Find(gEfiPcdProtocolGuid));
  Info = static_cast<GET_PCD_INFO_PROTOCOL *>(Firmware.Find(gPcdInfoProtocolGuid));
  PiInfo = static_cast<EFI_GET_PCD_INFO_PROTOCOL *>(Firmware.Find(gEfiGetPcdInfoProtocolGuid));
}

void AlmanacTest::Start(const std::string &Text) {
  Load(Text);
  // Without this check the driver would run on images that failed to build, and the real error
  // would be buried under later ones.
  if (HasFatalFailure()) return;
  ASSERT_EQ(Firmware.StartDriver(), EFI_SUCCESS) << Cpu.DebugOutput();
  BindProtocols();
  ASSERT_NE(Pcd, nullptr);
}

// Token spaces: A and S appear in both parts, B only in the DXE part.
// Global numbers: PEI 1-3 plain, 4-5 extended; DXE 6-20 plain, 21-23 extended.
const char *const kTestDatabase = R"(
[database]
sku_ids = [0, 1, 2]

[[space]]
name = "SpaceA"
guid = "11111111-2222-3333-4444-555555555555"
[[space]]
name = "SpaceS"
guid = "66666666-7777-8888-9999-AAAAAAAAAAAA"
[[space]]
name = "SpaceB"
guid = "BBBBBBBB-CCCC-DDDD-EEEE-FFFFFFFFFFFF"
[[space]]
name = "Plain"

[[token]]
name = "PeiU8"
space = "Plain"
phase = "pei"
number = 1
type = "UINT8"
default = 0x11
sku = { 1 = 0x99 }
[[token]]
name = "PeiU16"
space = "Plain"
phase = "pei"
type = "UINT16"
default = 0x2222
[[token]]
name = "PeiPtr"
space = "Plain"
phase = "pei"
type = "VOID*"
default = [1, 2]
max_size = 8
[[token]]
name = "PeiEx32"
space = "SpaceA"
phase = "pei"
extended = true
number = 1
type = "UINT32"
default = 0x44444444
[[token]]
name = "PeiExShared"
space = "SpaceS"
phase = "pei"
extended = true
number = 10
type = "UINT8"
default = 5

[[token]]
name = "U8"
space = "Plain"
number = 6
type = "UINT8"
default = 0xA1
[[token]]
name = "U16"
space = "Plain"
type = "UINT16"
default = 0xB2B2
[[token]]
name = "U32"
space = "Plain"
type = "UINT32"
default = 0xC3C3C3C3
sku = { 1 = 0x11111111, 2 = 0x22222222 }
[[token]]
name = "U64"
space = "Plain"
type = "UINT64"
default = 0x0102030405060708
[[token]]
name = "Bool"
space = "Plain"
type = "BOOLEAN"
default = true
[[token]]
name = "Zero32"
space = "Plain"
type = "UINT32"
default = 0
[[token]]
name = "Ptr"
space = "Plain"
type = "VOID*"
default = [1, 2, 3]
max_size = 8
[[token]]
name = "Str"
space = "Plain"
storage = "string"
type = "VOID*"
default = "hello"
max_size = 16
[[token]]
name = "Vpd32"
space = "Plain"
storage = "vpd"
type = "UINT32"
default = 0x0D0D0D0D
[[token]]
name = "VpdPtr"
space = "Plain"
storage = "vpd"
type = "VOID*"
default = [9, 8]
max_size = 4
[[token]]
name = "Hii16"
space = "Plain"
storage = "hii"
type = "UINT16"
default = 0x1616
variable = "Var"
variable_guid = "0A0A0A0A-0B0B-0C0C-0D0D-0E0E0E0E0E0E"
variable_offset = 2
[[token]]
name = "Hii32"
space = "Plain"
storage = "hii"
type = "UINT32"
default = 0x32323232
variable = "Var"
variable_guid = "0A0A0A0A-0B0B-0C0C-0D0D-0E0E0E0E0E0E"
variable_offset = 4
[[token]]
name = "HiiPtr"
space = "Plain"
storage = "hii"
type = "VOID*"
default = [10, 11, 12, 13]
max_size = 4
variable = "Var"
variable_guid = "0A0A0A0A-0B0B-0C0C-0D0D-0E0E0E0E0E0E"
variable_offset = 8
[[token]]
name = "HiiStr"
space = "Plain"
storage = "hii-string"
type = "VOID*"
default = "xyz"
max_size = 6
variable = "Other"
variable_guid = "0A0A0A0A-0B0B-0C0C-0D0D-0E0E0E0E0E0E"
attributes = 3
read_only = true
[[token]]
name = "HiiLocked"
space = "Plain"
storage = "hii"
type = "UINT8"
default = 1
variable = "Locked"
variable_guid = "0A0A0A0A-0B0B-0C0C-0D0D-0E0E0E0E0E0E"
attributes = 7
read_only = true

[[token]]
name = "DxeEx16"
space = "SpaceA"
extended = true
number = 2
type = "UINT16"
default = 0x2121
[[token]]
name = "DxeExShared"
space = "SpaceS"
extended = true
number = 20
type = "UINT8"
default = 6
[[token]]
name = "DxeExPtr"
space = "SpaceB"
extended = true
number = 1
type = "VOID*"
default = [7]
max_size = 4
)";

std::string AlmanacTest::HaltOf(const std::function<void()> &Body) {
  // The placeholder text makes a comparison with the expected assertion fail readably when Body
  // runs to its end.
  if (!Cpu.RunAndCatchHalt(Body)) return "(no halt)";
  // The lock is a global of the driver, so initializing it again is what marks it released. The
  // task priority belongs to the firmware object and is put back separately, because the halt
  // skipped the code that would have lowered it.
  EfiInitializeLock(&mPcdDatabaseLock, TPL_NOTIFY);
  Firmware.Tpl = TPL_APPLICATION;
  return Cpu.LastAssertion();
}
