// Fuzzes the device-path parsers. The first byte chooses the direction: even -> the rest is a
// device path (bytes from a variable or a handle), odd -> the rest is UTF-8 text. Whatever one
// direction produces must be accepted by the other side's checks.
#include "DevicePath/DevicePathReader.h"
#include "DevicePath/DevicePathText.h"

#include <cstdlib>
#include <vector>

namespace {

void CheckPathBytes(std::span<const uint8_t> Bytes) {
  DevicePathCheck Check = CheckDevicePath(Bytes);
  auto Text = DevicePathToText(Bytes);
  auto Display = DevicePathToText(Bytes, true, true);
  // Text exists exactly for valid paths.
  if (bool(Check) != bool(Text) || bool(Check) != bool(Display)) std::abort();
  if (!Text) return;
  // Text of a valid path always parses again, into a valid path with the same text (not
  // always the same bytes: reserved fields and older layouts have no text of their own).
  auto Again = DevicePathFromText(*Text);
  if (!Again) std::abort();
  DevicePathCheck AgainCheck = CheckDevicePath(std::span<const uint8_t>(*Again));
  if (!AgainCheck || AgainCheck.Size != Again->size()) std::abort();
  if (DevicePathToText(*Again) != Text) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size == 0) return 0;
  std::span<const uint8_t> Rest(Data + 1, Size - 1);
  if ((Data[0] & 1) == 0) {
    CheckPathBytes(Rest);
    return 0;
  }
  std::string_view Text(reinterpret_cast<const char *>(Rest.data()), Rest.size());
  if (auto Path = DevicePathFromText(Text)) {
    DevicePathCheck Check = CheckDevicePath(std::span<const uint8_t>(*Path));
    if (!Check || Check.Size != Path->size()) std::abort();
    CheckPathBytes(*Path);
  }
  return 0;
}
