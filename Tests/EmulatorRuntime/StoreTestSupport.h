// Small helpers of the variable store tests: scratch folders, file bytes, byte vectors.
#pragma once

#include "Runtime/VariableStore.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

namespace Emulator {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TemporaryFolder {
 public:
  TemporaryFolder() {
    std::string Template = (std::filesystem::temp_directory_path() / "emu-test-XXXXXX").string();
    mPath = ::mkdtemp(Template.data());
  }
  ~TemporaryFolder() {
    std::error_code Ignored;
    std::filesystem::remove_all(mPath, Ignored);
  }
  TemporaryFolder(const TemporaryFolder &) = delete;
  TemporaryFolder &operator=(const TemporaryFolder &) = delete;
  const std::filesystem::path &Path() const { return mPath; }

 private:
  std::filesystem::path mPath;
};

inline std::vector<uint8_t> Bytes(std::initializer_list<uint8_t> Values) { return Values; }

inline std::vector<uint8_t> ReadFile(const std::filesystem::path &File) {
  std::ifstream In(File, std::ios::binary);
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

inline void WriteFile(const std::filesystem::path &File, const std::vector<uint8_t> &Image) {
  std::ofstream Out(File, std::ios::binary | std::ios::trunc);
  Out.write(reinterpret_cast<const char *>(Image.data()), static_cast<std::streamsize>(Image.size()));
}

inline std::unique_ptr<VariableStore> MemoryStore(const VariableLimits &Limits = {}) {
  return VariableStore::InMemory(Limits, {});
}

}  // namespace Emulator
