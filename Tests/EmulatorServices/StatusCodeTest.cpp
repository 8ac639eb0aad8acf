// The status-code protocol records what firmware reports, extended data included, and refuses a
// malformed data header without recording it.
#include "StatusCode/StatusCode.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Emulator;

namespace {

// The last eight bytes are printed in groups of two and six, so the log check further down expects
// 836E-8AB6F4662331 for them.
constexpr EFI_GUID CallerGuid = {0x462CAA21, 0x7614, 0x4503, {0x83, 0x6E, 0x8A, 0xB6, 0xF4, 0x66, 0x23, 0x31}};

// The members initialise in declaration order, and the later ones need the earlier: Scope and
// Service take Machine, and Protocol can be located only after Install has run.
class StatusCodeTest : public testing::Test {
 protected:
  Platform Machine;
  PlatformScope Scope{Machine};
  StatusCodeService &Service = StatusCode::Install(Machine);
  EFI_STATUS_CODE_RUNTIME_PROTOCOL *Protocol =
      Machine.LocateProtocol<EFI_STATUS_CODE_RUNTIME_PROTOCOL>(gEfiStatusCodeRuntimeProtocolGuid);
};

TEST_F(StatusCodeTest, RecordsEveryReportInOrder) {
  ASSERT_NE(Protocol, nullptr);
  std::vector<std::string> Log;
  Service.SetLogSink([&](const std::string &Line) { Log.push_back(Line); });

  EXPECT_EQ(Protocol->ReportStatusCode(EFI_PROGRESS_CODE, 0x03050007, 0, &CallerGuid, nullptr), EFI_SUCCESS);

  // A record with 4 bytes of extended data behind a 20-byte header.
  struct {
    // The header is 20 bytes (two 16-bit sizes and a 16-byte GUID), and the byte array needs no
    // padding, so the payload starts exactly where the header size says it does.
    EFI_STATUS_CODE_DATA Header;
    uint8_t Bytes[4];
  } Data{{20, 4, gEfiStatusCodeSpecificDataGuid}, {1, 2, 3, 4}};
  EXPECT_EQ(Protocol->ReportStatusCode(EFI_ERROR_CODE | EFI_ERROR_MAJOR, 0x03058002, 7, nullptr, &Data.Header),
            EFI_SUCCESS);

  const auto &Records = Service.Records();
  ASSERT_EQ(Records.size(), 2u);
  EXPECT_EQ(Records[0].Type, EFI_PROGRESS_CODE);
  EXPECT_EQ(Records[0].Value, 0x03050007u);
  // Fatal check, because the next line dereferences the optional.
  ASSERT_TRUE(Records[0].CallerId);
  EXPECT_EQ(std::memcmp(&*Records[0].CallerId, &CallerGuid, sizeof(EFI_GUID)), 0);
  EXPECT_FALSE(Records[0].DataType);
  EXPECT_EQ(Records[1].Instance, 7u);
  EXPECT_FALSE(Records[1].CallerId);
  ASSERT_TRUE(Records[1].DataType);
  EXPECT_EQ(Records[1].Data, (std::vector<uint8_t>{1, 2, 3, 4}));

  ASSERT_EQ(Log.size(), 2u);
  EXPECT_EQ(Log[0], "status code: progress 0x03050007 instance 0 caller 462CAA21-7614-4503-836E-8AB6F4662331");
  // The type passed in is split for the log: its code part gives the word "error" and its major
  // bit is printed as severity 0x80000000.
  EXPECT_NE(Log[1].find("error 0x03058002 instance 7 severity 0x80000000"), std::string::npos) << Log[1];
  EXPECT_NE(Log[1].find("4 bytes"), std::string::npos) << Log[1];
}

TEST_F(StatusCodeTest, MalformedDataHeaderIsRefused) {
  // A header size of 8 cannot cover the 20-byte header itself.
  EFI_STATUS_CODE_DATA Header{8, 0, gEfiStatusCodeSpecificDataGuid};
  EXPECT_EQ(Protocol->ReportStatusCode(EFI_PROGRESS_CODE, 1, 0, nullptr, &Header), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(Service.Records().empty());
}

}  // namespace
