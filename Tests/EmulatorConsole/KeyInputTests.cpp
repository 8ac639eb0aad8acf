// The keyboard device (queue, wait events, extended input, key notifications) and the decoder
// of the bytes a host terminal sends.
#include "Console/HostKeyboard.h"
#include "Console/KeyInput.h"

#include <gtest/gtest.h>

#include <string>

using namespace Emulator;

namespace {

// Checks the keyboard device from a pushed key to the protocols that read it, then the decoder
// that turns terminal bytes into such keys. The plain and the extended protocol draw on one queue,
// and the wait events must follow whether that queue holds a key. Notification results arrive
// through the file-level mNotified and mNotifyCount, so a test has to reset the count before it
// registers. The decoder appends keys to a vector through Feed, while Pause settles input that is
// still incomplete.
TEST(Keyboard, WaitForKeyIsSignalledWhileAKeyIsQueued) {
  Platform Machine;
  KeyboardDevice Keyboard(Machine);
  PlatformScope Scope(Machine);
  EFI_BOOT_SERVICES &Bs = Machine.BootServices();
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *In = Keyboard.Protocol();
  EFI_INPUT_KEY Key{};
  EXPECT_EQ(Bs.CheckEvent(In->WaitForKey), EFI_NOT_READY);
  EXPECT_EQ(In->ReadKeyStroke(In, &Key), EFI_NOT_READY);

  Keyboard.Push({SCAN_DOWN, 0});
  Keyboard.Push({SCAN_NULL, u'x'});
  EXPECT_EQ(Bs.CheckEvent(In->WaitForKey), EFI_SUCCESS);
  // Starts at 99 so that the 0 expected below can only have been written by WaitForEvent.
  UINTN Index = 99;
  // The event was already checked once, and must still count as signalled because both keys are
  // still queued.
  EXPECT_EQ(Bs.WaitForEvent(1, &In->WaitForKey, &Index), EFI_SUCCESS);
  EXPECT_EQ(Index, 0u);
  ASSERT_EQ(In->ReadKeyStroke(In, &Key), EFI_SUCCESS);
  EXPECT_EQ(Key.ScanCode, SCAN_DOWN);

  // The extended interface reads the same queue, with the key state.
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *InEx = Keyboard.ProtocolEx();
  EFI_KEY_DATA Data{};
  EXPECT_EQ(Bs.CheckEvent(InEx->WaitForKeyEx), EFI_SUCCESS);
  ASSERT_EQ(InEx->ReadKeyStrokeEx(InEx, &Data), EFI_SUCCESS);
  EXPECT_EQ(Data.Key.UnicodeChar, u'x');
  EXPECT_EQ(Data.KeyState.KeyToggleState & EFI_TOGGLE_STATE_VALID, EFI_TOGGLE_STATE_VALID);
  // The extended read took the last key, so the plain event must go clear as well.
  EXPECT_EQ(Bs.CheckEvent(In->WaitForKey), EFI_NOT_READY);

  Keyboard.Push({SCAN_ESC, 0});
  EXPECT_EQ(In->Reset(In, FALSE), EFI_SUCCESS);
  EXPECT_EQ(In->ReadKeyStroke(In, &Key), EFI_NOT_READY) << "Reset drops queued keys";
}

// OnKey copies the key data here, so the test can look at it after the callback has returned.
EFI_KEY_DATA mNotified{};
int mNotifyCount = 0;
EFI_STATUS EFIAPI OnKey(EFI_KEY_DATA *Key) {
  mNotified = *Key;
  mNotifyCount++;
  return EFI_SUCCESS;
}

TEST(Keyboard, KeyNotificationsRunForMatchingKeysUntilUnregistered) {
  Platform Machine;
  KeyboardDevice Keyboard(Machine);
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *InEx = Keyboard.ProtocolEx();
  mNotifyCount = 0;
  EFI_KEY_DATA F2{};
  F2.Key.ScanCode = SCAN_F2;
  VOID *Handle = nullptr;
  ASSERT_EQ(InEx->RegisterKeyNotify(InEx, &F2, OnKey, &Handle), EFI_SUCCESS);
  VOID *Again = nullptr;
  ASSERT_EQ(InEx->RegisterKeyNotify(InEx, &F2, OnKey, &Again), EFI_SUCCESS);
  EXPECT_EQ(Again, Handle) << "the same registration is not made twice";

  Keyboard.Push({SCAN_F1, 0});
  Keyboard.Push({SCAN_F2, 0});
  // One call, although the key was registered twice and F1 was pushed too: the second registration
  // gave back the first handle, and F1 does not match. Nothing has been read yet, so the callback
  // runs on Push and not on reading.
  EXPECT_EQ(mNotifyCount, 1);
  EXPECT_EQ(mNotified.Key.ScanCode, SCAN_F2);
  EXPECT_EQ(Keyboard.Pending(), 2u) << "a notified key is still delivered";

  EXPECT_EQ(InEx->UnregisterKeyNotify(InEx, Handle), EFI_SUCCESS);
  EXPECT_EQ(InEx->UnregisterKeyNotify(InEx, Handle), EFI_INVALID_PARAMETER);
  Keyboard.Push({SCAN_F2, 0});
  EXPECT_EQ(mNotifyCount, 1);

  EFI_KEY_TOGGLE_STATE State = EFI_NUM_LOCK_ACTIVE;
  EXPECT_EQ(InEx->SetState(InEx, &State), EFI_UNSUPPORTED) << "a state not marked valid";
  State = EFI_TOGGLE_STATE_VALID | EFI_CAPS_LOCK_ACTIVE;
  EXPECT_EQ(InEx->SetState(InEx, &State), EFI_SUCCESS);
  // F1 and two F2 keys are still queued from above; without this the read below would return F1
  // instead of the new key.
  Keyboard.Clear();
  Keyboard.Push({SCAN_NULL, u'A'});
  EFI_KEY_DATA Data{};
  ASSERT_EQ(InEx->ReadKeyStrokeEx(InEx, &Data), EFI_SUCCESS);
  EXPECT_EQ(Data.KeyState.KeyToggleState, EFI_TOGGLE_STATE_VALID | EFI_CAPS_LOCK_ACTIVE);
}

// Writes keys as scan code and character in hexadecimal, so that key lists compare as strings and
// a mismatch is readable. SCAN_DOWN followed by 'x' gives "2/0 0/78".
std::string Describe(const std::vector<EFI_INPUT_KEY> &Keys) {
  std::string Text;
  for (const EFI_INPUT_KEY &Key : Keys) {
    char Item[24];
    std::snprintf(Item, sizeof(Item), "%s%X/%X", Text.empty() ? "" : " ", Key.ScanCode, Key.UnicodeChar);
    Text += Item;
  }
  return Text;
}

// One key can have several spellings, such as Home as ESC O H, ESC [ H and ESC [ 1 ~. In the UTF-8
// row, bytes C3 A9 join to U+00E9 and E2 86 92 to U+2192. In the last row ESC and x form no
// sequence, so both come out as keys of their own.
TEST(KeySequenceDecoder, TerminalSequencesBecomeScanCodes) {
  struct {
    const char *Bytes;
    std::vector<EFI_INPUT_KEY> Keys;
  } const Cases[] = {
      {"\x1B[A\x1B[B\x1B[C\x1B[D", {{SCAN_UP, 0}, {SCAN_DOWN, 0}, {SCAN_RIGHT, 0}, {SCAN_LEFT, 0}}},
      {"\x1BOA\x1BOH\x1BOF", {{SCAN_UP, 0}, {SCAN_HOME, 0}, {SCAN_END, 0}}},
      {"\x1B[H\x1B[F\x1B[1~\x1B[4~", {{SCAN_HOME, 0}, {SCAN_END, 0}, {SCAN_HOME, 0}, {SCAN_END, 0}}},
      {"\x1B[2~\x1B[3~\x1B[5~\x1B[6~", {{SCAN_INSERT, 0}, {SCAN_DELETE, 0}, {SCAN_PAGE_UP, 0}, {SCAN_PAGE_DOWN, 0}}},
      {"\x1BOP\x1BOQ\x1BOR\x1BOS", {{SCAN_F1, 0}, {SCAN_F2, 0}, {SCAN_F3, 0}, {SCAN_F4, 0}}},
      {"\x1B[15~\x1B[17~\x1B[21~\x1B[24~", {{SCAN_F5, 0}, {SCAN_F6, 0}, {SCAN_F10, 0}, {SCAN_F12, 0}}},
      {"\x1B[[A\x1B[[E", {{SCAN_F1, 0}, {SCAN_F5, 0}}},
      {"\x1B[1;5A", {{SCAN_UP, 0}}},       // modifiers are dropped
      {"\x1B[99~x", {{SCAN_NULL, u'x'}}},  // an unknown sequence is swallowed whole
      {"a\r\x7F\t",
       {{SCAN_NULL, u'a'}, {SCAN_NULL, CHAR_CARRIAGE_RETURN}, {SCAN_NULL, CHAR_BACKSPACE}, {SCAN_NULL, CHAR_TAB}}},
      {"\xC3\xA9\xE2\x86\x92", {{SCAN_NULL, u'\u00E9'}, {SCAN_NULL, u'\u2192'}}},
      {"\x1Bx", {{SCAN_ESC, 0}, {SCAN_NULL, u'x'}}},
  };
  for (const auto &Case : Cases) {
    // A new decoder for each row, so bytes left over from one cannot change the next.
    KeySequenceDecoder Decoder;
    std::vector<EFI_INPUT_KEY> Keys;
    Decoder.Feed(Case.Bytes, Keys);
    EXPECT_EQ(Describe(Keys), Describe(Case.Keys)) << "bytes: " << testing::PrintToString(std::string(Case.Bytes));
    EXPECT_FALSE(Decoder.Pending());
  }
}

// A single ESC byte may be the Esc key or the start of a sequence, so the decoder holds it until
// Pause says that nothing more follows.
TEST(KeySequenceDecoder, LoneEscapeWaitsForThePauseAndSplitSequencesJoin) {
  KeySequenceDecoder Decoder;
  std::vector<EFI_INPUT_KEY> Keys;
  Decoder.Feed("\x1B", Keys);
  EXPECT_TRUE(Keys.empty());
  EXPECT_TRUE(Decoder.Pending());
  Decoder.Pause(Keys);
  EXPECT_EQ(Describe(Keys), Describe({{SCAN_ESC, 0}}));

  Keys.clear();
  // Page Down (ESC [ 6 ~) arrives in three pieces, and the arrow's UTF-8 bytes E2 86 91 are split
  // after the second; each must join across calls.
  Decoder.Feed("\x1B[", Keys);
  Decoder.Feed("6", Keys);
  EXPECT_TRUE(Keys.empty());
  Decoder.Feed("~\xE2\x86", Keys);
  Decoder.Feed("\x91", Keys);
  EXPECT_EQ(Describe(Keys), Describe({{SCAN_PAGE_DOWN, 0}, {SCAN_NULL, u'\u2191'}}));

  // An unfinished sequence followed by the pause is dropped, not turned into keys.
  Keys.clear();
  Decoder.Feed("\x1B[1", Keys);
  Decoder.Pause(Keys);
  EXPECT_TRUE(Keys.empty());
  EXPECT_FALSE(Decoder.Pending());
}

}  // namespace
