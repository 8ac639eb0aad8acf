// The handle and protocol database: handle order, size queries, notifications, the multiple
// interface forms and LocateDevicePath.
#include "CoreFixture.h"

#include <deque>
#include <map>

using namespace CoreTest;

namespace {

// Builds small handle databases through the boot services and checks what the look-up services
// report about them. Addresses of the fixture's integers stand in as interfaces, so results are
// compared by pointer. The device-path suites install paths on several handles, some after
// replaying a history of changes, and then pass one source path to a shared helper that checks the
// status, the handle found and how far the path moved. Expected handles are given as indices,
// because the real ones exist only once the test body has created them.
class HandleDatabase : public CoreFixture {
 protected:
  // Just the addresses matter, as interface pointers that can be told apart; the values are not
  // read.
  int A1 = 0, B2 = 0, A3 = 0;

  // LocateDevicePath for ProtocolA on a copy of Source: the status, the handle found and how
  // far the path was advanced.
  void ExpectLocated(std::vector<uint8_t> Source, EFI_STATUS Status, EFI_HANDLE Device, size_t RemainingOffset) {
    // Source was passed by value, so Path walks a private copy and the parameter tables stay
    // unchanged.
    EFI_DEVICE_PATH_PROTOCOL *Path = AsPath(Source);
    EFI_HANDLE Found = nullptr;
    EXPECT_EQ(Bs.LocateDevicePath(&ProtocolA, &Path, &Found), Status);
    // The advance is measured in bytes from the start of the copy: past an ACPI node (12) and a
    // PCI node (6) it is 18. Where nothing is found, the cases expect 0, a path left where it was.
    EXPECT_EQ(reinterpret_cast<uint8_t *>(Path) - Source.data(), ptrdiff_t(RemainingOffset));
    EXPECT_EQ(Found, Device);
  }
};

// Copies the result into a vector and frees the pool buffer, so callers own nothing from the
// service. Any failure comes back as an empty list, which does not tell "not found" from a refused
// argument.
std::vector<EFI_HANDLE> Located(EFI_BOOT_SERVICES &Bs, EFI_LOCATE_SEARCH_TYPE Type, EFI_GUID *Guid) {
  UINTN Count = 0;
  EFI_HANDLE *Buffer = nullptr;
  if (Bs.LocateHandleBuffer(Type, Guid, nullptr, &Count, &Buffer) != EFI_SUCCESS) return {};
  std::vector<EFI_HANDLE> Handles(Buffer, Buffer + Count);
  Bs.FreePool(Buffer);
  return Handles;
}

TEST_F(HandleDatabase, HandlesComeInCreationOrderAndFreedHandlesLeaveTheOrder) {
  EFI_HANDLE H1 = NewHandle(ProtocolA, &A1);
  EFI_HANDLE H2 = NewHandle(ProtocolB, &B2);
  EFI_HANDLE H3 = NewHandle(ProtocolA, &A3);
  // A second protocol on an old handle does not move it.
  ASSERT_EQ(Bs.InstallProtocolInterface(&H3, &ProtocolB, EFI_NATIVE_INTERFACE, &A3), EFI_SUCCESS);
  // H1 gets ProtocolB after H2 and H3 did. Ordering by installation would give H2, H3, H1; the
  // expected order is by handle creation.
  ASSERT_EQ(Bs.InstallProtocolInterface(&H1, &ProtocolB, EFI_NATIVE_INTERFACE, &A1), EFI_SUCCESS);

  EXPECT_EQ(Located(Bs, ByProtocol, &ProtocolA), (std::vector<EFI_HANDLE>{H1, H3}));
  EXPECT_EQ(Located(Bs, ByProtocol, &ProtocolB), (std::vector<EFI_HANDLE>{H1, H2, H3}));
  // The core image handle exists before the test makes any, so it leads the list of all handles.
  EXPECT_EQ(Located(Bs, AllHandles, nullptr), (std::vector<EFI_HANDLE>{Machine.CoreImageHandle(), H1, H2, H3}));

  // The last protocol of H2 goes, and with it the handle; a new handle comes last.
  ASSERT_EQ(Bs.UninstallProtocolInterface(H2, &ProtocolB, &B2), EFI_SUCCESS);
  EXPECT_FALSE(Machine.IsHandle(H2));
  // The new handle has to follow H3 and must not take over the place that H2 left.
  EFI_HANDLE H4 = NewHandle(ProtocolA, &B2);
  EXPECT_EQ(Located(Bs, ByProtocol, &ProtocolA), (std::vector<EFI_HANDLE>{H1, H3, H4}));

  void *Interface = nullptr;
  // Without a registration the first matching handle answers, which is H1 with A1.
  EXPECT_EQ(Bs.LocateProtocol(&ProtocolA, nullptr, &Interface), EFI_SUCCESS);
  EXPECT_EQ(Interface, &A1);
  EXPECT_EQ(Bs.LocateProtocol(&ProtocolC, nullptr, &Interface), EFI_NOT_FOUND);
  // A failed look-up must clear the output, which still held A1 from the call before.
  EXPECT_EQ(Interface, nullptr);
}

TEST_F(HandleDatabase, InstallRefusesDuplicatesAndUnknownHandles) {
  EFI_HANDLE Handle = NewHandle(ProtocolA, &A1);
  // A different interface does not help: a handle carries a protocol at most once.
  EXPECT_EQ(Bs.InstallProtocolInterface(&Handle, &ProtocolA, EFI_NATIVE_INTERFACE, &A3), EFI_INVALID_PARAMETER);
  int NotAHandle = 0;
  EFI_HANDLE Bogus = &NotAHandle;
  // A null handle value asks for a new handle, but a non-null one has to be known to the database.
  EXPECT_EQ(Bs.InstallProtocolInterface(&Bogus, &ProtocolA, EFI_NATIVE_INTERFACE, &A3), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs.InstallProtocolInterface(nullptr, &ProtocolA, EFI_NATIVE_INTERFACE, &A3), EFI_INVALID_PARAMETER);
  // Uninstalling needs the very interface that is installed.
  EXPECT_EQ(Bs.UninstallProtocolInterface(Handle, &ProtocolA, &A3), EFI_NOT_FOUND);
  // The interface is on the handle, but under ProtocolA, so the pair does not match.
  EXPECT_EQ(Bs.UninstallProtocolInterface(Handle, &ProtocolB, &A1), EFI_NOT_FOUND);
}

// One LocateHandle call with its expected answer. Sizes are kept in handles and turned into bytes
// by the test.
struct SizeQueryCase {
  const char *Name;
  EFI_LOCATE_SEARCH_TYPE Type;
  EFI_GUID *Guid;
  UINTN GivenCount;  // buffer size offered, in handles
  bool NullBuffer;
  EFI_STATUS Expected;
  UINTN ExpectedCount;  // *BufferSize afterwards, in handles
};

class LocateHandleSize : public HandleDatabase, public ::testing::WithParamInterface<SizeQueryCase> {};

// Four handles exist during the query: the core image handle, H1, the one with ProtocolB, and H3.
// ProtocolA therefore matches two.
TEST_P(LocateHandleSize, AnswersWithTheSizeNeeded) {
  const SizeQueryCase &Case = GetParam();
  EFI_HANDLE H1 = NewHandle(ProtocolA, &A1);
  NewHandle(ProtocolB, &B2);
  EFI_HANDLE H3 = NewHandle(ProtocolA, &A3);

  // Room for four handles whatever size the case offers; the size passed in Size is what limits
  // the service.
  Guarded<EFI_HANDLE> Buffer(4);
  UINTN Size = Case.GivenCount * sizeof(EFI_HANDLE);
  const EFI_STATUS Status =
      Bs.LocateHandle(Case.Type, Case.Guid, nullptr, &Size, Case.NullBuffer ? nullptr : Buffer.Data());
  EXPECT_EQ(Status, Case.Expected);
  EXPECT_EQ(Size, Case.ExpectedCount * sizeof(EFI_HANDLE));
  EXPECT_TRUE(Buffer.Intact());
  // Every successful row searches for ProtocolA, so the same two handles are expected in creation
  // order.
  if (Status == EFI_SUCCESS) {
    EXPECT_EQ(Buffer[0], H1);
    EXPECT_EQ(Buffer[1], H3);
  } else {
    // A refused call must not leave a partial list behind, such as one handle when one slot was
    // offered and two were needed.
    EXPECT_TRUE(Buffer.Untouched());
  }
}

// EFI_BUFFER_TOO_SMALL replaces the size with the one needed: 2 handles for ProtocolA, 4 for all
// handles. The other failures leave the size as it was given, so NoMatch still reads 4. A null
// buffer is a plain probe when the size is 0, but an invalid argument when the size claims enough
// room.
INSTANTIATE_TEST_SUITE_P(
    Cases, LocateHandleSize,
    ::testing::Values(SizeQueryCase{"ProbeWithNoBuffer", ByProtocol, &ProtocolA, 0, true, EFI_BUFFER_TOO_SMALL, 2},
                      SizeQueryCase{"OneShort", ByProtocol, &ProtocolA, 1, false, EFI_BUFFER_TOO_SMALL, 2},
                      SizeQueryCase{"Exact", ByProtocol, &ProtocolA, 2, false, EFI_SUCCESS, 2},
                      SizeQueryCase{"Larger", ByProtocol, &ProtocolA, 4, false, EFI_SUCCESS, 2},
                      SizeQueryCase{"AllHandlesProbe", AllHandles, nullptr, 0, true, EFI_BUFFER_TOO_SMALL, 4},
                      SizeQueryCase{"NoMatch", ByProtocol, &ProtocolC, 4, false, EFI_NOT_FOUND, 4},
                      SizeQueryCase{"SizeWithoutBuffer", ByProtocol, &ProtocolA, 2, true, EFI_INVALID_PARAMETER, 2},
                      SizeQueryCase{"ByProtocolWithoutGuid", ByProtocol, nullptr, 4, false, EFI_INVALID_PARAMETER, 4},
                      SizeQueryCase{"UnknownSearchType", 7, &ProtocolA, 4, false, EFI_INVALID_PARAMETER, 4},
                      SizeQueryCase{"NotifyWithoutKey", ByRegisterNotify, &ProtocolA, 4, false, EFI_INVALID_PARAMETER,
                                    4}),
    [](const ::testing::TestParamInfo<SizeQueryCase> &Info) { return Info.param.Name; });

TEST_F(HandleDatabase, LocateHandleBufferIsPoolTheCallerFrees) {
  NewHandle(ProtocolA, &A1);
  // Sampled after the handle was made, so that its own allocations do not count as the buffer's.
  const auto Before = Machine.MemoryInUse(EfiBootServicesData).Pool;
  UINTN Count = 0;
  EFI_HANDLE *Buffer = nullptr;
  ASSERT_EQ(Bs.LocateHandleBuffer(ByProtocol, &ProtocolA, nullptr, &Count, &Buffer), EFI_SUCCESS);
  EXPECT_EQ(Count, 1u);
  EXPECT_EQ(Machine.MemoryInUse(EfiBootServicesData).Pool.Count, Before.Count + 1);
  EXPECT_EQ(Bs.FreePool(Buffer), EFI_SUCCESS);
  // The whole record is compared, so the free has to give back the bytes as well as the allocation
  // count.
  EXPECT_EQ(Machine.MemoryInUse(EfiBootServicesData).Pool, Before);

  // Starts from a non-null pointer, and Count is still 1, so the checks below can see that the
  // failed call resets both.
  Buffer = reinterpret_cast<EFI_HANDLE *>(&Count);
  EXPECT_EQ(Bs.LocateHandleBuffer(ByProtocol, &ProtocolC, nullptr, &Count, &Buffer), EFI_NOT_FOUND);
  EXPECT_EQ(Count, 0u);
  EXPECT_EQ(Buffer, nullptr);
}

// The context is the counter itself, which must outlive the event that points at it.
VOID EFIAPI CountNotify(EFI_EVENT, VOID *Context) { ++*static_cast<int *>(Context); }

TEST_F(HandleDatabase, RegistrationYieldsEachNewHandleOnce) {
  // Made before the registration, so it must not be reported until its interface is reinstalled
  // further down.
  EFI_HANDLE Before = NewHandle(ProtocolA, &A1);
  int Calls = 0;
  EFI_EVENT Event = nullptr;
  ASSERT_EQ(Bs.CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountNotify, &Calls, &Event), EFI_SUCCESS);
  void *Registration = nullptr;
  ASSERT_EQ(Bs.RegisterProtocolNotify(&ProtocolA, Event, &Registration), EFI_SUCCESS);

  EFI_HANDLE H2 = NewHandle(ProtocolA, &B2);
  NewHandle(ProtocolA, &A3);
  NewHandle(ProtocolB, &A3);
  // Two installs of ProtocolA count; the older handle and the install of ProtocolB do not.
  EXPECT_EQ(Calls, 2);

  // A size probe does not consume the pending handle.
  UINTN Size = 0;
  EXPECT_EQ(Bs.LocateHandle(ByRegisterNotify, nullptr, Registration, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  // Two handles are pending, yet the probe asks for room for one: a registration search hands out
  // one handle per call.
  EXPECT_EQ(Size, sizeof(EFI_HANDLE));
  EFI_HANDLE Found[2] = {};
  Size = sizeof(Found);
  ASSERT_EQ(Bs.LocateHandle(ByRegisterNotify, nullptr, Registration, &Size, Found), EFI_SUCCESS);
  EXPECT_EQ(Size, sizeof(EFI_HANDLE));
  // Oldest first, and just one although the buffer has room for two.
  EXPECT_EQ(Found[0], H2);
  void *Interface = nullptr;
  // LocateProtocol draws on the same pending list: LocateHandle took H2, so this gives the
  // interface of the next handle, A3.
  ASSERT_EQ(Bs.LocateProtocol(&ProtocolA, Registration, &Interface), EFI_SUCCESS);
  EXPECT_EQ(Interface, &A3);
  // Both pending handles are used up, even though ProtocolA is still installed on three handles.
  EXPECT_EQ(Bs.LocateProtocol(&ProtocolA, Registration, &Interface), EFI_NOT_FOUND);
  EXPECT_EQ(Interface, nullptr);
  Size = sizeof(Found);
  EXPECT_EQ(Bs.LocateHandle(ByRegisterNotify, nullptr, Registration, &Size, Found), EFI_NOT_FOUND);

  // A reinstall counts as a new interface for the registration.
  ASSERT_EQ(Bs.ReinstallProtocolInterface(Before, &ProtocolA, &A1, &B2), EFI_SUCCESS);
  // The handle is older than the registration, but the reinstall signals the event and makes it
  // pending.
  EXPECT_EQ(Calls, 3);
  ASSERT_EQ(Bs.LocateProtocol(&ProtocolA, Registration, &Interface), EFI_SUCCESS);
  EXPECT_EQ(Interface, &B2);
  // A1 was replaced by B2 just above, so the old interface named here is no longer the installed
  // one.
  EXPECT_EQ(Bs.ReinstallProtocolInterface(Before, &ProtocolA, &A1, &A3), EFI_NOT_FOUND);

  // Closing the event ends the registration.
  ASSERT_EQ(Bs.CloseEvent(Event), EFI_SUCCESS);
  NewHandle(ProtocolA, &A1);
  EXPECT_EQ(Calls, 3);
  // The key is stale after the close; the handle just made must not turn up under it.
  EXPECT_EQ(Bs.LocateProtocol(&ProtocolA, Registration, &Interface), EFI_NOT_FOUND);
}

TEST_F(HandleDatabase, InstallMultipleIsAllOrNothing) {
  // On an existing handle: the second pair fails, the first must be undone.
  EFI_HANDLE Handle = NewHandle(ProtocolB, &B2);
  // ProtocolA goes on without trouble, then ProtocolB collides with the one already there.
  EXPECT_EQ(Bs.InstallMultipleProtocolInterfaces(&Handle, &ProtocolA, &A1, &ProtocolB, &A3, nullptr),
            EFI_INVALID_PARAMETER);
  void *Interface = nullptr;
  EXPECT_EQ(Bs.HandleProtocol(Handle, &ProtocolA, &Interface), EFI_UNSUPPORTED);

  // On a new handle: nothing is left behind, not even the handle.
  const size_t HandlesBefore = Machine.Handles().size();
  EFI_HANDLE Fresh = nullptr;
  // The duplicate is within the list itself, so the failure comes after a new handle would have
  // been needed.
  EXPECT_EQ(Bs.InstallMultipleProtocolInterfaces(&Fresh, &ProtocolA, &A1, &ProtocolA, &A3, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Fresh, nullptr);
  // Comparing the number of handles also catches a stray handle that the null Fresh would not
  // reveal.
  EXPECT_EQ(Machine.Handles().size(), HandlesBefore);

  ASSERT_EQ(Bs.InstallMultipleProtocolInterfaces(&Fresh, &ProtocolA, &A1, &ProtocolC, &A3, nullptr), EFI_SUCCESS);
  ASSERT_NE(Fresh, nullptr);
  // Success installs both pairs on one and the same new handle.
  EXPECT_EQ(Machine.HandlesWith(ProtocolC), std::vector<EFI_HANDLE>{Fresh});

  // Uninstall: a wrong interface in the list keeps everything in place.
  EXPECT_EQ(Bs.UninstallMultipleProtocolInterfaces(Fresh, &ProtocolA, &A1, &ProtocolC, &B2, nullptr),
            EFI_INVALID_PARAMETER);
  // ProtocolA was listed with its right interface ahead of the failing pair, so it must still be
  // present afterwards.
  EXPECT_EQ(Bs.HandleProtocol(Fresh, &ProtocolA, &Interface), EFI_SUCCESS);
  EXPECT_EQ(Interface, &A1);
  EXPECT_EQ(Bs.UninstallMultipleProtocolInterfaces(Fresh, &ProtocolA, &A1, &ProtocolC, &A3, nullptr), EFI_SUCCESS);
  // Removing both protocols leaves the handle empty, which frees it.
  EXPECT_FALSE(Machine.IsHandle(Fresh));
}

TEST_F(HandleDatabase, DevicePathAlreadyOnAHandleIsNotInstalledAgain) {
  // Builds 22 bytes: a 12-byte ACPI node, a 6-byte PCI node and the 4-byte end node.
  auto Path = PathBuilder().Acpi(0).Pci(1, 0).Build();
  EFI_HANDLE Owner = nullptr;
  ASSERT_EQ(Bs.InstallMultipleProtocolInterfaces(&Owner, &gEfiDevicePathProtocolGuid, Path.data(), nullptr),
            EFI_SUCCESS);

  // Same bytes at another address: refused, and no handle is made.
  auto Same = Path;
  EFI_HANDLE Second = nullptr;
  // ProtocolA stands before the device path in the list, so the refusal must also leave it on no
  // handle.
  EXPECT_EQ(
      Bs.InstallMultipleProtocolInterfaces(&Second, &ProtocolA, &A1, &gEfiDevicePathProtocolGuid, Same.data(), nullptr),
      EFI_ALREADY_STARTED);
  EXPECT_EQ(Second, nullptr);
  EXPECT_TRUE(Machine.HandlesWith(ProtocolA).empty());

  // A prefix or an extension of the installed path is a different device.
  auto Parent = PathBuilder().Acpi(0).Build();
  auto Child = PathBuilder().Acpi(0).Pci(1, 0).Sata(0).Build();
  EFI_HANDLE ParentHandle = nullptr, ChildHandle = nullptr;
  // Sharing leading nodes is not enough for a refusal; the paths have to be equal up to their end.
  EXPECT_EQ(Bs.InstallMultipleProtocolInterfaces(&ParentHandle, &gEfiDevicePathProtocolGuid, Parent.data(), nullptr),
            EFI_SUCCESS);
  EXPECT_EQ(Bs.InstallMultipleProtocolInterfaces(&ChildHandle, &gEfiDevicePathProtocolGuid, Child.data(), nullptr),
            EFI_SUCCESS);
}

// One source path looked up against the three fixed handles that the test sets up.
struct LocatePathCase {
  const char *Name;
  std::vector<uint8_t> Source;
  EFI_STATUS Expected;
  int Device;              // index into the fixture's handles, -1 for none
  size_t RemainingOffset;  // bytes the path advances
};

class LocateDevicePath : public HandleDatabase, public ::testing::WithParamInterface<LocatePathCase> {};

// Handles: 0 = Acpi(0), 1 = Acpi(0)/Pci(1,0), 2 = Acpi(0)/Pci(1,0)/Sata(0). ProtocolA is on 0 and
// 1 only, so a search for it can never end on the SATA handle. Acpi nodes are 12 bytes, Pci 6.
TEST_P(LocateDevicePath, FindsTheDeepestHandleAndAdvancesThePath) {
  const LocatePathCase &Case = GetParam();
  // The order is part of the contract: the Device field of a case is an index into this list. The
  // vectors stay unchanged after installation because the handles refer to their bytes.
  std::vector<std::vector<uint8_t>> Paths = {PathBuilder().Acpi(0).Build(), PathBuilder().Acpi(0).Pci(1, 0).Build(),
                                             PathBuilder().Acpi(0).Pci(1, 0).Sata(0).Build()};
  std::vector<EFI_HANDLE> Handles;
  for (size_t Index = 0; Index < Paths.size(); Index++) {
    EFI_HANDLE Handle = nullptr;
    ASSERT_EQ(
        Bs.InstallProtocolInterface(&Handle, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE, Paths[Index].data()),
        EFI_SUCCESS);
    // The deepest handle gets a device path but not ProtocolA, so a search that ignored the
    // protocol would stop at 28 bytes instead of 18.
    if (Index < 2) {
      ASSERT_EQ(Bs.InstallProtocolInterface(&Handle, &ProtocolA, EFI_NATIVE_INTERFACE, &A1), EFI_SUCCESS);
    }
    Handles.push_back(Handle);
  }
  // The index is checked before use, since -1 stands for no handle and must become null.
  ExpectLocated(Case.Source, Case.Expected, Case.Device >= 0 ? Handles[Case.Device] : nullptr, Case.RemainingOffset);
}

// DeepestWithProtocol follows the source through ACPI (12) and PCI (6) to 18; the SATA handle fits
// further but lacks ProtocolA. With PCI device 2 just the root fits, hence 12. When a source has
// several instances, only the first is compared. The malformed row gives its first node a length
// of 2, less than the 4-byte node header, and the whole call is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, LocateDevicePath,
    ::testing::Values(
        LocatePathCase{"DeepestWithProtocol", PathBuilder().Acpi(0).Pci(1, 0).Sata(0).File(u"x").Build(), EFI_SUCCESS,
                       1, 18},
        LocatePathCase{"ExactPath", PathBuilder().Acpi(0).Pci(1, 0).Build(), EFI_SUCCESS, 1, 18},
        LocatePathCase{"OtherPciDeviceStopsAtRoot", PathBuilder().Acpi(0).Pci(2, 0).Build(), EFI_SUCCESS, 0, 12},
        LocatePathCase{"OtherRootNotFoundUntouched", PathBuilder().Acpi(1).Pci(1, 0).Build(), EFI_NOT_FOUND, -1, 0},
        LocatePathCase{"FirstInstanceOnly", PathBuilder().Acpi(1).EndInstance().Acpi(0).Pci(1, 0).Build(),
                       EFI_NOT_FOUND, -1, 0},
        LocatePathCase{"MultiInstanceMatchesFirst", PathBuilder().Acpi(0).Pci(1, 0).EndInstance().Acpi(1).Build(),
                       EFI_SUCCESS, 1, 18},
        // A longer node of the same type after the root is another device.
        LocatePathCase{"LongerNodeIsAnotherDevice",
                       PathBuilder().Acpi(0).Node(0x01, 0x01, {0x00, 0x01, 0x99, 0x99}).Build(), EFI_SUCCESS, 0, 12},
        LocatePathCase{
            "MalformedNode", {0x02, 0x01, 0x02, 0x00, 0x7F, 0xFF, 0x04, 0x00}, EFI_INVALID_PARAMETER, -1, 0}),
    [](const ::testing::TestParamInfo<LocatePathCase> &Info) { return Info.param.Name; });

// LocateDevicePath after the paths on the handles changed: each case builds handles by a
// history of installs, uninstalls and reinstalls, then looks up one source path. The look-up
// must see exactly what the handles carry now, whatever they carried before.
enum class PathStep {
  Create,           // a new handle (index Handle) with ProtocolA and, if Path is not empty, a device path
  CreateBare,       // a new handle with ProtocolB only
  AddPath,          // installs Path on the handle
  AddProtocol,      // installs ProtocolA on the handle
  RemovePath,       // uninstalls the handle's device path
  RemoveProtocol,   // uninstalls ProtocolA
  Reinstall,        // reinstalls the device path with Path, a new buffer
  RewriteInPlace,   // overwrites the installed path's bytes with Path (same size), then reinstalls it
  InstallNullPath,  // installs a null device path interface on the handle
};

// Handle is an index local to the case, not an EFI_HANDLE. Steps that take no path leave Path
// empty, and for Create an empty path means that no device path is installed.
struct PathHistoryStep {
  PathStep What;
  int Handle;
  std::vector<uint8_t> Path = {};
};

// The steps run in order before the single look-up, so the expected values describe the state
// after the last step.
struct PathHistoryCase {
  const char *Name;
  std::vector<PathHistoryStep> Steps;
  std::vector<uint8_t> Source;
  EFI_STATUS Expected;
  int Device;              // index of the handle found, -1 for none
  size_t RemainingOffset;  // bytes the path advances
};

class LocateDevicePathHistory : public HandleDatabase, public ::testing::WithParamInterface<PathHistoryCase> {};

TEST_P(LocateDevicePathHistory, SeesTheCurrentPaths) {
  const PathHistoryCase &Case = GetParam();
  std::deque<std::vector<uint8_t>> Buffers;  // stable addresses for the installed paths
  // Keyed by the index used in the steps, so that later steps and the expected result can refer to
  // a handle by it.
  std::map<int, EFI_HANDLE> Handles;
  // Points at the buffer last installed for each index. A deque keeps references to its elements
  // valid when more are appended, which a vector would not.
  std::map<int, std::vector<uint8_t> *> Installed;
  for (const PathHistoryStep &Step : Case.Steps) {
    // A first use inserts a null handle. Being a reference, it lets the assignments and installs
    // below store the new handle in the map.
    EFI_HANDLE &Handle = Handles[Step.Handle];
    switch (Step.What) {
      case PathStep::Create:
        Handle = NewHandle(ProtocolA, &A1);
        // Without a path the step ends here; otherwise it goes on to install the path on the
        // handle just made.
        if (Step.Path.empty()) break;
        [[fallthrough]];
      case PathStep::AddPath:
        // Each installation gets a buffer of its own, so two handles with equal paths still have
        // different addresses.
        Installed[Step.Handle] = &Buffers.emplace_back(Step.Path);
        ASSERT_EQ(Bs.InstallProtocolInterface(&Handle, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE,
                                              Installed[Step.Handle]->data()),
                  EFI_SUCCESS);
        break;
      case PathStep::CreateBare: Handle = NewHandle(ProtocolB, &B2); break;
      case PathStep::AddProtocol:
        ASSERT_EQ(Bs.InstallProtocolInterface(&Handle, &ProtocolA, EFI_NATIVE_INTERFACE, &A1), EFI_SUCCESS);
        break;
      case PathStep::RemovePath:
        // Uninstalling needs the installed pointer, which is why Installed has to follow every
        // change of the path.
        ASSERT_EQ(Bs.UninstallProtocolInterface(Handle, &gEfiDevicePathProtocolGuid, Installed[Step.Handle]->data()),
                  EFI_SUCCESS);
        break;
      case PathStep::RemoveProtocol:
        ASSERT_EQ(Bs.UninstallProtocolInterface(Handle, &ProtocolA, &A1), EFI_SUCCESS);
        break;
      case PathStep::Reinstall: {
        // Fetched before the entry is overwritten, since the reinstall needs both the old and the
        // new interface. The old buffer stays in the deque.
        std::vector<uint8_t> *Old = Installed[Step.Handle];
        Installed[Step.Handle] = &Buffers.emplace_back(Step.Path);
        ASSERT_EQ(Bs.ReinstallProtocolInterface(Handle, &gEfiDevicePathProtocolGuid, Old->data(),
                                                Installed[Step.Handle]->data()),
                  EFI_SUCCESS);
        break;
      }
      case PathStep::RewriteInPlace: {
        std::vector<uint8_t> &Bytes = *Installed[Step.Handle];
        // The copy below writes into the existing buffer, so a longer path would run past its end.
        // Pci1 and Pci2 both take 22 bytes.
        ASSERT_EQ(Bytes.size(), Step.Path.size());
        // From here on the handle's path has changed without any service being told; the reinstall
        // that follows announces it.
        std::copy(Step.Path.begin(), Step.Path.end(), Bytes.begin());
        // Old and new interface are the same pointer, so a comparison of addresses alone would
        // miss that the bytes differ.
        ASSERT_EQ(Bs.ReinstallProtocolInterface(Handle, &gEfiDevicePathProtocolGuid, Bytes.data(), Bytes.data()),
                  EFI_SUCCESS);
        break;
      }
      case PathStep::InstallNullPath:
        // Installed gets no entry here, so a later step that reads it for this handle would find
        // no buffer.
        ASSERT_EQ(Bs.InstallProtocolInterface(&Handle, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE, nullptr),
                  EFI_SUCCESS);
        break;
    }
  }
  // One look-up after all steps, so a result remembered from an earlier state of the handles shows
  // up as a wrong handle or offset.
  ExpectLocated(Case.Source, Case.Expected, Case.Device >= 0 ? Handles[Case.Device] : nullptr, Case.RemainingOffset);
}

// Acpi nodes are 12 bytes, Pci 6, Sata 10.
const auto Root = PathBuilder().Acpi(0).Build();
// Pci1 and Pci2 differ just in the device number, so each is a prefix of the SATA path with the
// same digit and not of the other.
const auto Pci1 = PathBuilder().Acpi(0).Pci(1, 0).Build();
const auto Pci2 = PathBuilder().Acpi(0).Pci(2, 0).Build();
// Its nodes take 12 + 6 + 10 = 28 bytes before the end node, the offset expected when a handle
// carries this whole path.
const auto Sata1 = PathBuilder().Acpi(0).Pci(1, 0).Sata(0).Build();
const auto Sata2 = PathBuilder().Acpi(0).Pci(2, 0).Sata(0).Build();
// Four bytes with no node before the end.
const auto EndOnly = PathBuilder().Build();

// The offset tells which path won: 0 for the end-only path, 12 for the root, 18 for a PCI path and
// 28 for the SATA path. After Pci1 is reinstalled as Pci2, a look-up of Sata2 reaches handle 1 at
// 18, while Sata1 falls back to the root at 12. In the tie case handle 0 gets its path after
// handle 1 and still wins, because age is counted from the creation of the handle.
INSTANTIATE_TEST_SUITE_P(
    Cases, LocateDevicePathHistory,
    ::testing::Values(
        PathHistoryCase{"UninstalledPathFallsBackToTheParent",
                        {{PathStep::Create, 0, Root}, {PathStep::Create, 1, Pci1}, {PathStep::RemovePath, 1}},
                        Sata1,
                        EFI_SUCCESS,
                        0,
                        12},
        PathHistoryCase{"LastPathGoneNotFound",
                        {{PathStep::Create, 0, Root}, {PathStep::RemovePath, 0}},
                        Sata1,
                        EFI_NOT_FOUND,
                        -1,
                        0},
        // The handle is freed with its last protocol; one made after it must not inherit its path.
        PathHistoryCase{"FreedHandleLeavesNoPath",
                        {{PathStep::Create, 0, Root},
                         {PathStep::RemoveProtocol, 0},
                         {PathStep::RemovePath, 0},
                         {PathStep::Create, 1}},
                        Sata1,
                        EFI_NOT_FOUND,
                        -1,
                        0},
        PathHistoryCase{"ReinstalledPathIsFoundByItsNewBytes",
                        {{PathStep::Create, 0, Root}, {PathStep::Create, 1, Pci1}, {PathStep::Reinstall, 1, Pci2}},
                        Sata2,
                        EFI_SUCCESS,
                        1,
                        18},
        PathHistoryCase{"ReinstalledPathIsNotFoundByItsOldBytes",
                        {{PathStep::Create, 0, Root}, {PathStep::Create, 1, Pci1}, {PathStep::Reinstall, 1, Pci2}},
                        Sata1,
                        EFI_SUCCESS,
                        0,
                        12},
        PathHistoryCase{"PathRewrittenInPlaceAndReinstalled",
                        {{PathStep::Create, 0, Root}, {PathStep::Create, 1, Pci1}, {PathStep::RewriteInPlace, 1, Pci2}},
                        Sata2,
                        EFI_SUCCESS,
                        1,
                        18},
        PathHistoryCase{"PathAddedToAnOldHandle",
                        {{PathStep::Create, 0, Root}, {PathStep::Create, 1}, {PathStep::AddPath, 1, Sata1}},
                        Sata1,
                        EFI_SUCCESS,
                        1,
                        28},
        PathHistoryCase{"ProtocolRemovedKeepsThePathButNotTheMatch",
                        {{PathStep::Create, 0, Root}, {PathStep::Create, 1, Pci1}, {PathStep::RemoveProtocol, 1}},
                        Pci1,
                        EFI_SUCCESS,
                        0,
                        12},
        PathHistoryCase{"ProtocolAddedAfterThePath",
                        {{PathStep::Create, 0, Root},
                         {PathStep::CreateBare, 1},
                         {PathStep::AddPath, 1, Pci1},
                         {PathStep::AddProtocol, 1}},
                        Sata1,
                        EFI_SUCCESS,
                        1,
                        18},
        // Two handles with the same path: the first made wins, even when it got the path last.
        PathHistoryCase{"TieGoesToTheOlderHandle",
                        {{PathStep::Create, 0}, {PathStep::Create, 1, Pci1}, {PathStep::AddPath, 0, Pci1}},
                        Sata1,
                        EFI_SUCCESS,
                        0,
                        18},
        PathHistoryCase{"TieWithoutTheOlderHandle",
                        {{PathStep::Create, 0, Pci1}, {PathStep::Create, 1, Pci1}, {PathStep::RemovePath, 0}},
                        Sata1,
                        EFI_SUCCESS,
                        1,
                        18},
        // A path of only the end node is a prefix of every path, of no length.
        PathHistoryCase{"EndOnlyPathMatchesWhatNothingElseDoes",
                        {{PathStep::Create, 0, EndOnly}, {PathStep::Create, 1, Pci2}},
                        Sata1,
                        EFI_SUCCESS,
                        0,
                        0},
        PathHistoryCase{"LongerPathBeatsTheEndOnlyPath",
                        {{PathStep::Create, 0, EndOnly}, {PathStep::Create, 1, Pci1}},
                        Sata1,
                        EFI_SUCCESS,
                        1,
                        18},
        // A handle's multi-instance path matches by its first instance only.
        PathHistoryCase{"HandlePathFirstInstance",
                        {{PathStep::Create, 0, PathBuilder().Acpi(0).Pci(1, 0).EndInstance().Acpi(5).Build()}},
                        Sata1,
                        EFI_SUCCESS,
                        0,
                        18},
        PathHistoryCase{"HandlePathSecondInstanceNotMatched",
                        {{PathStep::Create, 0, PathBuilder().Acpi(0).Pci(1, 0).EndInstance().Acpi(5).Build()}},
                        PathBuilder().Acpi(5).Build(),
                        EFI_NOT_FOUND,
                        -1,
                        0},
        // A malformed or null path on a handle never matches, until a good one is reinstalled.
        PathHistoryCase{
            "MalformedHandlePathIgnored",
            {{PathStep::Create, 0, Root}, {PathStep::Create, 1, {0x01, 0x01, 0x02, 0x00, 0x7F, 0xFF, 0x04, 0x00}}},
            Sata1,
            EFI_SUCCESS,
            0,
            12},
        PathHistoryCase{"MalformedHandlePathReplaced",
                        {{PathStep::Create, 0, Root},
                         {PathStep::Create, 1, {0x01, 0x01, 0x02, 0x00, 0x7F, 0xFF, 0x04, 0x00}},
                         {PathStep::Reinstall, 1, Pci1}},
                        Sata1,
                        EFI_SUCCESS,
                        1,
                        18},
        PathHistoryCase{"NullHandlePathIgnored",
                        {{PathStep::Create, 0, Root}, {PathStep::Create, 1}, {PathStep::InstallNullPath, 1}},
                        Sata1,
                        EFI_SUCCESS,
                        0,
                        12}),
    [](const ::testing::TestParamInfo<PathHistoryCase> &Info) { return Info.param.Name; });

// Each call nulls one argument and keeps the others valid, so the status can be traced to that
// argument.
TEST_F(HandleDatabase, LocateDevicePathRejectsNullArguments) {
  auto Source = PathBuilder().Acpi(0).Build();
  EFI_DEVICE_PATH_PROTOCOL *Path = AsPath(Source);
  EFI_DEVICE_PATH_PROTOCOL *NullPath = nullptr;
  EFI_HANDLE Device = nullptr;
  EXPECT_EQ(Bs.LocateDevicePath(nullptr, &Path, &Device), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs.LocateDevicePath(&ProtocolA, nullptr, &Device), EFI_INVALID_PARAMETER);
  // The pointer to the path is valid here, but the path it holds is null; both levels have to be
  // checked.
  EXPECT_EQ(Bs.LocateDevicePath(&ProtocolA, &NullPath, &Device), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs.LocateDevicePath(&ProtocolA, &Path, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(HandleDatabase, ProtocolsPerHandleListsInstallOrder) {
  // ProtocolB goes on first although its GUID sorts after ProtocolA, so a list ordered by GUID
  // value would fail the checks below.
  EFI_HANDLE Handle = NewHandle(ProtocolB, &B2);
  ASSERT_EQ(Bs.InstallProtocolInterface(&Handle, &ProtocolA, EFI_NATIVE_INTERFACE, &A1), EFI_SUCCESS);
  EFI_GUID **Guids = nullptr;
  UINTN Count = 0;
  ASSERT_EQ(Bs.ProtocolsPerHandle(Handle, &Guids, &Count), EFI_SUCCESS);
  ASSERT_EQ(Count, 2u);
  // EFI_GUID is a plain C structure, so its 16 bytes are compared directly.
  EXPECT_EQ(std::memcmp(Guids[0], &ProtocolB, sizeof(EFI_GUID)), 0);
  EXPECT_EQ(std::memcmp(Guids[1], &ProtocolA, sizeof(EFI_GUID)), 0);
  // One free releases the array; the GUIDs it points to are not the caller's to free.
  EXPECT_EQ(Bs.FreePool(Guids), EFI_SUCCESS);
  int NotAHandle = 0;
  // An address that is not in the database must be refused with a status, just as in the install
  // calls.
  EXPECT_EQ(Bs.ProtocolsPerHandle(&NotAHandle, &Guids, &Count), EFI_INVALID_PARAMETER);
}

}  // namespace
