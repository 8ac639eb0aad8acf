// The console-in splitter: the console-in handle of the system table. It carries a simple text
// input and a simple text input ex that merge every console input device that joined it (the
// keyboard, and the serial terminals the user's ConIn names), so that a key typed on any of
// them reaches firmware through the system table's ConIn.
//
// Its wait events are signalled while any member has a key; reads take from the members in
// turn, starting after the member that gave the previous key, so keys of two devices typed at
// once interleave. Reset, SetState and key notifications go to every member; a member that
// joins later gets the current toggle state and every registered notification.
#pragma once

#include "Core/Platform.h"

#include <Protocol/SimpleTextInEx.h>

#include <memory>
#include <utility>
#include <vector>

namespace Emulator {

class ConsoleInSplitter {
 public:
  // Creates the virtual handle with both input protocols and their wait events.
  explicit ConsoleInSplitter(Platform &Machine);
  ~ConsoleInSplitter();
  ConsoleInSplitter(const ConsoleInSplitter &) = delete;
  ConsoleInSplitter &operator=(const ConsoleInSplitter &) = delete;

  EFI_HANDLE Handle() const { return mHandle; }
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *Input() { return &mInput.Protocol; }
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *InputEx() { return &mInputEx.Protocol; }

  // Devices join and leave as their drivers start and stop. InputEx may be null (a device with
  // only the simple protocol). Adding a device that is already there changes nothing; removing
  // one withdraws the splitter's notifications from it while it is still alive.
  void AddInput(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *Input, EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *InputEx);
  void RemoveInput(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *Input);
  size_t InputCount() const { return mMembers.size(); }
  bool Holds(const EFI_SIMPLE_TEXT_INPUT_PROTOCOL *Input) const;

  // The protocol members.
  EFI_STATUS Reset(bool ExtendedVerification);
  EFI_STATUS ReadKeyStroke(EFI_INPUT_KEY *Key);
  EFI_STATUS ReadKeyStrokeEx(EFI_KEY_DATA *KeyData);
  EFI_STATUS SetState(const EFI_KEY_TOGGLE_STATE *State);
  EFI_STATUS RegisterKeyNotify(const EFI_KEY_DATA *KeyData, EFI_KEY_NOTIFY_FUNCTION Function, VOID **Handle);
  EFI_STATUS UnregisterKeyNotify(VOID *Handle);

  static ConsoleInSplitter *FromProtocol(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *Protocol);
  static ConsoleInSplitter *FromProtocol(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *Protocol);

 private:
  EFI_STATUS ReadMembers(EFI_KEY_DATA &KeyData, bool Extended);
  bool ReadNextMember(EFI_KEY_DATA &KeyData, bool Extended);
  static constexpr uint64_t Signature = 0x54494C50534E4F43ULL;  // "CONSPLIT"
  struct InputInstance {
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL Protocol;  // first: the protocol pointer is the instance
    uint64_t Signature;
    ConsoleInSplitter *Owner;
  };
  struct InputExInstance {
    EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL Protocol;  // first, likewise
    uint64_t Signature;
    ConsoleInSplitter *Owner;
  };
  struct Member {
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL *Input;
    EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *InputEx;
  };
  // A notification registered on the splitter, with the handle each member gave for it.
  struct Notification {
    EFI_KEY_DATA Key;
    EFI_KEY_NOTIFY_FUNCTION Function;
    std::vector<std::pair<EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *, VOID *>> MemberHandles;
  };

  static void EFIAPI WaitNotify(EFI_EVENT Event, VOID *Context);
  static void EFIAPI WaitNotifyEx(EFI_EVENT Event, VOID *Context);
  // True when some member has a key; every member is asked, so that each sees the wait.
  bool AnyKeyReady(bool Extended);
  void RegisterOn(Notification &Entry, EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *InputEx);

  Platform &mMachine;
  EFI_HANDLE mHandle = nullptr;
  InputInstance mInput{};
  InputExInstance mInputEx{};
  std::vector<Member> mMembers;
  size_t mNext = 0;                       // the member a read asks first
  EFI_KEY_TOGGLE_STATE mToggleState = 0;  // 0: never set through the splitter
  // Their addresses are the notify handles given out, so each is allocated on its own.
  std::vector<std::unique_ptr<Notification>> mNotifications;
};

}  // namespace Emulator
