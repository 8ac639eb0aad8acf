// Events: notification order by TPL, timers on the virtual clock, waits, event groups,
// CheckEvent on wait events, parameter checks and the watchdog.
#include "CoreFixture.h"

#include <Guid/EventGroup.h>

#include <string>

using namespace CoreTest;

namespace {

// Exercises the event, timer and TPL services through the boot services table of a fresh platform,
// whose clock moves as the tests advance it, stall or wait. Recording notifications append a tag
// and their TPL to one shared log string, so a single string comparison checks which of them ran,
// in what order and at what level. Tests that expect a run to be ended put their calls inside
// Machine.Run and inspect the reason it returns.
constexpr uint64_t Millisecond = 1'000'000;  // ns
// SetTimer counts in 100 ns units while AdvanceTime and Now use nanoseconds: 10 ms is 10,000,000
// ns, hence 100,000 ticks. The division drops any remainder below 100 ns.
constexpr uint64_t Ticks100ns(uint64_t Nanoseconds) { return Nanoseconds / 100; }

// Records which notification ran and at which TPL.
struct Trace {
  EFI_BOOT_SERVICES *Bs = nullptr;
  std::string Calls;
};

// Passed by address as the notification context, so it has to outlive every signal its event may
// still receive.
struct Tagged {
  Trace *Log;
  char Tag;
};

// Appends the tag, the level and a space: tag 'a' at TPL_CALLBACK (8) gives "a8 ", tag 'n' at
// TPL_NOTIFY (16) gives "n16 ".
VOID EFIAPI RecordNotify(EFI_EVENT, VOID *Context) {
  auto *Item = static_cast<Tagged *>(Context);
  // RaiseTPL to HIGH_LEVEL returns the level the notification runs at.
  const EFI_TPL Level = Item->Log->Bs->RaiseTPL(TPL_HIGH_LEVEL);
  // Puts the level back before anything else, so that probing it does not change the order being
  // recorded.
  Item->Log->Bs->RestoreTPL(Level);
  Item->Log->Calls += Item->Tag;
  Item->Log->Calls += std::to_string(Level);
  Item->Log->Calls += ' ';
}

class Events : public CoreFixture {
 protected:
  // The base class is constructed first, so Bs is already bound when its address is taken here.
  Trace Log{&Bs, {}};

  // A failed creation is reported but does not stop the test; the caller then gets a null event.
  EFI_EVENT Make(UINT32 Type, EFI_TPL Tpl, Tagged &Context, EFI_GUID *Group = nullptr) {
    EFI_EVENT Event = nullptr;
    EXPECT_EQ(Bs.CreateEventEx(Type, Tpl, RecordNotify, &Context, Group, &Event), EFI_SUCCESS);
    return Event;
  }
};

TEST_F(Events, PendingNotificationsRunHighestTplFirstThenInSignalOrder) {
  Tagged C1{&Log, 'a'}, N1{&Log, 'n'}, C2{&Log, 'b'};
  EFI_EVENT First = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, C1);
  EFI_EVENT Notify = Make(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, N1);
  EFI_EVENT Second = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, C2);

  // Above both notification levels, so the signals below can only queue up.
  const EFI_TPL Old = Bs.RaiseTPL(TPL_HIGH_LEVEL);
  EXPECT_EQ(Old, TPL_APPLICATION);
  Bs.SignalEvent(First);
  Bs.SignalEvent(Notify);
  Bs.SignalEvent(Second);
  Bs.SignalEvent(First);  // signalled already: still one notification
  EXPECT_EQ(Log.Calls, "");
  // Lowering to 8 releases what is strictly above 8: the TPL 16 notification runs, while the two
  // at TPL 8 stay pending until the level drops below theirs.
  Bs.RestoreTPL(TPL_CALLBACK);
  EXPECT_EQ(Log.Calls, "n16 ");
  Bs.RestoreTPL(Old);
  EXPECT_EQ(Log.Calls, "n16 a8 b8 ");
  EXPECT_EQ(Machine.CurrentTpl(), TPL_APPLICATION);

  // At TPL_APPLICATION a signal runs the notification at once.
  Log.Calls.clear();
  Bs.SignalEvent(Second);
  EXPECT_EQ(Log.Calls, "b8 ");
}

TEST_F(Events, ClosedEventIsDroppedFromThePendingQueue) {
  Tagged Item{&Log, 'x'};
  EFI_EVENT Event = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Item);
  // Level 16 holds back the TPL 8 notification, so the event is still queued when it is closed.
  const EFI_TPL Old = Bs.RaiseTPL(TPL_NOTIFY);
  Bs.SignalEvent(Event);
  EXPECT_EQ(Bs.CloseEvent(Event), EFI_SUCCESS);
  Bs.RestoreTPL(Old);
  EXPECT_EQ(Log.Calls, "");
  // The handle of a closed event must be refused with a status, for signalling as well as for a
  // second close.
  EXPECT_EQ(Bs.SignalEvent(Event), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs.CloseEvent(Event), EFI_INVALID_PARAMETER);
}

TEST_F(Events, TplMisuseIsRecordedAndRefused) {
  const EFI_TPL Old = Bs.RaiseTPL(TPL_NOTIFY);
  // The refused call still returns the current level and leaves it in force.
  EXPECT_EQ(Bs.RaiseTPL(TPL_CALLBACK), TPL_NOTIFY);  // lowering through RaiseTPL
  EXPECT_EQ(Machine.CurrentTpl(), TPL_NOTIFY);
  Bs.RestoreTPL(Old);
  Bs.RestoreTPL(TPL_NOTIFY);  // raising through RestoreTPL
  EXPECT_EQ(Machine.CurrentTpl(), TPL_APPLICATION);
  // One fault for each of the two misuses; the proper raise and restore add none.
  EXPECT_EQ(Machine.Faults().size(), 2u);
}

TEST_F(Events, TimersFireOnTheVirtualClockOnly) {
  Tagged Once{&Log, 'r'}, Tick{&Log, 'p'};
  EFI_EVENT Relative = Make(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Once);
  EFI_EVENT Periodic = Make(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Tick);
  ASSERT_EQ(Bs.SetTimer(Relative, TimerRelative, Ticks100ns(10 * Millisecond)), EFI_SUCCESS);
  ASSERT_EQ(Bs.SetTimer(Periodic, TimerPeriodic, Ticks100ns(4 * Millisecond)), EFI_SUCCESS);

  // Stops 1 ns before the relative timer is due; the periodic one has fired at 4 and 8 ms.
  Machine.AdvanceTime(10 * Millisecond - 1);
  EXPECT_EQ(Log.Calls, "p16 p16 ");
  Machine.AdvanceTime(1);
  EXPECT_EQ(Log.Calls, "p16 p16 r8 ");
  // Moves from 10 to 40 ms in one step. The periodic timer fires at 12, 16 and so on up to 40,
  // eight times, with the end point included; the relative timer does not fire again.
  Machine.AdvanceTime(30 * Millisecond);
  EXPECT_EQ(Machine.Now(), 40 * Millisecond);
  EXPECT_EQ(Log.Calls, "p16 p16 r8 p16 p16 p16 p16 p16 p16 p16 p16 ");

  // Cancel stops it; Stall moves the clock as well.
  Log.Calls.clear();
  ASSERT_EQ(Bs.SetTimer(Periodic, TimerCancel, 0), EFI_SUCCESS);
  ASSERT_EQ(Bs.SetTimer(Relative, TimerRelative, Ticks100ns(Millisecond)), EFI_SUCCESS);
  // Stall counts microseconds, so 999 ends 1 µs short of the 1 ms timer.
  ASSERT_EQ(Bs.Stall(999), EFI_SUCCESS);
  EXPECT_EQ(Log.Calls, "");
  ASSERT_EQ(Bs.Stall(1), EFI_SUCCESS);
  EXPECT_EQ(Log.Calls, "r8 ");
  EXPECT_EQ(Machine.Now(), 41 * Millisecond);

  Tagged Plain{&Log, 'z'};
  EFI_EVENT NotATimer = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Plain);
  EXPECT_EQ(Bs.SetTimer(NotATimer, TimerRelative, 1), EFI_INVALID_PARAMETER);
}

TEST_F(Events, TimerDueAtRaisedTplWaitsForRestore) {
  Tagged Once{&Log, 'r'};
  EFI_EVENT Relative = Make(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Once);
  ASSERT_EQ(Bs.SetTimer(Relative, TimerRelative, 10), EFI_SUCCESS);
  // Equal to the event's own level, which is enough to hold its notification back. The timer is
  // due after 10 ticks, or 1 µs, well within the 1 ms advance.
  const EFI_TPL Old = Bs.RaiseTPL(TPL_CALLBACK);
  Machine.AdvanceTime(Millisecond);
  EXPECT_EQ(Log.Calls, "");
  Bs.RestoreTPL(Old);
  EXPECT_EQ(Log.Calls, "r8 ");
}

TEST_F(Events, WaitForEventJumpsTheClockToTheTimer) {
  EFI_EVENT Timer = nullptr;
  ASSERT_EQ(Bs.CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &Timer), EFI_SUCCESS);
  ASSERT_EQ(Bs.SetTimer(Timer, TimerRelative, Ticks100ns(2000 * Millisecond)), EFI_SUCCESS);
  EFI_EVENT Never = nullptr;
  ASSERT_EQ(Bs.CreateEvent(0, 0, nullptr, nullptr, &Never), EFI_SUCCESS);
  // The event that is not signalled comes first, so the expected index 1 shows that the wait
  // looked past it.
  EFI_EVENT List[] = {Never, Timer};
  UINTN Index = 99;
  ASSERT_EQ(Bs.WaitForEvent(2, List, &Index), EFI_SUCCESS);
  EXPECT_EQ(Index, 1u);
  EXPECT_EQ(Machine.Now(), 2000 * Millisecond);
  // The wait consumed the signal.
  EXPECT_EQ(Bs.CheckEvent(Timer), EFI_NOT_READY);
}

TEST_F(Events, WaitForEventRefusals) {
  Tagged Item{&Log, 's'};
  EFI_EVENT Signal = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Item);
  EFI_EVENT Plain = nullptr;
  ASSERT_EQ(Bs.CreateEvent(0, 0, nullptr, nullptr, &Plain), EFI_SUCCESS);
  UINTN Index = 0;
  EFI_EVENT List[] = {Plain, Signal};
  // Plain is valid but not signalled, so the check reaches the second entry and reports the
  // position of the offending event.
  EXPECT_EQ(Bs.WaitForEvent(2, List, &Index), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Index, 1u);
  EXPECT_EQ(Bs.WaitForEvent(0, List, &Index), EFI_INVALID_PARAMETER);
  const EFI_TPL Old = Bs.RaiseTPL(TPL_CALLBACK);
  // The list holds just the valid Plain here, so the refusal comes from the raised TPL.
  EXPECT_EQ(Bs.WaitForEvent(1, List, &Index), EFI_UNSUPPORTED);
  Bs.RestoreTPL(Old);
}

TEST_F(Events, WaitWithNothingToWaitForEndsTheRunAsDeadlock) {
  EFI_EVENT Plain = nullptr;
  ASSERT_EQ(Bs.CreateEvent(0, 0, nullptr, nullptr, &Plain), EFI_SUCCESS);
  int IdleCalls = 0;
  // Returning true reports progress. The first call signals Plain; on the second the comparison
  // fails, so the signal is skipped and false is returned.
  Machine.AddIdleHandler([&] { return ++IdleCalls == 1 && Bs.SignalEvent(Plain) == EFI_SUCCESS; });
  // The first idle turn signals the event; the second wait has nothing left.
  const auto End = Machine.Run([&] {
    UINTN Index = 0;
    EXPECT_EQ(Bs.WaitForEvent(1, &Plain, &Index), EFI_SUCCESS);
    // Control does not come back from this call: the run ends inside it.
    Bs.WaitForEvent(1, &Plain, &Index);
    ADD_FAILURE() << "WaitForEvent returned from a deadlock";
  });
  EXPECT_EQ(End.Kind, Emulator::RunEndKind::Deadlock);
  EXPECT_EQ(IdleCalls, 2);
}

struct WaitContext {
  EFI_BOOT_SERVICES *Bs;
  int Calls = 0;
  int SignalOnCall = 0;
};

// The count goes up before the comparison, so SignalOnCall 2 signals the event during the second
// call.
VOID EFIAPI WaitNotify(EFI_EVENT Event, VOID *Context) {
  auto *Wait = static_cast<WaitContext *>(Context);
  if (++Wait->Calls == Wait->SignalOnCall) Wait->Bs->SignalEvent(Event);
}

TEST_F(Events, CheckEventGivesAWaitEventsNotificationAChance) {
  WaitContext Wait{&Bs, 0, 2};
  EFI_EVENT Event = nullptr;
  ASSERT_EQ(Bs.CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, WaitNotify, &Wait, &Event), EFI_SUCCESS);
  EXPECT_EQ(Bs.CheckEvent(Event), EFI_NOT_READY);
  EXPECT_EQ(Bs.CheckEvent(Event), EFI_SUCCESS);
  // The previous check consumed the signal, so the notification is called a third time and does
  // not signal.
  EXPECT_EQ(Bs.CheckEvent(Event), EFI_NOT_READY);
  EXPECT_EQ(Wait.Calls, 3);

  // Signalled without its notification: no call needed.
  ASSERT_EQ(Bs.SignalEvent(Event), EFI_SUCCESS);
  EXPECT_EQ(Bs.CheckEvent(Event), EFI_SUCCESS);
  EXPECT_EQ(Wait.Calls, 3);

  Tagged Item{&Log, 's'};
  EFI_EVENT Signal = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Item);
  EXPECT_EQ(Bs.CheckEvent(Signal), EFI_INVALID_PARAMETER);
}

TEST_F(Events, GroupMembersAreSignalledTogether) {
  Tagged First{&Log, 'a'}, Second{&Log, 'b'}, Outside{&Log, 'o'}, Exit{&Log, 'e'};
  EFI_EVENT A = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, First, &TestGroup);
  // The handle is not kept; the event stays in the group and is reached through it.
  Make(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, Second, &TestGroup);
  Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Outside);
  EFI_EVENT ExitEvent = nullptr;
  // This type joins the exit-boot-services group by itself, without a group GUID being passed.
  ASSERT_EQ(Bs.CreateEvent(EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_CALLBACK, RecordNotify, &Exit, &ExitEvent), EFI_SUCCESS);

  ASSERT_EQ(Bs.SignalEvent(A), EFI_SUCCESS);
  // Signalling the TPL 8 member still runs the TPL 16 member first, and the event outside the
  // group stays silent.
  EXPECT_EQ(Log.Calls, "b16 a8 ");

  Log.Calls.clear();
  Machine.SignalEventGroup(gEfiEventExitBootServicesGuid);
  EXPECT_EQ(Log.Calls, "e8 ");

  // A configuration table change signals the group of its GUID.
  Log.Calls.clear();
  int Table = 0;
  ASSERT_EQ(Bs.InstallConfigurationTable(&TestGroup, &Table), EFI_SUCCESS);
  EXPECT_EQ(Log.Calls, "b16 a8 ");
}

struct CreateCase {
  const char *Name;
  UINT32 Type;
  EFI_TPL Tpl;
  bool WithFunction;
  bool WithGroup;
  EFI_STATUS Expected;
};

class CreateEventChecks : public Events, public ::testing::WithParamInterface<CreateCase> {};

TEST_P(CreateEventChecks, ValidateTheirArguments) {
  const CreateCase &Case = GetParam();
  Tagged Item{&Log, 'c'};
  EFI_EVENT Event = nullptr;
  EXPECT_EQ(Bs.CreateEventEx(Case.Type, Case.Tpl, Case.WithFunction ? RecordNotify : nullptr, &Item,
                             Case.WithGroup ? &TestGroup : nullptr, &Event),
            Case.Expected);
  if (Case.Expected == EFI_SUCCESS) {
    EXPECT_EQ(Bs.CloseEvent(Event), EFI_SUCCESS);
  }
}

// Each refused row breaks a rule on type, level, function or group. The names become test names,
// so they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Cases, CreateEventChecks,
    ::testing::Values(
        CreateCase{"PlainTimer", EVT_TIMER, 0, false, false, EFI_SUCCESS},
        CreateCase{"SignalAtCallback", EVT_NOTIFY_SIGNAL, TPL_CALLBACK, true, false, EFI_SUCCESS},
        CreateCase{"GroupMember", EVT_NOTIFY_SIGNAL, TPL_CALLBACK, true, true, EFI_SUCCESS},
        CreateCase{"BothNotifyKinds", EVT_NOTIFY_SIGNAL | EVT_NOTIFY_WAIT, TPL_CALLBACK, true, false,
                   EFI_INVALID_PARAMETER},
        CreateCase{"NotifyWithoutFunction", EVT_NOTIFY_WAIT, TPL_CALLBACK, false, false, EFI_INVALID_PARAMETER},
        CreateCase{"NotifyAtApplication", EVT_NOTIFY_SIGNAL, TPL_APPLICATION, true, false, EFI_INVALID_PARAMETER},
        CreateCase{"NotifyAboveHighLevel", EVT_NOTIFY_SIGNAL, TPL_HIGH_LEVEL + 1, true, false, EFI_INVALID_PARAMETER},
        CreateCase{"UnknownTypeBit", 0x00000001, 0, false, false, EFI_INVALID_PARAMETER},
        CreateCase{"GroupTypeWithGroup", EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_CALLBACK, true, true,
                   EFI_INVALID_PARAMETER}),
    [](const ::testing::TestParamInfo<CreateCase> &Info) { return Info.param.Name; });

TEST_F(Events, WatchdogExpiryOnTheVirtualClockEndsTheRun) {
  const auto End = Machine.Run([&] {
    ASSERT_EQ(Bs.SetWatchdogTimer(5, 0x1234, 0, nullptr), EFI_SUCCESS);
    Machine.AdvanceTime(4999 * Millisecond);
    // Re-arming restarts the count; disarming stops it.
    ASSERT_EQ(Bs.SetWatchdogTimer(5, 0x1234, 0, nullptr), EFI_SUCCESS);
    // Adds up to 9998 ms, so without the re-arming the first 5 s count would have expired.
    Machine.AdvanceTime(4999 * Millisecond);
    ASSERT_EQ(Bs.SetWatchdogTimer(0, 0, 0, nullptr), EFI_SUCCESS);
    Machine.AdvanceTime(60'000 * Millisecond);
    CHAR16 Text[] = u"stuck";
    // The size is in bytes and includes the terminator: 6 characters of 2 bytes make 12.
    ASSERT_EQ(Bs.SetWatchdogTimer(1, 0x10001, sizeof(Text), Text), EFI_SUCCESS);
    Bs.Stall(2'000'000);
    ADD_FAILURE() << "Stall returned past the watchdog";
  });
  EXPECT_EQ(End.Kind, Emulator::RunEndKind::WatchdogExpired);
  EXPECT_EQ(End.WatchdogCode, 0x10001u);
  EXPECT_EQ(End.Message, "stuck");
  // The last term is 1000, not 2000: the run ends when the 1 s watchdog expires, halfway through
  // the 2 s stall.
  EXPECT_EQ(Machine.Now(), (4999 + 4999 + 60'000 + 1000) * Millisecond);
}

TEST_F(Events, MonotonicCountIncreases) {
  UINT64 First = 0, Second = 0;
  ASSERT_EQ(Bs.GetNextMonotonicCount(&First), EFI_SUCCESS);
  ASSERT_EQ(Bs.GetNextMonotonicCount(&Second), EFI_SUCCESS);
  EXPECT_EQ(Second, First + 1);
  EXPECT_EQ(Bs.GetNextMonotonicCount(nullptr), EFI_INVALID_PARAMETER);
}

}  // namespace
