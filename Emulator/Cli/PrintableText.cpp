// Control characters kept from the host terminal; see Cli.h.
#include "Cli/Cli.h"

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <unistd.h>

namespace Emulator::Cli {

namespace {

// Appends Byte, or its escape when it is a C0 control (other than those in Keep) or DEL.
void PutByte(std::string &Out, unsigned char Byte, std::string_view Keep) {
  if ((Byte >= 0x20 && Byte != 0x7F) || Keep.find(static_cast<char>(Byte)) != std::string_view::npos) {
    Out.push_back(static_cast<char>(Byte));
    return;
  }
  char Escape[8];
  std::snprintf(Escape, sizeof Escape, "\\x%02X", Byte);
  Out += Escape;
}

// Text with every control character escaped except those in Keep: C0 controls and DEL as \xNN,
// C1 controls (U+0080 to U+009F, two bytes in UTF-8) as \u00NN.
std::string Escape(std::string_view Text, std::string_view Keep) {
  std::string Out;
  Out.reserve(Text.size());
  for (size_t Index = 0; Index < Text.size(); ++Index) {
    const auto Byte = static_cast<unsigned char>(Text[Index]);
    if (Byte == 0xC2 && Index + 1 < Text.size() && static_cast<unsigned char>(Text[Index + 1]) >= 0x80 &&
        static_cast<unsigned char>(Text[Index + 1]) <= 0x9F) {
      char Escaped[8];
      std::snprintf(Escaped, sizeof Escaped, "\\u%04X", static_cast<unsigned char>(Text[++Index]));
      Out += Escaped;
      continue;
    }
    PutByte(Out, Byte, Keep);
  }
  return Out;
}

}  // namespace

std::string Printable(std::string_view Text) { return Escape(Text, {}); }

// The stream buffer behind std::cout and std::cerr: what is written passes through at each line
// break or flush, with its control characters escaped (line breaks and tabs are kept).
class EscapingBuffer : public std::streambuf {
 public:
  explicit EscapingBuffer(std::streambuf *Target) : mTarget(Target) {}
  ~EscapingBuffer() override { sync(); }

 protected:
  int_type overflow(int_type Character) override {
    if (traits_type::eq_int_type(Character, traits_type::eof())) return traits_type::not_eof(Character);
    mLine.push_back(traits_type::to_char_type(Character));
    if (Character == '\n') return sync() == 0 ? Character : traits_type::eof();
    return Character;
  }
  std::streamsize xsputn(const char *Text, std::streamsize Count) override {
    for (std::streamsize Index = 0; Index < Count; ++Index) {
      if (traits_type::eq_int_type(overflow(traits_type::to_int_type(Text[Index])), traits_type::eof())) return Index;
    }
    return Count;
  }
  int sync() override {
    const std::string Out = Escape(mLine, "\n\t");
    mLine.clear();
    const auto Written = mTarget->sputn(Out.data(), static_cast<std::streamsize>(Out.size()));
    return Written == static_cast<std::streamsize>(Out.size()) && mTarget->pubsync() == 0 ? 0 : -1;
  }

 private:
  std::streambuf *mTarget;
  std::string mLine;
};

EscapedConsoleStreams::EscapedConsoleStreams()
    : mOut(std::make_unique<EscapingBuffer>(std::cout.rdbuf())),
      mErr(std::make_unique<EscapingBuffer>(std::cerr.rdbuf())),
      mOriginalOut(std::cout.rdbuf(mOut.get())),
      mOriginalErr(std::cerr.rdbuf(mErr.get())) {}

EscapedConsoleStreams::~EscapedConsoleStreams() {
  std::cout.flush();
  std::cerr.flush();
  std::cout.rdbuf(mOriginalOut);
  std::cerr.rdbuf(mOriginalErr);
}

void WriteRawStandardOutput(std::span<const uint8_t> Bytes) {
  std::cout.flush();
  std::fflush(stdout);
  size_t Written = 0;
  while (Written < Bytes.size()) {
    const ssize_t Count = ::write(1, Bytes.data() + Written, Bytes.size() - Written);
    if (Count < 0 && errno == EINTR) continue;
    if (Count <= 0) return;
    Written += static_cast<size_t>(Count);
  }
}

}  // namespace Emulator::Cli
