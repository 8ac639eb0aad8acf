// libFuzzer target: the GPT and MBR parser on arbitrary disks. An input describes a sparse disk:
// 8 bytes of block count, then records of an 8-byte block number and 512 bytes of content;
// blocks no record names read as zeros, so a large disk with tables at both ends stays a small
// input. Whatever the parser finds must lie inside the disk and not overlap.
#include "Storage/PartitionTable.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  constexpr size_t BlockSize = 512;
  if (Size < 8) return 0;
  uint64_t Blocks;
  std::memcpy(&Blocks, Data, 8);
  Blocks = 2 + Blocks % (1ull << 32);
  std::map<uint64_t, const uint8_t *> Content;
  for (size_t Offset = 8; Offset + 8 + BlockSize <= Size; Offset += 8 + BlockSize) {
    uint64_t Lba;
    std::memcpy(&Lba, Data + Offset, 8);
    if (Lba < Blocks) Content[Lba] = Data + Offset + 8;
  }
  auto Read = [&](uint64_t Lba, std::span<uint8_t> Out) -> EFI_STATUS {
    if (Lba >= Blocks || Out.size() % BlockSize != 0 || Out.size() / BlockSize > Blocks - Lba) return EFI_DEVICE_ERROR;
    for (size_t Done = 0; Done < Out.size(); Done += BlockSize) {
      auto Found = Content.find(Lba + Done / BlockSize);
      if (Found == Content.end())
        std::memset(Out.data() + Done, 0, BlockSize);
      else
        std::memcpy(Out.data() + Done, Found->second, BlockSize);
    }
    return EFI_SUCCESS;
  };
  std::vector<Emulator::Storage::PartitionInfo> Found;
  if (Emulator::Storage::FindPartitions(Read, BlockSize, Blocks - 1, Found) != EFI_SUCCESS) {
    if (!Found.empty()) std::abort();
    return 0;
  }
  for (size_t I = 0; I < Found.size(); ++I) {
    if (Found[I].Blocks == 0 || Found[I].StartLba + Found[I].Blocks > Blocks) std::abort();
    for (size_t J = I + 1; J < Found.size(); ++J)
      if (Found[I].StartLba < Found[J].StartLba + Found[J].Blocks &&
          Found[J].StartLba < Found[I].StartLba + Found[I].Blocks)
        std::abort();
  }
  return 0;
}
