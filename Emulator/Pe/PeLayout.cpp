// The PE32+ image file: header checks, mapping at the section RVAs, base relocations.
#include "PeLayout.h"

#include "LittleEndian.h"
#include "PeImage.h"

#include <bit>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace Emulator {

using Pe::Refuse;

EFI_STATUS Pe::Refuse(std::string &Error, EFI_STATUS Status, const char *Format, ...) {
  char Text[256];
  va_list Arguments;
  va_start(Arguments, Format);
  std::vsnprintf(Text, sizeof(Text), Format, Arguments);
  va_end(Arguments);
  Error = Text;
  return Status;
}

namespace {

// The format's structures are copied whole out of outside bytes (the image file, or the mapped
// image for its relocation directory) through the shared checked reader: its Fits is the bounds
// check (no wrap-around), and the copy makes unaligned fields and hostile offsets harmless. The
// host is little endian, as the format is.
static_assert(std::endian::native == std::endian::little);
template <class T>
bool ReadStruct(const LittleEndian::Reader &Reader, uint64_t Offset, T &Out) {
  if (!Reader.Fits(Offset, sizeof(T))) return false;
  std::memcpy(&Out, Reader.Bytes(Offset, sizeof(T)).data(), sizeof(T));
  return true;
}

bool IsPowerOfTwo(uint32_t Value) { return Value != 0 && (Value & (Value - 1)) == 0; }

// The section's name: up to 8 bytes, NUL-padded. Bytes outside printable ASCII become '?' so a
// hostile name cannot put control characters into messages.
std::string SectionName(const Pe::SectionHeader &Header) {
  std::string Name;
  for (char Character : Header.Name) {
    if (Character == '\0') break;
    Name.push_back(Character >= 0x20 && Character < 0x7F ? Character : '?');
  }
  return Name;
}

// Applies the DIR64 base relocations of a mapped image. The directory is read from the mapped
// image (it lies in a section) through the checked reader; every target must lie inside the
// image. EFI_LOAD_ERROR for a damaged table, EFI_UNSUPPORTED for a relocation kind other than
// DIR64 (and the padding kind).
EFI_STATUS Relocate(std::span<uint8_t> Image, const PeLayout &Layout, uint64_t Delta, std::string &Error) {
  const LittleEndian::Reader Reader(Image);
  uint64_t Offset = Layout.RelocationRva;
  const uint64_t End = uint64_t(Layout.RelocationRva) + Layout.RelocationSize;
  while (Offset < End) {
    Pe::BaseRelocationBlock Block;
    if (End - Offset < sizeof(Block) || !ReadStruct(Reader, Offset, Block))
      return Refuse(Error, EFI_LOAD_ERROR, "the relocation block at RVA 0x%llX is cut short",
                    static_cast<unsigned long long>(Offset));
    if (Block.BlockSize < sizeof(Block) || Block.BlockSize > End - Offset || Block.BlockSize % 2 != 0)
      return Refuse(Error, EFI_LOAD_ERROR, "the relocation block at RVA 0x%llX has a bad size of %u bytes",
                    static_cast<unsigned long long>(Offset), Block.BlockSize);
    for (uint64_t Entry = Offset + sizeof(Block); Entry < Offset + Block.BlockSize; Entry += 2) {
      uint16_t Value = 0;
      ReadStruct(Reader, Entry, Value);  // inside the block, which is inside the directory
      const uint16_t Kind = Value >> 12;
      const uint64_t Target = uint64_t(Block.PageRva) + (Value & 0xFFF);
      if (Kind == Pe::RelocationAbsolute) continue;
      if (Kind != Pe::RelocationDir64)
        return Refuse(Error, EFI_UNSUPPORTED, "relocation type %u at RVA 0x%llX is not supported (only DIR64 is)", Kind,
                      static_cast<unsigned long long>(Target));
      uint64_t Field = 0;
      if (!ReadStruct(Reader, Target, Field))
        return Refuse(Error, EFI_LOAD_ERROR, "a relocation targets RVA 0x%llX, outside the image",
                      static_cast<unsigned long long>(Target));
      Field += Delta;
      std::memcpy(Image.data() + Target, &Field, sizeof(Field));
    }
    Offset += Block.BlockSize;
  }
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS ReadPeLayout(std::span<const uint8_t> File, PeLayout &Layout, std::string &Error) {
  const LittleEndian::Reader Reader(File);
  Pe::DosHeader Dos;
  if (!ReadStruct(Reader, 0, Dos))
    return Refuse(Error, EFI_LOAD_ERROR, "the file (%zu bytes) is too short for an MS-DOS header", File.size());
  if (Dos.Magic != Pe::DosMagic) return Refuse(Error, EFI_LOAD_ERROR, "the file has no MS-DOS header");
  uint32_t Signature = 0;
  if (!ReadStruct(Reader, Dos.NewHeaderOffset, Signature) || Signature != Pe::PeSignature)
    return Refuse(Error, EFI_LOAD_ERROR, "no PE signature at offset 0x%X", Dos.NewHeaderOffset);
  const uint64_t FileHeaderOffset = uint64_t(Dos.NewHeaderOffset) + 4;
  Pe::FileHeader Coff;
  if (!ReadStruct(Reader, FileHeaderOffset, Coff))
    return Refuse(Error, EFI_LOAD_ERROR, "the COFF file header is cut short");
  if (Coff.Machine == Pe::MachineEbc)
    return Refuse(Error, EFI_UNSUPPORTED, "EFI byte code images are not supported (no EBC interpreter)");
  if (Coff.Machine != Pe::MachineX64)
    return Refuse(Error, EFI_UNSUPPORTED, "machine type 0x%04X is not x64 (0x8664)", Coff.Machine);

  const uint64_t OptionalOffset = FileHeaderOffset + sizeof(Pe::FileHeader);
  uint16_t Magic = 0;
  if (Coff.SizeOfOptionalHeader < sizeof(Magic) || !ReadStruct(Reader, OptionalOffset, Magic))
    return Refuse(Error, EFI_LOAD_ERROR, "the image has no optional header");
  if (Magic == Pe::OptionalMagicPe32) return Refuse(Error, EFI_UNSUPPORTED, "a PE32 image: x64 images are PE32+");
  if (Magic != Pe::OptionalMagicPe32Plus)
    return Refuse(Error, EFI_LOAD_ERROR, "unknown optional header magic 0x%04X", Magic);
  Pe::OptionalHeader64 Optional;
  if (Coff.SizeOfOptionalHeader < sizeof(Optional) || !ReadStruct(Reader, OptionalOffset, Optional))
    return Refuse(Error, EFI_LOAD_ERROR, "the PE32+ optional header is cut short");
  if (Optional.NumberOfRvaAndSizes > Pe::MaximumDirectories ||
      sizeof(Optional) + uint64_t(Optional.NumberOfRvaAndSizes) * sizeof(Pe::DataDirectory) > Coff.SizeOfOptionalHeader)
    return Refuse(Error, EFI_LOAD_ERROR, "%u data directories do not fit the optional header",
                  Optional.NumberOfRvaAndSizes);
  if (Optional.Subsystem != Pe::SubsystemEfiApplication && Optional.Subsystem != Pe::SubsystemEfiBootServiceDriver &&
      Optional.Subsystem != Pe::SubsystemEfiRuntimeDriver)
    return Refuse(Error, EFI_UNSUPPORTED, "subsystem %u is not an EFI application or driver", Optional.Subsystem);
  if (!IsPowerOfTwo(Optional.SectionAlignment) || !IsPowerOfTwo(Optional.FileAlignment))
    return Refuse(Error, EFI_LOAD_ERROR, "section alignment 0x%X or file alignment 0x%X is not a power of two",
                  Optional.SectionAlignment, Optional.FileAlignment);
  // A gigabyte is far beyond any firmware image; the limit keeps a hostile size from asking
  // the host for absurd amounts of memory.
  if (Optional.SizeOfImage == 0 || Optional.SizeOfImage > (1u << 30))
    return Refuse(Error, EFI_LOAD_ERROR, "size of image 0x%X is out of range", Optional.SizeOfImage);
  if (Optional.SizeOfHeaders > Optional.SizeOfImage || Optional.SizeOfHeaders > File.size() ||
      Optional.SizeOfHeaders < OptionalOffset + Coff.SizeOfOptionalHeader)
    return Refuse(Error, EFI_LOAD_ERROR, "size of headers 0x%X does not fit the file and the image",
                  Optional.SizeOfHeaders);

  Layout = PeLayout{};
  Layout.Subsystem = Optional.Subsystem;
  Layout.Characteristics = Coff.Characteristics;
  Layout.ImageBase = Optional.ImageBase;
  Layout.OptionalHeaderOffset = uint32_t(OptionalOffset);
  Layout.SizeOfImage = Optional.SizeOfImage;
  Layout.SizeOfHeaders = Optional.SizeOfHeaders;
  Layout.EntryRva = Optional.AddressOfEntryPoint;
  if (Optional.NumberOfRvaAndSizes > Pe::DirectoryBaseRelocation) {
    Pe::DataDirectory Relocations;
    ReadStruct(Reader, OptionalOffset + sizeof(Optional) + Pe::DirectoryBaseRelocation * sizeof(Relocations),
               Relocations);
    if (Relocations.Size != 0) {
      if (uint64_t(Relocations.VirtualAddress) + Relocations.Size > Optional.SizeOfImage)
        return Refuse(Error, EFI_LOAD_ERROR, "the relocation directory (RVA 0x%X, %u bytes) lies outside the image",
                      Relocations.VirtualAddress, Relocations.Size);
      Layout.RelocationRva = Relocations.VirtualAddress;
      Layout.RelocationSize = Relocations.Size;
    }
  }

  const uint64_t TableOffset = OptionalOffset + Coff.SizeOfOptionalHeader;
  if (!Reader.Fits(TableOffset, uint64_t(Coff.NumberOfSections) * sizeof(Pe::SectionHeader)))
    return Refuse(Error, EFI_LOAD_ERROR, "the table of %u sections runs past the end of the file",
                  Coff.NumberOfSections);
  uint64_t PreviousEnd = Optional.SizeOfHeaders;
  for (uint16_t Index = 0; Index < Coff.NumberOfSections; Index++) {
    Pe::SectionHeader Header;
    ReadStruct(Reader, TableOffset + uint64_t(Index) * sizeof(Header), Header);
    PeLayout::Section Section;
    Section.Name = SectionName(Header);
    Section.Rva = Header.VirtualAddress;
    // The file data beyond VirtualSize is alignment padding; a VirtualSize of 0 means "as much
    // as the file data".
    Section.FileSize = Header.VirtualSize != 0 && Header.VirtualSize < Header.SizeOfRawData ? Header.VirtualSize
                                                                                            : Header.SizeOfRawData;
    Section.FileOffset = Section.FileSize != 0 ? Header.PointerToRawData : 0;
    Section.MappedSize = Header.VirtualSize != 0 ? Header.VirtualSize : Header.SizeOfRawData;
    if (Section.FileSize != 0 && !Reader.Fits(Header.PointerToRawData, Section.FileSize))
      return Refuse(Error, EFI_LOAD_ERROR, "section %s (file offset 0x%X, %u bytes) runs past the end of the file",
                    Section.Name.c_str(), Header.PointerToRawData, Section.FileSize);
    if (uint64_t(Section.Rva) + Section.MappedSize > Optional.SizeOfImage)
      return Refuse(Error, EFI_LOAD_ERROR, "section %s (RVA 0x%X, %u bytes) lies outside the image of 0x%X bytes",
                    Section.Name.c_str(), Section.Rva, Section.MappedSize, Optional.SizeOfImage);
    // Sections follow the headers and each other in address order without overlapping.
    if (Section.Rva < PreviousEnd)
      return Refuse(Error, EFI_LOAD_ERROR, "section %s at RVA 0x%X overlaps the headers or the section before it",
                    Section.Name.c_str(), Section.Rva);
    PreviousEnd = uint64_t(Section.Rva) + Section.MappedSize;
    Layout.Sections.push_back(std::move(Section));
  }
  bool EntryInSection = false;
  for (const PeLayout::Section &Section : Layout.Sections) {
    if (Layout.EntryRva >= Section.Rva && Layout.EntryRva - Section.Rva < Section.MappedSize) EntryInSection = true;
  }
  if (!EntryInSection)
    return Refuse(Error, EFI_LOAD_ERROR, "the entry point RVA 0x%X lies in no section", Layout.EntryRva);
  return EFI_SUCCESS;
}

EFI_STATUS MapPeImage(std::span<const uint8_t> File, const PeLayout &Layout, std::span<uint8_t> Image,
                      uint64_t LoadAddress, std::string &Error) {
  if (Image.size() != Layout.SizeOfImage)
    return Refuse(Error, EFI_INVALID_PARAMETER, "%zu bytes of memory for an image of 0x%X bytes", Image.size(),
                  Layout.SizeOfImage);
  uint8_t *Base = Image.data();
  std::memcpy(Base, File.data(), Layout.SizeOfHeaders);
  std::memset(Base + Layout.SizeOfHeaders, 0, Layout.SizeOfImage - Layout.SizeOfHeaders);
  for (const PeLayout::Section &Section : Layout.Sections)
    std::memcpy(Base + Section.Rva, File.data() + Section.FileOffset, Section.FileSize);
  const uint64_t Delta = LoadAddress - Layout.ImageBase;  // modulo 2^64, as the relocation adds it
  if (Layout.RelocationSize != 0) {
    const EFI_STATUS Status = Relocate(Image, Layout, Delta, Error);
    if (EFI_ERROR(Status)) return Status;
  }
  // The loaded image's header names where it really is, as after a firmware core's load. Its
  // place comes from the checked layout, not from the mapped header: a relocation may have
  // changed the header's bytes.
  const uint64_t ImageBaseField = uint64_t(Layout.OptionalHeaderOffset) + offsetof(Pe::OptionalHeader64, ImageBase);
  std::memcpy(Base + ImageBaseField, &LoadAddress, sizeof(LoadAddress));
  return EFI_SUCCESS;
}

}  // namespace Emulator
