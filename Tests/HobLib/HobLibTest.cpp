// GUID HOB walks over hand-built HOB lists, including damaged ones.
#include <FakeFirmware.h>
#include <HostCpuFixture.h>
#include <Guid/HobList.h>
#include <Library/HobLib.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

constexpr EFI_GUID GuidA = {0xAAAAAAAA, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr EFI_GUID GuidB = {0xBBBBBBBB, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};

// Builds a HOB list: a hand-off HOB, then whatever the test appends, then the end HOB.
class HobListBuilder {
 public:
  explicit HobListBuilder(EFI_BOOT_MODE BootMode = 0) {
    EFI_HOB_HANDOFF_INFO_TABLE Handoff{};
    Handoff.Header = {EFI_HOB_TYPE_HANDOFF, sizeof(Handoff), 0};
    Handoff.Version = EFI_HOB_HANDOFF_TABLE_VERSION;
    Handoff.BootMode = BootMode;
    Append(&Handoff, sizeof(Handoff));
  }
  // A GUID HOB with Data, padded to 8 bytes as the producer does; returns its offset.
  size_t AddGuidHob(const EFI_GUID &Name, std::vector<uint8_t> Data) {
    size_t Length = (sizeof(EFI_HOB_GUID_TYPE) + Data.size() + 7) & ~size_t(7);
    EFI_HOB_GUID_TYPE Header{{EFI_HOB_TYPE_GUID_EXTENSION, (UINT16)Length, 0}, Name};
    size_t Offset = Append(&Header, sizeof(Header));
    Data.resize(Length - sizeof(Header), 0);
    Append(Data.data(), Data.size());
    return Offset;
  }
  size_t AddRawHeader(UINT16 Type, UINT16 Length, size_t Padding) {
    EFI_HOB_GENERIC_HEADER Header{Type, Length, 0};
    size_t Offset = Append(&Header, sizeof(Header));
    std::vector<uint8_t> Zero(Padding, 0);
    Append(Zero.data(), Zero.size());
    return Offset;
  }
  void *Finish() {
    EFI_HOB_GENERIC_HEADER End{EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(End), 0};
    Append(&End, sizeof(End));
    return Bytes.data();
  }
  uint8_t *At(size_t Offset) { return reinterpret_cast<uint8_t *>(Bytes.data()) + Offset; }

 private:
  size_t Append(const void *Data, size_t Size) {
    size_t Offset = Used;
    Bytes.resize((Used + Size + 7) / 8);
    std::memcpy(reinterpret_cast<uint8_t *>(Bytes.data()) + Used, Data, Size);
    Used += Size;
    return Offset;
  }
  std::vector<uint64_t> Bytes;  // 8-byte aligned storage, as HOB lists are
  size_t Used = 0;
};

class HobLibTest : public ::testing::Test {
 protected:
  HostCpuFixture Cpu;
  FakeFirmware Firmware;
};

TEST_F(HobLibTest, GetNextGuidHobWalksMatchesInOrder) {
  HobListBuilder Builder(0x11);
  size_t First = Builder.AddGuidHob(GuidA, {1, 2, 3});
  Builder.AddGuidHob(GuidB, {9});
  Builder.AddRawHeader(EFI_HOB_TYPE_CPU, 16, 8);
  size_t Second = Builder.AddGuidHob(GuidA, {4, 5, 6, 7, 8, 9, 10, 11, 12});
  void *List = Builder.Finish();

  VOID *Hob = GetNextGuidHob(&GuidA, List);
  ASSERT_EQ(Hob, Builder.At(First));
  EXPECT_EQ(GET_GUID_HOB_DATA_SIZE(Hob), 8U);  // three bytes padded to eight
  EXPECT_EQ(std::memcmp(GET_GUID_HOB_DATA(Hob), "\x01\x02\x03", 3), 0);
  EXPECT_EQ(static_cast<uint8_t *>(GET_GUID_HOB_DATA(Hob)), Builder.At(First) + 24);

  // The walk continues after a found HOB from the next one.
  Hob = GetNextGuidHob(&GuidA, GET_NEXT_HOB(Hob));
  ASSERT_EQ(Hob, Builder.At(Second));
  EXPECT_EQ(GET_GUID_HOB_DATA_SIZE(Hob), 16U);
  EXPECT_EQ(GetNextGuidHob(&GuidA, GET_NEXT_HOB(Hob)), nullptr);

  // A start that is itself a match is returned.
  EXPECT_EQ(GetNextGuidHob(&GuidA, Builder.At(Second)), Builder.At(Second));

  EFI_GUID Absent = {0xCCCCCCCC, 0, 0, {}};
  EXPECT_EQ(GetNextGuidHob(&Absent, List), nullptr);
}

// The image finds its HOB list once; the pointer is then kept for the rest of the run, so
// this one test covers the lookup from its failure to its cached success.
TEST_F(HobLibTest, HobListIsFoundOnceInTheConfigurationTable) {
  // Without a HOB list in the configuration table: the status line, then the status assertion.
  EXPECT_TRUE(Cpu.RunAndCatchHalt([] { HobLibBind(); }));
  EXPECT_EQ(Cpu.DebugOutput().rfind("\r\nASSERT_EFI_ERROR (Status = Not Found)\r\n", 0), 0U);
  EXPECT_EQ(Cpu.LastAssertion(), "!EFI_ERROR (Status)");

  static HobListBuilder Builder(0x11);
  size_t First = Builder.AddGuidHob(GuidB, {7});
  void *List = Builder.Finish();
  int Other = 0;
  Firmware.AddConfigurationTable(GuidA, &Other);
  Firmware.AddConfigurationTable(gEfiHobListGuid, List);
  HobLibBind();
  EXPECT_EQ(GetHobList(), List);
  EXPECT_EQ(GetFirstGuidHob(&GuidB), Builder.At(First));
  EXPECT_EQ(GetBootModeHob(), 0x11U);
  EXPECT_EQ(GetFirstGuidHob(&GuidA), nullptr);
}

// A length below the header would make the walk spin in place or stop inside a HOB; both end it.
struct DamagedCase {
  UINT16 Type;
  UINT16 Length;
};

class DamagedHobListTest : public HobLibTest, public ::testing::WithParamInterface<DamagedCase> {};

TEST_P(DamagedHobListTest, ShortLengthEndsTheWalk) {
  HobListBuilder Builder;
  Builder.AddRawHeader(GetParam().Type, GetParam().Length, 24);
  Builder.AddGuidHob(GuidA, {1});  // beyond the damage: never reached
  void *List = Builder.Finish();
  EXPECT_EQ(GetNextGuidHob(&GuidA, List), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Lengths, DamagedHobListTest,
                         ::testing::Values(DamagedCase{EFI_HOB_TYPE_CPU, 0}, DamagedCase{EFI_HOB_TYPE_CPU, 7},
                                           DamagedCase{EFI_HOB_TYPE_GUID_EXTENSION, 8},
                                           DamagedCase{EFI_HOB_TYPE_GUID_EXTENSION, 23}));

TEST_F(HobLibTest, NullStartAsserts) {
  EXPECT_TRUE(Cpu.RunAndCatchHalt([] { GetNextGuidHob(&GuidA, nullptr); }));
  EXPECT_EQ(Cpu.LastAssertion(), "HobStart != ((void *) 0)");
}

}  // namespace
