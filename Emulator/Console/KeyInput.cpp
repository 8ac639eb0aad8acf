// The keyboard device; see KeyInput.h.
#include "Console/KeyInput.h"
#include "Core/ProtocolInstance.h"

#include <algorithm>

namespace Emulator {

namespace {

EFI_STATUS EFIAPI InputReset(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, BOOLEAN) {
  KeyboardDevice *Owner = KeyboardDevice::FromProtocol(This);
  return Owner ? Owner->Reset() : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI InputReadKeyStroke(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, EFI_INPUT_KEY *Key) {
  KeyboardDevice *Owner = KeyboardDevice::FromProtocol(This);
  return Owner ? Owner->ReadKeyStroke(Key) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI InputExReset(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, BOOLEAN) {
  KeyboardDevice *Owner = KeyboardDevice::FromProtocol(This);
  return Owner ? Owner->Reset() : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI InputExReadKeyStroke(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, EFI_KEY_DATA *KeyData) {
  KeyboardDevice *Owner = KeyboardDevice::FromProtocol(This);
  return Owner ? Owner->ReadKeyStrokeEx(KeyData) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI InputExSetState(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, EFI_KEY_TOGGLE_STATE *State) {
  KeyboardDevice *Owner = KeyboardDevice::FromProtocol(This);
  return Owner ? Owner->SetState(State) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI InputExRegisterKeyNotify(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, EFI_KEY_DATA *KeyData,
                                           EFI_KEY_NOTIFY_FUNCTION Function, VOID **Handle) {
  KeyboardDevice *Owner = KeyboardDevice::FromProtocol(This);
  return Owner ? Owner->RegisterKeyNotify(KeyData, Function, Handle) : EFI_INVALID_PARAMETER;
}
EFI_STATUS EFIAPI InputExUnregisterKeyNotify(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, VOID *Handle) {
  KeyboardDevice *Owner = KeyboardDevice::FromProtocol(This);
  return Owner ? Owner->UnregisterKeyNotify(Handle) : EFI_INVALID_PARAMETER;
}

constexpr EFI_SIMPLE_TEXT_INPUT_PROTOCOL mInputTemplate = {
    .Reset = InputReset,
    .ReadKeyStroke = InputReadKeyStroke,
    .WaitForKey = nullptr,
};

constexpr EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL mInputExTemplate = {
    .Reset = InputExReset,
    .ReadKeyStrokeEx = InputExReadKeyStroke,
    .WaitForKeyEx = nullptr,
    .SetState = InputExSetState,
    .RegisterKeyNotify = InputExRegisterKeyNotify,
    .UnregisterKeyNotify = InputExUnregisterKeyNotify,
};

// A registered notification matches a key when character and scan code agree and, if the
// registration gives a valid shift state, the shift state agrees too.
bool Matches(const EFI_KEY_DATA &Registered, const EFI_KEY_DATA &Key) {
  if (Registered.Key.UnicodeChar != Key.Key.UnicodeChar || Registered.Key.ScanCode != Key.Key.ScanCode) return false;
  if ((Registered.KeyState.KeyShiftState & EFI_SHIFT_STATE_VALID) &&
      Registered.KeyState.KeyShiftState != Key.KeyState.KeyShiftState)
    return false;
  return true;
}

}  // namespace

KeyboardDevice::KeyboardDevice(Platform &Machine) : mMachine(Machine) {
  mInput.Protocol = mInputTemplate;
  mInput.Signature = Signature;
  mInput.Owner = this;
  mInputEx.Protocol = mInputExTemplate;
  mInputEx.Signature = Signature;
  mInputEx.Owner = this;
  PlatformScope Scope(Machine);
  EFI_BOOT_SERVICES &Services = Machine.BootServices();
  Services.CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, WaitNotify, this, &mInput.Protocol.WaitForKey);
  Services.CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, WaitNotify, this, &mInputEx.Protocol.WaitForKeyEx);
}

KeyboardDevice::~KeyboardDevice() {
  PlatformScope Scope(mMachine);
  if (mInput.Protocol.WaitForKey != nullptr) mMachine.BootServices().CloseEvent(mInput.Protocol.WaitForKey);
  if (mInputEx.Protocol.WaitForKeyEx != nullptr) mMachine.BootServices().CloseEvent(mInputEx.Protocol.WaitForKeyEx);
}

KeyboardDevice *KeyboardDevice::FromProtocol(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *Protocol) {
  if (Protocol == nullptr) return nullptr;
  auto *Entry = RecordOf<InputInstance>(Protocol);
  return Entry->Signature == Signature ? Entry->Owner : nullptr;
}

KeyboardDevice *KeyboardDevice::FromProtocol(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *Protocol) {
  if (Protocol == nullptr) return nullptr;
  auto *Entry = RecordOf<InputExInstance>(Protocol);
  return Entry->Signature == Signature ? Entry->Owner : nullptr;
}

// The wait events' notification: signal while a key is queued.
void EFIAPI KeyboardDevice::WaitNotify(EFI_EVENT Event, VOID *Context) {
  auto *Keyboard = static_cast<KeyboardDevice *>(Context);
  if (Keyboard->KeyReady()) Keyboard->mMachine.BootServices().SignalEvent(Event);
}

bool KeyboardDevice::KeyReady() {
  mWaitChecks++;
  if (mPoll) mPoll();
  return !mQueue.empty();
}

void KeyboardDevice::Push(EFI_INPUT_KEY Key, uint32_t ShiftState) {
  EFI_KEY_DATA Data{};
  Data.Key = Key;
  Data.KeyState.KeyShiftState = ShiftState;
  Data.KeyState.KeyToggleState = mToggleState;
  // A notification may unregister itself: walk a copy of the functions to call.
  std::vector<EFI_KEY_NOTIFY_FUNCTION> Calls;
  for (const auto &Entry : mNotifications) {
    if (Matches(Entry->Key, Data)) Calls.push_back(Entry->Function);
  }
  mQueue.push_back(Data);
  for (EFI_KEY_NOTIFY_FUNCTION Function : Calls) {
    EFI_KEY_DATA Copy = Data;
    Function(&Copy);
  }
}

EFI_STATUS KeyboardDevice::Reset() {
  mQueue.clear();
  return EFI_SUCCESS;
}

// ReadKeyStroke: the oldest key, EFI_NOT_READY when none is queued. Keys that carry neither a
// character nor a scan code (a lone shift key) exist only for the extended protocol and are
// passed over here.
EFI_STATUS KeyboardDevice::ReadKeyStroke(EFI_INPUT_KEY *Key) {
  if (Key == nullptr) return EFI_INVALID_PARAMETER;
  if (mPoll) mPoll();
  DropKeysWithoutCharacters();
  if (mQueue.empty()) NoteEmptyRead();
  DropKeysWithoutCharacters();
  if (mQueue.empty()) return EFI_NOT_READY;
  *Key = mQueue.front().Key;
  mQueue.pop_front();
  mMachine.NoteInputPoll(true);
  return EFI_SUCCESS;
}

EFI_STATUS KeyboardDevice::ReadKeyStrokeEx(EFI_KEY_DATA *KeyData) {
  if (KeyData == nullptr) return EFI_INVALID_PARAMETER;
  if (mPoll) mPoll();
  if (mQueue.empty()) NoteEmptyRead();
  if (mQueue.empty()) return EFI_NOT_READY;
  *KeyData = mQueue.front();
  mQueue.pop_front();
  mMachine.NoteInputPoll(true);
  return EFI_SUCCESS;
}

void KeyboardDevice::DropKeysWithoutCharacters() {
  while (!mQueue.empty() && mQueue.front().Key.ScanCode == SCAN_NULL && mQueue.front().Key.UnicodeChar == CHAR_NULL)
    mQueue.pop_front();
}

// A read that finds no key: the firmware may be polling for one instead of waiting, which counts
// as a check of the wait event; the platform's poll turn may queue a key (a key script's).
void KeyboardDevice::NoteEmptyRead() {
  mWaitChecks++;
  mMachine.NoteInputPoll(false);
}

// SetState: EFI_UNSUPPORTED unless the state is marked valid; only the three lock states are
// kept.
EFI_STATUS KeyboardDevice::SetState(const EFI_KEY_TOGGLE_STATE *State) {
  if (State == nullptr) return EFI_INVALID_PARAMETER;
  if ((*State & EFI_TOGGLE_STATE_VALID) == 0) return EFI_UNSUPPORTED;
  mToggleState = static_cast<EFI_KEY_TOGGLE_STATE>(
      EFI_TOGGLE_STATE_VALID | (*State & (EFI_SCROLL_LOCK_ACTIVE | EFI_NUM_LOCK_ACTIVE | EFI_CAPS_LOCK_ACTIVE)));
  return EFI_SUCCESS;
}

// RegisterKeyNotify: registering the same key and function twice gives the first handle back.
EFI_STATUS KeyboardDevice::RegisterKeyNotify(const EFI_KEY_DATA *KeyData, EFI_KEY_NOTIFY_FUNCTION Function,
                                             VOID **Handle) {
  if (KeyData == nullptr || Function == nullptr || Handle == nullptr) return EFI_INVALID_PARAMETER;
  for (const auto &Entry : mNotifications) {
    if (Entry->Function == Function && Entry->Key.Key.ScanCode == KeyData->Key.ScanCode &&
        Entry->Key.Key.UnicodeChar == KeyData->Key.UnicodeChar &&
        Entry->Key.KeyState.KeyShiftState == KeyData->KeyState.KeyShiftState) {
      *Handle = Entry.get();
      return EFI_SUCCESS;
    }
  }
  mNotifications.push_back(std::make_unique<Notification>(Notification{*KeyData, Function}));
  *Handle = mNotifications.back().get();
  return EFI_SUCCESS;
}

// UnregisterKeyNotify: EFI_INVALID_PARAMETER for a handle this device did not give out.
EFI_STATUS KeyboardDevice::UnregisterKeyNotify(VOID *Handle) {
  auto Found = std::find_if(mNotifications.begin(), mNotifications.end(),
                            [&](const std::unique_ptr<Notification> &Entry) { return Entry.get() == Handle; });
  if (Handle == nullptr || Found == mNotifications.end()) return EFI_INVALID_PARAMETER;
  mNotifications.erase(Found);
  return EFI_SUCCESS;
}

}  // namespace Emulator
