// pevariant: writes a damaged or foreign copy of a PE32+ image, for the boot tests' files on the
// default machine's disks:
//   pevariant IN OUT --machine HEX          the COFF machine type replaced (another processor)
//   pevariant IN OUT --truncate             the first half of the file only
//   pevariant IN OUT --damage-relocations   the first relocation block's size set below its header
#include "Pe/PeImage.h"
#include "Pe/PeLoader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

int Fail(const std::string &Message) {
  std::fprintf(stderr, "pevariant: %s\n", Message.c_str());
  return 1;
}

}  // namespace

int main(int Count, char **Arguments) {
  if (Count < 4 || (std::strcmp(Arguments[3], "--machine") == 0 && Count < 5))
    return Fail("usage: pevariant IN OUT (--machine HEX | --truncate | --damage-relocations)");
  std::ifstream In(Arguments[1], std::ios::binary);
  std::vector<uint8_t> Bytes((std::istreambuf_iterator<char>(In)), {});
  Emulator::PeLayout Layout;
  std::string Error;
  if (EFI_ERROR(Emulator::ReadPeLayout(Bytes, Layout, Error))) return Fail(std::string(Arguments[1]) + ": " + Error);
  uint32_t NewHeader = 0;
  std::memcpy(&NewHeader, Bytes.data() + offsetof(Emulator::Pe::DosHeader, NewHeaderOffset), sizeof(NewHeader));
  const std::string Change = Arguments[3];
  if (Change == "--machine") {
    const auto Machine = static_cast<uint16_t>(std::strtoul(Arguments[4], nullptr, 16));
    std::memcpy(Bytes.data() + NewHeader + 4 + offsetof(Emulator::Pe::FileHeader, Machine), &Machine, sizeof(Machine));
  } else if (Change == "--truncate") {
    Bytes.resize(Bytes.size() / 2);
  } else if (Change == "--damage-relocations") {
    // The relocation directory's file offset, through the section that holds it.
    size_t Offset = 0;
    for (const Emulator::PeLayout::Section &Section : Layout.Sections) {
      if (Layout.RelocationSize != 0 && Layout.RelocationRva >= Section.Rva &&
          Layout.RelocationRva - Section.Rva + 8 <= Section.FileSize)
        Offset = Section.FileOffset + (Layout.RelocationRva - Section.Rva);
    }
    if (Offset == 0) return Fail(std::string(Arguments[1]) + ": no relocation block in the file");
    const uint32_t BlockSize = 2;
    std::memcpy(Bytes.data() + Offset + offsetof(Emulator::Pe::BaseRelocationBlock, BlockSize), &BlockSize,
                sizeof(BlockSize));
  } else {
    return Fail("unknown change " + Change);
  }
  std::ofstream Out(Arguments[2], std::ios::binary | std::ios::trunc);
  Out.write(reinterpret_cast<const char *>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
  return Out ? 0 : Fail(std::string("cannot write ") + Arguments[2]);
}
