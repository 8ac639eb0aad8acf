// The PE32+ image loader of the emulator: it checks an image file's headers, maps the image into
// page memory of the platform at its section RVAs, applies its base relocations and hands the
// core an entry point to call with the UEFI calling convention. The privileged instructions the
// image executes fault in a host process; PeTraps serves them.
#pragma once

#include "Platform.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Emulator {

// The checked layout of a PE32+ image file, read before anything is mapped. Every offset and
// size in it has been checked against the file and against SizeOfImage.
struct PeLayout {
  struct Section {
    std::string Name;
    uint32_t Rva = 0;
    uint32_t MappedSize = 0;  // bytes the section spans in the image (at least its file data)
    uint32_t FileOffset = 0;
    uint32_t FileSize = 0;  // bytes copied from the file; the rest of MappedSize is zero
  };
  uint16_t Subsystem = 0;
  uint16_t Characteristics = 0;
  uint64_t ImageBase = 0;
  uint32_t SizeOfImage = 0;
  uint32_t SizeOfHeaders = 0;
  uint32_t EntryRva = 0;
  uint32_t RelocationRva = 0;
  uint32_t RelocationSize = 0;  // 0: the image has no relocation directory
  std::vector<Section> Sections;
};

// Reads and checks the headers of a PE32+ image file. EFI_SUCCESS with Layout filled;
// EFI_UNSUPPORTED for a well-formed image this platform cannot run (another machine, EFI byte
// code, PE32, a subsystem that is not an EFI one); EFI_LOAD_ERROR for anything malformed.
// Error names what is wrong.
EFI_STATUS ReadPeLayout(std::span<const uint8_t> File, PeLayout &Layout, std::string &Error);

// The loader for the platform's LoadImage: recognises files that start with "MZ".
std::unique_ptr<ImageLoader> MakePeLoader();

// Where Address lies in the loaded PE images of Machine, as "Name .section+0xOFFSET"; empty when
// it is in none of them.
std::string DescribePeAddress(Platform &Machine, uint64_t Address);

// Where Address lies in the pages of a PE image of Machine that has been unloaded, as
// "Name (unloaded) .section+0xOFFSET"; empty when it is in none of them. Unloaded pages are
// no memory any more: touching them faults, and the fault report names the image.
std::string DescribeUnloadedPeAddress(Platform &Machine, uint64_t Address);

// The public symbols of a linker map file (the "Publics by Value" table: address, name, the
// address with the preferred load address added, object), as RVAs in ascending order. Lines that
// do not parse are skipped; at most MaximumMapSymbols are kept.
inline constexpr size_t MaximumMapSymbols = 100000;
std::vector<LoadedCode::Symbol> ReadPeMapFile(std::string_view Text);

// Installs the process's handlers of the faults that privileged instructions and bad accesses
// in PE image code raise (once per process; later calls do nothing).
void InstallPeTraps();

}  // namespace Emulator
