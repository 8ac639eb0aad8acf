// libFuzzer target for the machine description: any text as a machine file, with every device
// kind of the machine registered (their field checks run; nothing is built). A description that
// is accepted names only known device kinds, and a refusal says where: "fuzz:<line>:<column>:".
#include "Machine/MachineDescription.h"
#include "Machine/MachineStartup.h"

#include <cstdlib>
#include <cstring>

namespace {

void Check(bool Condition) {
  if (!Condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  static const Emulator::DeviceKinds Kinds = Emulator::MachineDeviceKinds();
  // A private copy of exactly Size bytes, so that a read past the input is caught.
  char *Bytes = static_cast<char *>(std::malloc(Size == 0 ? 1 : Size));
  if (Size != 0) std::memcpy(Bytes, Data, Size);
  std::string Error;
  // Relative paths land in a folder that does not exist: no file is read or made.
  const auto Machine =
      Emulator::ParseMachine(std::string_view(Bytes, Size), "fuzz", "/nonexistent-fuzz-folder", Kinds, Error);
  if (Machine) {
    for (const Emulator::DeviceDescription &Device : Machine->Devices) Check(Kinds.FindBuild(Device.Kind) != nullptr);
  } else {
    Check(Error.rfind("fuzz", 0) == 0);
  }
  std::free(Bytes);
  return 0;
}
