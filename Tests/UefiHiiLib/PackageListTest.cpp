// Package-list registration, removal and listing.
#include <Library/MemoryAllocationLib.h>

#include "HiiTestFixture.h"

namespace {
// Checks how packages are joined into one registered list, and how lists are enumerated and
// removed. The inputs carry a four-byte length prefix that counts itself; registration strips it,
// puts a GUID and total length in front and adds an end package. The HII double keeps the
// resulting bytes by handle and counts the calls, so a test can tell a refused list from one that
// was never submitted.
constexpr EFI_GUID mListGuid = {0xA1A2A3A4, 0xB1B2, 0xC1C2, {1, 2, 3, 4, 5, 6, 7, 8}};

// Length-prefixed packages: a 4-byte prefix counting itself, then the package.
const uint8_t mFormsPackage[] = {0x0A, 0, 0, 0, 0x06, 0, 0, EFI_HII_PACKAGE_FORMS, 0x29, 0x02};
// The prefix 0x0B is 4 plus the package length 7, which the package header repeats in its own
// length field.
const uint8_t mGuidPackage[] = {0x0B, 0, 0, 0, 0x07, 0, 0, EFI_HII_PACKAGE_TYPE_GUID, 0xAA, 0xBB, 0xCC};
// A bare prefix describes a package of zero bytes, which adds nothing to a list.
const uint8_t mEmptyPackage[] = {0x04, 0, 0, 0};

using PackageListTest = HiiTest;

TEST_F(PackageListTest, RegistersHeaderPackagesInOrderAndEndPackage) {
  // Just the address matters: it serves as a unique driver handle to compare.
  int DriverHandle = 0;
  EFI_HII_HANDLE Handle =
      HiiRegisterPackages(&mListGuid, &DriverHandle, mFormsPackage, mEmptyPackage, mGuidPackage, nullptr);
  ASSERT_NE(Handle, nullptr);
  const FakeHii::PackageList &List = Hii.Lists.at(Handle);
  EXPECT_EQ(List.DriverHandle, &DriverHandle);

  std::vector<uint8_t> Expected = BytesOf(&mListGuid, sizeof(mListGuid));
  // The 20 is the list header, a 16-byte GUID and the 4-byte length itself. The total is 37,
  // stored as 25 00 00 00.
  const uint32_t Total = 20 + 6 + 7 + 4;
  for (int Index = 0; Index < 4; Index++) Expected.push_back(uint8_t(Total >> (8 * Index)));
  Expected.insert(Expected.end(), mFormsPackage + 4, mFormsPackage + sizeof(mFormsPackage));
  Expected.insert(Expected.end(), mGuidPackage + 4, mGuidPackage + sizeof(mGuidPackage));
  Expected.insert(Expected.end(), {0x04, 0x00, 0x00, 0xDF});
  EXPECT_EQ(List.Bytes, Expected);
}

// Empty packages alone, or a list ended at once by null, must return before the HII service is
// called.
TEST_F(PackageListTest, NothingToRegisterGivesNone) {
  EXPECT_EQ(HiiRegisterPackages(&mListGuid, nullptr, mEmptyPackage, mEmptyPackage, nullptr), nullptr);
  EXPECT_EQ(HiiRegisterPackages(&mListGuid, nullptr, nullptr), nullptr);
  EXPECT_EQ(Hii.NewPackageListCalls, 0U);
}

TEST_F(PackageListTest, PrefixBelowItsOwnSizeIsAnAssertion) {
  // A prefix of 3 would make the package -1 bytes long.
  const uint8_t Broken[] = {0x03, 0, 0, 0};
  // The broken package follows a valid one, so the check has to cover later entries as well as the
  // first.
  EXPECT_TRUE(Cpu.RunAndCatchHalt([&] { HiiRegisterPackages(&mListGuid, nullptr, mFormsPackage, Broken, nullptr); }));
  EXPECT_EQ(Cpu.LastAssertion(), "(Length >= sizeof(UINT32))");
  EXPECT_EQ(Hii.NewPackageListCalls, 0U);
}

// Covers two points of failure: the service refusing a finished list, which must then be freed,
// and the allocation failing before there is a list to submit. The call count therefore stays at
// 1.
TEST_F(PackageListTest, FailuresGiveNoneAndFreeTheList) {
  size_t Live = Firmware.Boot().LivePoolCount();
  Hii.NewPackageListStatus = EFI_OUT_OF_RESOURCES;
  EXPECT_EQ(HiiRegisterPackages(&mListGuid, nullptr, mFormsPackage, nullptr), nullptr);
  // Restored so that the second null result can come from the failed allocation alone.
  Hii.NewPackageListStatus = EFI_SUCCESS;
  Firmware.Boot().FailPoolAllocation(1);
  EXPECT_EQ(HiiRegisterPackages(&mListGuid, nullptr, mFormsPackage, nullptr), nullptr);
  EXPECT_EQ(Hii.NewPackageListCalls, 1U);
  EXPECT_EQ(Firmware.Boot().LivePoolCount(), Live);
}

// The array follows registration order and has one extra null element, hence three elements for
// two lists. The caller owns it and frees it.
TEST_F(PackageListTest, ListsHandlesEndedByNull) {
  EXPECT_EQ(HiiListPackageHandles(), nullptr);  // nothing registered: no size answer
  EFI_HII_HANDLE First = HiiRegisterPackages(&mListGuid, nullptr, mFormsPackage, nullptr);
  EFI_HII_HANDLE Second = HiiRegisterPackages(&mListGuid, nullptr, mGuidPackage, nullptr);
  EFI_HII_HANDLE *Handles = HiiListPackageHandles();
  ASSERT_NE(Handles, nullptr);
  EXPECT_EQ(Handles[0], First);
  EXPECT_EQ(Handles[1], Second);
  EXPECT_EQ(Handles[2], nullptr);
  EXPECT_EQ(Firmware.Boot().PoolSize(Handles), 3 * sizeof(EFI_HII_HANDLE));
  FreePool(Handles);
}

TEST_F(PackageListTest, UnregisterRemovesAndAssertsOnFailure) {
  EFI_HII_HANDLE Handle = HiiRegisterPackages(&mListGuid, nullptr, mFormsPackage, nullptr);
  HiiUnregisterPackages(Handle);
  EXPECT_TRUE(Hii.Lists.empty());
  // The handle is stale by now, so the service answers Not Found and the library turns that status
  // into an assertion.
  EXPECT_TRUE(Cpu.RunAndCatchHalt([&] { HiiUnregisterPackages(Handle); }));
  EXPECT_NE(Cpu.DebugOutput().find("ASSERT_EFI_ERROR (Status = Not Found)"), std::string::npos);
}
}  // namespace
