// The console-in splitter; see ConsoleInSplitter.h.
#include "Console/ConsoleInSplitter.h"
#include "Core/ProtocolInstance.h"

#include "Console/KeyInput.h"

#include <algorithm>

namespace Emulator {

namespace {

EFI_STATUS EFIAPI SplitReset(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, BOOLEAN Extended) {
  ConsoleInSplitter *Owner = ConsoleInSplitter::FromProtocol(This);
  return Owner ? Owner->Reset(Extended) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI SplitReadKeyStroke(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, EFI_INPUT_KEY *Key) {
  ConsoleInSplitter *Owner = ConsoleInSplitter::FromProtocol(This);
  return Owner ? Owner->ReadKeyStroke(Key) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI SplitExReset(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, BOOLEAN Extended) {
  ConsoleInSplitter *Owner = ConsoleInSplitter::FromProtocol(This);
  return Owner ? Owner->Reset(Extended) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI SplitExReadKeyStroke(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, EFI_KEY_DATA *KeyData) {
  ConsoleInSplitter *Owner = ConsoleInSplitter::FromProtocol(This);
  return Owner ? Owner->ReadKeyStrokeEx(KeyData) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI SplitExSetState(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, EFI_KEY_TOGGLE_STATE *State) {
  ConsoleInSplitter *Owner = ConsoleInSplitter::FromProtocol(This);
  return Owner ? Owner->SetState(State) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI SplitExRegisterKeyNotify(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, EFI_KEY_DATA *KeyData,
                                           EFI_KEY_NOTIFY_FUNCTION Function, VOID **Handle) {
  ConsoleInSplitter *Owner = ConsoleInSplitter::FromProtocol(This);
  return Owner ? Owner->RegisterKeyNotify(KeyData, Function, Handle) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI SplitExUnregisterKeyNotify(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, VOID *Handle) {
  ConsoleInSplitter *Owner = ConsoleInSplitter::FromProtocol(This);
  return Owner ? Owner->UnregisterKeyNotify(Handle) : EFI_INVALID_PARAMETER;
}

constexpr EFI_SIMPLE_TEXT_INPUT_PROTOCOL mSplitInputTemplate = {
    .Reset = SplitReset,
    .ReadKeyStroke = SplitReadKeyStroke,
    .WaitForKey = nullptr,
};

constexpr EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL mSplitInputExTemplate = {
    .Reset = SplitExReset,
    .ReadKeyStrokeEx = SplitExReadKeyStroke,
    .WaitForKeyEx = nullptr,
    .SetState = SplitExSetState,
    .RegisterKeyNotify = SplitExRegisterKeyNotify,
    .UnregisterKeyNotify = SplitExUnregisterKeyNotify,
};

bool SameRegistration(const EFI_KEY_DATA &One, const EFI_KEY_DATA &Other) {
  return One.Key.ScanCode == Other.Key.ScanCode && One.Key.UnicodeChar == Other.Key.UnicodeChar &&
         One.KeyState.KeyShiftState == Other.KeyState.KeyShiftState;
}

}  // namespace

ConsoleInSplitter::ConsoleInSplitter(Platform &Machine) : mMachine(Machine) {
  mInput.Protocol = mSplitInputTemplate;
  mInput.Signature = Signature;
  mInput.Owner = this;
  mInputEx.Protocol = mSplitInputExTemplate;
  mInputEx.Signature = Signature;
  mInputEx.Owner = this;
  PlatformScope Scope(Machine);
  EFI_BOOT_SERVICES &Services = Machine.BootServices();
  Services.CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, WaitNotify, this, &mInput.Protocol.WaitForKey);
  Services.CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, WaitNotifyEx, this, &mInputEx.Protocol.WaitForKeyEx);
  mMachine.InstallProtocol(mHandle, gEfiSimpleTextInProtocolGuid, &mInput.Protocol);
  mMachine.InstallProtocol(mHandle, gEfiSimpleTextInputExProtocolGuid, &mInputEx.Protocol);
}

// The members may already be gone (their drivers are torn down with the machine): nothing of
// theirs is touched here.
ConsoleInSplitter::~ConsoleInSplitter() {
  PlatformScope Scope(mMachine);
  if (mInput.Protocol.WaitForKey != nullptr) mMachine.BootServices().CloseEvent(mInput.Protocol.WaitForKey);
  if (mInputEx.Protocol.WaitForKeyEx != nullptr) mMachine.BootServices().CloseEvent(mInputEx.Protocol.WaitForKeyEx);
}

ConsoleInSplitter *ConsoleInSplitter::FromProtocol(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *Protocol) {
  if (Protocol == nullptr) return nullptr;
  auto *Entry = RecordOf<InputInstance>(Protocol);
  return Entry->Signature == Signature ? Entry->Owner : nullptr;
}

ConsoleInSplitter *ConsoleInSplitter::FromProtocol(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *Protocol) {
  if (Protocol == nullptr) return nullptr;
  auto *Entry = RecordOf<InputExInstance>(Protocol);
  return Entry->Signature == Signature ? Entry->Owner : nullptr;
}

bool ConsoleInSplitter::AnyKeyReady(bool Extended) {
  bool Ready = false;
  for (const Member &Entry : mMembers) {
    // The emulator's own keyboards are asked directly; any other device through its wait
    // event, whose notification runs here only when its priority is above the splitter's.
    if (KeyboardDevice *Keyboard = KeyboardDevice::FromProtocol(Entry.Input)) {
      Ready = Keyboard->KeyReady() || Ready;
      continue;
    }
    EFI_EVENT Event = Extended && Entry.InputEx != nullptr ? Entry.InputEx->WaitForKeyEx : Entry.Input->WaitForKey;
    if (Event != nullptr && mMachine.BootServices().CheckEvent(Event) == EFI_SUCCESS) Ready = true;
  }
  return Ready;
}

void EFIAPI ConsoleInSplitter::WaitNotify(EFI_EVENT Event, VOID *Context) {
  auto *Splitter = static_cast<ConsoleInSplitter *>(Context);
  if (Splitter->AnyKeyReady(false)) Splitter->mMachine.BootServices().SignalEvent(Event);
}

void EFIAPI ConsoleInSplitter::WaitNotifyEx(EFI_EVENT Event, VOID *Context) {
  auto *Splitter = static_cast<ConsoleInSplitter *>(Context);
  if (Splitter->AnyKeyReady(true)) Splitter->mMachine.BootServices().SignalEvent(Event);
}

bool ConsoleInSplitter::Holds(const EFI_SIMPLE_TEXT_INPUT_PROTOCOL *Input) const {
  return std::any_of(mMembers.begin(), mMembers.end(), [&](const Member &Entry) { return Entry.Input == Input; });
}

void ConsoleInSplitter::RegisterOn(Notification &Entry, EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *InputEx) {
  VOID *MemberHandle = nullptr;
  if (InputEx->RegisterKeyNotify(InputEx, &Entry.Key, Entry.Function, &MemberHandle) == EFI_SUCCESS)
    Entry.MemberHandles.emplace_back(InputEx, MemberHandle);
}

void ConsoleInSplitter::AddInput(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *Input, EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *InputEx) {
  if (Input == nullptr || Holds(Input)) return;
  mMembers.push_back(Member{Input, InputEx});
  if (InputEx == nullptr) return;
  if (mToggleState & EFI_TOGGLE_STATE_VALID) {
    EFI_KEY_TOGGLE_STATE State = mToggleState;
    InputEx->SetState(InputEx, &State);
  }
  for (const auto &Entry : mNotifications) RegisterOn(*Entry, InputEx);
}

void ConsoleInSplitter::RemoveInput(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *Input) {
  auto Found =
      std::find_if(mMembers.begin(), mMembers.end(), [&](const Member &Entry) { return Entry.Input == Input; });
  if (Found == mMembers.end()) return;
  if (EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *InputEx = Found->InputEx) {
    for (const auto &Entry : mNotifications) {
      auto &Handles = Entry->MemberHandles;
      for (auto Handle = Handles.begin(); Handle != Handles.end();) {
        if (Handle->first == InputEx) {
          InputEx->UnregisterKeyNotify(InputEx, Handle->second);
          Handle = Handles.erase(Handle);
        } else {
          ++Handle;
        }
      }
    }
  }
  const size_t Position = static_cast<size_t>(Found - mMembers.begin());
  mMembers.erase(Found);
  // The member that was to be asked next stays next.
  if (mNext > Position) mNext--;
  if (mNext >= mMembers.size()) mNext = 0;
}

// Reset: every member; the first failure is reported after all had their turn.
EFI_STATUS ConsoleInSplitter::Reset(bool ExtendedVerification) {
  EFI_STATUS Result = EFI_SUCCESS;
  for (const Member &Entry : mMembers) {
    const EFI_STATUS Status = Entry.Input->Reset(Entry.Input, ExtendedVerification);
    if (EFI_ERROR(Status) && !EFI_ERROR(Result)) Result = Status;
  }
  return Result;
}

// ReadKeyStroke: the first member in turn that has a key gives it, and the turn passes to the
// member after it. EFI_NOT_READY when none has one; a failing member is passed over. The
// members' reads are one read of the console, which the platform learns as one poll.
EFI_STATUS ConsoleInSplitter::ReadKeyStroke(EFI_INPUT_KEY *Key) {
  if (Key == nullptr) return EFI_INVALID_PARAMETER;
  EFI_KEY_DATA Read{};
  const EFI_STATUS Status = ReadMembers(Read, false);
  if (Status == EFI_SUCCESS) *Key = Read.Key;
  return Status;
}

// ReadKeyStrokeEx: likewise; a member without the extended protocol gives its key with no
// shift or toggle state.
EFI_STATUS ConsoleInSplitter::ReadKeyStrokeEx(EFI_KEY_DATA *KeyData) {
  if (KeyData == nullptr) return EFI_INVALID_PARAMETER;
  return ReadMembers(*KeyData, true);
}

// One read of the members, and a second one after the platform's poll turn when the first
// found nothing (the turn may have given a member a key).
EFI_STATUS ConsoleInSplitter::ReadMembers(EFI_KEY_DATA &KeyData, bool Extended) {
  if (!ReadNextMember(KeyData, Extended)) {
    mMachine.NoteInputPoll(false);
    if (!ReadNextMember(KeyData, Extended)) return EFI_NOT_READY;
  }
  mMachine.NoteInputPoll(true);
  return EFI_SUCCESS;
}

// The key of the first member in turn that has one; the turn passes to the member after it.
bool ConsoleInSplitter::ReadNextMember(EFI_KEY_DATA &KeyData, bool Extended) {
  Platform::InputReadScope Members(mMachine);
  const size_t Count = mMembers.size();
  for (size_t Step = 0; Step < Count; Step++) {
    const size_t Index = (mNext + Step) % Count;
    const Member &Entry = mMembers[Index];
    EFI_KEY_DATA Read{};
    const EFI_STATUS Status = Extended && Entry.InputEx != nullptr
                                  ? Entry.InputEx->ReadKeyStrokeEx(Entry.InputEx, &Read)
                                  : Entry.Input->ReadKeyStroke(Entry.Input, &Read.Key);
    if (Status == EFI_SUCCESS) {
      KeyData = Read;
      mNext = (Index + 1) % Count;
      return true;
    }
  }
  return false;
}

// SetState: EFI_UNSUPPORTED unless the state is marked valid (nothing changes); otherwise every
// member with the extended protocol gets it and the first failure is reported. Devices that
// join later get it too.
EFI_STATUS ConsoleInSplitter::SetState(const EFI_KEY_TOGGLE_STATE *State) {
  if (State == nullptr) return EFI_INVALID_PARAMETER;
  if ((*State & EFI_TOGGLE_STATE_VALID) == 0) return EFI_UNSUPPORTED;
  mToggleState = *State;
  EFI_STATUS Result = EFI_SUCCESS;
  for (const Member &Entry : mMembers) {
    if (Entry.InputEx == nullptr) continue;
    EFI_KEY_TOGGLE_STATE Copy = *State;
    const EFI_STATUS Status = Entry.InputEx->SetState(Entry.InputEx, &Copy);
    if (EFI_ERROR(Status) && !EFI_ERROR(Result)) Result = Status;
  }
  return Result;
}

// RegisterKeyNotify: registered on every member with the extended protocol, now and when one
// joins. The same key and function registered twice give the first handle back.
EFI_STATUS ConsoleInSplitter::RegisterKeyNotify(const EFI_KEY_DATA *KeyData, EFI_KEY_NOTIFY_FUNCTION Function,
                                                VOID **Handle) {
  if (KeyData == nullptr || Function == nullptr || Handle == nullptr) return EFI_INVALID_PARAMETER;
  for (const auto &Entry : mNotifications) {
    if (Entry->Function == Function && SameRegistration(Entry->Key, *KeyData)) {
      *Handle = Entry.get();
      return EFI_SUCCESS;
    }
  }
  mNotifications.push_back(std::make_unique<Notification>(Notification{*KeyData, Function, {}}));
  Notification &Added = *mNotifications.back();
  for (const Member &Entry : mMembers) {
    if (Entry.InputEx != nullptr) RegisterOn(Added, Entry.InputEx);
  }
  *Handle = &Added;
  return EFI_SUCCESS;
}

// UnregisterKeyNotify: withdrawn from every member; EFI_INVALID_PARAMETER for a handle the
// splitter did not give out.
EFI_STATUS ConsoleInSplitter::UnregisterKeyNotify(VOID *Handle) {
  auto Found = std::find_if(mNotifications.begin(), mNotifications.end(),
                            [&](const std::unique_ptr<Notification> &Entry) { return Entry.get() == Handle; });
  if (Handle == nullptr || Found == mNotifications.end()) return EFI_INVALID_PARAMETER;
  for (const auto &[InputEx, MemberHandle] : (*Found)->MemberHandles)
    InputEx->UnregisterKeyNotify(InputEx, MemberHandle);
  mNotifications.erase(Found);
  return EFI_SUCCESS;
}

}  // namespace Emulator
