// libFuzzer target for the efivarfs import: the input is a stream of files (a name length byte,
// the name, a 16-bit little-endian content length, the content), written into a fresh folder
// and imported into a store that holds one variable. An import that fails leaves the store as
// it was; one that succeeds holds every non-volatile file's data.
#include "Runtime/EfiVarFs.h"

#include <cstdlib>
#include <fstream>
#include <unistd.h>

using namespace Emulator;

namespace {

void Check(bool Condition) {
  if (!Condition) std::abort();
}

// The fuzzer's own scratch folder under the temporary folder, removed when the fuzzer exits.
struct ScratchFolder {
  std::filesystem::path Path;
  ScratchFolder() {
    std::string Template = (std::filesystem::temp_directory_path() / "efivarfs-fuzz-XXXXXX").string();
    if (::mkdtemp(Template.data()) == nullptr) std::abort();
    Path = Template;
  }
  ~ScratchFolder() {
    std::error_code Ignored;
    std::filesystem::remove_all(Path, Ignored);
  }
};

const std::filesystem::path &Scratch() {
  static const ScratchFolder Folder;
  return Folder.Path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  const std::filesystem::path Folder = Scratch() / "import";
  std::filesystem::remove_all(Folder);
  std::filesystem::create_directories(Folder);
  size_t Offset = 0;
  size_t Files = 0;
  while (Offset < Size && Files < 16) {
    const size_t NameLength = Data[Offset++];
    if (NameLength == 0 || NameLength > Size - Offset) break;
    std::string Name(reinterpret_cast<const char *>(Data + Offset), NameLength);
    Offset += NameLength;
    if (Size - Offset < 2) break;
    const size_t Length = Data[Offset] | Data[Offset + 1] << 8;
    Offset += 2;
    if (Length > Size - Offset) break;
    // Names that leave the folder or are no file name at all are not files of a folder.
    if (Name.find('/') != std::string::npos || Name.find('\0') != std::string::npos || Name == "." || Name == "..")
      break;
    std::ofstream(Folder / Name, std::ios::binary)
        .write(reinterpret_cast<const char *>(Data + Offset), static_cast<std::streamsize>(Length));
    Offset += Length;
    ++Files;
  }

  Variable Kept;
  Kept.Name = u"Kept";
  Kept.Guid = VariableGlobalGuid;
  Kept.Attributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
  Kept.Data = {1, 2, 3};
  VariableLimits Limits;
  Limits.MaxVariableSize = 0x400;
  Limits.NonVolatileSize = 0x1000;
  auto Store = VariableStore::InMemory(Limits, {Kept});
  EfiVarFsReport Report;
  std::string Error;
  if (!ImportEfiVarFs(*Store, Folder, false, Report, Error)) {
    Check(!Error.empty());
    Check(Store->Variables().size() == 1 && Store->Variables()[0].Data == Kept.Data);
    return 0;
  }
  Check(Report.Count <= Files);
  for (const Variable &Entry : Store->Variables()) Check((Entry.Attributes & EFI_VARIABLE_NON_VOLATILE) != 0);
  return 0;
}
