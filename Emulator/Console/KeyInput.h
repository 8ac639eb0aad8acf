// A keyboard: EFI_SIMPLE_TEXT_INPUT_PROTOCOL and EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL over one
// queue of keystrokes that host code fills (from the host keyboard or a key script).
//
// WaitForKey and WaitForKeyEx are wait events whose notification signals them while a key is
// queued, so WaitForEvent and CheckEvent see a key as soon as it is pushed. Key notifications
// registered through RegisterKeyNotify run when a matching key is pushed, before it is queued.
#pragma once

#include "Core/Platform.h"

#include <Protocol/SimpleTextInEx.h>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace Emulator {

class KeyboardDevice {
 public:
  // Creates the two wait events on Machine (inside a PlatformScope of the caller's).
  explicit KeyboardDevice(Platform &Machine);
  ~KeyboardDevice();
  KeyboardDevice(const KeyboardDevice &) = delete;
  KeyboardDevice &operator=(const KeyboardDevice &) = delete;

  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *Protocol() { return &mInput.Protocol; }
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *ProtocolEx() { return &mInputEx.Protocol; }

  // Queues one keystroke (shift state as in EFI_KEY_STATE; 0 = no state reported).
  void Push(EFI_INPUT_KEY Key, uint32_t ShiftState = 0);
  size_t Pending() const { return mQueue.size(); }
  // Called before every look at the queue (wait events, reads): a device whose keys come from
  // a byte stream (a serial terminal) fetches them here.
  void SetPoll(std::function<void()> Poll) { mPoll = std::move(Poll); }
  // How often firmware has checked a wait event of this keyboard (WaitForEvent and CheckEvent
  // run its notification each time): a change between two idle turns shows that the firmware
  // is waiting for a key.
  uint64_t WaitChecks() const { return mWaitChecks; }
  // What the wait events' notification does: counts a wait check, fetches keys and answers
  // whether one is queued. The console-in splitter asks its keyboard members this way from its
  // own notification, where a nested CheckEvent at the same task priority would only queue.
  bool KeyReady();
  void Clear() { mQueue.clear(); }

  // The protocol members.
  EFI_STATUS Reset();
  EFI_STATUS ReadKeyStroke(EFI_INPUT_KEY *Key);
  EFI_STATUS ReadKeyStrokeEx(EFI_KEY_DATA *KeyData);
  EFI_STATUS SetState(const EFI_KEY_TOGGLE_STATE *State);
  EFI_STATUS RegisterKeyNotify(const EFI_KEY_DATA *KeyData, EFI_KEY_NOTIFY_FUNCTION Function, VOID **Handle);
  EFI_STATUS UnregisterKeyNotify(VOID *Handle);

  static KeyboardDevice *FromProtocol(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *Protocol);
  static KeyboardDevice *FromProtocol(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *Protocol);

 private:
  static constexpr uint64_t Signature = 0x4E4954584554454BULL;  // "KETEXTIN"
  struct InputInstance {
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL Protocol;  // first: the protocol pointer is the instance
    uint64_t Signature;
    KeyboardDevice *Owner;
  };
  struct InputExInstance {
    EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL Protocol;  // first, likewise
    uint64_t Signature;
    KeyboardDevice *Owner;
  };
  struct Notification {
    EFI_KEY_DATA Key;
    EFI_KEY_NOTIFY_FUNCTION Function;
  };
  static void EFIAPI WaitNotify(EFI_EVENT Event, VOID *Context);
  void DropKeysWithoutCharacters();
  void NoteEmptyRead();

  Platform &mMachine;
  InputInstance mInput{};
  InputExInstance mInputEx{};
  std::deque<EFI_KEY_DATA> mQueue;
  uint64_t mWaitChecks = 0;
  std::function<void()> mPoll;
  EFI_KEY_TOGGLE_STATE mToggleState = EFI_TOGGLE_STATE_VALID;
  // Registered notifications; their addresses are the notify handles, so they live in a list of
  // individually allocated entries.
  std::vector<std::unique_ptr<Notification>> mNotifications;
};

}  // namespace Emulator
