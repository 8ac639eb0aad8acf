// The image mode of a test that runs firmware images on the emulator. Such tests run twice: with
// the host shared objects (Name.so in the host build's image folder), and, in the copy CTest
// registers with the prefix "pe." and EMU_TEST_IMAGES=pe in the environment, with the efi
// build's PE32+ images of the same names (Name.efi in its image folder). Both runs must see the
// same screens, variables, statuses and debug output.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace TestSupport {

inline bool PeImageMode() {
  const char *Mode = std::getenv("EMU_TEST_IMAGES");
  return Mode != nullptr && std::string_view(Mode) == "pe";
}

// The images folder of this mode: HostFolder, or the efi build's image folder.
inline std::filesystem::path ImageFolder(const std::filesystem::path &HostFolder) {
  return PeImageMode() ? std::filesystem::path(EMU_PE_IMAGE_DIR) : HostFolder;
}

// The file of image Name in this mode's folder.
inline std::filesystem::path ImageFile(const std::filesystem::path &HostFolder, std::string_view Name) {
  return ImageFolder(HostFolder) / (std::string(Name) + (PeImageMode() ? ".efi" : ".so"));
}

// The arguments of an `emu run` in this mode: --pe added and the images folder swapped.
inline void ApplyImageMode(std::vector<std::string> &Arguments) {
  if (!PeImageMode() || Arguments.empty() || Arguments[0] != "run") return;
  for (size_t Index = 1; Index + 1 < Arguments.size(); Index++) {
    if (Arguments[Index] == "--images") Arguments[Index + 1] = ImageFolder(Arguments[Index + 1]).string();
  }
  Arguments.insert(Arguments.begin() + 1, "--pe");
}

}  // namespace TestSupport
