// Events, timers on the virtual clock, task priority levels with notification dispatch, the
// watchdog, Stall and the monotonic counter.
#include "CoreState.h"

#include <Guid/EventGroup.h>

#include <algorithm>

namespace Emulator {

namespace {
// The shortest period of a periodic timer, as a real timer tick would bound it; keeps a 100 ns
// periodic timer from costing millions of rounds when the clock jumps.
constexpr uint64_t MinimumTimerPeriod = 1'000'000;  // 1 ms

// The standard groups that CreateEvent's special types stand for.
bool IsReservedGroupType(UINT32 Type) {
  return Type == EVT_SIGNAL_EXIT_BOOT_SERVICES || Type == EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE;
}
}  // namespace

EventObject *Platform::CoreState::ToEvent(EFI_EVENT Event) const {
  if (Event == nullptr || LiveEvents.count(Event) == 0) return nullptr;
  return static_cast<EventObject *>(Event);
}

// RaiseTPL: returns the previous level. Lowering the level with RaiseTPL is a firmware fault:
// recorded, and the level stays.
EFI_TPL Platform::CoreState::RaiseTpl(EFI_TPL NewTpl) {
  const EFI_TPL Old = Tpl;
  if (NewTpl > TPL_HIGH_LEVEL || NewTpl < Old) {
    char Text[96];
    std::snprintf(Text, sizeof(Text), "RaiseTPL(%llu) at TPL %llu", static_cast<unsigned long long>(NewTpl),
                  static_cast<unsigned long long>(Old));
    Fault(Text);
    return Old;
  }
  Tpl = NewTpl;
  return Old;
}

// RestoreTPL: runs the notifications pending above OldTpl, highest level first, then returns
// to OldTpl. Raising the level with RestoreTPL is a firmware fault: recorded and ignored.
void Platform::CoreState::RestoreTpl(EFI_TPL OldTpl) {
  if (OldTpl > Tpl) {
    char Text[96];
    std::snprintf(Text, sizeof(Text), "RestoreTPL(%llu) at TPL %llu", static_cast<unsigned long long>(OldTpl),
                  static_cast<unsigned long long>(Tpl));
    Fault(Text);
    return;
  }
  DispatchNotifications(OldTpl);
  Tpl = OldTpl;
}

void Platform::CoreState::DispatchNotifications(EFI_TPL Level) {
  for (;;) {
    EventObject *Next = nullptr;
    EFI_TPL NextTpl = 0;
    for (EFI_TPL Candidate = TPL_HIGH_LEVEL; Candidate > Level; Candidate--) {
      if (!NotifyQueues[Candidate].empty()) {
        Next = NotifyQueues[Candidate].front();
        NotifyQueues[Candidate].pop_front();
        NextTpl = Candidate;
        break;
      }
    }
    if (Next == nullptr) break;
    Next->Queued = false;
    // A signal event's signalled state is consumed by running its notification.
    if (Next->Type & EVT_NOTIFY_SIGNAL) Next->Signaled = false;
    Tpl = NextTpl;
    Next->NotifyFunction(Next, Next->NotifyContext);
  }
  Tpl = Level;
}

// CreateEvent and CreateEventEx. EFI_INVALID_PARAMETER for a null Event, both notify kinds at
// once, a notify kind without a function or with a TPL outside (APPLICATION, HIGH_LEVEL], or a
// group given together with a type that already names a group.
EFI_STATUS Platform::CoreState::CreateEvent(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                            const void *NotifyContext, const EFI_GUID *EventGroup, EFI_EVENT *Event) {
  if (Event == nullptr) return EFI_INVALID_PARAMETER;
  // The two group types are whole values; everything else is a combination of the flag bits.
  constexpr UINT32 Flags = EVT_TIMER | EVT_RUNTIME | EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL;
  if (!IsReservedGroupType(Type) && (Type & ~Flags) != 0) return EFI_INVALID_PARAMETER;
  if ((Type & EVT_NOTIFY_WAIT) && (Type & EVT_NOTIFY_SIGNAL)) return EFI_INVALID_PARAMETER;
  if (Type & (EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL)) {
    if (NotifyFunction == nullptr) return EFI_INVALID_PARAMETER;
    if (NotifyTpl <= TPL_APPLICATION || NotifyTpl > TPL_HIGH_LEVEL) return EFI_INVALID_PARAMETER;
  }
  const bool SpecialType = IsReservedGroupType(Type);
  if (EventGroup != nullptr && SpecialType) return EFI_INVALID_PARAMETER;

  auto *Object = new EventObject;
  Object->Type = Type;
  Object->NotifyTpl = NotifyTpl;
  Object->NotifyFunction = (Type & (EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL)) ? NotifyFunction : nullptr;
  Object->NotifyContext = const_cast<void *>(NotifyContext);
  Object->Order = NextEventOrder++;
  if (EventGroup != nullptr) {
    Object->HasGroup = true;
    Object->Group = *EventGroup;
  } else if (Type == EVT_SIGNAL_EXIT_BOOT_SERVICES) {
    Object->HasGroup = true;
    Object->Group = gEfiEventExitBootServicesGuid;
  } else if (Type == EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE) {
    Object->HasGroup = true;
    Object->Group = gEfiEventVirtualAddressChangeGuid;
  }
  LiveEvents.insert(Object);
  Events.push_back(Object);
  *Event = Object;
  return EFI_SUCCESS;
}

void Platform::CoreState::QueueSignal(EventObject *Event) {
  if (Event->Signaled) return;
  Event->Signaled = true;
  if ((Event->Type & EVT_NOTIFY_SIGNAL) && !Event->Queued) {
    Event->Queued = true;
    NotifyQueues[Event->NotifyTpl].push_back(Event);
  }
}

// SignalEvent: signals the event, or every member of its group; notifications whose TPL is
// above the current one run before it returns.
EFI_STATUS Platform::CoreState::SignalEvent(EFI_EVENT Event) {
  EventObject *Object = ToEvent(Event);
  if (Object == nullptr) return EFI_INVALID_PARAMETER;
  const EFI_TPL Old = Tpl;
  Tpl = TPL_HIGH_LEVEL;
  if (Object->HasGroup) {
    const EFI_GUID Group = Object->Group;
    for (EventObject *Member : Events) {
      if (Member->HasGroup && SameGuid(Member->Group, Group)) QueueSignal(Member);
    }
  } else {
    QueueSignal(Object);
  }
  RestoreTpl(Old);
  return EFI_SUCCESS;
}

void Platform::CoreState::SignalGroup(const EFI_GUID &Group) {
  const EFI_TPL Old = Tpl;
  Tpl = TPL_HIGH_LEVEL;
  for (EventObject *Member : Events) {
    if (Member->HasGroup && SameGuid(Member->Group, Group)) QueueSignal(Member);
  }
  RestoreTpl(Old);
}

// CheckEvent: EFI_SUCCESS (and the signal consumed) if signalled; for a wait event the
// notification runs first, to give it a chance to signal. EFI_INVALID_PARAMETER for a signal
// event, EFI_NOT_READY otherwise. Checking a wait event outside WaitForEvent is a poll.
EFI_STATUS Platform::CoreState::CheckEvent(EFI_EVENT Event) {
  const EventObject *Object = ToEvent(Event);
  const bool WaitEvent = Object != nullptr && (Object->Type & EVT_NOTIFY_WAIT) != 0;
  const EFI_STATUS Status = CheckWithoutPoll(Event);
  if (WaitEvent && Status != EFI_INVALID_PARAMETER) NoteInputPoll(Status == EFI_SUCCESS);
  return Status;
}

EFI_STATUS Platform::CoreState::CheckWithoutPoll(EFI_EVENT Event) {
  EventObject *Object = ToEvent(Event);
  if (Object == nullptr || (Object->Type & EVT_NOTIFY_SIGNAL)) return EFI_INVALID_PARAMETER;
  FireDue();
  if (!Object->Signaled && (Object->Type & EVT_NOTIFY_WAIT)) {
    const EFI_TPL Old = Tpl;
    if (Object->NotifyTpl > Old) {
      Tpl = Object->NotifyTpl;
      Object->NotifyFunction(Object, Object->NotifyContext);
      Tpl = Old;
      // The notification may have signalled signal events of higher levels than Old.
      DispatchNotifications(Old);
    } else if (!Object->Queued) {
      Object->Queued = true;
      NotifyQueues[Object->NotifyTpl].push_back(Object);
    }
    // The event may be closed by its own notification.
    if (ToEvent(Event) == nullptr) return EFI_NOT_READY;
  }
  if (Object->Signaled) {
    Object->Signaled = false;
    return EFI_SUCCESS;
  }
  return EFI_NOT_READY;
}

// WaitForEvent: returns the index of the first signalled event. Instead of sleeping, the
// virtual clock jumps to the next timer; with no timer left, idle handlers (scripted input) get
// a turn; when nothing can signal any event the run ends as a deadlock.
EFI_STATUS Platform::CoreState::WaitForEvent(UINTN NumberOfEvents, EFI_EVENT *EventList, UINTN *Index) {
  if (NumberOfEvents == 0 || EventList == nullptr || Index == nullptr) return EFI_INVALID_PARAMETER;
  if (Tpl != TPL_APPLICATION) return EFI_UNSUPPORTED;
  EmptyPolls = 0;
  for (;;) {
    for (UINTN Position = 0; Position < NumberOfEvents; Position++) {
      const EFI_STATUS Status = CheckWithoutPoll(EventList[Position]);
      if (Status != EFI_NOT_READY) {
        *Index = Position;
        return Status;
      }
    }
    if (IdleTurnOf(IdleTurn::Wait)) continue;
    if (auto Due = NextDue()) {
      AdvanceTime(*Due > Clock ? *Due - Clock : 0);
      continue;
    }
    RunEnd End;
    End.Kind = RunEndKind::Deadlock;
    End.Status = EFI_NOT_READY;
    End.Message = "WaitForEvent on events that nothing can signal";
    Owner.EndRun(std::move(End));
  }
}

// CloseEvent: removes the event from its queues, its group, its timer and every protocol
// notification registration that uses it.
EFI_STATUS Platform::CoreState::CloseEvent(EFI_EVENT Event) {
  EventObject *Object = ToEvent(Event);
  if (Object == nullptr) return EFI_INVALID_PARAMETER;
  if (Object->Queued) {
    auto &Queue = NotifyQueues[Object->NotifyTpl];
    Queue.erase(std::remove(Queue.begin(), Queue.end(), Object), Queue.end());
  }
  std::erase_if(Registrations, [&](const std::unique_ptr<NotifyRegistration> &Entry) { return Entry->Event == Event; });
  std::erase(Events, Object);
  LiveEvents.erase(Object);
  delete Object;
  return EFI_SUCCESS;
}

// SetTimer: TriggerTime in 100 ns units. Cancel disarms; Relative fires once after the delay
// (0: on the next clock check); Periodic fires every TriggerTime, at least every 1 ms.
EFI_STATUS Platform::CoreState::SetTimer(EFI_EVENT Event, EFI_TIMER_DELAY Type, UINT64 TriggerTime) {
  EventObject *Object = ToEvent(Event);
  if (Object == nullptr || !(Object->Type & EVT_TIMER)) return EFI_INVALID_PARAMETER;
  if (Type > TimerRelative) return EFI_INVALID_PARAMETER;
  Object->TimerArmed = false;
  if (Type == TimerCancel) return EFI_SUCCESS;
  const uint64_t Delay = TriggerTime > MAX_UINT64 / 100 ? MAX_UINT64 / 2 : TriggerTime * 100;
  Object->TimerArmed = true;
  if (Type == TimerPeriodic) {
    Object->Period = std::max(Delay, MinimumTimerPeriod);
    Object->Due = Clock + Object->Period;
  } else {
    Object->Period = 0;
    Object->Due = Clock + Delay;
  }
  return EFI_SUCCESS;
}

std::optional<uint64_t> Platform::CoreState::NextDue() const {
  std::optional<uint64_t> Earliest = WatchdogDue;
  for (const EventObject *Event : Events) {
    if (Event->TimerArmed && (!Earliest || Event->Due < *Earliest)) Earliest = Event->Due;
  }
  return Earliest;
}

// Signals the timers due at the current clock value, in due-time order, and expires the
// watchdog if its time has come.
void Platform::CoreState::FireDue() {
  for (;;) {
    if (WatchdogDue && *WatchdogDue <= Clock) {
      WatchdogDue.reset();
      RunEnd End;
      End.Kind = RunEndKind::WatchdogExpired;
      End.Status = EFI_TIMEOUT;
      End.WatchdogCode = WatchdogCode;
      End.Message = std::string(WatchdogData.begin(), WatchdogData.end());
      for (auto &Character : End.Message) {
        if (static_cast<unsigned char>(Character) >= 0x80) Character = '?';
      }
      Owner.EndRun(std::move(End));
    }
    EventObject *Next = nullptr;
    for (EventObject *Event : Events) {
      if (Event->TimerArmed && Event->Due <= Clock &&
          (Next == nullptr || Event->Due < Next->Due || (Event->Due == Next->Due && Event->Order < Next->Order)))
        Next = Event;
    }
    if (Next == nullptr) return;
    if (Next->Period != 0) {
      Next->Due += Next->Period;
      // A clock jump of many periods signals once, not once per missed period.
      if (Next->Due <= Clock) Next->Due = Clock + Next->Period - (Clock - Next->Due) % Next->Period;
    } else {
      Next->TimerArmed = false;
    }
    SignalEvent(Next);
  }
}

void Platform::CoreState::AdvanceTime(uint64_t Nanoseconds) {
  const uint64_t Target = Clock + Nanoseconds < Clock ? MAX_UINT64 : Clock + Nanoseconds;
  FireDue();
  for (;;) {
    auto Due = NextDue();
    if (!Due || *Due > Target) break;
    Clock = std::max(Clock, *Due);
    FireDue();
  }
  Clock = Target;
  FireDue();
}

// SetWatchdogTimer: Timeout in seconds, 0 disarms. Codes up to 0xFFFF belong to the firmware;
// the boot manager uses them itself, so they are accepted.
EFI_STATUS Platform::CoreState::SetWatchdogTimer(UINTN Timeout, UINT64 Code, UINTN DataSize, CHAR16 *Data) {
  if (Timeout == 0) {
    WatchdogDue.reset();
    return EFI_SUCCESS;
  }
  if (DataSize != 0 && Data == nullptr) return EFI_INVALID_PARAMETER;
  WatchdogCode = Code;
  WatchdogData.clear();
  // The data starts with a NUL-terminated text; only that part is kept.
  for (UINTN Position = 0; Position < DataSize / sizeof(CHAR16) && Data[Position] != 0; Position++)
    WatchdogData.push_back(Data[Position]);
  const uint64_t Limit = MAX_UINT64 / 1'000'000'000ULL;
  WatchdogDue = Clock + (Timeout > Limit ? Limit : Timeout) * 1'000'000'000ULL;
  return EFI_SUCCESS;
}

uint64_t Platform::Now() const { return State->Clock; }

void Platform::AdvanceTime(uint64_t Nanoseconds) {
  PlatformScope Scope(*this);
  State->AdvanceTime(Nanoseconds);
}

EFI_TPL Platform::CurrentTpl() const { return State->Tpl; }

void Platform::SignalEventGroup(const EFI_GUID &Group) {
  PlatformScope Scope(*this);
  State->SignalGroup(Group);
}

bool Platform::CoreState::IdleTurnOf(IdleTurn Turn) {
  InIdleTurn = true;
  bool Progress = false;
  for (size_t Handler = 0; Handler < IdleHandlers.size() && !Progress; Handler++)
    Progress = IdleHandlers[Handler](Turn);
  InIdleTurn = false;
  return Progress;
}

// A read of input that found none is a poll: the first may only drain what was typed ahead, a
// second in a row is a program waiting for input in a loop, which gets the turn a wait would.
// Only polls at application level count, where a wait could happen, and none that the idle
// handlers themselves make.
void Platform::CoreState::NoteInputPoll(bool Found) {
  if (InputReadDepth != 0) return;
  if (Found) {
    EmptyPolls = 0;
    return;
  }
  if (InIdleTurn || Tpl != TPL_APPLICATION || RunJump == nullptr || ++EmptyPolls < 2) return;
  if (!IdleTurnOf(IdleTurn::Poll)) AdvanceTime(PollStep);
}

void Platform::NoteInputPoll(bool Found) {
  PlatformScope Scope(*this);
  State->NoteInputPoll(Found);
}

Platform::InputReadScope::InputReadScope(Platform &Machine) : mMachine(Machine) { mMachine.State->InputReadDepth++; }
Platform::InputReadScope::~InputReadScope() { mMachine.State->InputReadDepth--; }

void Platform::AddIdleHandler(std::function<bool()> Handler) {
  State->IdleHandlers.push_back([Handler = std::move(Handler)](IdleTurn) { return Handler(); });
}

void Platform::AddIdleHandler(std::function<bool(IdleTurn Turn)> Handler) {
  State->IdleHandlers.push_back(std::move(Handler));
}

}  // namespace Emulator
