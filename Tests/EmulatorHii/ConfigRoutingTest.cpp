// The configuration-routing protocol: OFFSET/WIDTH requests against byte buffers in both
// directions with their Progress rules, routing of requests and responses to the
// configuration-access interface whose form set declares the store, export of every store, and
// alternative configurations.
#include "Hii/HiiService.h"
#include "HiiTestBytes.h"

#include <Protocol/DevicePath.h>

#include <gtest/gtest.h>

#include <optional>

using namespace Emulator;
using namespace HiiTestBytes;

namespace {

// "GUID=...&NAME=...&PATH=" of the maintenance store without a path, as the HII library builds it.
const std::u16string BmmHeader = u"GUID=c7372264d4352d47836512e0ccf27a22&NAME=0042006d006d0044006100740061&PATH=";
// A well-formed header: 32 hex digits of GUID, four for one name character and two for one path
// byte. The buffer conversions check this form but need no store registered under it, as the
// fixture adds none.
const std::u16string Template = u"GUID=00000000000000000000000000000000&NAME=0000&PATH=00";

// Sets up a platform with the HII service and finds the routing protocol. Strings the protocol
// returns come from pool and belong to the test, which must free each of them, mostly through
// Take, or TearDown fails.
class ConfigRouting : public testing::Test {
 protected:
  void SetUp() override {
    Hii::Install(Machine);
    Routing = Machine.LocateProtocol<EFI_HII_CONFIG_ROUTING_PROTOCOL>(gEfiHiiConfigRoutingProtocolGuid);
    ASSERT_NE(Routing, nullptr);
    // Measured after the service is installed, so that pool the service holds for itself does not
    // count as a leak.
    Baseline = Machine.MemoryInUse(EfiBootServicesData).Pool;
  }
  // Every result was taken and freed, and the routing kept none of its copies.
  void TearDown() override { EXPECT_EQ(Machine.MemoryInUse(EfiBootServicesData).Pool, Baseline); }

  // Copies up to the terminator and then frees the original, so it can be called once per result.
  // Text must not be null, which is why callers assert success first.
  std::u16string Take(EFI_STRING Text) {
    std::u16string Copy(Text);
    Machine.FreePool(Text);
    return Copy;
  }

  // Machine must stay above Scope: members are built in this order and destroyed in reverse, so
  // the scope ends while its platform still exists.
  Platform Machine;
  PlatformScope Scope{Machine};
  EFI_HII_CONFIG_ROUTING_PROTOCOL *Routing = nullptr;
  MemoryUsage Baseline;
};

// ---- BlockToConfig / ConfigToBlock ----

TEST_F(ConfigRouting, BlockToConfigAnswersEachBlockLittleEndianInLowerCase) {
  // Three bytes from offset 2 are AB CD EF, and the value is written with the highest byte first:
  // efcdab. The numbers of the request are echoed as they were spelled, so 0006 keeps its zeros.
  const uint8_t Block[] = {0x01, 0x02, 0xAB, 0xCD, 0xEF, 0x10, 0x20};
  std::u16string Request = Template + u"&OFFSET=0&WIDTH=1&OFFSET=2&WIDTH=3&OFFSET=0006&WIDTH=0001";
  EFI_STRING Config = nullptr, Progress = nullptr;
  ASSERT_EQ(Routing->BlockToConfig(Routing, Request.data(), Block, sizeof(Block), &Config, &Progress), EFI_SUCCESS);
  // On success Progress points at the terminator of the request.
  EXPECT_EQ(Progress, Request.data() + Request.size());
  EXPECT_EQ(Take(Config), Template +
                              u"&OFFSET=0&WIDTH=1&VALUE=01&OFFSET=2&WIDTH=3&VALUE=efcdab"
                              u"&OFFSET=0006&WIDTH=0001&VALUE=20");
}

TEST_F(ConfigRouting, WholeBufferRoundTrip) {
  // The whole-buffer request the HII library sends for a 3576-byte record.
  std::vector<uint8_t> Record(3576);
  // Neighbouring bytes differ by 7 modulo 256, so a shift or a swap of bytes would show in the
  // comparison.
  for (size_t Index = 0; Index < Record.size(); ++Index) Record[Index] = uint8_t(Index * 7 + 3);
  std::u16string Request = Template + u"&OFFSET=0&WIDTH=0000000000000DF8";
  EFI_STRING Config = nullptr, Progress = nullptr;
  ASSERT_EQ(Routing->BlockToConfig(Routing, Request.data(), Record.data(), Record.size(), &Config, &Progress),
            EFI_SUCCESS);
  std::u16string Response = Take(Config);
  std::vector<uint8_t> Back(Record.size(), 0);
  // Size goes in as the capacity of the buffer and comes out changed, so it is set anew for each
  // conversion.
  UINTN Size = Back.size();
  ASSERT_EQ(Routing->ConfigToBlock(Routing, Response.data(), Back.data(), &Size, &Progress), EFI_SUCCESS);
  EXPECT_EQ(Back, Record);
  EXPECT_EQ(Size, Record.size() - 1);  // the index of the last byte written
  EXPECT_EQ(Progress, Response.data() + Response.size());
}

// Name becomes part of the test's name, so it may hold only letters, digits and underscores.
struct ToBlockCase {
  const char *Name;
  std::u16string Body;  // after the template header
  std::vector<uint8_t> Expected;
};

class ConfigToBlockCases : public ConfigRouting, public testing::WithParamInterface<ToBlockCase> {};

TEST_P(ConfigToBlockCases, WriteExactlyTheirBytes) {
  // The filler 0xEE shows which bytes were left alone; a write outside the named blocks would
  // replace it.
  std::vector<uint8_t> Block(8, 0xEE);
  std::u16string Response = Template + GetParam().Body;
  UINTN Size = Block.size();
  EFI_STRING Progress = nullptr;
  ASSERT_EQ(Routing->ConfigToBlock(Routing, Response.data(), Block.data(), &Size, &Progress), EFI_SUCCESS);
  EXPECT_EQ(Block, GetParam().Expected);
  EXPECT_EQ(Progress, Response.data() + Response.size());
}

// Blocks may come in any order: SeveralBlocks writes offset 7 before offset 3, and its value 0403
// puts 03 at offset 3 and 04 at offset 4. LastByte ends exactly at the buffer's size, 7 + 1 = 8,
// which still fits.
INSTANTIATE_TEST_SUITE_P(
    Widths, ConfigToBlockCases,
    testing::Values(
        ToBlockCase{"OneByte", u"&OFFSET=1&WIDTH=1&VALUE=5a", {0xEE, 0x5A, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
        ToBlockCase{"UpperCaseHex", u"&OFFSET=0&WIDTH=2&VALUE=BEEF", {0xEF, 0xBE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
        // Three bytes: an odd width; missing high digits are zeros.
        ToBlockCase{
            "OddWidthShortValue", u"&OFFSET=2&WIDTH=3&VALUE=abc", {0xEE, 0xEE, 0xBC, 0x0A, 0x00, 0xEE, 0xEE, 0xEE}},
        ToBlockCase{"SeveralBlocks",
                    u"&OFFSET=0&WIDTH=1&VALUE=01&OFFSET=7&WIDTH=1&VALUE=07&OFFSET=3&WIDTH=2&VALUE=0403",
                    {0x01, 0xEE, 0xEE, 0x03, 0x04, 0xEE, 0xEE, 0x07}},
        ToBlockCase{"LastByte", u"&OFFSET=7&WIDTH=1&VALUE=ff", {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xFF}},
        // Empty elements carry nothing.
        ToBlockCase{
            "EmptyElements", u"&&OFFSET=0&WIDTH=1&VALUE=01&&", {0x01, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
        // A browser with nothing to give: the header and an '&' alone.
        ToBlockCase{"NothingAfterHeader", u"&", std::vector<uint8_t>(8, 0xEE)}),
    [](const testing::TestParamInfo<ToBlockCase> &Info) { return std::string(Info.param.Name); });

// Serves the error cases of both directions. ProgressAt is 0 when the header itself is bad, and
// otherwise the index of the '&' that starts the failing element.
struct BadCase {
  const char *Name;
  std::u16string Text;
  size_t ProgressAt;  // offset into Text
  EFI_STATUS Expected;
};

// Must stay below Template, since objects of one file are initialised in the order they are
// defined.
const size_t AfterTemplate = Template.size();

class ConfigToBlockErrors : public ConfigRouting, public testing::WithParamInterface<BadCase> {};

// The block has to stay untouched even when a good element precedes the bad one, so the conversion
// must check the whole string before it writes its first byte.
TEST_P(ConfigToBlockErrors, PointAtTheBadElementAndWriteNothing) {
  std::vector<uint8_t> Block(8, 0xEE);
  std::u16string Text = GetParam().Text;
  UINTN Size = Block.size();
  EFI_STRING Progress = nullptr;
  EXPECT_EQ(Routing->ConfigToBlock(Routing, Text.data(), Block.data(), &Size, &Progress), GetParam().Expected);
  EXPECT_EQ(Progress - Text.data(), ptrdiff_t(GetParam().ProgressAt));
  EXPECT_EQ(Block, std::vector<uint8_t>(8, 0xEE));
}

// The first element, "&OFFSET=0&WIDTH=1&VALUE=11", is 9 + 8 + 9 = 26 characters, hence
// AfterTemplate + 26 for a fault in the second. OverlongNumber has 17 hex digits, one more than 64
// bits hold. PastTheBlock is well formed but ends at 6 + 3 = 9 in a block of 8, so it gets a
// status of its own.
INSTANTIATE_TEST_SUITE_P(
    Malformed, ConfigToBlockErrors,
    testing::Values(
        BadCase{"NoHeader", u"OFFSET=0&WIDTH=1&VALUE=00", 0, EFI_INVALID_PARAMETER},
        BadCase{"ShortGuid", u"GUID=0000&NAME=0000&PATH=00", 0, EFI_INVALID_PARAMETER},
        BadCase{"OddPath", u"GUID=00000000000000000000000000000000&NAME=0000&PATH=0", 0, EFI_INVALID_PARAMETER},
        BadCase{"MissingValue", Template + u"&OFFSET=0&WIDTH=1", AfterTemplate, EFI_INVALID_PARAMETER},
        BadCase{"ValueTooLong", Template + u"&OFFSET=0&WIDTH=1&VALUE=123", AfterTemplate, EFI_INVALID_PARAMETER},
        BadCase{"NotHex", Template + u"&OFFSET=0&WIDTH=1&VALUE=0g", AfterTemplate, EFI_INVALID_PARAMETER},
        BadCase{"WidthZero", Template + u"&OFFSET=0&WIDTH=0&VALUE=00", AfterTemplate, EFI_INVALID_PARAMETER},
        BadCase{"OverlongNumber", Template + u"&OFFSET=10000000000000000&WIDTH=1&VALUE=00", AfterTemplate,
                EFI_INVALID_PARAMETER},
        // The second element is the bad one: Progress is at its '&', and the first is not written.
        BadCase{"SecondElementBad", Template + u"&OFFSET=0&WIDTH=1&VALUE=11&OFFSET=1&WIDTH=1&VALUE=",
                AfterTemplate + 26, EFI_INVALID_PARAMETER},
        BadCase{"UnknownName", Template + u"&OFFSET=0&WIDTH=1&VALUE=11&LABEL=1", AfterTemplate + 26,
                EFI_INVALID_PARAMETER},
        BadCase{"PastTheBlock", Template + u"&OFFSET=0&WIDTH=1&VALUE=11&OFFSET=6&WIDTH=3&VALUE=000000",
                AfterTemplate + 26, EFI_BUFFER_TOO_SMALL}),
    [](const testing::TestParamInfo<BadCase> &Info) { return std::string(Info.param.Name); });

TEST_F(ConfigRouting, ConfigToBlockReportsTheSizeNeeded) {
  // The numbers are hexadecimal: the block ends at 0x10 + 4 = 0x14, which is the size reported
  // back.
  std::u16string Text = Template + u"&OFFSET=10&WIDTH=4&VALUE=00";
  uint8_t Block[8];
  UINTN Size = sizeof(Block);
  EFI_STRING Progress;
  EXPECT_EQ(Routing->ConfigToBlock(Routing, Text.data(), Block, &Size, &Progress), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 0x14u);
  // A null block or a null string is an invalid parameter, whatever Size holds by then.
  EXPECT_EQ(Routing->ConfigToBlock(Routing, Text.data(), nullptr, &Size, &Progress), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Routing->ConfigToBlock(Routing, nullptr, Block, &Size, &Progress), EFI_INVALID_PARAMETER);
}

class BlockToConfigErrors : public ConfigRouting, public testing::WithParamInterface<BadCase> {};

TEST_P(BlockToConfigErrors, PointAtTheBadElement) {
  const uint8_t Block[4] = {1, 2, 3, 4};
  std::u16string Text = GetParam().Text;
  EFI_STRING Config = nullptr, Progress = nullptr;
  EXPECT_EQ(Routing->BlockToConfig(Routing, Text.data(), Block, sizeof(Block), &Config, &Progress),
            GetParam().Expected);
  EXPECT_EQ(Progress - Text.data(), ptrdiff_t(GetParam().ProgressAt));
  // A failed request hands out no string, so there is nothing to free here.
  EXPECT_EQ(Config, nullptr);
}

// An element out of range is a device error in this direction, where ConfigToBlock answers that
// the buffer is too small. "&OFFSET=0&WIDTH=1" is 9 + 8 = 17 characters, which places the second
// element. WidthOutOfRange ends at 2 + 3 = 5 in a block of 4. In HugeOffset the sum of offset and
// width wraps to 1 in 64 bits, so a check of the sum alone would let it through.
INSTANTIATE_TEST_SUITE_P(
    Malformed, BlockToConfigErrors,
    testing::Values(BadCase{"NoHeader", u"&OFFSET=0&WIDTH=1", 0, EFI_INVALID_PARAMETER},
                    BadCase{"NameNotWholeCharacters", u"GUID=00000000000000000000000000000000&NAME=00&PATH=", 0,
                            EFI_INVALID_PARAMETER},
                    BadCase{"WidthMissing", Template + u"&OFFSET=0", AfterTemplate, EFI_INVALID_PARAMETER},
                    BadCase{"OffsetOutOfRange", Template + u"&OFFSET=0&WIDTH=1&OFFSET=4&WIDTH=1", AfterTemplate + 17,
                            EFI_DEVICE_ERROR},
                    BadCase{"WidthOutOfRange", Template + u"&OFFSET=2&WIDTH=3", AfterTemplate, EFI_DEVICE_ERROR},
                    BadCase{"HugeOffset", Template + u"&OFFSET=FFFFFFFFFFFFFFFF&WIDTH=2", AfterTemplate,
                            EFI_DEVICE_ERROR}),
    [](const testing::TestParamInfo<BadCase> &Info) { return std::string(Info.param.Name); });

// ---- Routing to configuration-access interfaces ----

// A driver with one buffer store ("BmmData", 4 bytes) that answers through the routing
// protocol's own buffer conversions, and records what it was asked.
struct TestDriver {
  // Must stay the first member: DriverOf turns a pointer to it into a pointer to the whole driver.
  EFI_HII_CONFIG_ACCESS_PROTOCOL Access;
  // Null until SetUp of RoutingToDrivers fills it in.
  EFI_HII_CONFIG_ROUTING_PROTOCOL *Routing;
  uint8_t Store[4];
  // The string last handed to DriverExtract or DriverRoute, exactly as it arrived.
  std::u16string LastRequest;
  // Any value but EFI_SUCCESS makes DriverRoute return it and leave Store unchanged.
  EFI_STATUS RouteStatus;
};

// The protocol passes its interface as const, while the handlers record into the driver around it,
// so the const is cast away as well.
TestDriver *DriverOf(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This) {
  return reinterpret_cast<TestDriver *>(const_cast<EFI_HII_CONFIG_ACCESS_PROTOCOL *>(This));
}

// Answers from Store through BlockToConfig, whose result string goes on to the caller, who frees
// it. LastRequest is recorded before a block is added to a bare header, so the tests see what the
// routing really sent.
EFI_STATUS EFIAPI DriverExtract(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, CONST EFI_STRING Request,
                                EFI_STRING *Progress, EFI_STRING *Results) {
  TestDriver *Driver = DriverOf(This);
  Driver->LastRequest = Request;
  std::u16string Full = Request;
  if (Full.find(u"&OFFSET=") == std::u16string::npos) Full += u"&OFFSET=0&WIDTH=4";  // a bare header: all of it
  // Receives progress within Full, a local copy. The caller needs a pointer into its own Request,
  // so the progress handed out is worked out from Request: its end on success, its start on
  // failure.
  EFI_STRING Inner = nullptr;
  EFI_STATUS Status = Driver->Routing->BlockToConfig(Driver->Routing, Full.data(), Driver->Store, sizeof(Driver->Store),
                                                     Results, &Inner);
  *Progress = Status == EFI_SUCCESS ? Request + std::u16string_view(Request).size() : Request;
  return Status;
}

EFI_STATUS EFIAPI DriverRoute(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *This, CONST EFI_STRING Configuration,
                              EFI_STRING *Progress) {
  TestDriver *Driver = DriverOf(This);
  Driver->LastRequest = Configuration;
  if (Driver->RouteStatus != EFI_SUCCESS) {
    *Progress = Configuration + 5;  // somewhere inside what it was given
    return Driver->RouteStatus;
  }
  // ConfigToBlock changes the size it is given, so it gets a local variable. Progress can be
  // passed straight through, because Configuration is converted without a copy.
  UINTN Size = sizeof(Driver->Store);
  return Driver->Routing->ConfigToBlock(Driver->Routing, Configuration, Driver->Store, &Size, Progress);
}

// Fills the third slot of the interface; these tests route and extract without a browser.
EFI_STATUS EFIAPI DriverCallback(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *, EFI_BROWSER_ACTION, EFI_QUESTION_ID, UINT8,
                                 EFI_IFR_TYPE_VALUE *, EFI_BROWSER_ACTION_REQUEST *) {
  return EFI_UNSUPPORTED;
}

// Adds a driver handle that carries a device path, a configuration-access interface and a form set
// declaring its store. The routing has to find the driver through these three.
class RoutingToDrivers : public ConfigRouting {
 protected:
  void SetUp() override {
    // Has to run first, since it finds the protocol copied into the driver next. It also takes the
    // pool baseline, so TearDown counts pool that the installs below leave in use as well.
    ConfigRouting::SetUp();
    Driver.Routing = ConfigRouting::Routing;
    ASSERT_EQ(Machine.InstallProtocol(DriverHandle, gEfiDevicePathProtocolGuid, const_cast<uint8_t *>(Path.data())),
              EFI_SUCCESS);
    ASSERT_EQ(Machine.InstallProtocol(DriverHandle, gEfiHiiConfigAccessProtocolGuid, &Driver.Access), EFI_SUCCESS);
    auto *Db = Machine.LocateProtocol<EFI_HII_DATABASE_PROTOCOL>(gEfiHiiDatabaseProtocolGuid);
    // The name, GUID and size declared here must agree with Header and with the 4 bytes of
    // TestDriver::Store, or requests would not reach the driver or would not fit its buffer.
    Bytes Data = MakePackageList(ListGuidA, {FormsWithBufferStore(ListGuidA, StoreGuid, "BmmData", 4)});
    EFI_HII_HANDLE Handle;
    ASSERT_EQ(Db->NewPackageList(Db, List(Data), DriverHandle, &Handle), EFI_SUCCESS);
  }

  // Header ends with these same nine bytes as 18 hex digits in the same order. A change to one
  // needs the same change in the other.
  const Bytes Path = {0x01, 0x03, 0x05, 0x00, 0x07, 0x7F, 0xFF, 0x04, 0x00};
  const std::u16string Header = BmmHeader +
                                u"010305000"
                                u"77fff0400";
  TestDriver Driver{{DriverExtract, DriverRoute, DriverCallback}, nullptr, {0x10, 0x20, 0x30, 0x40}, {}, EFI_SUCCESS};
  EFI_HANDLE DriverHandle = nullptr;
};

// Offset 1, width 2 covers the bytes 20 30 of the store, which come back as 3020. The driver must
// see the request unchanged.
TEST_F(RoutingToDrivers, ExtractConfigAsksTheDriverWhoseFormSetDeclaresTheStore) {
  std::u16string Request = Header + u"&OFFSET=1&WIDTH=2";
  EFI_STRING Progress = nullptr, Results = nullptr;
  ASSERT_EQ(Routing->ExtractConfig(Routing, Request.data(), &Progress, &Results), EFI_SUCCESS);
  EXPECT_EQ(Driver.LastRequest, Request);
  EXPECT_EQ(Take(Results), Request + u"&VALUE=3020");
  EXPECT_EQ(Progress, Request.data() + Request.size());
}

TEST_F(RoutingToDrivers, HeadersMatchWithoutRegardToHexCaseAndByPath) {
  std::u16string Upper =
      u"GUID=C7372264D4352D47836512E0CCF27A22&NAME=0042006D006D0044006100740061&PATH=01030500077FFF0400"
      u"&OFFSET=0&WIDTH=1";
  EFI_STRING Progress = nullptr, Results = nullptr;
  ASSERT_EQ(Routing->ExtractConfig(Routing, Upper.data(), &Progress, &Results), EFI_SUCCESS);
  // The text is of no interest here, but it still has to be freed for the check in TearDown.
  Machine.FreePool(Results);

  // The first case differs from Header in a single path byte, 08 in place of 07. The other two
  // change the name or the GUID and leave the path empty.
  struct Case {
    const char *Name;
    std::u16string Request;
  };
  for (const Case &Each :
       {Case{"other path", BmmHeader + u"0103050008"
                                       u"7fff0400&OFFSET=0&WIDTH=1"},
        Case{"other name", u"GUID=c7372264d4352d47836512e0ccf27a22&NAME=0042&PATH=&OFFSET=0&WIDTH=1"},
        Case{"other guid",
             u"GUID=d7372264d4352d47836512e0ccf27a22&NAME=0042006d006d0044006100740061"
             u"&PATH=&OFFSET=0&WIDTH=1"}}) {
    std::u16string Request = Each.Request;
    // Cleared on each turn, so that the null check speaks for this call and not for an earlier
    // one.
    Results = nullptr;
    EXPECT_EQ(Routing->ExtractConfig(Routing, Request.data(), &Progress, &Results), EFI_NOT_FOUND) << Each.Name;
    EXPECT_EQ(Progress, Request.data()) << Each.Name;
    EXPECT_EQ(Results, nullptr);
  }
}

// The first request is one the driver can answer, yet the call as a whole gives no result.
// Whatever was gathered for it must be freed by the routing, which the pool check in TearDown
// confirms.
TEST_F(RoutingToDrivers, MultiRequestStopsAtTheStoreNobodyOwns) {
  std::u16string Second = u"GUID=d7372264d4352d47836512e0ccf27a22&NAME=0041&PATH=&OFFSET=0&WIDTH=1";
  std::u16string Request = Header + u"&OFFSET=0&WIDTH=1&" + Second;
  EFI_STRING Progress = nullptr, Results = nullptr;
  EXPECT_EQ(Routing->ExtractConfig(Routing, Request.data(), &Progress, &Results), EFI_NOT_FOUND);
  // Progress is at the 'G' that begins the second request, just past the '&' that joins the two.
  EXPECT_EQ(Progress, Request.data() + Request.size() - Second.size());
  EXPECT_EQ(Results, nullptr);
}

TEST_F(RoutingToDrivers, RouteConfigHandsTheResponseToTheDriver) {
  std::u16string Response = Header + u"&OFFSET=2&WIDTH=2&VALUE=beef";
  EFI_STRING Progress = nullptr;
  ASSERT_EQ(Routing->RouteConfig(Routing, Response.data(), &Progress), EFI_SUCCESS);
  EXPECT_EQ(Progress, Response.data() + Response.size());
  // The value beef lands as EF BE at offsets 2 and 3, and the first two bytes keep their initial
  // values.
  const uint8_t Expected[] = {0x10, 0x20, 0xEF, 0xBE};
  EXPECT_EQ(std::memcmp(Driver.Store, Expected, 4), 0);

  // A driver's failure comes back with its progress, moved into the caller's string.
  Driver.RouteStatus = EFI_DEVICE_ERROR;
  // Two responses for the same store in one string. With the driver succeeding, both are routed;
  // with it failing, the first one stops the call. That response starts the caller's string, so
  // the driver's offset of 5 is also 5 in Two.
  std::u16string Two = Header + u"&OFFSET=0&WIDTH=1&VALUE=00&" + Header + u"&OFFSET=1&WIDTH=1&VALUE=00";
  Driver.RouteStatus = EFI_SUCCESS;
  ASSERT_EQ(Routing->RouteConfig(Routing, Two.data(), &Progress), EFI_SUCCESS);
  Driver.RouteStatus = EFI_DEVICE_ERROR;
  EXPECT_EQ(Routing->RouteConfig(Routing, Two.data(), &Progress), EFI_DEVICE_ERROR);
  EXPECT_EQ(Progress, Two.data() + 5);
  EXPECT_EQ(Routing->RouteConfig(Routing, nullptr, &Progress), EFI_INVALID_PARAMETER);
  std::u16string NoHeader = u"OFFSET=0&WIDTH=1&VALUE=00";
  EXPECT_EQ(Routing->RouteConfig(Routing, NoHeader.data(), &Progress), EFI_INVALID_PARAMETER);
  // With no header at the start there is no store to route to, and Progress stays at the
  // beginning.
  EXPECT_EQ(Progress, NoHeader.data());
}

// The driver gets the bare header, with no block named, and DriverExtract takes that as a request
// for all 4 bytes. The store 10 20 30 40 therefore reads as 40302010.
TEST_F(RoutingToDrivers, ExportConfigAsksEveryStoreForAllOfIt) {
  EFI_STRING Results = nullptr;
  ASSERT_EQ(Routing->ExportConfig(Routing, &Results), EFI_SUCCESS);
  EXPECT_EQ(Driver.LastRequest, Header);
  EXPECT_EQ(Take(Results), Header + u"&OFFSET=0&WIDTH=4&VALUE=40302010");
}

// ---- Alternative configurations ----

TEST_F(ConfigRouting, GetAltConfigPicksTheSectionById) {
  const EFI_GUID Guid = StoreGuid;
  // Three sections for one store: the plain configuration with value 01, then alternatives 0000
  // with value 00 and 0001 with value 02. The distinct values tell which section was picked.
  std::u16string Resp = BmmHeader + u"&OFFSET=0&WIDTH=1&VALUE=01&" + BmmHeader +
                        u"&ALTCFG=0000&OFFSET=0&WIDTH=1&VALUE=00&" + BmmHeader +
                        u"&ALTCFG=0001&OFFSET=0&WIDTH=1&VALUE=02";
  EFI_STRING Alt = nullptr;
  const UINT16 Manufacturing = 1, Missing = 5;
  ASSERT_EQ(Routing->GetAltConfig(Routing, Resp.data(), &Guid, const_cast<CHAR16 *>(u"BmmData"), nullptr,
                                  &Manufacturing, &Alt),
            EFI_SUCCESS);
  // The section comes back without its ALTCFG element, so it has the form of an ordinary response.
  EXPECT_EQ(Take(Alt), BmmHeader + u"&OFFSET=0&WIDTH=1&VALUE=02");
  // A null id selects the section that has no ALTCFG, not alternative 0000. A null name leaves the
  // GUID to identify the store.
  ASSERT_EQ(Routing->GetAltConfig(Routing, Resp.data(), &Guid, nullptr, nullptr, nullptr, &Alt), EFI_SUCCESS);
  EXPECT_EQ(Take(Alt), BmmHeader + u"&OFFSET=0&WIDTH=1&VALUE=01");
  // An id that no section carries and a name that no header carries both end in EFI_NOT_FOUND. Alt
  // is not freed after either call, so neither may leave a string allocated.
  EXPECT_EQ(Routing->GetAltConfig(Routing, Resp.data(), &Guid, nullptr, nullptr, &Missing, &Alt), EFI_NOT_FOUND);
  EXPECT_EQ(Routing->GetAltConfig(Routing, Resp.data(), &Guid, const_cast<CHAR16 *>(u"Other"), nullptr, nullptr, &Alt),
            EFI_NOT_FOUND);
}

}  // namespace
