// The PE/COFF image format as the emulator's image loader reads it: the MS-DOS stub header, the
// COFF file header, the PE32+ optional header with its data directories, section headers and
// base-relocation blocks. All fields are little endian; the loader copies each structure out of
// the file through a bounds-checked reader, so none of them is ever accessed in place.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Emulator::Pe {

// MS-DOS header: only the signature and the offset of the PE signature matter.
struct DosHeader {
  uint16_t Magic;  // "MZ"
  uint8_t Unused[58];
  uint32_t NewHeaderOffset;  // e_lfanew: file offset of the "PE\0\0" signature
};
static_assert(sizeof(DosHeader) == 64);
static_assert(offsetof(DosHeader, NewHeaderOffset) == 0x3C);

inline constexpr uint16_t DosMagic = 0x5A4D;     // "MZ"
inline constexpr uint32_t PeSignature = 0x4550;  // "PE\0\0"

// COFF file header, right after the PE signature.
struct FileHeader {
  uint16_t Machine;
  uint16_t NumberOfSections;
  uint32_t TimeDateStamp;
  uint32_t PointerToSymbolTable;
  uint32_t NumberOfSymbols;
  uint16_t SizeOfOptionalHeader;
  uint16_t Characteristics;
};
static_assert(sizeof(FileHeader) == 20);

inline constexpr uint16_t MachineI386 = 0x014C;
inline constexpr uint16_t MachineX64 = 0x8664;
inline constexpr uint16_t MachineEbc = 0x0EBC;
inline constexpr uint16_t MachineArm64 = 0xAA64;
inline constexpr uint16_t FileRelocsStripped = 0x0001;  // the image can only run at its ImageBase

struct DataDirectory {
  uint32_t VirtualAddress;
  uint32_t Size;
};
static_assert(sizeof(DataDirectory) == 8);

inline constexpr uint32_t DirectoryBaseRelocation = 5;
inline constexpr uint32_t MaximumDirectories = 16;

// PE32+ optional header: the fixed part, followed by NumberOfRvaAndSizes data directories.
struct OptionalHeader64 {
  uint16_t Magic;  // 0x20B
  uint8_t MajorLinkerVersion;
  uint8_t MinorLinkerVersion;
  uint32_t SizeOfCode;
  uint32_t SizeOfInitializedData;
  uint32_t SizeOfUninitializedData;
  uint32_t AddressOfEntryPoint;
  uint32_t BaseOfCode;
  uint64_t ImageBase;
  uint32_t SectionAlignment;
  uint32_t FileAlignment;
  uint16_t MajorOperatingSystemVersion;
  uint16_t MinorOperatingSystemVersion;
  uint16_t MajorImageVersion;
  uint16_t MinorImageVersion;
  uint16_t MajorSubsystemVersion;
  uint16_t MinorSubsystemVersion;
  uint32_t Win32VersionValue;
  uint32_t SizeOfImage;
  uint32_t SizeOfHeaders;
  uint32_t CheckSum;
  uint16_t Subsystem;
  uint16_t DllCharacteristics;
  uint64_t SizeOfStackReserve;
  uint64_t SizeOfStackCommit;
  uint64_t SizeOfHeapReserve;
  uint64_t SizeOfHeapCommit;
  uint32_t LoaderFlags;
  uint32_t NumberOfRvaAndSizes;
};
static_assert(sizeof(OptionalHeader64) == 112);
static_assert(offsetof(OptionalHeader64, ImageBase) == 24);
static_assert(offsetof(OptionalHeader64, SizeOfImage) == 56);
static_assert(offsetof(OptionalHeader64, Subsystem) == 68);

inline constexpr uint16_t OptionalMagicPe32 = 0x010B;
inline constexpr uint16_t OptionalMagicPe32Plus = 0x020B;

inline constexpr uint16_t SubsystemEfiApplication = 10;
inline constexpr uint16_t SubsystemEfiBootServiceDriver = 11;
inline constexpr uint16_t SubsystemEfiRuntimeDriver = 12;

struct SectionHeader {
  char Name[8];  // NUL-padded, not necessarily NUL-terminated
  uint32_t VirtualSize;
  uint32_t VirtualAddress;
  uint32_t SizeOfRawData;
  uint32_t PointerToRawData;
  uint32_t PointerToRelocations;
  uint32_t PointerToLinenumbers;
  uint16_t NumberOfRelocations;
  uint16_t NumberOfLinenumbers;
  uint32_t Characteristics;
};
static_assert(sizeof(SectionHeader) == 40);

// One block of the base-relocation directory: a 4 KiB page and the 16-bit entries after it
// (type in the top 4 bits, offset in the page in the low 12).
struct BaseRelocationBlock {
  uint32_t PageRva;
  uint32_t BlockSize;  // header included
};
static_assert(sizeof(BaseRelocationBlock) == 8);

inline constexpr uint16_t RelocationAbsolute = 0;  // padding, nothing to do
inline constexpr uint16_t RelocationDir64 = 10;    // add the load delta to a 64-bit field

}  // namespace Emulator::Pe
