// Status-code reports as the status-code service receives them.
#include <FakeFirmware.h>
#include <HostCpuFixture.h>
#include <Library/ReportStatusCodeLib.h>
#include <Protocol/StatusCode.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

struct Report {
  EFI_STATUS_CODE_TYPE Type;
  EFI_STATUS_CODE_VALUE Value;
  UINT32 Instance;
  EFI_GUID CallerId;
  bool HasData;
  std::vector<uint8_t> Record;  // header and extended data, as received
};

struct FakeStatusCode {
  static inline std::vector<Report> Reports;
  static inline EFI_STATUS Answer = EFI_SUCCESS;
  static EFI_STATUS EFIAPI ReportStatusCode(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                            CONST EFI_GUID *CallerId, CONST EFI_STATUS_CODE_DATA *Data) {
    Report R{Type, Value, Instance, *CallerId, Data != nullptr, {}};
    if (Data != nullptr) {
      auto *Bytes = reinterpret_cast<const uint8_t *>(Data);
      R.Record.assign(Bytes, Bytes + Data->HeaderSize + Data->Size);
    }
    Reports.push_back(R);
    return Answer;
  }
};

bool SameGuid(const EFI_GUID &A, const EFI_GUID &B) { return std::memcmp(&A, &B, sizeof(EFI_GUID)) == 0; }

class ReportStatusCodeTest : public ::testing::Test {
 protected:
  ReportStatusCodeTest() {
    FakeStatusCode::Reports.clear();
    FakeStatusCode::Answer = EFI_SUCCESS;
    Protocol.ReportStatusCode = FakeStatusCode::ReportStatusCode;
  }
  void Install() { Firmware.InstallProtocol(gEfiStatusCodeRuntimeProtocolGuid, &Protocol); }

  HostCpuFixture Cpu;
  FakeFirmware Firmware;
  EFI_STATUS_CODE_RUNTIME_PROTOCOL Protocol{};
};

constexpr EFI_STATUS_CODE_VALUE UserSetup = 0x03050007;
constexpr EFI_GUID DataGuid = {0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};

// The service is located on first use, a failed lookup is retried, and a found one is kept.
// One test, because the found service stays with the image for the rest of the run.
TEST_F(ReportStatusCodeTest, ReportsThroughTheServiceOnceFound) {
  EXPECT_EQ(ReportStatusCode(EFI_PROGRESS_CODE, UserSetup), EFI_UNSUPPORTED);
  EXPECT_EQ(Firmware.LocateProtocolCalls(gEfiStatusCodeRuntimeProtocolGuid), 1U);

  Install();
  FakeStatusCode::Answer = EFI_DEVICE_ERROR;  // the service's status comes back unchanged
  EXPECT_EQ(ReportStatusCode(EFI_PROGRESS_CODE, UserSetup), EFI_DEVICE_ERROR);
  FakeStatusCode::Answer = EFI_SUCCESS;
  EXPECT_EQ(ReportStatusCode(EFI_ERROR_CODE | 0x40000000, 0x1234), EFI_SUCCESS);
  EXPECT_EQ(Firmware.LocateProtocolCalls(gEfiStatusCodeRuntimeProtocolGuid), 2U);

  ASSERT_EQ(FakeStatusCode::Reports.size(), 2U);
  const Report &First = FakeStatusCode::Reports[0];
  EXPECT_EQ(First.Type, EFI_PROGRESS_CODE);
  EXPECT_EQ(First.Value, UserSetup);
  EXPECT_EQ(First.Instance, 0U);
  EXPECT_TRUE(SameGuid(First.CallerId, gStatusCodeCallerGuid));
  EXPECT_FALSE(First.HasData);
  EXPECT_EQ(FakeStatusCode::Reports[1].Type, EFI_ERROR_CODE | 0x40000000);

  // Only progress, error and debug codes are sent.
  for (EFI_STATUS_CODE_TYPE Type : {0x0U, 0x4U, 0xFFU, 0x100U}) {
    EXPECT_EQ(ReportStatusCode(Type, UserSetup), EFI_UNSUPPORTED) << Type;
  }
  EXPECT_EQ(ReportStatusCode(EFI_DEBUG_CODE, 1), EFI_SUCCESS);
  EXPECT_EQ(FakeStatusCode::Reports.size(), 3U);

  // The extended form: a 20-byte header naming the data GUID, then the data.
  const uint8_t Data[3] = {0xA1, 0xA2, 0xA3};
  EXPECT_EQ(ReportStatusCodeEx(EFI_PROGRESS_CODE, UserSetup, 7, nullptr, &DataGuid, Data, sizeof(Data)), EFI_SUCCESS);
  const Report &Extended = FakeStatusCode::Reports.back();
  EXPECT_EQ(Extended.Instance, 7U);
  EXPECT_TRUE(SameGuid(Extended.CallerId, gStatusCodeCallerGuid));
  std::vector<uint8_t> Expected = {20, 0, 3, 0};
  auto *GuidBytes = reinterpret_cast<const uint8_t *>(&DataGuid);
  Expected.insert(Expected.end(), GuidBytes, GuidBytes + 16);
  Expected.insert(Expected.end(), Data, Data + 3);
  EXPECT_EQ(Extended.Record, Expected);
  // Below TPL_NOTIFY the record lives in pool, freed after the report.
  EXPECT_EQ(Firmware.Boot().PoolAllocationCalls(), 1U);
  EXPECT_EQ(Firmware.Boot().LivePoolCount(), 0U);

  // Above TPL_NOTIFY no pool is used: 492 bytes still fit the stack record, 493 do not.
  std::vector<uint8_t> Large(493, 0x5A);
  Firmware.SetCurrentTpl(TPL_HIGH_LEVEL);
  EXPECT_EQ(ReportStatusCodeEx(EFI_ERROR_CODE, 2, 0, &DataGuid, &DataGuid, Large.data(), 492), EFI_SUCCESS);
  EXPECT_EQ(FakeStatusCode::Reports.back().Record.size(), 512U);
  EXPECT_TRUE(SameGuid(FakeStatusCode::Reports.back().CallerId, DataGuid));
  size_t ReportCount = FakeStatusCode::Reports.size();
  EXPECT_EQ(ReportStatusCodeEx(EFI_ERROR_CODE, 2, 0, nullptr, &DataGuid, Large.data(), 493), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(FakeStatusCode::Reports.size(), ReportCount);
  EXPECT_EQ(Cpu.DebugOutput(), "Status code extended data is too large to be reported!\r\n");
  EXPECT_EQ(Firmware.Boot().PoolAllocationCalls(), 1U);
  EXPECT_EQ(Firmware.CurrentTpl(), TPL_HIGH_LEVEL);  // the TPL probe restores what it found

  // At TPL_NOTIFY pool is still used, and a failed allocation falls back to the stack record.
  Firmware.SetCurrentTpl(TPL_NOTIFY);
  Firmware.Boot().FailPoolAllocation(2);
  EXPECT_EQ(ReportStatusCodeEx(EFI_ERROR_CODE, 2, 0, nullptr, &DataGuid, Large.data(), 492), EFI_SUCCESS);
  EXPECT_EQ(ReportStatusCodeEx(EFI_ERROR_CODE, 2, 0, nullptr, &DataGuid, Large.data(), 493), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Firmware.Boot().PoolAllocationCalls(), 3U);
  EXPECT_EQ(ReportStatusCodeEx(EFI_ERROR_CODE, 2, 0, nullptr, &DataGuid, Large.data(), 493), EFI_SUCCESS);
  EXPECT_EQ(FakeStatusCode::Reports.back().Record.size(), 513U);
  EXPECT_EQ(Firmware.Boot().LivePoolCount(), 0U);

  // Data too long for the record's 16-bit size field is refused rather than misreported.
  std::vector<uint8_t> Huge(0x10000, 1);
  EXPECT_EQ(ReportStatusCodeEx(EFI_ERROR_CODE, 2, 0, nullptr, &DataGuid, Huge.data(), Huge.size()),
            EFI_INVALID_PARAMETER);
}

TEST_F(ReportStatusCodeTest, ExtendedDataArgumentsMustAgree) {
  Install();
  const uint8_t Data[1] = {1};
  EXPECT_TRUE(Cpu.RunAndCatchHalt([] { ReportStatusCodeEx(EFI_PROGRESS_CODE, 1, 0, nullptr, &DataGuid, nullptr, 4); }));
  EXPECT_EQ(Cpu.LastAssertion(), "!((ExtendedData == ((void *) 0)) && (ExtendedDataSize != 0))");
  EXPECT_TRUE(Cpu.RunAndCatchHalt([&] { ReportStatusCodeEx(EFI_PROGRESS_CODE, 1, 0, nullptr, &DataGuid, Data, 0); }));
  EXPECT_EQ(Cpu.LastAssertion(), "!((ExtendedData != ((void *) 0)) && (ExtendedDataSize == 0))");
}

TEST_F(ReportStatusCodeTest, MissingPoolServicesAreUnsupported) {
  Install();
  const uint8_t Data[1] = {1};
  Firmware.Boot().Table().FreePool = nullptr;
  EXPECT_EQ(ReportStatusCodeEx(EFI_PROGRESS_CODE, 1, 0, nullptr, &DataGuid, Data, 1), EFI_UNSUPPORTED);
  EXPECT_TRUE(FakeStatusCode::Reports.empty());
}

}  // namespace
