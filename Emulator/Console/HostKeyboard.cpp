// The host keyboard decoder and reader; see HostKeyboard.h.
#include "Console/HostKeyboard.h"

#include "Console/Screen.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace Emulator {

namespace {

constexpr char Escape = '\x1B';
// How long a lone ESC waits for the rest of a sequence before it counts as the Escape key.
constexpr std::chrono::milliseconds EscapePause{40};

// The key of a "CSI number ~" sequence.
UINT16 TildeKey(unsigned Number) {
  switch (Number) {
    case 1:
    case 7: return SCAN_HOME;
    case 2: return SCAN_INSERT;
    case 3: return SCAN_DELETE;
    case 4:
    case 8: return SCAN_END;
    case 5: return SCAN_PAGE_UP;
    case 6: return SCAN_PAGE_DOWN;
    case 11: return SCAN_F1;
    case 12: return SCAN_F2;
    case 13: return SCAN_F3;
    case 14: return SCAN_F4;
    case 15: return SCAN_F5;
    case 17: return SCAN_F6;
    case 18: return SCAN_F7;
    case 19: return SCAN_F8;
    case 20: return SCAN_F9;
    case 21: return SCAN_F10;
    case 23: return SCAN_F11;
    case 24: return SCAN_F12;
    default: return SCAN_NULL;
  }
}

// The key of a sequence's final letter (CSI or SS3): arrows, Home, End, F1-F4.
UINT16 LetterKey(char Final) {
  switch (Final) {
    case 'A': return SCAN_UP;
    case 'B': return SCAN_DOWN;
    case 'C': return SCAN_RIGHT;
    case 'D': return SCAN_LEFT;
    case 'H': return SCAN_HOME;
    case 'F': return SCAN_END;
    case 'P': return SCAN_F1;
    case 'Q': return SCAN_F2;
    case 'R': return SCAN_F3;
    case 'S': return SCAN_F4;
    default: return SCAN_NULL;
  }
}

}  // namespace

size_t KeySequenceDecoder::DecodeOne(std::vector<EFI_INPUT_KEY> &Keys) const {
  const std::string &Bytes = mBuffer;
  const auto Lead = static_cast<unsigned char>(Bytes[0]);
  if (Lead != static_cast<unsigned char>(Escape)) {
    if (Lead == 0x7F || Lead == 0x08) {
      Keys.push_back({SCAN_NULL, CHAR_BACKSPACE});
      return 1;
    }
    if (Lead == '\r' || Lead == '\n') {
      Keys.push_back({SCAN_NULL, CHAR_CARRIAGE_RETURN});
      return 1;
    }
    if (Lead < 0x80) {
      Keys.push_back({SCAN_NULL, static_cast<CHAR16>(Lead)});
      return 1;
    }
    // A UTF-8 character: wait until all its bytes are there.
    const size_t Length = (Lead & 0xE0) == 0xC0 ? 2 : (Lead & 0xF0) == 0xE0 ? 3 : (Lead & 0xF8) == 0xF0 ? 4 : 1;
    if (Bytes.size() < Length) return 0;
    // Bytes that are no character of the basic plane are typed as U+FFFD.
    const std::optional<std::u16string> Character = Utf8ToUcs2(std::string_view(Bytes).substr(0, Length));
    Keys.push_back({SCAN_NULL, Character && Character->size() == 1 ? (*Character)[0] : u'\uFFFD'});
    return Length;
  }
  if (Bytes.size() < 2) return 0;
  if (Bytes[1] == 'O') {  // SS3: ESC O letter
    if (Bytes.size() < 3) return 0;
    const UINT16 Scan = LetterKey(Bytes[2]);
    if (Scan != SCAN_NULL) Keys.push_back({Scan, 0});
    return 3;
  }
  if (Bytes[1] == '[') {  // CSI: ESC [ parameters final
    if (Bytes.size() < 3) return 0;
    if (Bytes[2] == '[') {  // the Linux console's F1-F5: ESC [ [ A..E
      if (Bytes.size() < 4) return 0;
      if (Bytes[3] >= 'A' && Bytes[3] <= 'E') Keys.push_back({static_cast<UINT16>(SCAN_F1 + (Bytes[3] - 'A')), 0});
      return 4;
    }
    size_t Position = 2;
    unsigned First = 0;
    bool InFirst = true;
    while (Position < Bytes.size() && ((Bytes[Position] >= '0' && Bytes[Position] <= '9') || Bytes[Position] == ';')) {
      if (Bytes[Position] == ';')
        InFirst = false;
      else if (InFirst && First < 1000)
        First = First * 10 + unsigned(Bytes[Position] - '0');
      Position++;
    }
    if (Position >= Bytes.size()) return Position > 32 ? Position : 0;  // a runaway sequence is dropped
    const char Final = Bytes[Position];
    const UINT16 Scan = Final == '~' ? TildeKey(First) : LetterKey(Final);
    if (Scan != SCAN_NULL) Keys.push_back({Scan, 0});
    return Position + 1;
  }
  // ESC followed by something else (Alt and a key): the Escape key, then that key on its own.
  Keys.push_back({SCAN_ESC, 0});
  return 1;
}

void KeySequenceDecoder::Feed(std::string_view Bytes, std::vector<EFI_INPUT_KEY> &Keys) {
  mBuffer.append(Bytes);
  while (!mBuffer.empty()) {
    const size_t Used = DecodeOne(Keys);
    if (Used == 0) break;
    mBuffer.erase(0, Used);
  }
}

void KeySequenceDecoder::Pause(std::vector<EFI_INPUT_KEY> &Keys) {
  if (mBuffer.size() == 1 && mBuffer[0] == Escape) Keys.push_back({SCAN_ESC, 0});
  mBuffer.clear();
}

std::vector<EFI_INPUT_KEY> HostKeyboard::Poll(std::chrono::milliseconds Timeout) {
  std::vector<EFI_INPUT_KEY> Keys;
  if (mClosed) return Keys;
  pollfd Entry{mDescriptor, POLLIN, 0};
  // With an unfinished sequence pending, wait only the short pause that decides it.
  const auto Wait = mDecoder.Pending() ? std::min(Timeout, EscapePause) : Timeout;
  const int Ready = ::poll(&Entry, 1, static_cast<int>(Wait.count()));
  if (Ready <= 0) {
    if (Ready == 0 && mDecoder.Pending()) mDecoder.Pause(Keys);
    return Keys;
  }
  char Bytes[256];
  const ssize_t Count = ::read(mDescriptor, Bytes, sizeof(Bytes));
  if (Count == 0 || (Count < 0 && errno != EINTR && errno != EAGAIN)) {
    mClosed = true;
    mDecoder.Pause(Keys);
    return Keys;
  }
  if (Count > 0) mDecoder.Feed(std::string_view(Bytes, static_cast<size_t>(Count)), Keys);
  return Keys;
}

}  // namespace Emulator
