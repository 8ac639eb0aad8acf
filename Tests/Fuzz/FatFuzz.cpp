// libFuzzer target: the FAT driver's parsing of boot sectors, tables and directories. The input
// is a volume image; the fuzzer mounts it, walks every directory it can reach (bounded), reads
// every file, and then creates, writes and deletes a file, all on a copy of the input.
#include "Storage/FatVolume.h"

#include <vector>

using namespace Emulator::Storage;

namespace {

void Walk(FatVolume &Volume, const VolumePath &Directory, int Depth, int &Budget) {
  std::vector<NodeInfo> Entries;
  if (Depth > 4 || Budget <= 0 || Volume.List(Directory, Entries) != EFI_SUCCESS) return;
  for (const NodeInfo &Entry : Entries) {
    if (--Budget <= 0) return;
    VolumePath Path = Directory;
    Path.push_back(Entry.Name);
    if (Entry.Attributes & EFI_FILE_DIRECTORY) {
      Walk(Volume, Path, Depth + 1, Budget);
    } else {
      std::vector<uint8_t> Buffer(4096);
      size_t Done = 0;
      Volume.Read(Path, 0, Buffer, Done);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size > (1u << 20)) return 0;
  std::vector<uint8_t> Image(Data, Data + Size);
  MemoryMedium Medium(Image);
  std::unique_ptr<FatVolume> Volume;
  if (FatVolume::Mount(Medium, Volume) != EFI_SUCCESS) return 0;
  int Budget = 256;
  Walk(*Volume, {}, 0, Budget);
  VolumeInfo Info;
  Volume->Info(Info);
  const VolumePath File = {u"fuzz file name.bin"};
  if (Volume->Create(File, false, 0) == EFI_SUCCESS) {
    std::vector<uint8_t> Bytes(1500, 0xA5);
    Volume->Write(File, 0, Bytes);
    Volume->Resize(File, 10);
    Volume->Remove(File);
  }
  Volume->SetLabel(u"FUZZ");
  return 0;
}
