// Configuration headers, header matching, and moving a buffer store to and from the browser.
#include <Library/MemoryAllocationLib.h>
#include <Library/DevicePathLib.h>
#include <Protocol/DevicePath.h>
#include <Protocol/DevicePathUtilities.h>

#include <string>

#include "HiiTestFixture.h"

namespace {
// The header spells a GUID as its bytes lie in memory, so the first three fields come out
// little-endian: 0x642237C7 gives c7372264 and 0x35D4 gives d435, while the last eight bytes keep
// their order. The name is written by character value instead, four digits each, so 'B' is 0042.
constexpr EFI_GUID mBmmGuid = {0x642237C7, 0x35D4, 0x472D, {0x83, 0x65, 0x12, 0xE0, 0xCC, 0xF2, 0x7A, 0x22}};
const std::u16string mBmmHeader = u"GUID=c7372264d4352d47836512e0ccf27a22&NAME=0042006d006d0044006100740061&PATH=";

std::u16string Take(EFI_STRING String) {
  if (String == nullptr) return u"<none>";
  std::u16string Text(String);
  FreePool(String);
  return Text;
}

using ConfigTest = HiiTest;

TEST_F(ConfigTest, BmmDataHeaderIsExact) {
  EFI_STRING Header = HiiBuildConfigHeader(&mBmmGuid, u"BmmData", nullptr);
  ASSERT_NE(Header, nullptr);
  // The allocation must fit exactly. "GUID=" with 32 digits is 37 characters, "&NAME=" and
  // "&PATH=" add 12 and the terminator 1, which makes 50; the seven letters of the name take four
  // digits each.
  EXPECT_EQ(Firmware.Boot().PoolSize(Header), (50 + 4 * 7) * sizeof(CHAR16));
  EXPECT_EQ(Take(Header), mBmmHeader);
}

TEST_F(ConfigTest, HeaderCarriesTheHandlesDevicePathInLowerCase) {
  // A vendor hardware node (type 1, sub-type 4, 20 bytes) and the end node.
  uint8_t Path[24] = {0x01, 0x04, 0x14, 0x00, 0xAB, 0xCD, 0xEF};
  const uint8_t EndNode[] = {0x7F, 0xFF, 0x04, 0x00};
  std::copy(std::begin(EndNode), std::end(EndNode), Path + 20);
  // Only the address of this variable matters: it serves as the handle the device path is
  // installed on.
  int Handle = 0;
  Firmware.InstallHandleProtocol(&Handle, gEfiDevicePathProtocolGuid, Path);
  // The path's size comes from the utilities protocol, as in firmware.
  EFI_DEVICE_PATH_UTILITIES_PROTOCOL Utilities = {};
  Utilities.GetDevicePathSize = [](CONST EFI_DEVICE_PATH_PROTOCOL *) EFIAPI -> UINTN { return 24; };
  Firmware.InstallProtocol(gEfiDevicePathUtilitiesProtocolGuid, &Utilities);
  DevicePathLibBind();
  // The 20-byte node is 4 header bytes, AB CD EF and 13 zero bytes, hence 26 zero digits before
  // the end node.
  EXPECT_EQ(Take(HiiBuildConfigHeader(&mBmmGuid, u"BmmData", &Handle)), mBmmHeader +
                                                                            u"010414"
                                                                            u"00abcdef" +
                                                                            std::u16string(26, u'0') + u"7fff0400");

  // A handle without a device path is a failure and gives null, unlike a null handle, which gives
  // a header that ends at "PATH=".
  int NoPath = 0;
  EXPECT_EQ(HiiBuildConfigHeader(&mBmmGuid, u"BmmData", &NoPath), nullptr);
}

// A header matches when it begins with the store's own text up to and including "&PATH="; whatever
// follows is ignored. The comparison is by exact characters, so upper-case digits fail, and a
// longer name fails where '&' is expected.
TEST_F(ConfigTest, HeaderMatching) {
  struct {
    const char *Name;
    std::u16string Header;
    bool Matches;
  } const Cases[] = {
      {"own header", mBmmHeader, true},
      {"other path", mBmmHeader + u"0104140000", true},
      {"followed by a request", mBmmHeader + u"00&OFFSET=0&WIDTH=2", true},
      {"upper-case digits", u"GUID=C7372264D4352D47836512E0CCF27A22&NAME=0042006D006D0044006100740061&PATH=", false},
      {"no PATH", u"GUID=c7372264d4352d47836512e0ccf27a22&NAME=0042006d006d0044006100740061", false},
      {"other name", u"GUID=c7372264d4352d47836512e0ccf27a22&NAME=0042006d006d0044006100740062&PATH=", false},
      {"other GUID", u"GUID=d7372264d4352d47836512e0ccf27a22&NAME=0042006d006d0044006100740061&PATH=", false},
      {"longer name", u"GUID=c7372264d4352d47836512e0ccf27a22&NAME=0042006d006d004400610074006100&PATH=", false},
      {"empty", u"", false},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    EXPECT_EQ(HiiConfigHeaderMatches(Case.Header.c_str()), Case.Matches);
    EXPECT_EQ(HiiMatchConfigHeader(Case.Header.c_str()), Case.Matches ? EFI_SUCCESS : EFI_NOT_FOUND);
  }
  // Without memory for the header to compare with, the own store's header is not called
  // foreign by the service that answers for it.
  Firmware.Boot().FailPoolAllocation(1);
  EXPECT_EQ(HiiMatchConfigHeader(mBmmHeader.c_str()), EFI_OUT_OF_RESOURCES);
  // The failure is used up by one allocation, so it has to be armed again for the second call.
  Firmware.Boot().FailPoolAllocation(1);
  // The boolean form has no way to report the lack of memory, so it answers false even for the
  // store's own header.
  EXPECT_FALSE(HiiConfigHeaderMatches(mBmmHeader.c_str()));
}

TEST_F(ConfigTest, CompareSection) {
  struct {
    const char16_t *First;
    const char16_t *Second;
    bool Equal;
  } const Cases[] = {
      {u"A=1&B=2", u"A=1&B=3", true},                                      // only the section from "A=" to "&B=" counts
      {u"x&A=1&B=2", u"A=1&B=2", true},                                    // the section may start anywhere
      {u"A=1&B=2", u"A=2&B=2", false},  {u"A=1&B=2", u"A=11&B=2", false},  // different lengths
      {u"A=1", u"A=1&B=2", false},                                         // stop marker missing in one
      {u"B=2", u"B=2", false},                                             // start marker missing in both
      {u"A=&B=", u"A=&B=", true},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(std::string(Case.First, Case.First + std::char_traits<char16_t>::length(Case.First)));
    // The section runs from the start marker up to the stop marker. In the first case both strings
    // yield "A=1", so the differing values of B do not count. Both markers must be present in both
    // strings, but the section between them may be empty.
    EXPECT_EQ(HiiCompareSection(Case.First, Case.Second, u"A=", u"&B="), Case.Equal);
  }
}

class BrowserValuesTest : public ConfigTest {
 protected:
  // 3576 is 0xDF8, the width expected in the request text below.
  std::vector<uint8_t> Record = std::vector<uint8_t>(3576);
  BrowserValuesTest() {
    // Multiplying by 7 modulo 256 repeats only after 256 bytes, so a shift by fewer bytes than
    // that shows up in the comparison.
    for (size_t Index = 0; Index < Record.size(); Index++) Record[Index] = uint8_t(Index * 7);
  }
};

TEST_F(BrowserValuesTest, SetThenGetRoundTrips) {
  HiiSetBrowserValues(&mBmmGuid, u"BmmData", Record.size(), Record.data());
  EXPECT_EQ(Hii.LastBlockToConfigInput,
            u"GUID=00000000000000000000000000000000&NAME=0000&PATH=00&OFFSET=0&WIDTH=0000000000000DF8");
  // The browser receives only the OFFSET, WIDTH and VALUE pairs.
  EXPECT_EQ(Hii.LastBrowserSet.substr(0, 38), u"OFFSET=0&WIDTH=0000000000000DF8&VALUE=");

  std::vector<uint8_t> Read(Record.size(), 0xEE);
  HiiGetBrowserValues(&mBmmGuid, u"BmmData", Read.size(), Read.data());
  EXPECT_EQ(Read, Record);
  // On the way back the template header is put in front again; with its closing '&' it is 56
  // characters long.
  EXPECT_EQ(Hii.LastConfigToBlockInput.substr(0, 56), u"GUID=00000000000000000000000000000000&NAME=0000&PATH=00&");
}

// A browser that holds no data answers with an empty string, not null. The conversion still runs,
// on the header alone, and leaves the buffer untouched.
TEST_F(BrowserValuesTest, EmptyBrowserGivesOnlyTheTemplate) {
  std::vector<uint8_t> Read(4, 0xEE);
  HiiGetBrowserValues(&mBmmGuid, u"BmmData", Read.size(), Read.data());
  EXPECT_EQ(Hii.LastConfigToBlockInput, u"GUID=00000000000000000000000000000000&NAME=0000&PATH=00&");
  EXPECT_EQ(Read, std::vector<uint8_t>(4, 0xEE));
  EXPECT_EQ(Take(HiiBrowserExchange(&mBmmGuid, u"BmmData", nullptr)), u"");
}

TEST_F(BrowserValuesTest, FailuresSendNothing) {
  Hii.BlockToConfigStatus = EFI_DEVICE_ERROR;
  HiiSetBrowserValues(&mBmmGuid, u"BmmData", Record.size(), Record.data());
  EXPECT_EQ(Hii.BrowserCallbackCalls, 0U);

  // Routing has to succeed again, so that the failed allocation is the only reason why nothing is
  // sent.
  Hii.BlockToConfigStatus = EFI_SUCCESS;
  size_t Live = Firmware.Boot().LivePoolCount();
  Firmware.Boot().FailPoolAllocation(1);
  HiiSetBrowserValues(&mBmmGuid, u"BmmData", Record.size(), Record.data());
  EXPECT_EQ(Hii.BrowserCallbackCalls, 0U);
  EXPECT_EQ(Firmware.Boot().LivePoolCount(), Live);

  // A refused set leaves the browser's data as it was, and frees what it built.
  Hii.BrowserSetStatus = EFI_ACCESS_DENIED;
  HiiSetBrowserValues(&mBmmGuid, u"BmmData", Record.size(), Record.data());
  // This is the first attempt that gets as far as the browser; the two before it stopped earlier.
  EXPECT_EQ(Hii.BrowserCallbackCalls, 1U);
  EXPECT_TRUE(Hii.BrowserData.empty());
  EXPECT_EQ(Firmware.Boot().LivePoolCount(), Live);
}

TEST_F(BrowserValuesTest, RoutingAnswerWithoutTheRequestHeaderIsNotSent) {
  // The header is 55 characters without a trailing '&'. An answer is only usable if it repeats
  // these, then has '&' at index 55 and pairs after it.
  const std::u16string Template = u"GUID=00000000000000000000000000000000&NAME=0000&PATH=00";
  struct {
    const char *Name;
    std::u16string Answer;
  } const Cases[] = {
      {"shorter than the header", u"OFFSET=0&WIDTH=0000000000000001&VALUE=00"},
      {"empty", u""},
      {"header alone", Template},
      {"other header", u"GUID=c7372264d4352d47836512e0ccf27a22&NAME=0000&PATH=00&OFFSET=0&WIDTH=1&VALUE=00"},
      {"header not followed by '&'", Template + u"OFFSET=0&WIDTH=1&VALUE=00"},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Hii.BlockToConfigResult = Case.Answer;
    size_t Live = Firmware.Boot().LivePoolCount();
    HiiSetBrowserValues(&mBmmGuid, u"BmmData", Record.size(), Record.data());
    EXPECT_EQ(Hii.BrowserCallbackCalls, 0U);
    EXPECT_EQ(Firmware.Boot().LivePoolCount(), Live);
  }
}

TEST_F(BrowserValuesTest, UnterminatedBrowserTextIsReadSafely) {
  const std::u16string Pairs = u"OFFSET=1&WIDTH=0000000000000002&VALUE=abcd";
  Hii.BrowserData[u"BmmData"] = Pairs;
  Hii.Unterminated = true;
  // Take reads up to a null, so the exchange must return a terminated copy even though the
  // browser's text has no terminator.
  EXPECT_EQ(Take(HiiBrowserExchange(&mBmmGuid, u"BmmData", nullptr)), Pairs);
  std::vector<uint8_t> Read(4, 0xEE);
  HiiGetBrowserValues(&mBmmGuid, u"BmmData", Read.size(), Read.data());
  // VALUE is a number with its highest digits first, while the buffer is little-endian: abcd at
  // offset 1 puts CD in byte 1 and AB in byte 2. Bytes 0 and 3 lie outside the pair and keep 0xEE.
  EXPECT_EQ(Read, (std::vector<uint8_t>{0xEE, 0xCD, 0xAB, 0xEE}));
}

class NoBrowserTest : public HiiTest {
 protected:
  NoBrowserTest() : HiiTest(false) {}
};

TEST_F(NoBrowserTest, ExchangeWithoutBrowserGivesNone) {
  uint8_t Byte = 0x5A;
  EXPECT_EQ(HiiBrowserExchange(&mBmmGuid, u"BmmData", nullptr), nullptr);
  HiiGetBrowserValues(&mBmmGuid, u"BmmData", 1, &Byte);
  EXPECT_EQ(Byte, 0x5A);
  // Null stops the read before any conversion, whereas an empty answer would still have sent the
  // template header.
  EXPECT_EQ(Hii.LastConfigToBlockInput, u"");
  // Setting sends nothing either: there is no browser to send to.
  HiiSetBrowserValues(&mBmmGuid, u"BmmData", 1, &Byte);
  EXPECT_EQ(Hii.BrowserCallbackCalls, 0U);
}
}  // namespace
