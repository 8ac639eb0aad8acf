// Disk images made by the project itself: a FAT file system with a label and files, and a GPT
// or MBR partitioned disk holding such file systems (an EFI system partition among them). The
// build's mkdisk tool and the tests use it; identifiers are derived from a seed so that the
// same request always gives the same bytes.
#pragma once

#include "Storage/FatVolume.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Emulator::Storage {

struct ImageFile {
  std::u16string Path;  // "\EFI\BOOT\BOOTX64.EFI"; missing folders are created
  std::vector<uint8_t> Bytes;
};

struct FatImageSpec {
  uint64_t Size = 4u << 20;
  std::optional<FatType> Type;
  std::string Label = "NO NAME";
  std::vector<ImageFile> Files;
  std::vector<std::u16string> Folders;  // empty folders to create
};

// A whole FAT image. False and Error when the size does not suit the type or the files do not fit.
bool MakeFatImage(const FatImageSpec &Spec, std::vector<uint8_t> &Image, std::string &Error);

enum class PartitionScheme { Gpt, Mbr };

struct PartitionSpec {
  std::vector<uint8_t> Content;   // the partition's bytes (e.g. a FAT image); the rest is zero
  uint64_t Size = 0;              // bytes; 0: the content's size rounded up to a MiB
  bool SystemPartition = false;   // GPT: the ESP type; MBR: type 0xEF
  uint8_t MbrType = 0x0C;         // MBR type of other partitions (0x0C FAT32 LBA, 0x06 FAT16, ...)
  std::u16string Name = u"Data";  // GPT partition name
};

struct DiskSpec {
  PartitionScheme Scheme = PartitionScheme::Gpt;
  std::vector<PartitionSpec> Partitions;  // MBR: from the fourth on, logical ones in an extended partition
  uint64_t Seed = 1;                      // for the disk and partition GUIDs and the MBR signature
};

bool MakePartitionedImage(const DiskSpec &Spec, std::vector<uint8_t> &Image, std::string &Error);

}  // namespace Emulator::Storage
