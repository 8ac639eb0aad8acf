// The host keyboard: bytes that a terminal in raw mode sends, decoded into UEFI keystrokes.
// Terminals send most keys as escape sequences (ESC [ A for the up arrow, ESC O P for F1,
// ESC [ 5 ~ for Page Up, ...); a lone ESC is the Escape key only once a short pause shows that
// nothing follows it.
#pragma once

#include <Protocol/SimpleTextIn.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace Emulator {

class KeySequenceDecoder {
 public:
  // Decodes Bytes; the keys completed so far are appended to Keys. An unfinished sequence or
  // character is kept for the next call.
  void Feed(std::string_view Bytes, std::vector<EFI_INPUT_KEY> &Keys);
  // No byte came for a while: a pending lone ESC is the Escape key; the bytes of an unfinished
  // sequence are dropped.
  void Pause(std::vector<EFI_INPUT_KEY> &Keys);
  bool Pending() const { return !mBuffer.empty(); }

 private:
  // Decodes one key from the front of mBuffer: the bytes used (0: more bytes needed).
  size_t DecodeOne(std::vector<EFI_INPUT_KEY> &Keys) const;
  std::string mBuffer;
};

// Reads keystrokes from a host file descriptor (the terminal, already in raw mode).
class HostKeyboard {
 public:
  explicit HostKeyboard(int Descriptor) : mDescriptor(Descriptor) {}
  // Waits up to Timeout for input and returns the keys it completed (possibly none). The input
  // closing (end of file) is reported through Closed().
  std::vector<EFI_INPUT_KEY> Poll(std::chrono::milliseconds Timeout);
  bool Closed() const { return mClosed; }

 private:
  int mDescriptor;
  bool mClosed = false;
  KeySequenceDecoder mDecoder;
};

}  // namespace Emulator
