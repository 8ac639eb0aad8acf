// Fuzzes the device-path parsers. The first byte chooses the direction: even -> the rest is a
// device path (bytes from a variable or a handle), odd -> the rest is UTF-8 text. Whatever one
// direction produces must be accepted by the other side's checks, and the shared reader's node
// and instance walks must agree with its checks.
#include "DevicePath/DevicePathReader.h"
#include "DevicePath/DevicePathText.h"

#include <cstdlib>
#include <vector>

namespace {

// The shared view's walks cover exactly the checked bytes, under either end-node rule, and a
// valid path reads the same through a bare pointer to a buffer of exactly its size (the address
// sanitizer sees any read beyond it).
void CheckViewWalks(std::span<const uint8_t> Bytes) {
  size_t ExactSize = 0;
  for (DevicePathEndLength Rule : {DevicePathEndLength::Exact, DevicePathEndLength::AtLeastHeader}) {
    DevicePathView View = DevicePathView::FromBuffer(Bytes.data(), Bytes.size(), Rule);
    if (!View) {
      if (View.Size() != 0 || !View.Nodes().IsEmpty() || ExactSize != 0) std::abort();
      continue;
    }
    if (Rule == DevicePathEndLength::Exact) ExactSize = View.Size();
    if (View.Size() > Bytes.size() || (ExactSize != 0 && View.Size() != ExactSize)) std::abort();
    size_t NodeBytes = 0;
    for (DevicePathNode Node : View.Nodes()) NodeBytes += Node.Length;
    if (NodeBytes != View.SizeWithoutEnd()) std::abort();
    size_t Instances = 0;
    size_t Ends = 0;
    for (DevicePathInstance Instance : View.Instances()) {
      size_t InstanceBytes = 0;
      for (DevicePathNode Node : Instance.Nodes()) {
        if (Node.IsEnd()) std::abort();
        InstanceBytes += Node.Length;
      }
      if (InstanceBytes != Instance.Size || Instance.Offset + Instance.Size > View.SizeWithoutEnd()) std::abort();
      if (Instances++ == 0 && Instance.Size != View.FirstInstanceSize()) std::abort();
    }
    for (DevicePathNode Node : View.Nodes()) Ends += Node.IsEnd() ? 1 : 0;
    if (Instances != Ends + 1 || View.IsMultiInstance() != (Ends != 0)) std::abort();
    std::vector<uint8_t> Copy(View.Bytes(), View.Bytes() + View.Size());
    DevicePathView Again = DevicePathView::FromPointer(Copy.data(), Rule);
    if (!Again || Again.Size() != View.Size()) std::abort();
  }
}

void CheckPathBytes(std::span<const uint8_t> Bytes) {
  CheckViewWalks(Bytes);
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
