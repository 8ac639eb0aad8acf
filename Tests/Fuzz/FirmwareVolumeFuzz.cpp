// libFuzzer target: the firmware volume reader on arbitrary bytes, and on the bytes of a small
// built volume that the fuzzer mutates. A volume that reads must hold files inside it, each on
// an 8-byte boundary, and the present files, built into a volume again, must read back the same.
#include "FirmwareVolume/FirmwareVolumeImage.h"

#include "Core/Guid.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  using namespace Emulator;
  const std::span<const uint8_t> Input(Data, Size);
  VolumeImage Volume;
  std::string Error;
  if (!ReadVolume(Input, Volume, Error)) {
    if (Error.empty()) std::abort();
    return 0;
  }
  std::vector<VolumeFile> Present;
  for (const VolumeFile &File : Volume.Files) {
    if (File.Offset % 8 != 0 || File.Offset >= Volume.Length || File.Data.size() > Volume.Length - File.Offset)
      std::abort();
    if (File.Present) Present.push_back(File);
  }
  std::vector<uint8_t> Again;
  if (!BuildVolume(Present, 0x1000, Volume.Name, Again, Error)) std::abort();
  VolumeImage Reread;
  if (!ReadVolume(Again, Reread, Error) || Reread.Files.size() != Present.size()) std::abort();
  for (size_t Index = 0; Index < Present.size(); Index++) {
    if (!SameGuid(Reread.Files[Index].Name, Present[Index].Name) || Reread.Files[Index].Data != Present[Index].Data ||
        Reread.Files[Index].Type != Present[Index].Type)
      std::abort();
  }
  return 0;
}
