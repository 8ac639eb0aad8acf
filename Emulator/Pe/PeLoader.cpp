// The PE32+ image loader: header checks, mapping at the section RVAs, base relocations.
#include "PeLoader.h"

#include "CoreState.h"
#include "LittleEndian.h"
#include "PeImage.h"

#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <optional>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace Emulator {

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

// Sets Error from a printf format and returns Status, so every refusal is one statement.
[[gnu::format(printf, 3, 4)]] EFI_STATUS Refuse(std::string &Error, EFI_STATUS Status, const char *Format, ...) {
  char Text[256];
  va_list Arguments;
  va_start(Arguments, Format);
  std::vsnprintf(Text, sizeof(Text), Format, Arguments);
  va_end(Arguments);
  Error = Text;
  return Status;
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

// Memory types of the image's code and data, by subsystem, as a firmware core chooses them.
void MemoryTypesOf(uint16_t Subsystem, EFI_MEMORY_TYPE &Code, EFI_MEMORY_TYPE &Data) {
  switch (Subsystem) {
    case Pe::SubsystemEfiApplication:
      Code = EfiLoaderCode;
      Data = EfiLoaderData;
      break;
    case Pe::SubsystemEfiRuntimeDriver:
      Code = EfiRuntimeServicesCode;
      Data = EfiRuntimeServicesData;
      break;
    default:
      Code = EfiBootServicesCode;
      Data = EfiBootServicesData;
      break;
  }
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

// The PE images a platform has unloaded: where they were, for the report of a fault in their
// pages. Newest last; a later load that gets the same pages supersedes the record.
class UnloadedPeImages final : public PlatformService {
 public:
  struct Image {
    std::string Name;
    uint64_t Base = 0;
    uint64_t Size = 0;
    LoadedCode Code;  // its sections and symbols
  };
  std::vector<Image> Images;

  static UnloadedPeImages &Of(Platform &Machine) {
    if (auto *Found = Machine.FindService<UnloadedPeImages>()) return *Found;
    return Machine.AddService(std::make_unique<UnloadedPeImages>());
  }
  void Forget(uint64_t Base, uint64_t Size) {
    std::erase_if(Images, [&](const Image &Each) { return Each.Base < Base + Size && Base < Each.Base + Each.Size; });
  }
};

// "Name Where+0xOFFSET" for Rva in an image of Sections: the section holding it, or the headers;
// then " (Symbol+0xOFFSET)" for the nearest symbol at or below it in the same section.
std::string DescribeRva(const std::string &Name, const LoadedCode &Code, uint64_t Rva) {
  char Text[320];
  for (const LoadedCode::Section &Section : Code.Sections) {
    if (Rva < Section.Rva || Rva - Section.Rva >= Section.Size) continue;
    int Length = std::snprintf(Text, sizeof(Text), "%s %s+0x%llX", Name.c_str(), Section.Name.c_str(),
                               static_cast<unsigned long long>(Rva - Section.Rva));
    auto After = std::upper_bound(Code.Symbols.begin(), Code.Symbols.end(), Rva,
                                  [](uint64_t Value, const LoadedCode::Symbol &Each) { return Value < Each.Rva; });
    if (After != Code.Symbols.begin() && std::prev(After)->Rva >= Section.Rva && Length > 0 &&
        size_t(Length) < sizeof(Text)) {
      const LoadedCode::Symbol &Symbol = *std::prev(After);
      std::snprintf(Text + Length, sizeof(Text) - size_t(Length), " (%s+0x%llX)", Symbol.Name.c_str(),
                    static_cast<unsigned long long>(Rva - Symbol.Rva));
    }
    return Text;
  }
  std::snprintf(Text, sizeof(Text), "%s headers+0x%llX", Name.c_str(), static_cast<unsigned long long>(Rva));
  return Text;
}

// One whitespace-separated field of a line, advancing Line past it.
std::string_view NextField(std::string_view &Line) {
  const size_t Start = Line.find_first_not_of(" \t");
  if (Start == std::string_view::npos) {
    Line = {};
    return {};
  }
  const size_t End = std::min(Line.find_first_of(" \t", Start), Line.size());
  const std::string_view Field = Line.substr(Start, End - Start);
  Line.remove_prefix(End);
  return Field;
}

// A hexadecimal field of 1 to 16 digits.
std::optional<uint64_t> HexField(std::string_view Field) {
  uint64_t Value = 0;
  const char *Last = Field.data() + Field.size();
  const auto [End, Error] = std::from_chars(Field.data(), Last, Value, 16);
  if (Field.empty() || Field.size() > 16 || Error != std::errc() || End != Last) return std::nullopt;
  return Value;
}

class PeImageLoader final : public ImageLoader {
 public:
  bool Recognizes(std::span<const uint8_t> Bytes) const override {
    return Bytes.size() >= 2 && Bytes[0] == 'M' && Bytes[1] == 'Z';
  }

  // Maps the image into fresh pages of the image's code type: anywhere when it can be
  // relocated (or carries no relocations but does not forbid moving it: such images relocate
  // themselves), at its ImageBase when its relocations were stripped. The pages stay writable
  // and executable, as firmware leaves them. Nothing stays allocated on failure.
  EFI_STATUS Load(std::span<const uint8_t> Bytes, const std::string &Name, LoadedCode &Code,
                  std::string &Error) override {
    PeLayout Layout;
    EFI_STATUS Status = ReadPeLayout(Bytes, Layout, Error);
    if (EFI_ERROR(Status)) return Status;

    Platform::CoreState &Core = ActiveCore();
    EFI_MEMORY_TYPE CodeType, DataType;
    MemoryTypesOf(Layout.Subsystem, CodeType, DataType);
    const uint64_t Pages = (uint64_t(Layout.SizeOfImage) + EFI_PAGE_SIZE - 1) / EFI_PAGE_SIZE;
    const bool FixedBase = Layout.RelocationSize == 0 && (Layout.Characteristics & Pe::FileRelocsStripped) != 0;
    EFI_PHYSICAL_ADDRESS Address = FixedBase ? Layout.ImageBase : 0;
    Status = Core.AllocatePages(FixedBase ? AllocateAddress : AllocateAnyPages, CodeType, Pages, &Address);
    if (EFI_ERROR(Status)) {
      if (FixedBase)
        return Refuse(Error, EFI_LOAD_ERROR,
                      "its relocations were stripped and its base address 0x%llX is not free memory",
                      static_cast<unsigned long long>(Layout.ImageBase));
      return Refuse(Error, EFI_OUT_OF_RESOURCES, "no memory for its %u bytes", Layout.SizeOfImage);
    }
    // The page memory is the image from here on: its address is its pointer.
    auto *Base = reinterpret_cast<uint8_t *>(Address);
    auto Release = [&Core, Address, Pages] { Core.FreePages(Address, Pages); };
    if (mprotect(Base, Pages * EFI_PAGE_SIZE, PROT_READ | PROT_WRITE | PROT_EXEC) != 0) {
      Release();
      return Refuse(Error, EFI_LOAD_ERROR, "the host refuses executable memory");
    }

    const std::span<uint8_t> Image(Base, Layout.SizeOfImage);
    std::memcpy(Base, Bytes.data(), Layout.SizeOfHeaders);
    std::memset(Base + Layout.SizeOfHeaders, 0, Layout.SizeOfImage - Layout.SizeOfHeaders);
    for (const PeLayout::Section &Section : Layout.Sections) {
      std::memcpy(Base + Section.Rva, Bytes.data() + Section.FileOffset, Section.FileSize);
    }
    const uint64_t Delta = Address - Layout.ImageBase;  // modulo 2^64, as the relocation adds it
    if (Layout.RelocationSize != 0) {
      Status = Relocate(Image, Layout, Delta, Error);
      if (EFI_ERROR(Status)) {
        Release();
        return Status;
      }
    }
    // The loaded image's header names where it really is, as after a firmware core's load.
    uint32_t NewHeader = 0;
    std::memcpy(&NewHeader, Base + offsetof(Pe::DosHeader, NewHeaderOffset), sizeof(NewHeader));
    const uint64_t ImageBaseField =
        uint64_t(NewHeader) + 4 + sizeof(Pe::FileHeader) + offsetof(Pe::OptionalHeader64, ImageBase);
    std::memcpy(Base + ImageBaseField, &Address, sizeof(Address));

    // The entry point is code inside the image (checked by ReadPeLayout).
    Code.EntryPoint = reinterpret_cast<EFI_IMAGE_ENTRY_POINT>(Base + Layout.EntryRva);
    Code.ImageBase = Base;
    Code.ImageSize = Layout.SizeOfImage;
    Code.CodeType = CodeType;
    Code.DataType = DataType;
    Code.Subsystem = Layout.Subsystem;
    for (const PeLayout::Section &Section : Layout.Sections)
      Code.Sections.push_back({Section.Name, Section.Rva, Section.MappedSize});
    // Unloading gives the pages back and remembers whose they were.
    UnloadedPeImages &Unloaded = UnloadedPeImages::Of(Core.Owner);
    Unloaded.Forget(Address, Pages * EFI_PAGE_SIZE);
    // The symbols are attached after the load (from the map file beside the image's file), so
    // the record of the unloaded image takes them from the live code when it goes.
    LoadedCode *Live = &Code;
    Code.Unload = [&Unloaded, Release, Name, Address, Size = Layout.SizeOfImage, Live] {
      LoadedCode Kept;
      Kept.Sections = Live->Sections;
      Kept.Symbols = Live->Symbols;
      Unloaded.Images.push_back({Name, Address, Size, std::move(Kept)});
      Release();
    };
    InstallPeTraps();
    return EFI_SUCCESS;
  }
};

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

std::unique_ptr<ImageLoader> MakePeLoader() { return std::make_unique<PeImageLoader>(); }

std::vector<LoadedCode::Symbol> ReadPeMapFile(std::string_view Text) {
  std::vector<LoadedCode::Symbol> Symbols;
  std::optional<uint64_t> PreferredBase;
  bool InPublics = false;
  while (!Text.empty() && Symbols.size() < MaximumMapSymbols) {
    const size_t End = std::min(Text.find('\n'), Text.size());
    std::string_view Line = Text.substr(0, End);
    Text.remove_prefix(std::min(End + 1, Text.size()));
    // The two headings come before the table, each once: a line of the table is not searched
    // for them (the table is most of the file).
    if (!InPublics) {
      if (Line.find("Preferred load address is") != std::string_view::npos) {
        std::string_view Rest = Line.substr(Line.find(" is") + 3);
        PreferredBase = HexField(NextField(Rest));
      } else if (Line.find("Publics by Value") != std::string_view::npos) {
        InPublics = true;
      }
      continue;
    }
    if (!PreferredBase) continue;
    // "SSSS:OOOOOOOO  Name  ADDRESS  [f]  Object": the third field is the address at the
    // preferred base; a line of another shape (the entry point, a new table) is passed over.
    const std::string_view Place = NextField(Line), Name = NextField(Line);
    const std::optional<uint64_t> Address = HexField(NextField(Line));
    if (Place.size() != 13 || Place[4] != ':' || Name.empty() || !Address || *Address < *PreferredBase ||
        *Address - *PreferredBase > MAX_UINT32)
      continue;
    Symbols.push_back({static_cast<uint32_t>(*Address - *PreferredBase), std::string(Name.substr(0, 200))});
  }
  std::stable_sort(Symbols.begin(), Symbols.end(), [](const LoadedCode::Symbol &Left, const LoadedCode::Symbol &Right) {
    return Left.Rva < Right.Rva;
  });
  return Symbols;
}

std::string DescribePeAddress(Platform &Machine, uint64_t Address) {
  for (const auto &Image : Machine.Core().Images) {
    const auto Base = reinterpret_cast<uint64_t>(Image->Code.ImageBase);
    if (Image->Code.Sections.empty() || Address < Base || Address - Base >= Image->Code.ImageSize) continue;
    return DescribeRva(Image->Name, Image->Code, Address - Base);
  }
  return {};
}

std::string DescribeUnloadedPeAddress(Platform &Machine, uint64_t Address) {
  const auto *Unloaded = Machine.FindService<UnloadedPeImages>();
  if (Unloaded == nullptr) return {};
  for (auto Image = Unloaded->Images.rbegin(); Image != Unloaded->Images.rend(); ++Image) {
    if (Address >= Image->Base && Address - Image->Base < Image->Size)
      return DescribeRva(Image->Name + " (unloaded)", Image->Code, Address - Image->Base);
  }
  return {};
}

}  // namespace Emulator
