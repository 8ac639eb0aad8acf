// The PE32+ image loader: page memory for a checked image, its mapping (PeLayout), its record for
// fault reports, and linker map files.
#include "PeLoader.h"

#include "CoreState.h"
#include "PeImage.h"

#include <sys/mman.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <optional>

namespace Emulator {

namespace {

using Pe::Refuse;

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

    Status = MapPeImage(Bytes, Layout, std::span<uint8_t>(Base, Layout.SizeOfImage), Address, Error);
    if (EFI_ERROR(Status)) {
      Release();
      return Status;
    }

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

std::unique_ptr<ImageLoader> MakePeLoader() { return std::make_unique<PeImageLoader>(); }

std::vector<LoadedCode::Symbol> ReadPeMapFile(std::string_view Text) {
  std::vector<LoadedCode::Symbol> Symbols;
  std::optional<uint64_t> PreferredBase;
  bool InPublics = false;
  while (!Text.empty() && Symbols.size() < MaximumMapSymbols) {
    const size_t End = std::min(Text.find('\n'), Text.size());
    std::string_view Line = Text.substr(0, End);
    Text.remove_prefix(std::min(End + 1, Text.size()));
    if (Line.find("Preferred load address is") != std::string_view::npos) {
      std::string_view Rest = Line.substr(Line.find(" is") + 3);
      PreferredBase = HexField(NextField(Rest));
      continue;
    }
    if (Line.find("Publics by Value") != std::string_view::npos) {
      InPublics = true;
      continue;
    }
    if (!InPublics || !PreferredBase) continue;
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
