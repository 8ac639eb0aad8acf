// The HII database protocol as firmware sees it on a platform: registration with a driver
// handle, update and removal, listing and export with size queries into canary-guarded
// buffers, notifications, refused lists that leave the database as it was, keyboard layouts.
#include "Hii/HiiService.h"
#include "HiiTestBytes.h"

#include <Protocol/DevicePath.h>

#include <gtest/gtest.h>

using namespace Emulator;
using namespace HiiTestBytes;

namespace {

// Guard buffers are filled with this byte, and so are handle slots that must stay unwritten, so a
// stray write shows up as a changed value.
constexpr uint8_t Canary = 0xA5;

// Holds what a test needs after the callback has returned. Only the length is taken from the
// package, so packages of one type are told apart by their sizes.
struct NotifyRecord {
  uint8_t Type;
  EFI_HII_HANDLE Handle;
  EFI_HII_DATABASE_NOTIFY_TYPE Kind;
  size_t PackageLength;
};
// Global because the notify signature has no context argument through which a fixture could be
// reached. It outlives each test, which is why SetUp clears it.
std::vector<NotifyRecord> gNotified;

// Reads the length through Package without a null check, so it suits only notifications that carry
// a package. The package GUID is dropped.
EFI_STATUS EFIAPI RecordNotify(UINT8 PackageType, CONST EFI_GUID *, CONST EFI_HII_PACKAGE_HEADER *Package,
                               EFI_HII_HANDLE Handle, EFI_HII_DATABASE_NOTIFY_TYPE NotifyType) {
  gNotified.push_back({PackageType, Handle, NotifyType, Package->Length});
  return EFI_SUCCESS;
}

// Gives each test a platform of its own with the HII service installed. Tests act through Db, the
// protocol firmware would see, and use Service to look at the state without going through the
// protocol.
class HiiDatabase : public testing::Test {
 protected:
  void SetUp() override {
    gNotified.clear();
    Service = &Hii::Install(Machine);
    Db = Machine.LocateProtocol<EFI_HII_DATABASE_PROTOCOL>(gEfiHiiDatabaseProtocolGuid);
    // A fatal assertion here skips the test body, which would otherwise call through a null Db.
    ASSERT_NE(Db, nullptr);
    ASSERT_NE(Machine.LocateProtocol(gEfiHiiStringProtocolGuid), nullptr);
    ASSERT_NE(Machine.LocateProtocol(gEfiHiiConfigRoutingProtocolGuid), nullptr);
  }

  // A function that returns a value cannot use the fatal ASSERT macros, so a refused list is
  // reported by EXPECT and the caller gets the handle as the call left it, starting from null.
  EFI_HII_HANDLE Register(const Bytes &Data, EFI_HANDLE Driver = nullptr) {
    EFI_HII_HANDLE Handle = nullptr;
    EXPECT_EQ(Db->NewPackageList(Db, List(Data), Driver, &Handle), EFI_SUCCESS);
    return Handle;
  }

  // Exports through the protocol: a size query, then a buffer with canaries on both sides.
  Bytes ExportThroughProtocol(EFI_HII_HANDLE Handle) {
    // The first expectation needs something to export. With an empty database the query succeeds
    // with size 0, and Size - 1 below would wrap, so call this only once a list is registered.
    UINTN Size = 0;
    EXPECT_EQ(Db->ExportPackageLists(Db, Handle, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
    // The extra 32 bytes are 16 guard bytes before the list and 16 after it. For a list of 100
    // bytes the export fills bytes 16 to 115 and the guards are 0 to 15 and 116 to 131.
    Bytes Buffer(Size + 32, Canary);
    // One byte too few must be refused and the needed size reported back. This call is given the
    // very start of the buffer, so anything a refused export wrote there would damage the leading
    // guard, which is checked further down.
    UINTN Short = Size - 1;
    EXPECT_EQ(
        Db->ExportPackageLists(Db, Handle, &Short, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(Buffer.data())),
        EFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(Short, Size);
    auto *Out = reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(Buffer.data() + 16);
    UINTN Exact = Size;
    EXPECT_EQ(Db->ExportPackageLists(Db, Handle, &Exact, Out), EFI_SUCCESS);
    EXPECT_EQ(Exact, Size);
    for (size_t Index = 0; Index < 16; ++Index) {
      EXPECT_EQ(Buffer[Index], Canary);
      EXPECT_EQ(Buffer[16 + Size + Index], Canary);
    }
    return Bytes(Buffer.begin() + 16, Buffer.begin() + 16 + Size);
  }

  // Members are built in this order and destroyed in reverse: Scope takes Machine, so it must be
  // declared after it and goes away before it.
  Platform Machine;
  PlatformScope Scope{Machine};
  HiiService *Service = nullptr;
  EFI_HII_DATABASE_PROTOCOL *Db = nullptr;

  // ListA is built from the packages above it, so it has to stay last. Its order, forms then
  // English then French, is what the update and notification tests count on.
  const Bytes English = MakeStringPackage("en-US", Cat({Ucs2(u"Hello"), End()}));
  const Bytes French = MakeStringPackage("fr-FR", Cat({Ucs2(u"Bonjour"), End()}));
  const Bytes Forms = FormsWithBufferStore(ListGuidA, StoreGuid, "Data", 8);
  const Bytes ListA = MakePackageList(ListGuidA, {Forms, English, French});
};

TEST_F(HiiDatabase, RegisteredListExportsAsRegistered) {
  EFI_HII_HANDLE Handle = Register(ListA);
  ASSERT_NE(Handle, nullptr);
  EXPECT_EQ(ExportThroughProtocol(Handle), ListA);
}

TEST_F(HiiDatabase, DriverHandleAddsItsDevicePathAndIsReportedBack) {
  // Two device path nodes. The first has the length 0x14, which is its 4-byte header plus the 16
  // bytes numbered 1 to 16; the second, 7F FF 04 00, is the end node.
  const Bytes Path = {0x01, 0x04, 0x14, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 0x7F, 0xFF, 4, 0};
  EFI_HANDLE Driver = nullptr;
  ASSERT_EQ(Machine.InstallProtocol(Driver, gEfiDevicePathProtocolGuid, const_cast<uint8_t *>(Path.data())),
            EFI_SUCCESS);
  EFI_HII_HANDLE Handle = Register(ListA, Driver);
  EFI_HANDLE Found = nullptr;
  EXPECT_EQ(Db->GetPackageListHandle(Db, Handle, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, Driver);
  // The database adds the driver's path as a package of its own, after the packages that were
  // handed in.
  EXPECT_EQ(ExportThroughProtocol(Handle),
            MakePackageList(ListGuidA, {Forms, English, French, MakePackage(EFI_HII_PACKAGE_DEVICE_PATH, Path)}));
  // Room for exactly one handle, which is enough because only one list has a device path package.
  UINTN Length = sizeof(EFI_HII_HANDLE);
  EFI_HII_HANDLE Listed = nullptr;
  EXPECT_EQ(Db->ListPackageLists(Db, EFI_HII_PACKAGE_DEVICE_PATH, nullptr, &Length, &Listed), EFI_SUCCESS);
  EXPECT_EQ(Listed, Handle);
  // An unknown handle is an invalid parameter for this call, whereas update, removal and export
  // with a buffer answer EFI_NOT_FOUND.
  EXPECT_EQ(Db->GetPackageListHandle(Db, reinterpret_cast<EFI_HII_HANDLE>(0x1), &Found), EFI_INVALID_PARAMETER);
}

TEST_F(HiiDatabase, ListingBySizeQueryTypeAndGuid) {
  // This GUID opens the body of the GUID package and is what the listing filter matches. It is not
  // the GUID of the list, which is ListGuidB.
  const EFI_GUID VendorGuid = {0xABCDEF01, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};
  Bytes Vendor;
  PutGuid(Vendor, VendorGuid);
  Vendor.push_back(0x42);
  EFI_HII_HANDLE A = Register(ListA);
  EFI_HII_HANDLE B = Register(MakePackageList(ListGuidB, {MakePackage(EFI_HII_PACKAGE_TYPE_GUID, Vendor)}));

  UINTN Length = 0;
  EXPECT_EQ(Db->ListPackageLists(Db, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &Length, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Length, 2 * sizeof(EFI_HII_HANDLE));
  EFI_HII_HANDLE Handles[4] = {};
  // Length still holds two handles from the size query while the array has four slots. The pattern
  // shows whether the call writes past the two it was allowed, which Handles[2] is compared for
  // below.
  std::memset(Handles, Canary, sizeof(Handles));
  EXPECT_EQ(Db->ListPackageLists(Db, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &Length, Handles), EFI_SUCCESS);
  EXPECT_EQ(Handles[0], A);
  EXPECT_EQ(Handles[1], B);
  EFI_HII_HANDLE Untouched;
  std::memset(&Untouched, Canary, sizeof(Untouched));
  EXPECT_EQ(Handles[2], Untouched);

  // One filter and its answer. Where Status is an error Expected is null, so the row also checks
  // that the output handle was left alone.
  struct Case {
    uint8_t Type;
    const EFI_GUID *Guid;
    EFI_STATUS Status;
    EFI_HII_HANDLE Expected;
  };
  // A well-formed GUID that no package carries, so the search runs and finds nothing instead of
  // being refused for its arguments.
  const EFI_GUID OtherGuid = {0x1, 0, 0, {0}};
  for (const Case &Each : {Case{EFI_HII_PACKAGE_STRINGS, nullptr, EFI_SUCCESS, A},
                           Case{EFI_HII_PACKAGE_TYPE_GUID, &VendorGuid, EFI_SUCCESS, B},
                           Case{EFI_HII_PACKAGE_TYPE_GUID, &OtherGuid, EFI_NOT_FOUND, nullptr},
                           Case{EFI_HII_PACKAGE_FONTS, nullptr, EFI_NOT_FOUND, nullptr},
                           Case{EFI_HII_PACKAGE_TYPE_GUID, nullptr, EFI_INVALID_PARAMETER, nullptr},
                           Case{EFI_HII_PACKAGE_FORMS, &VendorGuid, EFI_INVALID_PARAMETER, nullptr}}) {
    EFI_HII_HANDLE One = nullptr;
    UINTN Size = sizeof(One);
    EXPECT_EQ(Db->ListPackageLists(Db, Each.Type, Each.Guid, &Size, &One), Each.Status) << int(Each.Type);
    EXPECT_EQ(One, Each.Expected);
  }
  // Without a length pointer the call cannot report a size. The next case has enough length but no
  // buffer, which is an error and not a size query, unlike the length of 0 above.
  EXPECT_EQ(Db->ListPackageLists(Db, EFI_HII_PACKAGE_TYPE_ALL, nullptr, nullptr, nullptr), EFI_INVALID_PARAMETER);
  Length = sizeof(EFI_HII_HANDLE);
  EXPECT_EQ(Db->ListPackageLists(Db, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &Length, nullptr), EFI_INVALID_PARAMETER);
}

// The two calls differ on an empty database: listing finds nothing and says so, while exporting
// everything succeeds with zero bytes.
TEST_F(HiiDatabase, EmptyDatabaseListsNothing) {
  UINTN Length = 0;
  EXPECT_EQ(Db->ListPackageLists(Db, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &Length, nullptr), EFI_NOT_FOUND);
  UINTN Size = 0;
  EXPECT_EQ(Db->ExportPackageLists(Db, nullptr, &Size, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Size, 0u);
}

TEST_F(HiiDatabase, ExportOfAllIsEveryListInOrder) {
  Bytes ListB = MakePackageList(ListGuidB, {English});
  Register(ListA);
  Register(ListB);
  // A null handle asks for all lists. They follow one another in order of registration with
  // nothing between them, each with its own header and end package.
  EXPECT_EQ(ExportThroughProtocol(nullptr), Cat({ListA, ListB}));
  UINTN Size = 100;
  // A nonzero size with a null buffer is refused before the unknown handle matters; with a real
  // buffer the same handle gives EFI_NOT_FOUND.
  EXPECT_EQ(Db->ExportPackageLists(Db, reinterpret_cast<EFI_HII_HANDLE>(0x77), &Size, nullptr), EFI_INVALID_PARAMETER);
  Bytes Buffer(100);
  EXPECT_EQ(Db->ExportPackageLists(Db, reinterpret_cast<EFI_HII_HANDLE>(0x77), &Size,
                                   reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(Buffer.data())),
            EFI_NOT_FOUND);
}

TEST_F(HiiDatabase, RemovedHandleIsGoneAndNotReused) {
  EFI_HII_HANDLE First = Register(ListA);
  EXPECT_EQ(Db->RemovePackageList(Db, First), EFI_SUCCESS);
  EXPECT_EQ(Db->RemovePackageList(Db, First), EFI_NOT_FOUND);
  EFI_HII_HANDLE Second = Register(ListA);  // the same GUID may come back once removed
  // A handle kept from before the removal must not reach the new list, even though both were
  // registered from the same bytes.
  EXPECT_NE(Second, First);
  UINTN Size = 0;
  EXPECT_EQ(Db->ExportPackageLists(Db, First, &Size, nullptr), EFI_NOT_FOUND);
}

TEST_F(HiiDatabase, SecondListWithTheSameGuidIsRefused) {
  Register(ListA);
  EFI_HII_HANDLE Handle = nullptr;
  // The GUID identifies a list, so a second registration is refused even when the bytes are
  // identical, and the output handle stays null.
  EXPECT_EQ(Db->NewPackageList(Db, List(ListA), nullptr, &Handle), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Handle, nullptr);
  EXPECT_EQ(Service->Handles().size(), 1u);
}

TEST_F(HiiDatabase, UpdateReplacesPackagesOfTheSameTypeOnly) {
  EFI_HII_HANDLE Handle = Register(ListA);
  Bytes NewForms = MakePackage(EFI_HII_PACKAGE_FORMS, Op(EFI_IFR_END_OP, {}));
  EXPECT_EQ(Db->UpdatePackageList(Db, Handle, List(MakePackageList(ListGuidA, {NewForms}))), EFI_SUCCESS);
  // Packages of a type not in the update keep their order and the new ones go to the end: forms,
  // English, French becomes English, French, new forms. The German update then leaves new forms,
  // German.
  EXPECT_EQ(ExportThroughProtocol(Handle), MakePackageList(ListGuidA, {English, French, NewForms}));
  // Replacing the strings replaces both languages with the one given.
  Bytes German = MakeStringPackage("de-DE", Cat({Ucs2(u"Hallo"), End()}));
  EXPECT_EQ(Db->UpdatePackageList(Db, Handle, List(MakePackageList(ListGuidA, {German}))), EFI_SUCCESS);
  EXPECT_EQ(ExportThroughProtocol(Handle), MakePackageList(ListGuidA, {NewForms, German}));
  EXPECT_EQ(Db->UpdatePackageList(Db, reinterpret_cast<EFI_HII_HANDLE>(0x5), List(ListA)), EFI_NOT_FOUND);
  EXPECT_EQ(Db->UpdatePackageList(Db, Handle, nullptr), EFI_INVALID_PARAMETER);
}

// Damaged lists: refused by NewPackageList and by UpdatePackageList, the database unchanged.
TEST_F(HiiDatabase, MalformedListsChangeNothing) {
  EFI_HII_HANDLE Handle = Register(ListA);
  // Taken through the service so that the comparison in the loop does not depend on the protocol
  // calls under test.
  const Bytes Before = Service->Export(Handle);
  // Data is passed by value, so each row damages its own copy and Good stays intact. The offset
  // and values must lie inside the data, since nothing is inserted.
  auto Patched = [](Bytes Data, size_t Offset, std::initializer_list<uint8_t> Values) {
    std::copy(Values.begin(), Values.end(), Data.begin() + Offset);
    return Data;
  };
  // Uses another GUID than the registered list. With ListGuidA each row would be refused as a
  // duplicate, with the same status, and the damage would go untested.
  const Bytes Good = MakePackageList(ListGuidB, {Forms, English});
  // The list header is 20 bytes, a 16-byte GUID and a 4-byte length, and the forms package comes
  // first. In the table, offset 16 is the list length, 20 the three length bytes of the first
  // package and 24 its first opcode; English + 52 is the first string block, after 46 fixed header
  // bytes and the 6 of "en-US" with its NUL.
  const size_t EnglishAt = 20 + Forms.size();
  const std::vector<std::pair<const char *, Bytes>> Corruptions = {
      {"list length past the end", Patched(Good, 16, {0xFF, 0xFF, 0, 0})},
      {"list length short", Patched(Good, 16, {0x18, 0, 0, 0})},
      {"package length past the list", Patched(Good, 20, {0xFF, 0xFF, 0})},
      {"package length below its header", Patched(Good, 20, {0x02, 0, 0})},
      {"opcode length zero", Patched(Good, 24 + 1, {0x00})},
      {"string block of unknown type", Patched(Good, EnglishAt + 52, {0x55})},
      {"string header size past the package", Patched(Good, EnglishAt + 4, {0xFF, 0xFF, 0, 0})},
      {"end package missing", Patched(Good, Good.size() - 1, {0x80})},
  };
  for (const auto &[Name, Data] : Corruptions) {
    SCOPED_TRACE(Name);
    EFI_HII_HANDLE New = nullptr;
    EXPECT_EQ(Db->NewPackageList(Db, List(Data), nullptr, &New), EFI_INVALID_PARAMETER);
    EXPECT_EQ(New, nullptr);
    Bytes Update = Data;
    // The update carries the GUID of the registered list, so a refusal cannot come from a
    // differing GUID.
    std::memcpy(Update.data(), &ListGuidA, sizeof(EFI_GUID));
    EXPECT_EQ(Db->UpdatePackageList(Db, Handle, List(Update)), EFI_INVALID_PARAMETER);
    EXPECT_EQ(Service->Handles().size(), 1u);
    EXPECT_EQ(Service->Export(Handle), Before);
  }
  EXPECT_TRUE(gNotified.empty());
}

// An update of a registered list with a forms package of many opcodes is checked where it
// differs from the registered one: damage in its middle is refused with the list unchanged, a
// splice there is taken, and a second update checks against the first.
TEST_F(HiiDatabase, UpdatedFormsAreCheckedWhereTheyDiffer) {
  // 200 texts, Middle texts whose third byte is Fill, 200 texts.
  auto FormsOf = [](size_t Middle, uint8_t Fill) {
    // The first 200 and last 200 opcodes are the same bytes for each Middle and Fill, so two such
    // packages differ only between them.
    Bytes Body;
    for (size_t Index = 0; Index < 400 + Middle; ++Index) {
      const bool InMiddle = Index >= 200 && Index < 200 + Middle;
      // The last texts are numbered from 0x400, whatever the middle holds.
      const size_t Number = Index < 200 + Middle ? Index : 0x400 + Index - 200 - Middle;
      // Each opcode is 8 bytes, a 2-byte header and 6 of payload, and the offsets computed below
      // rely on that. The number is stored low byte first: 0x412 becomes 0x12, 0x04.
      Bytes Text = Op(EFI_IFR_TEXT_OP, {uint8_t(Number), uint8_t(Number >> 8), InMiddle ? Fill : uint8_t(0), 0, 0, 0});
      Body.insert(Body.end(), Text.begin(), Text.end());
    }
    return MakePackage(EFI_HII_PACKAGE_FORMS, Body);
  };
  const Bytes Large = MakePackageList(ListGuidA, {FormsOf(200, 0), English});
  EFI_HII_HANDLE Handle = Register(Large);
  Bytes Damaged = Large;
  // 20 bytes of list header, 4 of package header and 300 opcodes of 8 give 2424; one more is the
  // length byte, at 2425. Opcode 300 lies in the middle part, which covers 200 to 399.
  Damaged[20 + 4 + 300 * 8 + 1] = 0x01;  // the 301st opcode's length below its header
  EXPECT_EQ(Db->UpdatePackageList(Db, Handle, List(Damaged)), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Service->Export(Handle), Large);

  // The middle opcodes with other bytes, then fewer opcodes, then more.
  for (const auto &[Count, Fill] : {std::pair{200, 7}, std::pair{50, 7}, std::pair{500, 8}}) {
    const Bytes Spliced = MakePackageList(ListGuidA, {FormsOf(size_t(Count), uint8_t(Fill)), English});
    EXPECT_EQ(Db->UpdatePackageList(Db, Handle, List(Spliced)), EFI_SUCCESS);
    EXPECT_EQ(Service->Export(Handle), Spliced);
    // Counted back from the end: the 4-byte end package, the English package, then the last 8-byte
    // opcode, whose second byte is its length. The value 0x7F claims 127 bytes where 8 remain.
    Bytes Broken = Spliced;
    Broken[Broken.size() - English.size() - 4 - 8 + 1] = 0x7F;  // the last opcode runs past its package
    EXPECT_EQ(Db->UpdatePackageList(Db, Handle, List(Broken)), EFI_INVALID_PARAMETER);
    EXPECT_EQ(Service->Export(Handle), Spliced);
  }
}

TEST_F(HiiDatabase, NotificationsByKindAndType) {
  // Each registration listens for one package type and one kind of event, so a record shows that
  // both filters matched.
  EFI_HANDLE NewStrings = nullptr, AnyRemove = nullptr, Adds = nullptr, Exports = nullptr;
  ASSERT_EQ(Db->RegisterPackageNotify(Db, EFI_HII_PACKAGE_STRINGS, nullptr, RecordNotify,
                                      EFI_HII_DATABASE_NOTIFY_NEW_PACK, &NewStrings),
            EFI_SUCCESS);
  ASSERT_EQ(Db->RegisterPackageNotify(Db, EFI_HII_PACKAGE_TYPE_ALL, nullptr, RecordNotify,
                                      EFI_HII_DATABASE_NOTIFY_REMOVE_PACK, &AnyRemove),
            EFI_SUCCESS);
  ASSERT_EQ(Db->RegisterPackageNotify(Db, EFI_HII_PACKAGE_FORMS, nullptr, RecordNotify,
                                      EFI_HII_DATABASE_NOTIFY_ADD_PACK, &Adds),
            EFI_SUCCESS);
  ASSERT_EQ(Db->RegisterPackageNotify(Db, EFI_HII_PACKAGE_FORMS, nullptr, RecordNotify,
                                      EFI_HII_DATABASE_NOTIFY_EXPORT_PACK, &Exports),
            EFI_SUCCESS);

  EFI_HII_HANDLE Handle = Register(ListA);
  // The forms package arrives as new too, but the forms listener asked for the add kind, which is
  // used for packages brought by an update.
  ASSERT_EQ(gNotified.size(), 2u);  // the two string packages
  EXPECT_EQ(gNotified[0].Kind, EFI_HII_DATABASE_NOTIFY_NEW_PACK);
  EXPECT_EQ(gNotified[0].Handle, Handle);
  EXPECT_EQ(gNotified[0].PackageLength, English.size());
  EXPECT_EQ(gNotified[1].PackageLength, French.size());

  gNotified.clear();
  Bytes NewForms = MakePackage(EFI_HII_PACKAGE_FORMS, Op(EFI_IFR_END_OP, {}));
  ASSERT_EQ(Db->UpdatePackageList(Db, Handle, List(MakePackageList(ListGuidA, {NewForms}))), EFI_SUCCESS);
  ASSERT_EQ(gNotified.size(), 2u);  // the old forms removed, the new ones added
  EXPECT_EQ(gNotified[0].Kind, EFI_HII_DATABASE_NOTIFY_REMOVE_PACK);
  EXPECT_EQ(gNotified[0].PackageLength, Forms.size());
  EXPECT_EQ(gNotified[1].Kind, EFI_HII_DATABASE_NOTIFY_ADD_PACK);
  EXPECT_EQ(gNotified[1].PackageLength, NewForms.size());

  gNotified.clear();
  // The helper exports three times, as a size query, with a short buffer and in full. A single
  // record shows that the two refused calls notify nobody.
  ExportThroughProtocol(Handle);
  ASSERT_EQ(gNotified.size(), 1u);
  EXPECT_EQ(gNotified[0].Kind, EFI_HII_DATABASE_NOTIFY_EXPORT_PACK);

  gNotified.clear();
  // This was the only listener for removals, so removing the list afterwards must leave the record
  // empty. A second unregistration finds nothing.
  EXPECT_EQ(Db->UnregisterPackageNotify(Db, AnyRemove), EFI_SUCCESS);
  EXPECT_EQ(Db->UnregisterPackageNotify(Db, AnyRemove), EFI_NOT_FOUND);
  EXPECT_EQ(Db->RemovePackageList(Db, Handle), EFI_SUCCESS);
  EXPECT_TRUE(gNotified.empty());

  // Three refusals: a kind of 0, a GUID package type without the GUID to match, and a missing
  // callback.
  EFI_HANDLE Bad = nullptr;
  EXPECT_EQ(Db->RegisterPackageNotify(Db, EFI_HII_PACKAGE_FORMS, nullptr, RecordNotify, 0, &Bad),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Db->RegisterPackageNotify(Db, EFI_HII_PACKAGE_TYPE_GUID, nullptr, RecordNotify,
                                      EFI_HII_DATABASE_NOTIFY_NEW_PACK, &Bad),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(
      Db->RegisterPackageNotify(Db, EFI_HII_PACKAGE_FORMS, nullptr, nullptr, EFI_HII_DATABASE_NOTIFY_NEW_PACK, &Bad),
      EFI_INVALID_PARAMETER);
}

TEST_F(HiiDatabase, KeyboardLayoutsAreFoundReadAndSelected) {
  const EFI_GUID LayoutGuid = {0x1A2B3C4D, 0x5E6F, 0x7A8B, {1, 2, 3, 4, 5, 6, 7, 8}};
  Bytes Layout;
  // The layout header is 2 bytes of length, 16 of GUID, a 4-byte offset and a 1-byte descriptor
  // count, 23 in all. One 16-byte descriptor makes 39, so the offset points at the end of the
  // layout.
  Put16(Layout, 23 + 16);  // header and one descriptor
  PutGuid(Layout, LayoutGuid);
  Put32(Layout, 23 + 16);
  Layout.push_back(1);
  Bytes Descriptor(16, 0x11);
  Layout.insert(Layout.end(), Descriptor.begin(), Descriptor.end());
  Bytes Keyboard;
  // The package body starts with a 16-bit count of layouts, and the layouts follow it directly.
  Put16(Keyboard, 1);
  Keyboard.insert(Keyboard.end(), Layout.begin(), Layout.end());
  Register(MakePackageList(ListGuidB, {MakePackage(EFI_HII_PACKAGE_KEYBOARD_LAYOUT, Keyboard)}));

  // The length is in bytes, not in GUIDs, so one layout asks for 16.
  UINT16 Length = 0;
  EXPECT_EQ(Db->FindKeyboardLayouts(Db, &Length, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Length, sizeof(EFI_GUID));
  EFI_GUID Found{};
  EXPECT_EQ(Db->FindKeyboardLayouts(Db, &Length, &Found), EFI_SUCCESS);
  EXPECT_EQ(std::memcmp(&Found, &LayoutGuid, sizeof(Found)), 0);

  UINT16 Size = 0;
  // A null GUID means the selected layout. Registering a layout does not select it, so this fails
  // until SetKeyboardLayout has been called.
  EXPECT_EQ(Db->GetKeyboardLayout(Db, nullptr, &Size, nullptr), EFI_NOT_FOUND);  // none selected yet
  EXPECT_EQ(Db->GetKeyboardLayout(Db, &LayoutGuid, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, Layout.size());
  EXPECT_EQ(Db->SetKeyboardLayout(Db, &LayoutGuid), EFI_SUCCESS);
  // Size was filled in by the query by GUID; the read then goes through the null GUID, which shows
  // that the selection took effect.
  Bytes Read(Size);
  EXPECT_EQ(Db->GetKeyboardLayout(Db, nullptr, &Size, reinterpret_cast<EFI_HII_KEYBOARD_LAYOUT *>(Read.data())),
            EFI_SUCCESS);
  EXPECT_EQ(Read, Layout);
  const EFI_GUID Unknown = {0x9, 0, 0, {0}};
  EXPECT_EQ(Db->SetKeyboardLayout(Db, &Unknown), EFI_NOT_FOUND);
}

}  // namespace
