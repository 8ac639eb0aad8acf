// OpenProtocol's attribute rules and open counts, CloseProtocol, OpenProtocolInformation, and
// what open records mean for uninstalling an interface.
#include "CoreFixture.h"

using namespace CoreTest;

namespace {

constexpr UINT32 ByHandle = EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL;
constexpr UINT32 Get = EFI_OPEN_PROTOCOL_GET_PROTOCOL;
constexpr UINT32 TestOnly = EFI_OPEN_PROTOCOL_TEST_PROTOCOL;
constexpr UINT32 Child = EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER;
constexpr UINT32 Driver = EFI_OPEN_PROTOCOL_BY_DRIVER;
constexpr UINT32 Exclusive = EFI_OPEN_PROTOCOL_EXCLUSIVE;

// Agents 0 and 1; controllers: 0 the handle itself, 1 a child handle; -1 is null.
struct Open {
  int Agent;
  int Controller;
  // A bit mask: cases combine flags, as in Driver | Exclusive, and 0 stands for a request with no
  // attribute at all.
  UINT32 Attributes;
};

struct AttributeCase {
  const char *Name;
  // Opens made in this order ahead of Request. They must all succeed, or the case stops there.
  std::vector<Open> Before;
  Open Request;
  EFI_STATUS Expected;
  // Counts entries, including those left by Before. A refused Request adds none, so
  // DriverHeldByAnother expects 1, the first agent's.
  size_t RecordsAfter;
};

class OpenFixture : public CoreFixture {
 protected:
  int Value = 0, AgentValue = 0, ChildValue = 0;
  EFI_HANDLE Controller = NewHandle(ProtocolA, &Value);
  // Two separate handles that share one interface pointer. Neither carries a driver binding, so a
  // driver open held by an agent cannot be ended by stopping that agent.
  EFI_HANDLE Agents[2] = {NewHandle(ProtocolC, &AgentValue), NewHandle(ProtocolC, &AgentValue)};
  EFI_HANDLE ChildHandle = NewHandle(ProtocolB, &ChildValue);

  EFI_HANDLE AgentOf(int Index) { return Index < 0 ? nullptr : Agents[Index]; }
  // Index 0 gives the handle being opened, which driver opens name as their controller. Index 1
  // gives a different handle, as a by-child open needs; naming the handle itself there is an
  // invalid parameter.
  EFI_HANDLE ControllerOf(int Index) { return Index < 0 ? nullptr : Index == 0 ? Controller : ChildHandle; }
  // The target is fixed to ProtocolA on Controller, so cases differ just in agent, controller and
  // attributes. The status is returned unchecked because callers expect failures too.
  EFI_STATUS Do(const Open &Request, void **Interface) {
    return Bs.OpenProtocol(Controller, &ProtocolA, Interface, AgentOf(Request.Agent), ControllerOf(Request.Controller),
                           Request.Attributes);
  }
  // Returns the number of entries, not the sum of their OpenCount: two identical opens give 1.
  // ProtocolA must still be installed on Controller, since a missing protocol yields EFI_NOT_FOUND
  // and fails the expectation here. An installed protocol with no opens is a success with 0.
  size_t Records() {
    EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = nullptr;
    UINTN Count = 0;
    EXPECT_EQ(Bs.OpenProtocolInformation(Controller, &ProtocolA, &Entries, &Count), EFI_SUCCESS);
    // The entry array comes from pool and belongs to the caller. Count is a separate local and
    // outlives it.
    Bs.FreePool(Entries);
    return Count;
  }
};

class OpenProtocolRules : public OpenFixture, public ::testing::WithParamInterface<AttributeCase> {};

TEST_P(OpenProtocolRules, FollowsTheDriverModel) {
  const AttributeCase &Case = GetParam();
  for (const Open &Earlier : Case.Before) {
    void *Interface = nullptr;
    ASSERT_EQ(Do(Earlier, &Interface), EFI_SUCCESS);
  }
  void *Interface = nullptr;
  EXPECT_EQ(Do(Case.Request, &Interface), Case.Expected);
  // A test open merely asks whether the protocol is present, so its Interface is not checked.
  // Comparing the whole mask is enough, as TestOnly combined with another flag is expected to
  // fail.
  if (Case.Expected == EFI_SUCCESS && Case.Request.Attributes != TestOnly) {
    EXPECT_EQ(Interface, &Value);
  }
  // Checked after refusals as well, to show that a failed open neither adds a record nor disturbs
  // the earlier ones.
  EXPECT_EQ(Records(), Case.RecordsAfter);
}

// A conflicting repeat by the same agent gives EFI_ALREADY_STARTED, while one by another agent
// gives EFI_ACCESS_DENIED. The names become test names, so they must be unique and made of letters
// and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, OpenProtocolRules,
    ::testing::Values(
        AttributeCase{"GetIsRecorded", {}, {0, -1, Get}, EFI_SUCCESS, 1},
        AttributeCase{"ByHandleIsRecorded", {}, {0, -1, ByHandle}, EFI_SUCCESS, 1},
        AttributeCase{"TestIsNotRecorded", {}, {0, -1, TestOnly}, EFI_SUCCESS, 0},
        AttributeCase{"DriverTwiceBySameAgent", {{0, 0, Driver}}, {0, 0, Driver}, EFI_ALREADY_STARTED, 1},
        AttributeCase{"DriverHeldByAnother", {{0, 0, Driver}}, {1, 0, Driver}, EFI_ACCESS_DENIED, 1},
        AttributeCase{"DriverAgainstExclusive", {{0, -1, Exclusive}}, {1, 0, Driver}, EFI_ACCESS_DENIED, 1},
        AttributeCase{"ExclusiveTwiceBySameAgent", {{0, -1, Exclusive}}, {0, -1, Exclusive}, EFI_ALREADY_STARTED, 1},
        AttributeCase{"ExclusiveHeldByAnother", {{0, 0, Driver | Exclusive}}, {1, -1, Exclusive}, EFI_ACCESS_DENIED, 1},
        // Agent 0 is no driver (no binding to stop it), so it cannot be made to let go.
        AttributeCase{
            "ExclusiveOverADriverThatCannotStop", {{0, 0, Driver}}, {1, 0, Driver | Exclusive}, EFI_ACCESS_DENIED, 1},
        AttributeCase{"GetBesideExclusive", {{0, -1, Exclusive}}, {1, -1, Get}, EFI_SUCCESS, 2},
        AttributeCase{"ChildBesideDriver", {{0, 0, Driver}}, {0, 1, Child}, EFI_SUCCESS, 2},
        AttributeCase{"ChildControllerIsTheHandle", {}, {0, 0, Child}, EFI_INVALID_PARAMETER, 0},
        AttributeCase{"DriverWithoutController", {}, {0, -1, Driver}, EFI_INVALID_PARAMETER, 0},
        AttributeCase{"DriverWithoutAgent", {}, {-1, 0, Driver}, EFI_INVALID_PARAMETER, 0},
        AttributeCase{"ExclusiveWithoutAgent", {}, {-1, -1, Exclusive}, EFI_INVALID_PARAMETER, 0},
        AttributeCase{"NoAttribute", {}, {0, -1, 0}, EFI_INVALID_PARAMETER, 0},
        AttributeCase{"TwoPlainAttributes", {}, {0, -1, Get | TestOnly}, EFI_INVALID_PARAMETER, 0}),
    [](const ::testing::TestParamInfo<AttributeCase> &Info) { return Info.param.Name; });

class OpenProtocolRecords : public OpenFixture {};

// Three opens make two records: the first two match in agent, controller and attributes and share
// one with OpenCount 2, and the third gets its own with OpenCount 1.
TEST_F(OpenProtocolRecords, SameOpenTwiceCountsAndCloseRemovesIt) {
  void *Interface = nullptr;
  ASSERT_EQ(Bs.OpenProtocol(Controller, &ProtocolA, &Interface, Agents[0], nullptr, Get), EFI_SUCCESS);
  ASSERT_EQ(Bs.OpenProtocol(Controller, &ProtocolA, &Interface, Agents[0], nullptr, Get), EFI_SUCCESS);
  ASSERT_EQ(Bs.OpenProtocol(Controller, &ProtocolA, &Interface, Agents[1], ChildHandle, Child), EFI_SUCCESS);

  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = nullptr;
  UINTN Count = 0;
  ASSERT_EQ(Bs.OpenProtocolInformation(Controller, &ProtocolA, &Entries, &Count), EFI_SUCCESS);
  // Must stop the test on a mismatch, because Entries[1] is read below.
  ASSERT_EQ(Count, 2u);
  EXPECT_EQ(Entries[0].AgentHandle, Agents[0]);
  EXPECT_EQ(Entries[0].ControllerHandle, nullptr);
  EXPECT_EQ(Entries[0].Attributes, Get);
  EXPECT_EQ(Entries[0].OpenCount, 2u);
  EXPECT_EQ(Entries[1].AgentHandle, Agents[1]);
  EXPECT_EQ(Entries[1].ControllerHandle, ChildHandle);
  EXPECT_EQ(Entries[1].OpenCount, 1u);
  Bs.FreePool(Entries);

  // One close removes the whole record although its count was 2, so the same close right after
  // finds nothing.
  EXPECT_EQ(Bs.CloseProtocol(Controller, &ProtocolA, Agents[0], nullptr), EFI_SUCCESS);
  EXPECT_EQ(Bs.CloseProtocol(Controller, &ProtocolA, Agents[0], nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(Bs.CloseProtocol(Controller, &ProtocolA, Agents[1], nullptr), EFI_NOT_FOUND);  // other controller
  EXPECT_EQ(Bs.CloseProtocol(Controller, &ProtocolB, Agents[1], ChildHandle), EFI_NOT_FOUND);
  // A null agent is rejected as a parameter error before any question of a matching record. None
  // of these failed closes may touch Agents[1]'s record, which the next close still finds.
  EXPECT_EQ(Bs.CloseProtocol(Controller, &ProtocolA, nullptr, ChildHandle), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs.CloseProtocol(Controller, &ProtocolA, Agents[1], ChildHandle), EFI_SUCCESS);
  EXPECT_EQ(Records(), 0u);
}

TEST_F(OpenProtocolRecords, MissingProtocolIsUnsupportedWithNullInterface) {
  // Starts non-null so that the null seen afterwards proves the failing call wrote it. It is set
  // again before HandleProtocol for the same reason.
  void *Interface = &Value;
  EXPECT_EQ(Bs.OpenProtocol(Controller, &ProtocolB, &Interface, Agents[0], nullptr, Get), EFI_UNSUPPORTED);
  EXPECT_EQ(Interface, nullptr);
  Interface = &Value;
  EXPECT_EQ(Bs.HandleProtocol(Controller, &ProtocolB, &Interface), EFI_UNSUPPORTED);
  EXPECT_EQ(Interface, nullptr);
  EXPECT_EQ(Bs.OpenProtocol(Controller, &ProtocolA, nullptr, Agents[0], nullptr, Get), EFI_INVALID_PARAMETER);
  // With TestOnly no interface is handed out, so a null output pointer is accepted, unlike in the
  // Get call above.
  EXPECT_EQ(Bs.OpenProtocol(Controller, &ProtocolA, nullptr, Agents[0], nullptr, TestOnly), EFI_SUCCESS);
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = nullptr;
  UINTN Count = 0;
  EXPECT_EQ(Bs.OpenProtocolInformation(Controller, &ProtocolB, &Entries, &Count), EFI_NOT_FOUND);
}

TEST_F(OpenProtocolRecords, UninstallDropsPlainOpensButNotAnExclusiveHolder) {
  void *Interface = nullptr;
  ASSERT_EQ(Bs.OpenProtocol(Controller, &ProtocolA, &Interface, Agents[0], nullptr, Get), EFI_SUCCESS);
  ASSERT_EQ(Bs.HandleProtocol(Controller, &ProtocolA, &Interface), EFI_SUCCESS);
  int Other = 0;
  // Controller is already a valid handle, so ProtocolB is added to it. This second protocol keeps
  // the handle alive when ProtocolA is uninstalled below.
  ASSERT_EQ(Bs.InstallProtocolInterface(&Controller, &ProtocolB, EFI_NATIVE_INTERFACE, &Other), EFI_SUCCESS);
  ASSERT_EQ(Bs.OpenProtocol(Controller, &ProtocolB, &Interface, Agents[1], nullptr, Exclusive), EFI_SUCCESS);

  EXPECT_EQ(Bs.UninstallProtocolInterface(Controller, &ProtocolB, &Other), EFI_ACCESS_DENIED);
  // The refused uninstall must leave the interface reachable. A plain open like this one gets
  // through beside the exclusive holder.
  EXPECT_EQ(Bs.HandleProtocol(Controller, &ProtocolB, &Interface), EFI_SUCCESS);
  // Succeeds although Agents[0] never closed its Get open: plain opens do not hold an interface in
  // place.
  EXPECT_EQ(Bs.UninstallProtocolInterface(Controller, &ProtocolA, &Value), EFI_SUCCESS);
  EXPECT_EQ(Bs.HandleProtocol(Controller, &ProtocolA, &Interface), EFI_UNSUPPORTED);

  // Once the holder closes it, the interface can go, and the handle with it.
  ASSERT_EQ(Bs.CloseProtocol(Controller, &ProtocolB, Agents[1], nullptr), EFI_SUCCESS);
  EXPECT_EQ(Bs.UninstallProtocolInterface(Controller, &ProtocolB, &Other), EFI_SUCCESS);
  // ProtocolB was the last protocol left on the handle, so removing it ends the handle too.
  EXPECT_FALSE(Machine.IsHandle(Controller));
}

TEST_F(OpenProtocolRecords, FreedAgentHandleLeavesNoRecords) {
  void *Interface = nullptr;
  ASSERT_EQ(Bs.OpenProtocol(Controller, &ProtocolA, &Interface, Agents[0], nullptr, Get), EFI_SUCCESS);
  // ProtocolC is all that Agents[0] carries, so this frees the agent's handle. Its open of
  // ProtocolA must vanish without a CloseProtocol call, or the record would name a handle that no
  // longer exists.
  ASSERT_EQ(Bs.UninstallProtocolInterface(Agents[0], &ProtocolC, &AgentValue), EFI_SUCCESS);
  EXPECT_EQ(Records(), 0u);
}

}  // namespace
