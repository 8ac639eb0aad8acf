// The variable-lock protocol: requests are recorded until end of DXE (or ready to boot), then
// the recorded variables are locked and further requests are refused.
#include "VariableLock/VariableLock.h"

#include <Guid/EventGroup.h>
#include <Guid/GlobalVariable.h>
#include <Protocol/VariableLock.h>

#include <gtest/gtest.h>

using namespace Emulator;

namespace {

// Used to ask for a recorded name under a GUID that was not recorded.
constexpr EFI_GUID OtherGuid = {0x15E39A00, 0x1DD2, 0x1000, {0x8D, 0x7F, 0x00, 0xA0, 0xC9, 0x24, 0x08, 0xFC}};

// The parameter is the address of the event group GUID to signal, so the same test body runs once
// for each group, with a new machine each time.
class VariableLockTest : public testing::TestWithParam<const EFI_GUID *> {
 protected:
  Platform Machine;
  PlatformScope Scope{Machine};
  VariableLockService &Service = VariableLock::Install(Machine);
  EFI_VARIABLE_LOCK_PROTOCOL *Protocol =
      Machine.LocateProtocol<EFI_VARIABLE_LOCK_PROTOCOL>(gEfiVariableLockProtocolGuid);
};

TEST_P(VariableLockTest, LocksRecordedVariablesWhenTheGroupIsSignalled) {
  ASSERT_NE(Protocol, nullptr);
  EXPECT_EQ(Protocol->RequestLock(Protocol, u"BootOrder", &gEfiGlobalVariableGuid), EFI_SUCCESS);
  // Repeating a request succeeds but adds no second entry, so the list still holds one.
  EXPECT_EQ(Protocol->RequestLock(Protocol, u"BootOrder", &gEfiGlobalVariableGuid), EFI_SUCCESS);
  EXPECT_EQ(Service.Requests().size(), 1u);
  // Before the group is signalled nothing is locked yet.
  EXPECT_FALSE(Service.IsLocked(u"BootOrder", gEfiGlobalVariableGuid));

  Machine.SignalEventGroup(*GetParam());
  EXPECT_TRUE(Service.LockActive());
  EXPECT_TRUE(Service.IsLocked(u"BootOrder", gEfiGlobalVariableGuid));
  // A lock needs both the GUID and the whole name to match. "BootOrde" is one character short of
  // the recorded name, so a prefix comparison would show up here.
  EXPECT_FALSE(Service.IsLocked(u"BootOrder", OtherGuid));
  EXPECT_FALSE(Service.IsLocked(u"BootNext", gEfiGlobalVariableGuid));
  EXPECT_FALSE(Service.IsLocked(u"BootOrde", gEfiGlobalVariableGuid));

  // Once the lock is active a late request must fail and also leave no trace: BootNext stays
  // unlocked.
  EXPECT_EQ(Protocol->RequestLock(Protocol, u"BootNext", &gEfiGlobalVariableGuid), EFI_ACCESS_DENIED);
  EXPECT_FALSE(Service.IsLocked(u"BootNext", gEfiGlobalVariableGuid));
}

INSTANTIATE_TEST_SUITE_P(Groups, VariableLockTest,
                         testing::Values(&gEfiEndOfDxeEventGroupGuid, &gEfiEventReadyToBootGuid));

TEST(VariableLock, BadArgumentsAreRefused) {
  Platform Machine;
  PlatformScope Scope{Machine};
  VariableLockService &Service = VariableLock::Install(Machine);
  auto *Protocol = Machine.LocateProtocol<EFI_VARIABLE_LOCK_PROTOCOL>(gEfiVariableLockProtocolGuid);
  ASSERT_NE(Protocol, nullptr);
  // Each call spoils one argument and keeps the others valid: null name, empty name, null GUID,
  // then null protocol pointer. The empty request list at the end shows that none was recorded
  // before being refused.
  EXPECT_EQ(Protocol->RequestLock(Protocol, nullptr, &gEfiGlobalVariableGuid), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Protocol->RequestLock(Protocol, u"", &gEfiGlobalVariableGuid), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Protocol->RequestLock(Protocol, u"Timeout", nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Protocol->RequestLock(nullptr, u"Timeout", &gEfiGlobalVariableGuid), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(Service.Requests().empty());
}

}  // namespace
