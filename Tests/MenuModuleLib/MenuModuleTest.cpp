// A menu installed from its descriptor on an emulated platform: what the handle and the HII
// database hold afterwards, the roll-back when a step fails, the vendor GUID given at set-up,
// and the signature check on the way back from This.
#include "Core/Platform.h"
#include "DevicePath/DevicePathProtocols.h"
#include "Hii/HiiService.h"

#include <HostCpuFixture.h>

#include <Library/DevicePathLib.h>
#include <Library/HiiPackageBuilder.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/MenuModuleLib.h>
#include <Library/UefiLib.h>
#include <Protocol/FormBrowserExtension.h>
#include <Library/UefiBootServicesTableLib.h>
#include <gtest/gtest.h>

#include <cstring>

namespace {

namespace H = HiiPackage;

// Form and string packages are built as constants and placed in descriptors; MenuModuleRecord
// turns a descriptor into a record, which MenuModuleInstall and MenuModuleUninstall then work on.
// The record holds the driver and HII handles, both null whenever the menu is not installed. The
// fixture sets up the emulated machine, its services and the library bindings for each menu test.
// The string-table test at the end needs no machine and compares package bytes only.
constexpr EFI_GUID FormSetGuid = {0x5A1E0001, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x01}};
constexpr EFI_GUID VendorGuid = {0x5A1E0002, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x02}};
// The form set's own GUID doubles as its class, so FindFormSetByClass can look it up by
// FormSetGuid.
constexpr EFI_GUID Classes[] = {FormSetGuid};

// clang-format off
constexpr auto Forms = H::FormPackage(H::FormSet(FormSetGuid, 2, 2, Classes, H::Form(1, 2)));
// clang-format on
constexpr const CHAR8 *Languages[] = {"en-US", "fr-FR"};
// Each row is a string id with its texts in the order of Languages. Id 2 is the title that the
// install test expects back.
constexpr H::StringRow<2> Rows[] = {{1, {u"English", u"Fran\u00e7ais"}}, {2, {u"Test menu", u"Menu d'essai"}}};
constexpr auto Strings = H::StringTable<Languages, Rows>();
constexpr auto Packages = H::Packages<Forms, Strings>();

// Packages that all are empty: the package list cannot be registered.
constexpr UINT8 EmptyPackage[] = {4, 0, 0, 0};
// A null pointer ends the list, as it does in the lists H::Packages makes.
constexpr const VOID *EmptyPackages[] = {EmptyPackage, nullptr};

constexpr UINTN TestSignature = SIGNATURE_32('T', 'M', 'C', 'B');

// Only fills the Callback slot; the tests check where the protocol lives and never call through
// it.
EFI_STATUS EFIAPI TestCallback(CONST EFI_HII_CONFIG_ACCESS_PROTOCOL *, EFI_BROWSER_ACTION, EFI_QUESTION_ID, UINT8,
                               EFI_IFR_TYPE_VALUE *, EFI_BROWSER_ACTION_REQUEST *) {
  return EFI_UNSUPPORTED;
}

constexpr MenuModuleDescriptor Descriptor(const EFI_GUID &DevicePathGuid, CONST VOID *CONST *List) {
  return {.Signature = TestSignature,
          .FormSetGuid = FormSetGuid,
          .DevicePathGuid = DevicePathGuid,
          .Packages = List,
          .ConfigAccess = {.ExtractConfig = MenuStorelessExtractConfig,
                           .RouteConfig = MenuStorelessRouteConfig,
                           .Callback = TestCallback}};
}

constexpr MenuModuleDescriptor mTestMenu = Descriptor(VendorGuid, Packages.List);
constexpr MenuModuleDescriptor mUnregistrable = Descriptor(VendorGuid, EmptyPackages);
// The vendor GUID is left zero here, so MenuModuleInstall must be given one.
constexpr MenuModuleDescriptor mVendorAtSetUp = Descriptor({}, Packages.List);

// MenuModule is the base, so a record from MenuModuleRecord can initialise it directly while Extra
// keeps its default. Extra shows whether install or uninstall writes past the module's part.
struct TestPrivate : MenuModule {
  UINTN Extra = 0x5EED;
};

class MenuModuleTest : public ::testing::Test {
 protected:
  // Scope refers to Machine, so Machine has to be declared first; it is then also destroyed after
  // Scope.
  Emulator::Platform Machine;
  Emulator::PlatformScope Scope{Machine};
  HostCpuFixture Cpu;

  // The device-path and HII services go onto the machine before the library bindings run, so a
  // binding that looks one up can find it.
  MenuModuleTest() {
    Emulator::DevicePathProtocols::Install(Machine);
    Emulator::Hii::Install(Machine);
    UefiBootServicesTableBind(Machine.CoreImageHandle(), &Machine.SystemTable());
    DevicePathLibBind();
    HiiLibInitialize();
  }
  // The streamed message is evaluated only when the check fails, so front() is not called on an
  // empty list.
  ~MenuModuleTest() override { EXPECT_TRUE(Machine.Faults().empty()) << Machine.Faults().front(); }

  // The handle whose device path is exactly the vendor path of Guid, or null.
  EFI_HANDLE HandleOfVendorPath(const EFI_GUID &Guid) {
    // A record made from a descriptor supplies a complete device path; only its GUID is replaced.
    MenuModule Probe = MenuModuleRecord(mTestMenu);
    Probe.DevicePath.Vendor.Guid = Guid;
    EFI_DEVICE_PATH_PROTOCOL *Remaining = &Probe.DevicePath.Vendor.Header;
    EFI_HANDLE Handle = nullptr;
    // LocateDevicePath accepts the longest matching prefix and moves Remaining past the part that
    // matched.
    if (EFI_ERROR(gBS->LocateDevicePath(&gEfiDevicePathProtocolGuid, &Remaining, &Handle))) return nullptr;
    // An exact match leaves just the end node. Anything else means the handle only covers a
    // leading part of the path.
    return Remaining->Type == END_DEVICE_PATH_TYPE ? Handle : nullptr;
  }
  // The driver handle the package list was registered on.
  EFI_HANDLE DriverOf(EFI_HII_HANDLE HiiHandle) {
    EFI_HANDLE Handle = nullptr;
    return EFI_ERROR(gHiiDatabase->GetPackageListHandle(gHiiDatabase, HiiHandle, &Handle)) ? nullptr : Handle;
  }
};

TEST_F(MenuModuleTest, InstallsPathAccessAndPackagesOnOneHandleAndRemovesThem) {
  TestPrivate Private = {MenuModuleRecord(mTestMenu)};
  ASSERT_EQ(MenuModuleInstall(Private), EFI_SUCCESS);
  ASSERT_NE(Private.DriverHandle, nullptr);
  ASSERT_NE(Private.HiiHandle, nullptr);
  EXPECT_EQ(HandleOfVendorPath(VendorGuid), Private.DriverHandle);
  VOID *Access = nullptr;
  EXPECT_EQ(gBS->HandleProtocol(Private.DriverHandle, &gEfiHiiConfigAccessProtocolGuid, &Access), EFI_SUCCESS);
  // The interface is the field inside Private, not a copy, so the record must stay alive while the
  // menu is installed.
  EXPECT_EQ(Access, &Private.ConfigAccess);
  EXPECT_EQ(DriverOf(Private.HiiHandle), Private.DriverHandle);
  // Both languages of the table, under the form set's GUID.
  PoolPtr<CHAR8> Supported(HiiSupportedLanguages(Private.HiiHandle));
  // The language list is a pool string, which the PoolPtr frees.
  ASSERT_TRUE(Supported);
  EXPECT_STREQ(Supported.Get(), "en-US;fr-FR");
  EFI_STRING_ID Title = 0, Help = 0;
  EFI_GUID Found{};
  EXPECT_TRUE(FindFormSetByClass(Private.HiiHandle, &FormSetGuid, &Title, &Help, &Found));
  EXPECT_EQ(Title, 2);

  // The refusal must leave both handles intact, since the uninstall below relies on them.
  EXPECT_EQ(MenuModuleInstall(Private), EFI_ALREADY_STARTED) << "installed already";

  MenuModuleUninstall(Private);
  EXPECT_EQ(Private.DriverHandle, nullptr);
  EXPECT_EQ(Private.HiiHandle, nullptr);
  EXPECT_EQ(HandleOfVendorPath(VendorGuid), nullptr);
  EXPECT_EQ(HiiListPackageHandles(), nullptr) << "no package list left";
  MenuModuleUninstall(Private);  // nothing left to remove
  EXPECT_EQ(Private.Extra, 0x5EEDu);
}

TEST_F(MenuModuleTest, AFailedStepLeavesNothingInstalled) {
  // The device path is on some handle already: nothing is installed.
  TestPrivate First = {MenuModuleRecord(mTestMenu)};
  ASSERT_EQ(MenuModuleInstall(First), EFI_SUCCESS);
  TestPrivate Second = {MenuModuleRecord(mTestMenu)};
  // Second's own handles are still null, so the refusal comes from the device path it shares with
  // First.
  EXPECT_EQ(MenuModuleInstall(Second), EFI_ALREADY_STARTED);
  EXPECT_EQ(Second.DriverHandle, nullptr);
  EXPECT_EQ(Second.HiiHandle, nullptr);
  // Second was never installed; uninstalling it must not remove First, although both have the same
  // path.
  MenuModuleUninstall(Second);
  EXPECT_EQ(HandleOfVendorPath(VendorGuid), First.DriverHandle) << "the first menu keeps its handle";
  // Frees the vendor path. The next install would otherwise stop with EFI_ALREADY_STARTED before
  // it reached the packages.
  MenuModuleUninstall(First);

  // The package list cannot be registered: the interfaces are uninstalled again.
  TestPrivate Unregistrable = {MenuModuleRecord(mUnregistrable)};
  EXPECT_EQ(MenuModuleInstall(Unregistrable), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Unregistrable.DriverHandle, nullptr);
  EXPECT_EQ(Unregistrable.HiiHandle, nullptr);
  // The path had been installed before the package list failed, so finding no handle shows the
  // roll-back.
  EXPECT_EQ(HandleOfVendorPath(VendorGuid), nullptr);
}

TEST_F(MenuModuleTest, VendorGuidGivenAtSetUp) {
  TestPrivate Private = {MenuModuleRecord(mVendorAtSetUp)};
  EXPECT_TRUE(Cpu.RunAndCatchHalt([&] { MenuModuleInstall(Private); })) << "no vendor GUID at all";
  EXPECT_EQ(Cpu.LastAssertion(), "(!IsZeroGuid(&Guid))");
  // The halt came before anything was installed, so the same record can be used again below.
  EXPECT_EQ(Private.DriverHandle, nullptr);

  ASSERT_EQ(MenuModuleInstall(Private, &VendorGuid), EFI_SUCCESS);
  EXPECT_EQ(HandleOfVendorPath(VendorGuid), Private.DriverHandle);
  MenuModuleUninstall(Private);
}

TEST_F(MenuModuleTest, BackFromThisChecksTheSignature) {
  TestPrivate Private = {MenuModuleRecord(mTestMenu)};
  EXPECT_EQ(MenuPrivateFromThis<TestPrivate>(&Private.ConfigAccess, TestSignature), &Private);

  TestPrivate *Found = &Private;
  // The halt comes before the assignment, so Found keeps its value.
  EXPECT_TRUE(Cpu.RunAndCatchHalt([&] { Found = MenuPrivateFromThis<TestPrivate>(&Private.ConfigAccess, 0); }));
  EXPECT_EQ(Cpu.LastAssertion(), "(Module->Signature == Signature)");
  // The signature is the right one here, so only the null pointer can trigger the assertion, and
  // it must do so before the signature is read through it.
  EXPECT_TRUE(Cpu.RunAndCatchHalt([&] { Found = MenuPrivateFromThis<TestPrivate>(nullptr, TestSignature); }));
  EXPECT_EQ(Cpu.LastAssertion(), "(This != nullptr)");
}

// IsResetRequired takes no arguments, so its answer has to come from a variable at file scope.
BOOLEAN mBrowserWantsReset = FALSE;
BOOLEAN EFIAPI IsResetRequired() { return mBrowserWantsReset; }

TEST_F(MenuModuleTest, BrowserResetRequiredAsksTheExtension) {
  // Has to run before the extension is installed; a missing one counts as no reset.
  EXPECT_FALSE(BrowserResetRequired()) << "no extension";
  FORM_BROWSER_EXTENSION_PROTOCOL Extension{};
  Extension.IsResetRequired = IsResetRequired;
  EFI_HANDLE Handle = nullptr;
  Machine.InstallProtocol(Handle, gFormBrowserExtensionProtocolGuid, &Extension);
  // Both answers in turn show that the extension is asked on each call and no earlier answer is
  // kept.
  for (BOOLEAN Wanted : {FALSE, TRUE}) {
    mBrowserWantsReset = Wanted;
    EXPECT_EQ(BrowserResetRequired(), Wanted);
  }
  // Puts back the shared value, and also lets BrowserResetReminder return at once.
  mBrowserWantsReset = FALSE;
  BrowserResetReminder();  // returns: nothing to reset
}

TEST(StringTable, EachLanguageIsTheSinglePackageOfItsColumn) {
  // The table's packages are byte for byte the single-language packages of each column, gaps in
  // the ids included.
  static constexpr const CHAR8 *Codes[] = {"en-US", "fr-FR", "de-DE"};
  // Ids jump from 2 to 300, and id 300 is empty in the first two columns, so both a gap and empty
  // strings are encoded. The arrays are static because template arguments need objects with static
  // storage.
  static constexpr H::StringRow<3> Table[] = {
      {1, {u"English", u"Fran\u00e7ais", u"Deutsch"}}, {2, {u"Yes", u"Oui", u"Ja"}}, {300, {u"", u"", u"Leer"}}};
  static constexpr auto Made = H::StringTable<Codes, Table>();
  static constexpr H::StringEntry English[] = {{1, u"English"}, {2, u"Yes"}, {300, u""}};
  static constexpr H::StringEntry French[] = {{1, u"Fran\u00e7ais"}, {2, u"Oui"}, {300, u""}};
  static constexpr H::StringEntry German[] = {{1, u"Deutsch"}, {2, u"Ja"}, {300, u"Leer"}};
  static constexpr auto En = HII_STRING_PACKAGE("en-US", English);
  static constexpr auto Fr = HII_STRING_PACKAGE("fr-FR", French);
  static constexpr auto De = HII_STRING_PACKAGE("de-DE", German);
  // The three packages lie back to back with no padding between them.
  static_assert(sizeof(Made.Data) == En.Size + Fr.Size + De.Size);
  const void *Expected[] = {En.Data, Fr.Data, De.Data};
  const size_t Sizes[] = {En.Size, Fr.Size, De.Size};
  for (size_t Index = 0; Index < 3; Index++) {
    EXPECT_EQ(std::memcmp(Made.Package(Index), Expected[Index], Sizes[Index]), 0) << Codes[Index];
  }

  static constexpr auto List = H::Packages<En, Made>();
  // One package from En, three from the table and the closing null make 5 entries.
  static_assert(sizeof(List.List) / sizeof(List.List[0]) == 5);
  EXPECT_EQ(List.List[0], En.Data);
  // En takes entry 0, so the table's package 2 lands at 1 + 2 = 3.
  EXPECT_EQ(List.List[3], Made.Package(2));
  EXPECT_EQ(List.List[4], nullptr);
}

}  // namespace
