// Reading a PE32+ image file's headers and mapping the image into memory, apart from the
// platform that allocates the memory and calls the image: the loader's part that handles the
// file's bytes, usable (and fuzzed) on its own.
#pragma once

#include <Uefi.h>

#include <cstdint>
#include <span>
#include <string>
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
  uint32_t OptionalHeaderOffset = 0;  // file offset of the optional header, inside the headers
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

// Maps the image File (whose checked layout is Layout) into Image, the SizeOfImage bytes of
// memory it is to run from at LoadAddress: the headers and each section's file data at their
// RVAs, every other byte zero, the base relocations applied for the move from the image's
// ImageBase, and the header's ImageBase naming LoadAddress. EFI_LOAD_ERROR for a damaged
// relocation table, EFI_UNSUPPORTED for a relocation kind other than DIR64, with Error set; the
// bytes of Image are then of no use. EFI_INVALID_PARAMETER when Image is not SizeOfImage bytes.
EFI_STATUS MapPeImage(std::span<const uint8_t> File, const PeLayout &Layout, std::span<uint8_t> Image,
                      uint64_t LoadAddress, std::string &Error);

namespace Pe {
// Sets Error from a printf format and returns Status, so every refusal of an image is one
// statement.
[[gnu::format(printf, 3, 4)]] EFI_STATUS Refuse(std::string &Error, EFI_STATUS Status, const char *Format, ...);
}  // namespace Pe

}  // namespace Emulator
