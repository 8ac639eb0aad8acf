// Writes the seed inputs of the partition and FAT fuzzers: small disks and volumes from the
// image maker, so no binary seed is checked in.
#include "Storage/DiskImageMaker.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

using namespace Emulator::Storage;

namespace {

void Save(const std::filesystem::path &File, const std::vector<uint8_t> &Bytes) {
  std::ofstream Out(File, std::ios::binary | std::ios::trunc);
  Out.write(reinterpret_cast<const char *>(Bytes.data()), std::streamsize(Bytes.size()));
}

}  // namespace

int main(int Argc, char **Argv) {
  if (Argc != 3) {
    std::cerr << "usage: StorageFuzzSeeds PARTITION-SEEDS FAT-SEEDS\n";
    return 2;
  }
  const std::filesystem::path PartitionSeeds = Argv[1], FatSeeds = Argv[2];
  std::filesystem::create_directories(PartitionSeeds);
  std::filesystem::create_directories(FatSeeds);
  std::string Error;
  FatImageSpec Spec;
  Spec.Size = 256u << 10;
  Spec.Type = FatType::Fat12;
  Spec.Label = "SEED";
  Spec.Files = {{u"\\EFI\\BOOT\\BOOTX64.EFI", std::vector<uint8_t>(600, 0x4D)},
                {u"\\A long file name.txt", std::vector<uint8_t>(10, 0x41)}};
  std::vector<uint8_t> Fat;
  if (!MakeFatImage(Spec, Fat, Error)) {
    std::cerr << Error << "\n";
    return 1;
  }
  Save(FatSeeds / "fat12.img", Fat);

  // Partition seeds are sparse disks (see PartitionFuzz.cpp): the block count, then every
  // non-zero block with its number.
  for (PartitionScheme Scheme : {PartitionScheme::Gpt, PartitionScheme::Mbr}) {
    DiskSpec Disk;
    Disk.Scheme = Scheme;
    for (int Index = 0; Index < (Scheme == PartitionScheme::Mbr ? 5 : 2); ++Index) {
      PartitionSpec Part;
      Part.Size = 4096;
      Part.SystemPartition = Index == 0;
      Disk.Partitions.push_back(Part);
    }
    std::vector<uint8_t> Image;
    if (!MakePartitionedImage(Disk, Image, Error)) {
      std::cerr << Error << "\n";
      return 1;
    }
    std::vector<uint8_t> Sparse(8);
    const uint64_t Blocks = Image.size() / 512 - 2;  // the fuzzer adds 2
    std::memcpy(Sparse.data(), &Blocks, 8);
    for (uint64_t Lba = 0; Lba < Image.size() / 512; ++Lba) {
      const uint8_t *Block = &Image[Lba * 512];
      if (std::all_of(Block, Block + 512, [](uint8_t B) { return B == 0; })) continue;
      Sparse.insert(Sparse.end(), reinterpret_cast<const uint8_t *>(&Lba), reinterpret_cast<const uint8_t *>(&Lba) + 8);
      Sparse.insert(Sparse.end(), Block, Block + 512);
    }
    Save(PartitionSeeds / (Scheme == PartitionScheme::Gpt ? "gpt.img" : "mbr.img"), Sparse);
  }
  return 0;
}
