// Fuzzes the host-text conversion. Bytes that convert to UCS-2 give the same bytes back; the
// bytes read as UCS-2 code units either convert to UTF-8 that converts back to them, or hold a
// surrogate; and shown text is always UTF-8 that converts.
#include "Core/Ucs2Text.h"

#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  const std::string_view Text(reinterpret_cast<const char *>(Data), Size);
  if (auto Wide = Emulator::Utf8ToUcs2(Text)) {
    auto Back = Emulator::Ucs2ToUtf8(*Wide);
    if (!Back || *Back != Text) std::abort();
  }
  std::u16string Units;
  for (size_t Index = 0; Index + 1 < Size; Index += 2) Units.push_back(char16_t(Data[Index] | Data[Index + 1] << 8));
  bool HasSurrogate = false;
  for (char16_t Unit : Units) HasSurrogate = HasSurrogate || Emulator::IsSurrogate(Unit);
  auto Exact = Emulator::Ucs2ToUtf8(Units);
  if (bool(Exact) == HasSurrogate) std::abort();
  if (Exact && Emulator::Utf8ToUcs2(*Exact) != Units) std::abort();
  const std::string Shown = Emulator::ShownUtf8(Units);
  if (!Emulator::Utf8ToUcs2(Shown)) std::abort();
  if (Exact && Shown != *Exact) std::abort();
  return 0;
}
