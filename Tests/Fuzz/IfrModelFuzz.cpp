// libFuzzer target for the form browser's IFR model: any bytes as one forms package. A form
// set is either malformed (an Error line and no forms) or has forms whose statements and
// stores it can name.
#include "Browser/FormModel.h"

#include <cstdlib>
#include <cstring>

namespace {

void Check(bool Condition) {
  if (!Condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  // A private copy of exactly Size bytes, so that a read past the input is caught.
  auto *Bytes = static_cast<uint8_t *>(std::malloc(Size == 0 ? 1 : Size));
  if (Size != 0) std::memcpy(Bytes, Data, Size);
  for (const Emulator::Browser::FormSet &Set : Emulator::Browser::ParseFormsPackage(std::span(Bytes, Size))) {
    if (!Set.Error.empty()) Check(Set.Forms.empty());
    for (const auto &Form : Set.Forms) Check(Set.FindForm(Form.Id) != nullptr);
  }
  std::free(Bytes);
  return 0;
}
