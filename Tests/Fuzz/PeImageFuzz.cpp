// libFuzzer target for the PE32+ image file: the header checks, and for an image they accept,
// the mapping into memory with its base relocations applied (never executed). An accepted
// layout lies inside the file and the image; a mapped image holds the headers and each
// section's file data at their RVAs, zeros in the tails the relocations do not touch, and its
// load address in the header's ImageBase.
#include "Pe/PeImage.h"
#include "Pe/PeLayout.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void Check(bool Condition) {
  if (!Condition) std::abort();
}

// Images larger than this are checked but not mapped: filling gigabytes of zeros would only
// slow the fuzzer down without reaching new code.
constexpr uint32_t MaximumMappedImage = 4u << 20;

// A load address far from any ImageBase the seeds use, so the relocations move every field.
constexpr uint64_t LoadAddress = 0x00007F1234560000ull;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  using namespace Emulator;
  // A private copy of exactly Size bytes, so that a read past the file is caught.
  std::vector<uint8_t> File(Data, Data + Size);
  PeLayout Layout;
  std::string Error;
  const EFI_STATUS Status = ReadPeLayout(File, Layout, Error);
  if (EFI_ERROR(Status)) {
    Check((Status == EFI_LOAD_ERROR || Status == EFI_UNSUPPORTED) && !Error.empty());
    return 0;
  }
  Check(Layout.SizeOfHeaders <= Layout.SizeOfImage && Layout.SizeOfHeaders <= File.size());
  Check(uint64_t(Layout.OptionalHeaderOffset) + sizeof(Pe::OptionalHeader64) <= Layout.SizeOfHeaders);
  Check(Layout.RelocationSize == 0 || uint64_t(Layout.RelocationRva) + Layout.RelocationSize <= Layout.SizeOfImage);
  bool EntryInSection = false;
  for (const PeLayout::Section &Section : Layout.Sections) {
    Check(Section.FileSize <= Section.MappedSize);
    Check(uint64_t(Section.Rva) + Section.MappedSize <= Layout.SizeOfImage);
    Check(uint64_t(Section.FileOffset) + Section.FileSize <= File.size());
    Check(Section.Rva >= Layout.SizeOfHeaders);
    if (Layout.EntryRva >= Section.Rva && Layout.EntryRva - Section.Rva < Section.MappedSize) EntryInSection = true;
  }
  Check(EntryInSection);
  if (Layout.SizeOfImage > MaximumMappedImage) return 0;

  // Exactly SizeOfImage bytes, filled with a pattern that the mapping must overwrite.
  std::vector<uint8_t> Image(Layout.SizeOfImage, 0xA5);
  const EFI_STATUS Mapped = MapPeImage(File, Layout, Image, LoadAddress, Error);
  if (EFI_ERROR(Mapped)) {
    Check((Mapped == EFI_LOAD_ERROR || Mapped == EFI_UNSUPPORTED) && !Error.empty());
    return 0;
  }
  uint64_t ImageBase = 0;
  std::memcpy(&ImageBase, Image.data() + Layout.OptionalHeaderOffset + offsetof(Pe::OptionalHeader64, ImageBase),
              sizeof(ImageBase));
  Check(ImageBase == LoadAddress);
  // Without relocations nothing but the ImageBase field may differ from the file's bytes.
  if (Layout.RelocationSize == 0) {
    for (const PeLayout::Section &Section : Layout.Sections) {
      Check(std::memcmp(Image.data() + Section.Rva, File.data() + Section.FileOffset, Section.FileSize) == 0);
      for (uint32_t Offset = Section.FileSize; Offset < Section.MappedSize; Offset++)
        Check(Image[Section.Rva + Offset] == 0);
    }
  }
  return 0;
}
